/*
 * Checks test output files with the external xmllint parser and lists the files under a folder.
 * XmlProblems runs xmllint through a shell pipe and gives back its complaint text, or an empty
 * string. ExpectWorkbooksWellFormed calls XmlProblems on every ".xml" file found by a recursive
 * walk and records a non-fatal test failure for each complaint. FilesBelow gives a sorted listing,
 * so tests can compare folder contents whatever the iteration order.
 */
#include "tests/records/records_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "tests/support/temp_dir.h"

namespace recordstest {

namespace {

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Each embedded quote closes the quoting, adds an escaped quote and reopens it. For
        // example, a'b becomes 'a'\''b'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::string XmlProblems(const std::filesystem::path& file) {
    // 2>&1 sends xmllint's complaints, written on stderr, into the captured output.
    const std::string command = "xmllint --noout " + ShellQuoted(file.string()) + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run xmllint";
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), count);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status)) return "xmllint did not end normally";
    // 127 is the shell's exit status when the command cannot be found.
    if (WEXITSTATUS(status) == 127) return "xmllint is missing";
    if (WEXITSTATUS(status) != 0)
        return output.empty() ? "xmllint exit " + std::to_string(WEXITSTATUS(status)) : output;
    return {};
}

int ExpectWorkbooksWellFormed(const std::filesystem::path& folder) {
    int checked = 0;
    std::error_code ec;
    // The error_code overload keeps a missing folder from throwing: it reports 0 files checked and
    // no failure.
    if (!std::filesystem::is_directory(folder, ec)) return 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // The extension match is case-sensitive, so ".XML" files are skipped.
        if (entry.path().extension() != ".xml") continue;
        ++checked;
        EXPECT_EQ(XmlProblems(entry.path()), "") << entry.path();
    }
    return checked;
}

std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Only regular files are listed. Directories such as "Отчёты(XML)" appear only as a prefix
        // of the paths inside them.
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace recordstest
