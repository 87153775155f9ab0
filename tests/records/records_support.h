#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace recordstest {

// What a real XML parser (xmllint) says of the file: empty when it is
// well-formed, else the parser's complaint.
std::string XmlProblems(const std::filesystem::path& file);

// Checks every ".xml" file below the folder with the parser; fails the test
// for each one that is not well-formed. Returns how many were checked.
int ExpectWorkbooksWellFormed(const std::filesystem::path& folder);

// Every file below the folder, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::filesystem::path& folder);

}  // namespace recordstest
