#include "platform/folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(FoldersTest, ProgramFolderIsWhereTheExecutableLies) {
    const auto folder = platform::ProgramFolder();
    EXPECT_TRUE(std::filesystem::exists(folder / "folders_test"));
}

TEST(FoldersTest, MarkerIsARegularFileNamedStendo) {
    TempDir dir;
    EXPECT_FALSE(platform::StandaloneMarkerPresent(dir.Path()));
    std::filesystem::create_directory(dir / "stendo");
    EXPECT_FALSE(platform::StandaloneMarkerPresent(dir.Path())) << "a directory does not count";
    std::filesystem::remove(dir / "stendo");
    std::ofstream(dir / "STENDO") << "";
    EXPECT_FALSE(platform::StandaloneMarkerPresent(dir.Path())) << "the name is exact";
    std::ofstream(dir / "stendo") << "";
    EXPECT_TRUE(platform::StandaloneMarkerPresent(dir.Path()));
}

TEST(FoldersTest, XdgFoldersWithDefaultsBelowHome) {
    ScopedEnv home("HOME", "/home/operator");
    {
        ScopedEnv data("XDG_DATA_HOME", "");
        ScopedEnv config("XDG_CONFIG_HOME", "");
        EXPECT_EQ(platform::LocalAppDataFolder(), "/home/operator/.local/share");
        EXPECT_EQ(platform::ConfigFolder(), "/home/operator/.config");
    }
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(platform::LocalAppDataFolder(), "/srv/data");
    EXPECT_EQ(platform::ConfigFolder(), "/srv/config");
    EXPECT_GE(platform::SystemMajorVersion(), 6);
}

TEST(FoldersTest, WindowsPathsAreTranslated) {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    const struct {
        const char* windows;
        const char* linux;
    } cases[] = {
        {"C:\\DORVAN\\Протоколы\\", "/srv/data/Trivelt/drives/c/DORVAN/Протоколы/"},
        {"d:\\x", "/srv/data/Trivelt/drives/d/x"},
        {"E:", "/srv/data/Trivelt/drives/e/"},
        {"\\\\server\\share\\", "//server/share/"},
        {"relative\\dir", "relative/dir"},
        {"/already/posix", "/already/posix"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::TranslateWindowsPath(c.windows).string(), c.linux);
}

}  // namespace
