#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

namespace {

std::filesystem::path HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

std::filesystem::path XdgFolder(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
    return HomeFolder() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return self.parent_path();
}

bool StandaloneMarkerPresent(const std::filesystem::path& programFolder) {
    std::error_code ec;
    return std::filesystem::is_regular_file(programFolder / "stendo", ec);
}

bool StandaloneMarkerPresent() {
    return StandaloneMarkerPresent(ProgramFolder());
}

int SystemMajorVersion() {
    return 10;
}

std::filesystem::path LocalAppDataFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path ConfigFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

int AddFolderLevel(std::string& folder, std::string_view level) {
    if (level.empty()) return 0;
    folder += level;
    folder += '/';
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(folder), ec)) return 0;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    // EEXIST: made by someone else meanwhile, or a file in the way, which the
    // opening of anything in or below it then calls "not a directory".
    return errno == EEXIST ? 0 : errno;
}

int FolderErrorOr(const std::filesystem::path& folder, int folderError) {
    if (folderError == 0) return 0;
    const std::filesystem::path name = folder.has_filename() ? folder : folder.parent_path();
    std::error_code ec;
    // Something at the name (a file in the way) tells its own story.
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec)) ? 0 : folderError;
}

std::filesystem::path TranslateWindowsPath(const std::string& windowsPath) {
    std::string_view rest = windowsPath;
    char drive = 'c';
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        drive = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
        rest.remove_prefix(2);
    }
    // Rooted or not, the path hangs below the drive's root: the current folder
    // of a drive is taken as its root, and ".." stops there.
    std::vector<std::string_view> levels;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\\/");
        const std::string_view level = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (level.empty() || level == ".") continue;
        if (level == "..") {
            if (!levels.empty()) levels.pop_back();
            continue;
        }
        levels.push_back(level);
    }
    std::string path =
        (LocalAppDataFolder() / "Trivelt" / "drives" / std::string(1, drive)).string();
    for (const std::string_view level : levels) {
        path += '/';
        path += level;
    }
    // A folder named with its final separator keeps it, and so does a drive's root.
    const bool folder = windowsPath.empty() || windowsPath.back() == '\\' ||
                        windowsPath.back() == '/' || levels.empty();
    if (folder) path += '/';
    return path;
}

}  // namespace platform
