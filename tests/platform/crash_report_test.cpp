/*
 * Runs platform::RunConsoleProgram with bodies that return or throw and checks standard error, the
 * exit code and crash.log in the folder a callback names. An escaping error gives one line
 * "program: kind: message" and code 1, and the same line, prefixed by a timestamp from the
 * installed clock, is appended to crash.log when that file can be written. A normal return passes
 * its code through and leaves no log.
 */
#include "platform/crash_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadBytes;
using testsupport::TempDir;

class CrashReportTest : public ::testing::Test {
  protected:
    // A fixed clock makes the log's timestamp predictable: 9:05:07 and 42 ms print as
    // 09:05:07.042.
    platform::VirtualClock clock_{0, {2026, 12, 17, 9, 5, 7, 42}};
    // Declared after clock_, so the guard is built after the clock it installs and destroyed
    // before it.
    platform::ScopedClock useClock_{clock_};
    TempDir dir_;
};

TEST_F(CrashReportTest, EscapedErrorGivesKindAndMessageAndExitCodeOne) {
    ::testing::internal::CaptureStderr();
    const int code = platform::RunConsoleProgram(
        "Calwrite",
        []() -> int { throw platform::ConvertError("'x' is not a valid floating point value"); },
        [this] { return dir_.Path().string(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    // The platform's ConvertError is reported under the kind EConvertError.
    EXPECT_EQ(err, "Calwrite: EConvertError: 'x' is not a valid floating point value\n");
    EXPECT_EQ(ReadBytes(dir_ / "crash.log"),
              "2026-12-17 09:05:07.042 Calwrite: EConvertError: 'x' is not a valid floating point "
              "value\n");
}

// Output to a reader that has gone: the run ends through the report, not by a signal.
TEST_F(CrashReportTest, WriteToAClosedPipeIsReported) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    ::testing::internal::CaptureStderr();
    const int code = platform::RunConsoleProgram(
        "Calcheck",
        [&]() -> int {
            // The body throws only if write fails with EPIPE, so the expected report needs SIGPIPE
            // not to end the process first.
            if (::write(pipeEnds[1], "x", 1) < 0 && errno == EPIPE)
                throw platform::InOutError("Cannot write to the console");
            return 0;
        },
        [this] { return dir_.Path().string(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(pipeEnds[1]);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "Calcheck: EInOutError: Cannot write to the console\n");
}

TEST_F(CrashReportTest, ReportsAppendAndForeignErrorsAreNamedByTheirType) {
    ::testing::internal::CaptureStderr();
    platform::RunConsoleProgram(
        "Calcheck", []() -> int { throw platform::InOutError("File not found"); },
        [this] { return dir_.Path().string(); });
    // The second run adds its line to the log the first run created.
    platform::RunConsoleProgram(
        "Calcheck", []() -> int { throw std::out_of_range("index"); },
        [this] { return dir_.Path().string(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    // An exception outside the platform's errors is named by its C++ type.
    EXPECT_EQ(err, "Calcheck: EInOutError: File not found\nCalcheck: std::out_of_range: index\n");
    EXPECT_EQ(ReadBytes(dir_ / "crash.log"),
              "2026-12-17 09:05:07.042 Calcheck: EInOutError: File not found\n"
              "2026-12-17 09:05:07.042 Calcheck: std::out_of_range: index\n");
}

// The log is a help only: a crash.log that cannot be written (a FIFO nobody
// reads, which a plain writer would wait on for ever) leaves the report as it is.
TEST_F(CrashReportTest, CrashLogThatIsNoRegularFileIsLeftAlone) {
    ASSERT_EQ(::mkfifo((dir_ / "crash.log").c_str(), 0666), 0);
    ::testing::internal::CaptureStderr();
    const int code = platform::RunConsoleProgram(
        "Calwrite", []() -> int { throw platform::InOutError("File not found"); },
        [this] { return dir_.Path().string(); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Calwrite: EInOutError: File not found\n");
    EXPECT_EQ(code, 1);
    // The FIFO is still present, so it was neither replaced nor removed.
    EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "crash.log"));
}

TEST_F(CrashReportTest, NormalEndPassesTheExitCodeAndWritesNothing) {
    EXPECT_EQ(platform::RunConsoleProgram(
                  "Calwrite", [] { return 0; }, [this] { return dir_.Path().string(); }),
              0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "crash.log"));
}

TEST_F(CrashReportTest, UnwritableLogStillReportsOnStandardError) {
    testsupport::WriteBytes(dir_ / "file", "");
    ::testing::internal::CaptureStderr();
    const int code = platform::RunConsoleProgram(
        "Calwrite", []() -> int { throw platform::InOutError("Disk full"); },
        [this] { return (dir_ / "file" / "folder").string(); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Calwrite: EInOutError: Disk full\n");
}

TEST_F(CrashReportTest, FirstReportCreatesTheDataFolder) {
    ::testing::internal::CaptureStderr();
    platform::RunConsoleProgram(
        "Calwrite", []() -> int { throw 42; },
        [this] { return (dir_ / "Trivelt" / "ЛУКАР").string(); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Calwrite: Exception: unknown error\n");
    // Both missing folder levels, the Cyrillic one too, exist once crash.log has been written.
    EXPECT_EQ(ReadBytes(dir_ / "Trivelt" / "ЛУКАР" / "crash.log"),
              "2026-12-17 09:05:07.042 Calwrite: Exception: unknown error\n");
}

}  // namespace
