// The real station program against benchsim on a pseudo-terminal, in real time,
// with the toolkit's offscreen platform: its start-up self-test runs and is filed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/bench_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Cp1251;

// A self-test takes about two and a half minutes of real time.
constexpr std::chrono::minutes kSelfTestPatience{8};

std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

TEST(StendoProgram, StartUpSelfTestIsFiledInStandAloneMode) {
    testsupport::ProgramSandbox sandbox(BENCHSIM, STENDO);
    fs::create_directories(sandbox.dataFolder);
    testsupport::WriteBytes(
        sandbox.dataFolder / "STENDO.INI",
        "1\r\n0\r\n10,994\r\n5,423\r\n600\r\n275,7\r\n12480\r\n5590\r\n0,2\r\n17\r\n");
    sandbox.ServeConsole(1);
    const fs::path runtime = sandbox.root / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    testsupport::ProgramStart start = sandbox.Start("ru_RU.UTF-8");
    start.environment["QT_QPA_PLATFORM"] = "offscreen";
    start.environment["XDG_RUNTIME_DIR"] = runtime.string();
    testsupport::ChildProcess stendo(start);

    // The date of a passed self-test is stored after its protocol has been filed.
    const fs::path registryFile = sandbox.configHome / "Trivelt" / "registry.reg";
    const auto selfTestPassed = [&] {
        std::error_code ec;
        return fs::exists(registryFile, ec) &&
               testsupport::ReadBytes(registryFile).find("\"LastSelfTest\"=") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + kSelfTestPatience;
    while (!selfTestPassed() && std::chrono::steady_clock::now() < deadline && stendo.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(selfTestPassed()) << "stderr: " << stendo.Err();
    EXPECT_TRUE(stendo.Running());

    const fs::path tree = sandbox.dataFolder / "Протоколы испытаний";
    const std::vector<fs::path> protocols = FilesBelow(tree);
    ASSERT_EQ(protocols.size(), 1u);
    // Started by the window's first activation: an automatic self-test.
    EXPECT_EQ(fs::relative(protocols[0], tree).parent_path(),
              fs::path("17") / "Самотестирование" / "Автозапуск");
    const std::string protocol = testsupport::ReadBytes(protocols[0]);
    EXPECT_NE(
        protocol.find(Cp1251("Заключение : ALVIR-Н соответствует техническим требованиям\r\n")),
        std::string::npos)
        << protocol;
}

}  // namespace
