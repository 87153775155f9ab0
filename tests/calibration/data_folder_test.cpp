/*
 * Tests GetDataFolder against a temporary XDG_DATA_HOME. For versions 6 and 10 it returns that
 * folder plus two fixed levels and a trailing slash, creating whatever is missing, and it falls
 * back to HOME/.local/share when the variable is empty. For versions 4 and 5 it returns the
 * running executable's folder and creates nothing. A second call changes nothing, and a level that
 * cannot be created is not reported as an error.
 */
#include "calibration/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using calibration::GetDataFolder;
using testsupport::ReadBytes;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteBytes;

// Every path below the folder, to see that a call made nothing new.
std::set<std::string> Tree(const fs::path& root) {
    // Collects every path below root, so that two snapshots can show whether a call created or
    // removed anything.
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path());
    return paths;
}

// The path that the current-system cases expect, ending in a slash.
std::string ExpectedBelow(const fs::path& appData) {
    return appData.string() + "/Trivelt/ЛУКАР/";
}

TEST(DataFolder, CurrentSystemCreatesBothLevelsBelowLocalAppData) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.Path().string());
    for (int version : {6, 10}) {
        // Removes the levels before each version, so that both calls must create them again.
        fs::remove_all(dir / "Trivelt");
        EXPECT_EQ(GetDataFolder(version), ExpectedBelow(dir.Path())) << "version " << version;
        EXPECT_TRUE(fs::is_directory(dir / "Trivelt")) << "version " << version;
        EXPECT_TRUE(fs::is_directory(dir.Path() / "Trivelt" / "ЛУКАР")) << "version " << version;
    }
}

TEST(DataFolder, WithoutArgumentTheSystemIsCurrent) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.Path().string());
    EXPECT_EQ(GetDataFolder(), ExpectedBelow(dir.Path()));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "Trivelt" / "ЛУКАР"));
}

TEST(DataFolder, MissingLocalAppDataIsCreated) {
    TempDir dir;
    const fs::path appData = dir / "data";
    ScopedEnv data("XDG_DATA_HOME", appData.string());
    EXPECT_EQ(GetDataFolder(10), ExpectedBelow(appData));
    EXPECT_TRUE(fs::is_directory(appData / "Trivelt" / "ЛУКАР"));
}

TEST(DataFolder, FreshProfileWithDefaultLocalAppData) {
    // A new user has no ~/.local/share yet; the shell made its folder on Windows too.
    TempDir home;
    ScopedEnv homeVariable("HOME", home.Path().string());
    // An empty XDG_DATA_HOME makes the call fall back to HOME/.local/share, which does not yet
    // exist in the fresh temporary home.
    ScopedEnv data("XDG_DATA_HOME", "");
    const fs::path appData = home.Path() / ".local" / "share";
    EXPECT_EQ(GetDataFolder(10), ExpectedBelow(appData));
    EXPECT_TRUE(fs::is_directory(appData / "Trivelt" / "ЛУКАР"));
}

TEST(DataFolder, SecondCallCreatesNothingAndKeepsTheContent) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.Path().string());
    const std::string first = GetDataFolder(10);
    WriteBytes(fs::path(first) / "STENDO.INI", "kept");
    const auto before = Tree(dir.Path());
    EXPECT_EQ(GetDataFolder(10), first);
    EXPECT_EQ(Tree(dir.Path()), before);
    EXPECT_EQ(ReadBytes(fs::path(first) / "STENDO.INI"), "kept");
}

TEST(DataFolder, OldSystemUsesTheProgramFolderAndCreatesNothing) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.Path().string());
    // /proc/self/exe names the running test binary, whose folder is what versions 4 and 5 must
    // return.
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
    for (int version : {5, 4}) {
        EXPECT_EQ(GetDataFolder(version), program.string() + "/") << "version " << version;
    }
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "nothing below local application data";
    EXPECT_FALSE(fs::exists(program / "Trivelt"));
    EXPECT_FALSE(fs::exists(program / "ЛУКАР"));
}

TEST(DataFolder, LevelThatCannotBeCreatedIsReportedByNothing) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.Path().string());
    // A plain file with the first level's name blocks creating the levels. The call must still
    // return the usual path and leave the file's content as it was.
    WriteBytes(dir / "Trivelt", "not a folder");
    std::string folder;
    EXPECT_NO_THROW(folder = GetDataFolder(10));
    EXPECT_EQ(folder, ExpectedBelow(dir.Path()));
    EXPECT_TRUE(fs::is_regular_file(dir / "Trivelt"));
    EXPECT_EQ(ReadBytes(dir / "Trivelt"), "not a folder");
}

TEST(DataFolder, OnlyTheLastLevelMissing) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.Path().string());
    fs::create_directory(dir / "Trivelt");
    EXPECT_EQ(GetDataFolder(10), ExpectedBelow(dir.Path()));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "Trivelt" / "ЛУКАР"));
}

TEST(DataFolder, TrailingBlanksControlCharactersAndSlash) {
    TempDir dir;  // holds whatever the untrimmed names might leave behind
    const fs::path appData = dir / "data";
    fs::create_directory(appData);
    // Trailing blanks, tab, CR, LF, 0x1F and slashes, alone or mixed, must all be trimmed from the
    // variable.
    const char* const suffixes[] = {" ", "   ", "\t", "\n", " \r\n\t", "\x1f", "/", "/ "};
    for (const char* suffix : suffixes) {
        ScopedEnv data("XDG_DATA_HOME", appData.string() + suffix);
        EXPECT_EQ(GetDataFolder(10), ExpectedBelow(appData))
            << "suffix of " << std::string(suffix).size() << " characters";
    }
    // The levels exist only below the trimmed folder.
    std::set<std::string> levels;
    // Scans the whole temporary folder, so a level created under an untrimmed name such as "data "
    // would also be found.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename();
        if (name == "Trivelt" || name == "ЛУКАР") levels.insert(entry.path());
    }
    EXPECT_EQ(levels, (std::set<std::string>{appData.string() + "/Trivelt",
                                             appData.string() + "/Trivelt/ЛУКАР"}));
    EXPECT_TRUE(fs::is_directory(appData / "Trivelt" / "ЛУКАР"));
}

}  // namespace
