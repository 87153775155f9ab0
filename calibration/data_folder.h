#pragma once

#include <string>

namespace calibration {

// The folder of "STENDO.INI", "config.ini" and "Log.txt", ending with "/": on a
// system older than major version 6 the program's own folder; otherwise the
// user's local application data followed by "Trivelt/" and "ЛУКАР/", each level
// created when missing. Reports nothing: a level that cannot be made is simply
// missing, and opening a file in it fails later.
std::string GetDataFolder();

// The user's local application data followed by "Trivelt/" and "ЛУКАР/", each
// level created when missing, on every system version. With folderError: set to
// the system's reason why the first level that could not be made was not
// made, or 0.
std::string LocalDataFolder();
std::string LocalDataFolder(int& folderError);
std::string GetDataFolder(int systemMajorVersion);

}  // namespace calibration
