#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The folder of the running program's own file.
std::filesystem::path ProgramFolder();

// The stand-alone marker: a file named "stendo" beside the program. Only its
// presence counts; a directory of that name does not.
bool StandaloneMarkerPresent(const std::filesystem::path& programFolder);
bool StandaloneMarkerPresent();

// The major version number of the system (a current system).
int SystemMajorVersion();

// The user's local application-data folder ($XDG_DATA_HOME, default ~/.local/share).
std::filesystem::path LocalAppDataFolder();
// The user's configuration folder ($XDG_CONFIG_HOME, default ~/.config).
std::filesystem::path ConfigFolder();

// Appends one folder level and "/" to a folder that ends with "/", and creates
// that level when it does not exist yet (one level only: the folder above must
// exist). A failure is silent: opening a file in the level reports it later. An
// empty level adds nothing. Returns 0, or the system's reason why the level
// could not be made, for the later error to name (FolderErrorOr); a name taken
// by a file gives none, since the later error says "not a directory" itself.
int AddFolderLevel(std::string& folder, std::string_view level);

// A folder built level by level with AddFolderLevel, keeping the first reason
// met why a level could not be made, for the error of a file in it.
class FolderPath {
  public:
    FolderPath(std::string folder, int error) : folder_(std::move(folder)), error_(error) {}
    void Add(std::string_view level) {
        const int error = AddFolderLevel(folder_, level);
        if (error_ == 0) error_ = error;
    }
    const std::string& Folder() const { return folder_; }
    int Error() const { return error_; }

  private:
    std::string folder_;
    int error_;
};

// Why a file in the folder could not be made, for its error: the reason why the
// folder could not be made (read-only file system, no permission) rather than
// the file's own "no such file or directory", when the folder is still missing
// and a reason was kept; else none (0).
int FolderErrorOr(const std::filesystem::path& folder, int folderError);

// A Windows path from outside, always below <local application data>/Trivelt/
// drives: a drive "X:" is the folder x there, a path without a drive is on
// drive c, "\" and "/" both separate levels, and ".." never climbs above the
// drive's root. A path ending with a separator keeps its final "/".
std::filesystem::path TranslateWindowsPath(const std::string& windowsPath);

}  // namespace platform
