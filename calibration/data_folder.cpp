#include "calibration/data_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/folders.h"

namespace calibration {

namespace {

// Appends one level and makes it when missing; a failure is left for the later
// opening of a file in it to report.
void AddLevel(std::string& folder, const char* level) {
    folder += level;
    std::error_code ec;
    std::filesystem::create_directory(std::filesystem::path(folder), ec);
}

}  // namespace

std::string GetDataFolder(int systemMajorVersion) {
    if (systemMajorVersion <= 5) {
        std::string folder = platform::ProgramFolder().string();
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder;
    }
    const std::filesystem::path appData = platform::LocalAppDataFolder();
    std::error_code ec;
    std::filesystem::create_directories(appData, ec);

    std::string folder = appData.string();
    while (!folder.empty() && static_cast<unsigned char>(folder.back()) <= 32) folder.pop_back();
    if (folder.empty() || folder.back() != '/') folder += '/';
    AddLevel(folder, "Trivelt/");
    AddLevel(folder, "ЛУКАР/");
    return folder;
}

std::string GetDataFolder() {
    return GetDataFolder(platform::SystemMajorVersion());
}

}  // namespace calibration
