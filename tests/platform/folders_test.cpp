/*
 * Checks the helpers that place the program's files: the folder of the running executable, a
 * standalone marker file, the XDG data and config folders with their fallbacks below HOME, the
 * mapping of Windows-style paths into one folder per drive below the data folder, and the
 * appending of one folder level to a path string. Each test builds its own temporary folder or
 * environment variables in scoped objects, so the cases depend neither on each other nor on the
 * machine's own settings.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(FoldersTest, ProgramFolderIsWhereTheExecutableLies) {
    const auto folder = platform::ProgramFolder();
    // This holds only while the test executable is named folders_test, since the check looks for
    // that exact file beside it.
    EXPECT_TRUE(std::filesystem::exists(folder / "folders_test"));
}

TEST(FoldersTest, MarkerIsARegularFileNamedStendo) {
    TempDir dir;
    // The empty temporary folder is the baseline, before each near miss is tried in turn.
    EXPECT_FALSE(platform::StandaloneMarkerPresent(dir.Path()));
    std::filesystem::create_directory(dir / "stendo");
    EXPECT_FALSE(platform::StandaloneMarkerPresent(dir.Path())) << "a directory does not count";
    // The directory has to go first, or no regular file of the same name could be written below.
    std::filesystem::remove(dir / "stendo");
    // On a case-sensitive file system "STENDO" and "stendo" are separate entries, so this shows
    // the lookup is case-exact.
    std::ofstream(dir / "STENDO") << "";
    EXPECT_FALSE(platform::StandaloneMarkerPresent(dir.Path())) << "the name is exact";
    std::ofstream(dir / "stendo") << "";
    EXPECT_TRUE(platform::StandaloneMarkerPresent(dir.Path()));
}

TEST(FoldersTest, XdgFoldersWithDefaultsBelowHome) {
    ScopedEnv home("HOME", "/home/operator");
    {
        // Empty values count as unset, so both folders fall back below HOME, to .local/share and
        // .config.
        ScopedEnv data("XDG_DATA_HOME", "");
        ScopedEnv config("XDG_CONFIG_HOME", "");
        EXPECT_EQ(platform::LocalAppDataFolder(), "/home/operator/.local/share");
        EXPECT_EQ(platform::ConfigFolder(), "/home/operator/.config");
    }
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(platform::LocalAppDataFolder(), "/srv/data");
    EXPECT_EQ(platform::ConfigFolder(), "/srv/config");
    // Only a lower bound is checked, because the value depends on the machine that runs the test.
    EXPECT_GE(platform::SystemMajorVersion(), 6);
}

// Every value lands below the drives folder: drive "c" where none is named (the
// current folder of a drive is its root), and ".." stops at the drive's root.
TEST(FoldersTest, WindowsPathsAreTranslatedBelowTheDrivesFolder) {
    // The drives folder is derived from XDG_DATA_HOME, so fixing it makes every expected path
    // below predictable.
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    const std::string c = "/srv/data/Trivelt/drives/c";
    const struct {
        const char* windows;
        std::string linux;
    } cases[] = {
        {"C:\\DORVAN\\Протоколы\\", c + "/DORVAN/Протоколы/"},
        {"d:\\x", "/srv/data/Trivelt/drives/d/x"},
        {"E:", "/srv/data/Trivelt/drives/e/"},
        {"E:\\", "/srv/data/Trivelt/drives/e/"},
        {"D:Prot\\", "/srv/data/Trivelt/drives/d/Prot/"},
        // No drive: the root of drive c.
        {"\\Протоколы\\", c + "/Протоколы/"},
        {"relative\\dir", c + "/relative/dir"},
        {"ALVIR-Н\\", c + "/ALVIR-Н/"},
        {"", c + "/"},
        {"/already/posix", c + "/already/posix"},
        {"\\\\server\\share\\", c + "/server/share/"},
        // ".." never climbs above the drive's root; "." and doubled separators add nothing.
        {"C:\\..\\..\\x", c + "/x"},
        {"..\\..\\etc", c + "/etc"},
        {"\\..\\", c + "/"},
        {"d:..", "/srv/data/Trivelt/drives/d/"},
        {"C:\\a\\b\\..\\.\\c\\\\d", c + "/a/c/d"},
        {"C:/a/../../b/", c + "/b/"},
        // Not a drive: a digit before the colon, or the colon further on.
        {"1:\\x", c + "/1:/x"},
        {"ab:\\x", c + "/ab:/x"},
    };
    // The Windows text is streamed with each failure, so a failing row names its own input.
    for (const auto& k : cases)
        EXPECT_EQ(platform::TranslateWindowsPath(k.windows).string(), k.linux) << k.windows;
}

// --- AddFolderLevel ---

bool IsEmptyFolder(const std::filesystem::path& folder) {
    // is_directory comes first because std::filesystem::is_empty throws on a path that does not
    // exist.
    return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

TEST(AddFolderLevel, CreatesAMissingLevel) {
    TempDir dir;
    // The trailing slash matters: AddFolderLevel appends the level and another slash, as each
    // expected string shows.
    const std::string root = dir.Path().string() + "/";
    std::string folder = root;
    platform::AddFolderLevel(folder, "Протоколы испытаний");
    EXPECT_EQ(folder, root + "Протоколы испытаний/");
    EXPECT_TRUE(IsEmptyFolder(dir / "Протоколы испытаний"));
    // The second level goes below the first, so the string grows one level per call.
    platform::AddFolderLevel(folder, "00000000");
    EXPECT_EQ(folder, root + "Протоколы испытаний/00000000/");
    EXPECT_TRUE(IsEmptyFolder(dir.Path() / "Протоколы испытаний" / "00000000"));
}

TEST(AddFolderLevel, LeavesAnExistingLevelAsItIs) {
    TempDir dir;
    std::filesystem::create_directory(dir / "level");
    // The file inside shows that the existing folder is neither replaced nor emptied.
    std::ofstream(dir.Path() / "level" / "inside.txt") << "kept";
    std::string folder = dir.Path().string() + "/";
    platform::AddFolderLevel(folder, "level");
    EXPECT_EQ(folder, dir.Path().string() + "/level/");
    EXPECT_EQ(testsupport::ReadBytes(dir.Path() / "level" / "inside.txt"), "kept");
}

TEST(AddFolderLevel, CreatesNoParentsAndStaysSilent) {
    TempDir dir;
    // The parent "missing" does not exist, and AddFolderLevel makes only the last level.
    std::string folder = dir.Path().string() + "/missing/";
    EXPECT_NO_THROW(platform::AddFolderLevel(folder, "level"));
    EXPECT_EQ(folder, dir.Path().string() + "/missing/level/");
    // The string still gains the level even though nothing was created, so the string alone cannot
    // show whether creation worked.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(AddFolderLevel, FileInTheWayIsASilentFailure) {
    TempDir dir;
    // A regular file takes the level's name, so the folder cannot be made.
    testsupport::WriteBytes(dir / "level", "a file");
    std::string folder = dir.Path().string() + "/";
    EXPECT_NO_THROW(platform::AddFolderLevel(folder, "level"));
    // The path string is extended anyway, and the file in the way keeps its contents.
    EXPECT_EQ(folder, dir.Path().string() + "/level/");
    EXPECT_EQ(testsupport::ReadBytes(dir / "level"), "a file");
}

TEST(AddFolderLevel, EmptyLevelAddsNothing) {
    TempDir dir;
    const std::string root = dir.Path().string() + "/";
    std::string folder = root;
    platform::AddFolderLevel(folder, "");
    // An empty level adds no bare slash to the string and creates nothing on disk.
    EXPECT_EQ(folder, root);
    EXPECT_TRUE(IsEmptyFolder(dir.Path()));
}

}  // namespace
