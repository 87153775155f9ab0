#include "calibration/data_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/folders.h"

namespace calibration {

std::string LocalDataFolder(int& folderError) {
    const std::filesystem::path appData = platform::LocalAppDataFolder();
    std::error_code ec;
    std::filesystem::create_directories(appData, ec);
    folderError = ec ? ec.value() : 0;

    std::string folder = appData.string();
    while (!folder.empty() && static_cast<unsigned char>(folder.back()) <= 32) folder.pop_back();
    if (folder.empty() || folder.back() != '/') folder += '/';
    for (const char* level : {"Trivelt", "ЛУКАР"}) {
        const int error = platform::AddFolderLevel(folder, level);
        if (folderError == 0) folderError = error;
    }
    return folder;
}

std::string LocalDataFolder() {
    int ignored = 0;
    return LocalDataFolder(ignored);
}

std::string GetDataFolder(int systemMajorVersion) {
    if (systemMajorVersion <= 5) {
        std::string folder = platform::ProgramFolder().string();
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder;
    }
    return LocalDataFolder();
}

std::string GetDataFolder() {
    return GetDataFolder(platform::SystemMajorVersion());
}

}  // namespace calibration
