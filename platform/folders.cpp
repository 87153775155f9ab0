#include "platform/folders.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <system_error>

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

void AddFolderLevel(std::string& folder, std::string_view level) {
    if (level.empty()) return;
    folder += level;
    folder += '/';
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(folder), ec))
        std::filesystem::create_directory(std::filesystem::path(folder), ec);
}

std::filesystem::path TranslateWindowsPath(const std::string& windowsPath) {
    std::string rest = windowsPath;
    std::filesystem::path base;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
        base = LocalAppDataFolder() / "Trivelt" / "drives" / std::string(1, drive);
        rest.erase(0, 2);
        // "C:" and "C:\" both mean the root of the drive.
        while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.erase(0, 1);
        for (char& c : rest)
            if (c == '\\') c = '/';
        return rest.empty() ? base / "" : base / rest;
    }
    for (char& c : rest)
        if (c == '\\') c = '/';
    return rest;
}

}  // namespace platform
