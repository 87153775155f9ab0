/*
 * Tests LPTswitch::InitLPTSwitch against a temporary program folder, a registry file and a
 * loadable library that appends its loading, each call and its unloading to the file named by
 * RELAYMUX_TRACE. Each test arranges the marker file, the registry value or the library, then
 * calls InitLPTSwitch once. It compares the recorded calls with kPortOne or kPortTwo, which differ
 * only in the number passed to SetLPTnumber. The fixture points RELAYMUX_TRACE at calls.txt for
 * the whole test, so looping tests remove that file before each case.
 */
#include "link/lpt_switch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace {

// Loaded, both functions called in order, and released again.
const char* const kPortOne = "loaded\nSetLPTnumber 1\nWatchSwitch\nunloaded\n";
const char* const kPortTwo = "loaded\nSetLPTnumber 2\nWatchSwitch\nunloaded\n";
// Where a station in system mode keeps its values.
const char* const kSystemKey = "Software\\Trivelt\\Board\\Система DORVAN";

using testsupport::ReadBytes;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class LptSwitchTest : public ::testing::Test {
  protected:
    // The set-up names the program folder where the marker file is looked for, the registry file
    // and the library path; tests pass another library to cover one that is absent or lacks
    // WatchSwitch.
    LPTswitch::SwitchBoardSetup Setup(const std::string& library = RELAYMUX_STANDIN) const {
        return {dir_ / "program", dir_ / "registry.reg", library};
    }
    // The registry file is not made here, so NoKeySelectsPortOne can check that InitLPTSwitch does
    // not create it.
    void SetUp() override { std::filesystem::create_directory(dir_ / "program"); }

    // No trace file means the library was never loaded, which reads as no calls at all.
    std::string Calls() const {
        return std::filesystem::exists(trace_) ? ReadBytes(trace_) : std::string();
    }
    // Writing the value also creates the registry file; the value's type is written as given, so
    // tests can store a DWORD to provoke the type error.
    void SetPortValue(const platform::RegValue& value) const {
        platform::Registry(dir_ / "registry.reg").WriteValue(kSystemKey, "Info LPT port", value);
    }

    // Declared first on purpose: members are built in declaration order, and trace_ uses dir_
    // while traceEnv_ uses trace_.
    TempDir dir_;
    std::filesystem::path trace_ = dir_ / "calls.txt";
    ScopedEnv traceEnv_{"RELAYMUX_TRACE", trace_.string()};
};

TEST_F(LptSwitchTest, MarkerFilePresentDoesNothing) {
    std::ofstream(dir_ / "program" / "stendo") << "";
    // A value of the wrong type would raise if the registry were read at all.
    SetPortValue(platform::RegValue::Dword(1));
    // Byte copy of the registry file, to show afterwards that nothing was written to it.
    const auto before = ReadBytes(dir_ / "registry.reg");
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(ReadBytes(dir_ / "registry.reg"), before);
}

TEST_F(LptSwitchTest, NoKeySelectsPortOne) {
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), kPortOne);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "registry.reg")) << "the key is not created";
}

TEST_F(LptSwitchTest, DirectoryNamedStendoCountsAsAbsent) {
    std::filesystem::create_directory(dir_ / "program" / "stendo");
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), kPortOne);
}

TEST_F(LptSwitchTest, PortNumberFollowsTheRegistryValueExactly) {
    const struct {
        platform::RegValue value;
        const char* calls;
    } cases[] = {
        {platform::RegValue::String("LPT1"), kPortOne},
        {platform::RegValue::String("LPT2"), kPortTwo},
        {platform::RegValue::String("lpt1"), kPortTwo},
        {platform::RegValue::String("LPT1 "), kPortTwo},
        {platform::RegValue::String(""), kPortTwo},
        {{platform::RegValueType::ExpandString, "LPT1", 0, {}}, kPortOne},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.text);
        // Without this the calls of earlier cases would still be in the trace file.
        std::filesystem::remove(trace_);
        SetPortValue(c.value);
        LPTswitch::InitLPTSwitch(Setup());
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST_F(LptSwitchTest, KeyWithoutTheValueSelectsPortOne) {
    platform::Registry(dir_ / "registry.reg")
        .WriteValue(kSystemKey, "W_Зав.№", platform::RegValue::String("2"));
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), kPortOne);
}

TEST_F(LptSwitchTest, ValueOfWrongTypeRaisesTheDataTypeError) {
    SetPortValue(platform::RegValue::Dword(2));
    EXPECT_THROW(LPTswitch::InitLPTSwitch(Setup()), platform::RegistryError);
    EXPECT_EQ(Calls(), "");
}

TEST_F(LptSwitchTest, RegistryThatCannotBeReadCountsAsNoKey) {
    // A folder at the registry file's path cannot be read as a file.
    std::filesystem::create_directory(dir_ / "registry.reg");  // a folder where the file should be
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), kPortOne);
}

// Both cases must neither throw nor make a call, and must print exactly one stderr line that names
// Relaymux.
TEST_F(LptSwitchTest, MissingLibraryOrFunctionCallsNothingAndSaysSoOnce) {
    const struct {
        std::string library;
        const char* calls;
    } cases[] = {
        {"libRelaymuxMissing.so", ""},
        {RELAYMUX_NO_WATCH, "loaded\nunloaded\n"},  // released without a call
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        std::filesystem::remove(trace_);
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(LPTswitch::InitLPTSwitch(Setup(c.library)));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Calls(), c.calls);
        // One newline means one message line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("Relaymux"), std::string::npos) << err;
    }
}

// A program finds the library by its plain name through the loader's search, and
// reads the user's registry file.
TEST_F(LptSwitchTest, ProgramFindsTheLibraryByNameAndReadsTheUsersRegistry) {
    // Used as XDG_CONFIG_HOME; the registry file lies two levels below it.
    const std::filesystem::path config = dir_ / "config";
    platform::Registry(config / "Trivelt" / "registry.reg")
        .WriteValue(kSystemKey, "Info LPT port", platform::RegValue::String("LPT2"));
    const std::string libraryFolder =
        std::filesystem::path(RELAYMUX_STANDIN).parent_path().string();
    // A separate process finds the library by plain name through LD_LIBRARY_PATH and the registry
    // through XDG_CONFIG_HOME, while RELAYMUX_TRACE reaches it through the inherited environment.
    const std::string run = "env LD_LIBRARY_PATH='" + libraryFolder + "' XDG_CONFIG_HOME='" +
                            config.string() + "' '" + LPTSWITCH_PROBE + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(Calls(), kPortTwo);

    std::filesystem::remove(trace_);
    // The temporary folder holds no library; the probe must still exit with 0 and record nothing.
    const std::string noLibrary =
        "env LD_LIBRARY_PATH='" + dir_.Path().string() + "' '" + LPTSWITCH_PROBE + "' 2>/dev/null";
    ASSERT_EQ(std::system(noLibrary.c_str()), 0) << "a missing library does not stop the program";
    EXPECT_EQ(Calls(), "");
}

}  // namespace
