// Calcheck as the operator meets it: a stand-alone copy in folders of the test's
// own against benchsim on pseudo-terminals; its screen, the frames on the line and
// the measurement report are checked byte for byte.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bench_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Cp1251;
using testsupport::Cp866;
using testsupport::CrLfLines;
using testsupport::ProgramEnd;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

constexpr const char* kRussian = "ru_RU.UTF-8";  // decimal comma
constexpr const char* kPlain = "C.UTF-8";        // decimal point

const std::string kPrompt = " Введите измеренное значение в кОм";
const std::string kHeader = "  Измерено        файл STENDO.INI     разница %";

// The value lines of the complete run below, with a decimal comma.
const std::vector<std::string> kValueLines = {
    "     799,000           800,000        0,13",  // exactly 0.125
    "      12,500            12,500        0,00",  // -0.0008: no minus
    "     624,000           600,000       -4,00",
    "     272,250           275,000        1,00",
    "  12345678,900             4,700      -262673919,15",  // fields widen
    "       2,300             2,350        2,13",
};

// The whole screen of a complete run, in order. \u041c is the Cyrillic М; K is Latin.
const std::vector<std::string> kScreen = {
    " Диапазон 12 \u041c ",
    kPrompt,
    kHeader,
    kValueLines[0],
    kPrompt,
    kValueLines[1],
    " Диапазон 250 K ",
    kPrompt,
    kValueLines[2],
    kPrompt,
    kValueLines[3],
    " Диапазон 5 K ",
    kPrompt,
    kValueLines[4],
    kPrompt,
    kValueLines[5],
    "Нажмите <Enter> для выхода",
};

// clang-format off
// The frames after the probe of a complete run: the set-up, then each resistor's.
const std::vector<std::string> kFrames = {
    "01 0f", "02 00", "03 7f", "07 80", "06 00", "02 00", "03 7f", "01 0b",  // set-up
    "02 00", "03 7f",                                                        // 12 M base
    "02 00", "03 50",                                                        // 12 M minimal
    "02 00", "03 63", "01 0b", "02 00", "03 63",                             // 250 K base
    "02 00", "03 60",                                                        // 250 K minimal
    "03 40", "02 03", "01 0b", "03 40", "02 03",                             // 5 K base
    "03 40", "02 00",                                                        // 5 K minimal
};

// A calibration file of eight lines, which is all that is read; "," and "." mixed.
const std::vector<std::string> kCalibrationFile = {
    "5\t\t! Номер \u0421\u041e\u041c порта",
    "0\t\t! резерв",
    " 4,700\t\t! резистор диапазона 5 к максим",
    " 2,350\t\t! резистор диапазона 5 к миним",
    "600,000\t\t! резистор диапазона 250 к максим",
    "275.000\t\t! резистор диапазона 250 к миним",
    "800,000\t! резистор диапазона 12 M максим",
    "  12,5\t! резистор диапазона 12 M миним",
};
// clang-format on

// The calibration file in Windows-1251 with `line` (1-based) replaced, or dropped
// when the replacement is null.
std::string CalibrationFile(std::size_t line = 0, const char* replacement = "") {
    std::vector<std::string> lines = kCalibrationFile;
    if (line > 0) {
        if (replacement)
            lines[line - 1] = replacement;
        else
            lines.erase(lines.begin() + (line - 1));
    }
    return Cp1251(CrLfLines(lines));
}

std::string Screen(std::size_t lines, char separator = ',') {
    return testsupport::CommasAs(Cp866(CrLfLines({kScreen.begin(), kScreen.begin() + lines})),
                                 separator);
}

std::string Trace(std::size_t frames) {
    std::string trace = "1b 01 ff\n";
    for (std::size_t i = 0; i < frames; ++i) trace += "1b " + kFrames[i] + "\n";
    return trace;
}

class CalcheckE2e : public ::testing::Test {
  protected:
    void WriteCalibrationFile(const std::string& bytes) {
        fs::create_directories(sandbox.dataFolder);
        WriteBytes(sandbox.dataFolder / "STENDO.INI", bytes);
    }

    testsupport::ProgramSandbox sandbox{BENCHSIM, CALCHECK};
    fs::path report = sandbox.work / "STENDO.IZM";
};

// One resistor of the dialogue: the screen so far, the frames so far, and what
// the operator types.
struct Turn {
    std::size_t lines;
    std::size_t frames;
    const char* typed;
};

const std::vector<Turn> kCompleteRun = {
    {2, 10, "799\n"},       {5, 12, "12.5001\n"},     {8, 17, " 624 \n"},
    {10, 19, "2,7225E2\n"}, {13, 24, "12345678.9\n"}, {15, 26, "2,3\n"},
};

struct CompleteCase {
    const char* name;
    const char* locale;
    char separator;
};

void PrintTo(const CompleteCase& c, std::ostream* os) {
    *os << c.name;
}

class CalcheckCompleteRun : public CalcheckE2e,
                            public ::testing::WithParamInterface<CompleteCase> {};

// Consoles on COM5 and COM2: COM5 is used. Each resistor is switched and its
// prompt shown before the program waits; the header comes after the first value.
TEST_P(CalcheckCompleteRun, ComparesEachResistorWithTheFileOnScreenAndInTheReport) {
    const CompleteCase& c = GetParam();
    sandbox.ServeConsole(5);
    sandbox.ServeConsole(2);
    WriteCalibrationFile(CalibrationFile());
    WriteBytes(report, std::string(2000, 'x'));  // an older, longer report

    testsupport::ChildProcess calcheck(sandbox.Start(c.locale));
    for (const Turn& turn : kCompleteRun) {
        SCOPED_TRACE(turn.typed);
        const std::string screen = Screen(turn.lines, c.separator);
        ASSERT_EQ(calcheck.WaitForOut(screen.size()), screen);
        ASSERT_EQ(sandbox.TraceOnceItReads(5, Trace(turn.frames)), Trace(turn.frames));
        ASSERT_TRUE(calcheck.Write(turn.typed));
    }
    const std::string screen = Screen(kScreen.size(), c.separator);
    EXPECT_EQ(calcheck.WaitForOut(screen.size()), screen);
    // The report is closed before the wait for Enter.
    const std::vector<std::string> reportLines = {kHeader,        kValueLines[0], kValueLines[1],
                                                  kValueLines[2], kValueLines[3], kValueLines[4],
                                                  kValueLines[5]};
    const std::string expectedReport =
        testsupport::CommasAs(Cp866(CrLfLines(reportLines)), c.separator);
    EXPECT_EQ(ReadBytes(report), expectedReport);
    EXPECT_TRUE(calcheck.WaitsForInput()) << "does not wait for Enter";
    ASSERT_TRUE(calcheck.Write("\n"));
    const ProgramEnd end = calcheck.Wait();

    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(end.out, screen);
    EXPECT_EQ(ReadBytes(report), expectedReport);
    EXPECT_FALSE(fs::exists(sandbox.programFolder / "STENDO.IZM"));
    EXPECT_FALSE(fs::exists(sandbox.dataFolder / "STENDO.IZM"));
    EXPECT_EQ(sandbox.TraceOnceItReads(5, Trace(kFrames.size())), Trace(kFrames.size()));
    EXPECT_EQ(sandbox.TraceOnceItReads(2, ""), "") << "COM2 is never probed";
}

INSTANTIATE_TEST_SUITE_P(Locales, CalcheckCompleteRun,
                         ::testing::Values(CompleteCase{"DecimalComma", kRussian, ','},
                                           CompleteCase{"DecimalPoint", kPlain, '.'}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C after the third value: each report line went to the file as it was
// shown, so the report holds the header and the three value lines, byte for byte.
TEST_F(CalcheckE2e, InterruptedAfterTheThirdValueLeavesTheLinesItShowed) {
    sandbox.ServeConsole(5);
    WriteCalibrationFile(CalibrationFile());
    WriteBytes(report, std::string(2000, 'x'));  // an older, longer report

    testsupport::ChildProcess calcheck(sandbox.Start(kRussian));
    for (std::size_t i = 0; i < 3; ++i) {
        const Turn& turn = kCompleteRun[i];
        SCOPED_TRACE(turn.typed);
        const std::string screen = Screen(turn.lines);
        ASSERT_EQ(calcheck.WaitForOut(screen.size()), screen);
        ASSERT_TRUE(calcheck.Write(turn.typed));
    }
    // The fourth prompt is shown and the program waits for its value.
    const std::string screen = Screen(kCompleteRun[3].lines);
    ASSERT_EQ(calcheck.WaitForOut(screen.size()), screen);
    ASSERT_TRUE(calcheck.WaitsForInput());

    const ProgramEnd end = calcheck.Stop(SIGINT);

    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, std::nullopt) << "ended by the signal";
    EXPECT_EQ(end.out, screen);
    EXPECT_EQ(ReadBytes(report),
              Cp866(CrLfLines({kHeader, kValueLines[0], kValueLines[1], kValueLines[2]})));
}

struct NoConsoleCase {
    const char* name;
    bool enterPressed;  // else the input just ends
    bool calibrationFile;
};

void PrintTo(const NoConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class CalcheckNoConsole : public CalcheckE2e,
                          public ::testing::WithParamInterface<NoConsoleCase> {};

TEST_P(CalcheckNoConsole, ShowsTheTwoErrorLinesWaitsForEnterAndWritesNoReport) {
    const NoConsoleCase& c = GetParam();
    if (c.calibrationFile) WriteCalibrationFile(CalibrationFile());
    const std::string previous = "an older report\r\n";
    WriteBytes(report, previous);
    const std::string errorLines = Cp866(
        CrLfLines({" Ошибка команды          1           0", " Останов по неисправимой ошибке"}));

    const ProgramEnd end =
        testsupport::RunWaitingForEnter(sandbox.Start(kRussian), errorLines, c.enterPressed);

    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.out, errorLines);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(ReadBytes(report), previous);
}

INSTANTIATE_TEST_SUITE_P(Searches, CalcheckNoConsole,
                         ::testing::Values(NoConsoleCase{"EnterPressedNoCalibration", true, false},
                                           NoConsoleCase{"InputEnds", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Report { kNone, kCreated, kFolderInTheWay };

struct FailureCase {
    const char* name;
    std::optional<std::string> calibrationFile;  // Windows-1251; none: missing
    Report report;  // what stands at the report's name before and after
    const char* typed;
    const char* kind;
    const char* message;  // null: not fixed
    std::size_t lines;    // of the screen
    std::size_t frames;   // after the probe
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CalcheckFailure : public CalcheckE2e, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CalcheckFailure, EndsTheRunWithTheError) {
    const FailureCase& c = GetParam();
    sandbox.ServeConsole(5);
    if (c.calibrationFile) WriteCalibrationFile(*c.calibrationFile);
    if (c.report == Report::kFolderInTheWay) fs::create_directory(report);

    const ProgramEnd end = testsupport::RunProgram(sandbox.Start(kRussian), c.typed);

    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 1);
    const std::string reportLine = std::string("Calcheck: ") + c.kind + ": ";
    if (c.message) {
        EXPECT_EQ(end.err, reportLine + c.message + "\n");
    } else {
        EXPECT_TRUE(end.err.starts_with(reportLine)) << end.err;
        EXPECT_EQ(end.err.find('\n'), end.err.size() - 1) << end.err;
    }
    EXPECT_EQ(end.out, Screen(c.lines));
    EXPECT_EQ(sandbox.TraceOnceItReads(5, Trace(c.frames)), Trace(c.frames));
    switch (c.report) {
        case Report::kNone:
            EXPECT_FALSE(fs::exists(report));
            break;
        case Report::kCreated:
            EXPECT_TRUE(fs::is_regular_file(report));
            break;
        case Report::kFolderInTheWay:
            EXPECT_TRUE(fs::is_directory(report) && fs::is_empty(report));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CalcheckFailure,
    ::testing::Values(
        FailureCase{"CalibrationFileMissing", std::nullopt, Report::kNone, "799\n", "EInOutError",
                    nullptr, 0, 0},
        FailureCase{"CalibrationFileOfSevenLines", CalibrationFile(8, nullptr), Report::kNone,
                    "799\n", "EConvertError", "'' is not a valid floating point value", 0, 0},
        FailureCase{"CalibrationValueNotANumber", CalibrationFile(5, "6OO.000\t\t! letters O"),
                    Report::kNone, "799\n", "EConvertError",
                    "'6OO,000' is not a valid floating point value", 0, 0},
        FailureCase{"ReportNotCreatable", CalibrationFile(), Report::kFolderInTheWay, "799\n",
                    "EInOutError", nullptr, 0, 0},
        FailureCase{"TypedValueNotANumber", CalibrationFile(), Report::kCreated, "12 5\n",
                    "EConvertError", "'12 5' is not a valid floating point value", 2, 10},
        // After the value of 250 K base was typed, before its value line.
        FailureCase{"FileValueZero", CalibrationFile(5, "  0,000\t\t! ноль"), Report::kCreated,
                    "799\n12.5001\n624\n", "EZeroDivide", nullptr, 8, 17}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalcheckProgram, CarriesTheVersionOfCalwrite) {
    EXPECT_NE(ReadBytes(CALCHECK).find("2.30.0.0"), std::string::npos);
}

}  // namespace
