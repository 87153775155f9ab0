/*
 * Chooses the folder of the program's data files. On major version 5 or older it is the program's
 * own folder. Otherwise it is a two-level folder under the local application data, with each level
 * added through FolderPath.
 */
#include "calibration/data_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/folders.h"

namespace calibration {

std::string LocalDataFolder(int& folderError) {
    const std::filesystem::path appData = platform::LocalAppDataFolder();
    std::error_code ec;
    std::filesystem::create_directories(appData, ec);

    std::string base = appData.string();
    while (!base.empty() && static_cast<unsigned char>(base.back()) <= 32) base.pop_back();
    if (base.empty() || base.back() != '/') base += '/';
    // A failure to create the base folder is passed on as its system error code, or 0.
    platform::FolderPath folder(base, ec ? ec.value() : 0);
    folder.Add("Trivelt");
    folder.Add("ЛУКАР");
    folderError = folder.Error();
    return folder.Folder();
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
