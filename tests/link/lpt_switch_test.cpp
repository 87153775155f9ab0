#include "link/lpt_switch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadBytes;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class LptSwitchTest : public ::testing::Test {
  protected:
    LPTswitch::SwitchBoardSetup Setup(const std::string& library = RELAYMUX_STANDIN) const {
        return {dir_ / "program", dir_ / "registry.reg", library};
    }
    void SetUp() override { std::filesystem::create_directory(dir_ / "program"); }

    std::string Calls() const {
        return std::filesystem::exists(trace_) ? ReadBytes(trace_) : std::string();
    }
    void SetPortValue(const platform::RegValue& value) const {
        platform::Registry(dir_ / "registry.reg")
            .WriteValue(LPTswitch::kSystemKey, "Info LPT port", value);
    }

    TempDir dir_;
    std::filesystem::path trace_ = dir_ / "calls.txt";
    ScopedEnv traceEnv_{"RELAYMUX_TRACE", trace_.string()};
};

TEST_F(LptSwitchTest, MarkerFilePresentDoesNothing) {
    std::ofstream(dir_ / "program" / "stendo") << "";
    // A value of the wrong type would raise if the registry were read at all.
    SetPortValue(platform::RegValue::Dword(1));
    const auto before = ReadBytes(dir_ / "registry.reg");
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(ReadBytes(dir_ / "registry.reg"), before);
}

TEST_F(LptSwitchTest, NoKeySelectsPortOne) {
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), "SetLPTnumber 1\nWatchSwitch\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "registry.reg")) << "the key is not created";
}

TEST_F(LptSwitchTest, DirectoryNamedStendoCountsAsAbsent) {
    std::filesystem::create_directory(dir_ / "program" / "stendo");
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), "SetLPTnumber 1\nWatchSwitch\n");
}

TEST_F(LptSwitchTest, PortNumberFollowsTheRegistryValueExactly) {
    const struct {
        platform::RegValue value;
        const char* calls;
    } cases[] = {
        {platform::RegValue::String("LPT1"), "SetLPTnumber 1\nWatchSwitch\n"},
        {platform::RegValue::String("LPT2"), "SetLPTnumber 2\nWatchSwitch\n"},
        {platform::RegValue::String("lpt1"), "SetLPTnumber 2\nWatchSwitch\n"},
        {platform::RegValue::String("LPT1 "), "SetLPTnumber 2\nWatchSwitch\n"},
        {platform::RegValue::String(""), "SetLPTnumber 2\nWatchSwitch\n"},
        {{platform::RegValueType::ExpandString, "LPT1", 0, {}}, "SetLPTnumber 1\nWatchSwitch\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.text);
        std::filesystem::remove(trace_);
        SetPortValue(c.value);
        LPTswitch::InitLPTSwitch(Setup());
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST_F(LptSwitchTest, KeyWithoutTheValueSelectsPortOne) {
    platform::Registry(dir_ / "registry.reg")
        .WriteValue(LPTswitch::kSystemKey, "W_Зав.№", platform::RegValue::String("2"));
    LPTswitch::InitLPTSwitch(Setup());
    EXPECT_EQ(Calls(), "SetLPTnumber 1\nWatchSwitch\n");
}

TEST_F(LptSwitchTest, ValueOfWrongTypeRaisesTheDataTypeError) {
    SetPortValue(platform::RegValue::Dword(2));
    EXPECT_THROW(LPTswitch::InitLPTSwitch(Setup()), platform::RegistryError);
    EXPECT_EQ(Calls(), "");
}

TEST_F(LptSwitchTest, MissingLibraryOrFunctionCallsNothingAndSaysSoOnce) {
    for (const std::string& library :
         {std::string("libRelaymuxMissing.so"), std::string(RELAYMUX_NO_WATCH)}) {
        SCOPED_TRACE(library);
        std::filesystem::remove(trace_);
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(LPTswitch::InitLPTSwitch(Setup(library)));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Calls(), "") << "no function is called when one is missing";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("Relaymux"), std::string::npos) << err;
    }
}

TEST_F(LptSwitchTest, TheProgramsOwnSetupUsesTheUsersRegistryAndTheLibraryByName) {
    const auto setup = LPTswitch::SwitchBoardSetup::ForThisProgram();
    EXPECT_EQ(setup.library, "libRelaymux.so");
    EXPECT_EQ(setup.registryFile, platform::Registry::DefaultFile());
    EXPECT_EQ(setup.programFolder,
              std::filesystem::path(RELAYMUX_STANDIN).parent_path().parent_path());
}

}  // namespace
