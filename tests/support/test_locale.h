#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Compiles a locale of the tests' own into a folder, to be found through LOCPATH.
// The categories that ownSource defines are its own; all others are copied from
// ru_RU. False when localedef failed.
bool CompileTestLocale(const std::filesystem::path& dir, const std::string& name,
                       const std::string& charset, const std::string& ownSource);

}  // namespace testsupport
