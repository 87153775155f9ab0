// Calwrite as the operator meets it: a stand-alone copy in folders of the test's
// own against benchsim on pseudo-terminals; its screen, the frames on the line and
// the calibration file are checked byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Cp1251;
using testsupport::Cp866;
using testsupport::ProgramEnd;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

constexpr const char* kRussian = "ru_RU.UTF-8";  // decimal comma
constexpr const char* kPlain = "C.UTF-8";        // decimal point

// The whole screen of a complete run, in order. Letters whose script matters are
// escaped: \u041c is the Cyrillic М, \u041d the Cyrillic Н; K is Latin.
const std::vector<std::string> kScreen = {
    " ПРОГРАММА ЗАПИСИ ФАЙЛА STENDO.INI ",
    "         ВЕРСИЯ 2.30.0.0 ",
    " Заводской номер тестера",
    " Шаг квантования контрольн ALVIR-\u041d",
    " Диапазон 12 \u041c 10% базовый резистор ",
    " Введите измеренное значение в кОм",
    " Диапазон 12 \u041c 10% минимальный",
    " Введите измеренное значение в кОм",
    " Диапазон 250 K 10% базовый резистор ",
    " Введите измеренное значение в кОм",
    " Диапазон 250 K 10% минимальный",
    " Введите измеренное значение в кОм",
    " Диапазон 5 K  12% базовый резистор ",
    " Введите измеренное значение в кОм",
    " Диапазон 5 K  12% минимальный",
    " Введите измеренное значение в кОм",
};

// clang-format off
// The frames after the probe of a complete run: the set-up with the first
// resistor, then the switching toward each next resistor.
const std::vector<std::string> kFrames = {
    "01 0f", "02 00", "03 7f", "07 80", "06 00", "02 00", "03 7f", "01 0b", "02 00", "03 7f",
    "02 00", "03 7f", "01 0b", "02 00", "03 50",  // to 12 M minimal
    "02 00", "03 63", "01 0b", "02 00", "03 63",  // to 250 K base
    "02 00", "03 63", "01 0b", "02 00", "03 60",  // to 250 K minimal
    "03 40", "02 03", "01 0b", "03 40", "02 03",  // to 5 K base
    "03 40", "02 03", "01 0b", "03 40", "02 00",  // to 5 K minimal
};
// clang-format on

// The screen's first `lines` lines as the program writes them; they hold no
// decimal separator.
std::string Screen(std::size_t lines) {
    return Cp866(testsupport::CrLfLines({kScreen.begin(), kScreen.begin() + lines}));
}

// The trace of the probe and the first `frames` frames after it.
std::string Trace(std::size_t frames) {
    std::string trace = "1b 01 ff\n";
    for (std::size_t i = 0; i < frames; ++i) trace += "1b " + kFrames[i] + "\n";
    return trace;
}

// The file of the complete run below, written with a decimal comma.
const std::vector<std::string> kCalibrationFile = {
    "3\t\t! Номер \u0421\u041e\u041c порта",  // СОМ in Cyrillic
    "0\t\t! резерв",
    "11,531\t\t! резистор диапазона 5 к максим",
    " 4,700\t\t! резистор диапазона 5 к миним",
    "600,063\t\t! резистор диапазона 250 к максим",
    "275,000\t\t! резистор диапазона 250 к миним",
    "12480,000\t! резистор диапазона 12 M максим",  // Latin M
    "11234,500\t! резистор диапазона 12 M миним",
    "0,200\t\t! шаг квантов контрольн ALVIR-\u041d",
    "17\t! заводской номер тестера",
};

class CalwriteE2e : public ::testing::Test {
  protected:
    testsupport::ProgramSandbox sandbox{BENCHSIM, CALWRITE};
    fs::path calibrationFile = sandbox.dataFolder / "STENDO.INI";
};

// One question of the dialogue: the screen so far, the frames so far, and what the
// operator types (Windows-1251 on a pipe).
struct Turn {
    std::size_t lines;
    std::size_t frames;
    const char* typed;
};

const std::vector<Turn> kCompleteRun = {
    // Two empty lines and a tab before the tester's number, words behind it.
    {3, 0, "\n\n\t17 штук\n"},
    {4, 0, " 0.2\n"},
    {6, 10, "12480\n"},
    {8, 15, " 11234.5 \n"},
    {10, 20, "600,0625\n"},  // an exact half: 600,063
    {12, 25, "+2.75e2\n"},
    // Just below the half as a binary real, the half at 18 digits: 11,531.
    {14, 30, "11,5305\n"},
    {16, 35, "4.7\n"},
};

struct CompleteCase {
    const char* name;
    const char* locale;
    char separator;
    bool previousFile;  // an older calibration to be replaced
    int lowerConsole;   // a console on a lower port too, never probed; 0: none
};

void PrintTo(const CompleteCase& c, std::ostream* os) {
    *os << c.name;
}

class CalwriteCompleteRun : public CalwriteE2e,
                            public ::testing::WithParamInterface<CompleteCase> {};

// Each question is on the screen, and the console switched to the resistor named,
// before the program waits for the answer.
TEST_P(CalwriteCompleteRun, AsksInOrderSwitchesTheResistorsAndWritesTheFile) {
    const CompleteCase& c = GetParam();
    sandbox.ServeConsole(3);
    if (c.lowerConsole) sandbox.ServeConsole(c.lowerConsole);
    if (c.previousFile) {
        fs::create_directories(sandbox.dataFolder);
        WriteBytes(calibrationFile, std::string(700, 'x') + "\r\n");
    }

    testsupport::ChildProcess calwrite(sandbox.Start(c.locale));
    for (const Turn& turn : kCompleteRun) {
        SCOPED_TRACE(turn.typed);
        const std::string screen = Screen(turn.lines);
        ASSERT_EQ(calwrite.WaitForOut(screen.size()), screen);
        ASSERT_EQ(sandbox.TraceOnceItReads(3, Trace(turn.frames)), Trace(turn.frames));
        ASSERT_TRUE(calwrite.Write(Cp1251(turn.typed)));
    }
    const ProgramEnd end = calwrite.Wait();

    ASSERT_FALSE(end.timedOut) << end.out;
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(end.out, Screen(kScreen.size())) << "nothing after the last question";
    EXPECT_EQ(ReadBytes(calibrationFile),
              testsupport::CommasAs(Cp1251(testsupport::CrLfLines(kCalibrationFile)), c.separator));
    EXPECT_EQ(sandbox.TraceOnceItReads(3, Trace(kFrames.size())), Trace(kFrames.size()));
    if (c.lowerConsole) {
        EXPECT_EQ(sandbox.TraceOnceItReads(c.lowerConsole, ""), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, CalwriteCompleteRun,
                         ::testing::Values(CompleteCase{"DecimalComma", kRussian, ',', false, 0},
                                           CompleteCase{"DecimalPoint", kPlain, '.', true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoConsoleCase {
    const char* name;
    bool consoleHeld;   // a console on COM3 whose port another program holds
    bool enterPressed;  // else the input just ends
    bool previousFile;
};

void PrintTo(const NoConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class CalwriteNoConsole : public CalwriteE2e,
                          public ::testing::WithParamInterface<NoConsoleCase> {};

TEST_P(CalwriteNoConsole, ShowsTheTwoErrorLinesWaitsForEnterAndWritesNothing) {
    const NoConsoleCase& c = GetParam();
    std::unique_ptr<platform::ByteChannel> held;
    if (c.consoleHeld) {
        sandbox.ServeConsole(3);
        held = platform::OpenSerialPort(sandbox.comDir / "COM3");
        ASSERT_NE(held, nullptr);
    }
    const std::string previous = "7\t\t! old\r\n";
    if (c.previousFile) {
        fs::create_directories(sandbox.dataFolder);
        WriteBytes(calibrationFile, previous);
    }
    const std::string errorLines = Cp866(testsupport::CrLfLines(
        {" Ошибка команды          1           0", " Останов по неисправимой ошибке"}));

    const ProgramEnd end =
        testsupport::RunWaitingForEnter(sandbox.Start(kRussian), errorLines, c.enterPressed);

    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.out, errorLines);
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(fs::is_directory(sandbox.dataFolder)) << "the data folder comes first";
    if (c.previousFile) {
        EXPECT_EQ(ReadBytes(calibrationFile), previous);
    } else {
        EXPECT_FALSE(fs::exists(calibrationFile));
    }
    if (c.consoleHeld) {
        EXPECT_EQ(sandbox.TraceOnceItReads(3, ""), "") << "the held port is not probed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Searches, CalwriteNoConsole,
    ::testing::Values(NoConsoleCase{"NothingConnectedEnterPressed", false, true, true},
                      NoConsoleCase{"NothingConnectedInputEnds", false, false, false},
                      NoConsoleCase{"PortHeldByAnotherProgram", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the program with the given lines typed and then digits without a line
// end, far more than any line may hold, until the program stops reading them;
// `accepted` is what its input took, the pipe's own buffer included.
ProgramEnd RunFedAnEndlessLine(const testsupport::ProgramStart& start, const std::string& typed,
                               std::size_t& accepted) {
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kTotal = std::size_t{64} << 20;
    testsupport::ChildProcess child(start);
    accepted = 0;
    std::thread writer([&] {
        if (!child.Write(typed)) return;
        const std::string digits(kChunk, '7');
        while (accepted < kTotal && child.Write(digits)) accepted += kChunk;
        child.CloseInput();
    });
    ProgramEnd end = child.Wait();
    writer.join();
    return end;
}

constexpr char kEndlessLineError[] = "Cannot read from the console. Line longer than 65536 bytes";

struct BadInputCase {
    const char* name;
    const char* typed;
    std::size_t lines;   // of the screen, up to the question that failed
    std::size_t frames;  // after the probe
    const char* kind;
    const char* message;       // null: not fixed
    bool endlessLine = false;  // after what is typed, digits without a line end
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

class CalwriteBadInput : public CalwriteE2e, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(CalwriteBadInput, EndsTheRunWithTheErrorAndKeepsThePreviousFile) {
    const BadInputCase& c = GetParam();
    sandbox.ServeConsole(3);
    fs::create_directories(sandbox.dataFolder);
    const std::string previous = Cp1251(testsupport::CrLfLines(kCalibrationFile));
    WriteBytes(calibrationFile, previous);

    std::size_t accepted = 0;
    const ProgramEnd end =
        c.endlessLine ? RunFedAnEndlessLine(sandbox.Start(kRussian), Cp1251(c.typed), accepted)
                      : testsupport::RunProgram(sandbox.Start(kRussian), Cp1251(c.typed));

    ASSERT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 1);
    const std::string report = std::string("Calwrite: ") + c.kind + ": ";
    if (c.message) {
        // Cut short: a report that quotes an endless line is as long.
        EXPECT_EQ(end.err.substr(0, 200), report + c.message + "\n");
    } else {
        EXPECT_TRUE(end.err.starts_with(report)) << end.err;
        EXPECT_EQ(end.err.find('\n'), end.err.size() - 1) << end.err;
    }
    EXPECT_EQ(end.out, Screen(c.lines));
    EXPECT_EQ(sandbox.TraceOnceItReads(3, Trace(c.frames)), Trace(c.frames));
    EXPECT_EQ(ReadBytes(calibrationFile), previous);
    EXPECT_NE(ReadBytes(sandbox.dataFolder / "crash.log").find(report), std::string::npos);
    // The line's bound, the pipe's buffer and a read-ahead: nothing near the whole.
    if (c.endlessLine) {
        EXPECT_LE(accepted, std::size_t{1} << 20);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CalwriteBadInput,
    ::testing::Values(
        BadInputCase{"TesterNumberNotANumber", "abc\n", 3, 0, "EInOutError",
                     "Invalid numeric input"},
        BadInputCase{"TesterNumberBeyond32Bits", "2147483648\n", 3, 0, "EInOutError",
                     "Invalid numeric input"},
        BadInputCase{"StepEmpty", "17\n\n", 4, 0, "EConvertError",
                     "'' is not a valid floating point value"},
        BadInputCase{"BlankInsideAResistance", "17\n0,2\n12480\n11200\n12 5\n", 10, 20,
                     "EConvertError", "'12 5' is not a valid floating point value"},
        BadInputCase{"TwoSeparatorsInTheLastResistance",
                     "17\n0,2\n12480\n11200\n600\n275\n11,5\n1.234,5\n", 16, 35, "EConvertError",
                     nullptr},
        BadInputCase{"InputEndsBeforeTheLastResistance", "17\n0,2\n12480\n11200\n600\n275\n11,5\n",
                     16, 35, "EConvertError", "'' is not a valid floating point value"},
        BadInputCase{"TesterNumberWithoutEnd", "", 3, 0, "EInOutError", kEndlessLineError, true},
        BadInputCase{"ResistanceWithoutEnd", "17\n0,2\n", 6, 10, "EInOutError", kEndlessLineError,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
