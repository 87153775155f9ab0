// The tester's constructor (calibration, settings, console search) and its test log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/tester.h"
#include "link/res_control.h"
#include "platform/byte_channel.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "sim/sim_channel.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using enginetest::EngineTest;

// 100 ln(max / min) for the ratios the calibration files below use.
constexpr double kSpanRatio2 = 69.31471805599453;    // 11 / 5.5
constexpr double kSpanRatio4 = 138.62943611198906;   // 600 / 150
constexpr double kSpanRatio1_5 = 40.54651081081644;  // 12000 / 8000
// Half a unit in the sixth decimal, the precision the built-in spans are written to.
constexpr double kSixDecimals = 5e-7;

class TesterSetupTest : public EngineTest {
  protected:
    // A file of the data folder as a Russian station keeps it: Windows-1251, CR LF.
    void WriteDataFile(const std::string& name, const std::vector<std::string>& lines) {
        // The data folder may not exist yet in a fresh temporary tree, so it is made first.
        fs::create_directories(DataFolder());
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        // The lines are joined with CR LF and converted from UTF-8 to Windows-1251 before writing.
        testsupport::WriteBytes(DataFolder() / name, platform::Utf8ToCp1251(text));
    }

    void ExpectSpans(const engine::TTester& t, const double (&spans)[3], double tolerance) {
        // The spans are read for ranges 0 to 2, in the same order as spans[].
        for (int range = 0; range < 3; ++range)
            EXPECT_NEAR(t.RangeSpan(range), spans[range], tolerance) << "range " << range;
    }
};

// Records the purges of a channel on its way to the simulated console.
class PurgeRecorder final : public platform::ByteChannel {
  public:
    // Each call passes straight to the inner channel, and Purge also appends its flags to the
    // vector. That vector must outlive the recorder.
    PurgeRecorder(std::unique_ptr<platform::ByteChannel> inner, std::vector<unsigned>& purges)
        : inner_(std::move(inner)), purges_(purges) {}
    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        return inner_->Write(data, size);
    }
    std::size_t InputCount() override { return inner_->InputCount(); }
    std::size_t Read(std::uint8_t* data, std::size_t size) override {
        return inner_->Read(data, size);
    }
    void WaitInput(std::uint32_t deadline) override { inner_->WaitInput(deadline); }
    bool Purge(unsigned flags) override {
        purges_.push_back(flags);
        return inner_->Purge(flags);
    }

  private:
    std::unique_ptr<platform::ByteChannel> inner_;
    std::vector<unsigned>& purges_;
};

// --- Console search ---

TEST_F(TesterSetupTest, WithoutFilesUsesBuiltInValuesAndHoldsThePurgedConsolePort) {
    sim::Console& console = Install();
    std::vector<unsigned> purges;
    // Each channel opened to the console, which sits on port 2, is wrapped to record its purges. A
    // port with no console gives nullptr and stays unwrapped.
    OpenPortsWith([&](int port) -> std::unique_ptr<platform::ByteChannel> {
        auto channel = sim::PortOpenerFor(console, clock_, 2)(port);
        if (!channel) return nullptr;
        return std::make_unique<PurgeRecorder>(std::move(channel), purges);
    });
    engine::TTester& t = MakeTester();

    // With neither file present, ini_ is false, while result_ is true because the console
    // answered.
    EXPECT_FALSE(ini_);
    EXPECT_TRUE(result_);
    // These spans and settings are the tester's built-in values.
    ExpectSpans(t, {70.670050, 77.761634, 80.314808}, kSixDecimals);
    EXPECT_EQ(t.SRD_T, 0.2);
    EXPECT_EQ(t.DeltaQuantStep, 0.12);
    EXPECT_EQ(t.DeltaDrift, 3.2);
    EXPECT_EQ(t.RequestSerNum, 1.0);
    EXPECT_EQ(t.CreateXML, 0.0);
    EXPECT_EQ(t.SRD_ST, 0.2);
    EXPECT_EQ(t.TesterNum, 0);
    EXPECT_FALSE(t.StandAlone());

    // The probe on COM2 was the only frame, and the port was purged whole once.
    ASSERT_EQ(console.Trace().size(), 1u);
    EXPECT_EQ(console.Trace()[0].command, ResControl::CmdControl);
    EXPECT_EQ(console.Trace()[0].value, ResControl::kProbeValue);
    EXPECT_EQ(purges, std::vector<unsigned>{platform::PurgeAll});
    // While the tester lives, it holds the port open through ResControl.
    EXPECT_NE(ResControl::PortHandle(), nullptr);

    // The port goes back with the tester.
    tester_.reset();
    // Destroying the tester releases the port handle.
    EXPECT_EQ(ResControl::PortHandle(), nullptr);
}

TEST_F(TesterSetupTest, FindsTheConsoleOnEverySearchedPort) {
    // Each pass resets the tester first, so the previous port is released before the console
    // moves.
    for (const int port : {1, 2, 8}) {
        SCOPED_TRACE("COM" + std::to_string(port));
        tester_.reset();
        const sim::Console& console = Install({}, port);
        MakeTester();
        EXPECT_TRUE(result_);
        EXPECT_NE(ResControl::PortHandle(), nullptr);
        // The probe is the one frame sent on each port.
        EXPECT_EQ(console.Trace().size(), 1u);
    }
}

TEST_F(TesterSetupTest, NoConsoleFoundStillReadsEverythingElse) {
    const struct {
        const char* name;
        int port;  // the console's COM number; 0: no port opens at all
    } cases[] = {{"no port opens", 0}, {"console beyond COM8", 9}, {"console on no COM port", -1}};
    // Without a console, result_ is false, yet the built-in calibration and settings are still in
    // place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tester_.reset();
        const sim::Console* console = nullptr;
        if (c.port == 0) {
            OpenPortsWith([](int) { return nullptr; });
        } else {
            console = &Install({}, c.port);
        }
        engine::TTester& t = MakeTester();
        EXPECT_FALSE(result_);
        EXPECT_FALSE(ini_);
        EXPECT_EQ(ResControl::PortHandle(), nullptr);
        if (console != nullptr) {
            // COM9 lies beyond the ports searched and -1 is no port at all, so the console never
            // sees a frame.
            EXPECT_TRUE(console->Trace().empty());
        }
        ExpectSpans(t, {70.670050, 77.761634, 80.314808}, kSixDecimals);
        EXPECT_EQ(t.SRD_T, 0.2);
        EXPECT_EQ(t.SRD_ST, 0.2);
    }
}

TEST_F(TesterSetupTest, StandAloneMarkerSetsTheMode) {
    // The marker is the only difference from the plain setup, and StandAlone() reports it.
    Install();
    MakeStandAlone();
    EXPECT_TRUE(MakeTester().StandAlone());
}

// --- Calibration file ---

// A file as Calwrite writes it on a Russian station.
std::vector<std::string> GoodCalibration() {
    return {
        "2\t\t! Номер СОМ порта",
        "0\t\t! резерв",
        "11,000\t\t! резистор диапазона 5 к максим",
        " 5,500\t\t! резистор диапазона 5 к миним",
        "600,000\t\t! резистор диапазона 250 к максим",
        "150,000\t\t! резистор диапазона 250 к миним",
        "12000,000\t! резистор диапазона 12 M максим",
        "8000,000\t! резистор диапазона 12 M миним",
        "0,3\t\t! шаг квантов контрольн ALVIR-Н",
        "17\t! заводской номер тестера",
    };
}

struct CalibrationCase {
    const char* name;
    std::vector<std::string> lines;
    bool ini;
    double spans[3];
    double srdSt;
    std::int32_t testerNum;
};

// lineNumber counts from 1, as the file's lines do.
std::vector<std::string> With(int lineNumber, const std::string& text) {
    std::vector<std::string> lines = GoodCalibration();
    lines[lineNumber - 1] = text;
    return lines;
}

// Keeps only the first count lines of GoodCalibration.
std::vector<std::string> FirstLines(int count) {
    std::vector<std::string> lines = GoodCalibration();
    lines.resize(count);
    return lines;
}

TEST_F(TesterSetupTest, CalibrationFileSetsConstantsAndKeepsWhatWasReadBeforeAnError) {
    const CalibrationCase cases[] = {
        {"complete", GoodCalibration(), true, {kSpanRatio2, kSpanRatio4, kSpanRatio1_5}, 0.3, 17},
        {"first two lines are not read",
         [] {
             auto lines = With(1, "COM?");
             lines[1] = "резерв";
             return lines;
         }(),
         true,
         {kSpanRatio2, kSpanRatio4, kSpanRatio1_5},
         0.3,
         17},
        {"decimal points and no comments",
         {"2", "0", "11.0", "5.5", "600", "150", "12000", "8000", "0.3", "17"},
         true,
         {kSpanRatio2, kSpanRatio4, kSpanRatio1_5},
         0.3,
         17},
        // All ten lines are read; the first range divides by zero, so no constant.
        {"minimal 5 K resistor 0", With(4, "0,000\t\t! x"), false, {0, 0, 0}, 0.3, 17},
        {"maximal 5 K resistor 0", With(3, "0"), false, {0, 0, 0}, 0.3, 17},
        {"negative 250 K resistor", With(5, "-600"), false, {kSpanRatio2, 0, 0}, 0.3, 17},
        {"nine lines", FirstLines(9), false, {kSpanRatio2, kSpanRatio4, kSpanRatio1_5}, 0.3, 0},
        {"line 10 not a number",
         With(10, "семнадцать"),
         false,
         {kSpanRatio2, kSpanRatio4, kSpanRatio1_5},
         0.3,
         0},
        // Nothing built-in is put in for what was not reached.
        {"line 9 not a number",
         With(9, "0,3,1"),
         false,
         {kSpanRatio2, kSpanRatio4, kSpanRatio1_5},
         0,
         0},
        {"line 6 not a number", With(6, "15O,000"), false, {kSpanRatio2, 0, 0}, 0, 0},
        {"empty line 3", With(3, ""), false, {0, 0, 0}, 0, 0},
        {"empty file", {}, false, {0, 0, 0}, 0, 0},
    };
    for (const CalibrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        tester_.reset();
        Install();
        WriteDataFile("STENDO.INI", c.lines);
        engine::TTester& t = MakeTester();
        // result_ stays true in every case, so calibration errors only clear ini_ and leave the
        // console search alone.
        EXPECT_EQ(ini_, c.ini);
        EXPECT_TRUE(result_);
        // A tolerance of 1e-9 works because the expected spans are the full-precision logarithms.
        ExpectSpans(t, c.spans, 1e-9);
        EXPECT_DOUBLE_EQ(t.SRD_ST, c.srdSt);
        EXPECT_EQ(t.TesterNum, c.testerNum);
    }
}

TEST_F(TesterSetupTest, TesterNumberRoundsHalvesToEven) {
    const struct {
        const char* line;
        std::int32_t number;
    } cases[] = {{"12.5", 12}, {"13.5", 14}, {"12,5\t! номер", 12}, {"-2.5", -2}, {"7,6", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        tester_.reset();
        Install();
        WriteDataFile("STENDO.INI", With(10, c.line));
        MakeTester();
        // A fractional tester number still counts as a good file.
        EXPECT_TRUE(ini_);
        EXPECT_EQ(tester_->TesterNum, c.number);
    }
}

// --- Settings file ---

struct SettingsCase {
    const char* name;
    char decimalSeparator;
    std::vector<std::string> lines;
};

TEST_F(TesterSetupTest, SettingsFileGivesItsFirstFiveLines) {
    // In order, the lines give SRD_T, DeltaQuantStep, DeltaDrift, RequestSerNum and CreateXML.
    // Each value starts its line and may be followed by a comment after '!'.
    const std::vector<std::string> five = {"0,25 ! шаг квантования", "0.1", "2,5\t! дрейф", " 0 ",
                                           "1 ! книги"};
    std::vector<std::string> seven = five;
    seven.push_back("мусор");
    seven.push_back("");
    const SettingsCase cases[] = {
        {"comma station", ',', five},
        {"point station", '.', five},
        {"lines 6 and 7 ignored", ',', seven},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        tester_.reset();
        Install();
        WriteDataFile("config.ini", c.lines);
        // Both regional decimal separators are tried, to show that "0,25" and "0.1" parse under
        // either.
        rs_.decimalSeparator = c.decimalSeparator;
        engine::TTester& t = MakeTester();
        EXPECT_TRUE(result_);
        EXPECT_EQ(t.SRD_T, 0.25);
        // 0.1 has no exact double, so this one comparison uses EXPECT_DOUBLE_EQ.
        EXPECT_DOUBLE_EQ(t.DeltaQuantStep, 0.1);
        EXPECT_EQ(t.DeltaDrift, 2.5);
        EXPECT_EQ(t.RequestSerNum, 0.0);
        EXPECT_EQ(t.CreateXML, 1.0);
        // The calibration is independent of the settings.
        EXPECT_EQ(t.SRD_ST, 0.2);
    }
}

TEST_F(TesterSetupTest, BadSettingsFileFailsBeforeAnyPortIsOpened) {
    // Fewer than five lines, an empty line, a comment-only line and text that is not a number each
    // throw ConvertError.
    const SettingsCase cases[] = {
        {"four lines", ',', {"0,2", "0,12", "3,2", "1"}},
        {"empty third line", ',', {"0,2", "0,12", "", "1", "0"}},
        {"comment only", ',', {"0,2", "! шаг", "3,2", "1", "0"}},
        {"not a number", '.', {"0,2", "0,12", "3,2", "да", "0"}},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        tester_.reset();
        const sim::Console& console = Install();
        WriteDataFile("config.ini", c.lines);
        rs_.decimalSeparator = c.decimalSeparator;
        // The throw leaves the constructor before the console search, so no port handle remains
        // and the console got no probe.
        EXPECT_THROW(MakeTester(), platform::ConvertError);
        EXPECT_EQ(ResControl::PortHandle(), nullptr);
        EXPECT_TRUE(console.Trace().empty());
    }
}

// --- Test log ---

class TestLogTest : public EngineTest {
  protected:
    // Install runs in SetUp, so each test has a console for MakeTester to find.
    void SetUp() override {
        EngineTest::SetUp();
        Install();
    }
    // The constructor's console search moved the clock; the log starts here.
    engine::TTester& Tester() {
        engine::TTester& t = MakeTester();
        // Setting the clock after construction makes the first stamp 09:05:03.007, whatever time
        // the search used up.
        clock_.SetNow({2026, 12, 17, 9, 5, 3, 7});
        return t;
    }
    fs::path LogPath() const { return DataFolder() / "Log.txt"; }
};

// "Запуск проверки" and "Приём" in Windows-1251.
const std::string kStartCp1251 = "\xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8";
const std::string kReceptionCp1251 = "\xCF\xF0\xE8\xB8\xEC";

TEST_F(TestLogTest, LinesCarryTheLocalTimeAndWindowsText) {
    engine::TTester& t = Tester();
    t.OpenLog();
    t.AddLog("Запуск проверки");
    clock_.Advance(1250);
    t.AddLog("Приём ☺");
    t.AddLog("");
    t.CloseLog();
    // A character with no Windows-1251 form becomes '?', and an empty text still gets its stamp
    // and a space. 1250 ms after 09:05:03.007 is 09:05:04.257.
    EXPECT_EQ(LogBytes(), "09:05:03.007 " + kStartCp1251 + "\r\n" + "09:05:04.257 " +
                              kReceptionCp1251 + " ?\r\n" + "09:05:04.257 \r\n");
}

TEST_F(TestLogTest, StampFollowsTheRegionalTimeSeparatorAndCrossesMidnight) {
    for (const char separator : {':', '.'}) {
        SCOPED_TRACE(std::string(1, separator));
        tester_.reset();
        rs_.timeSeparator = separator;
        engine::TTester& t = Tester();
        clock_.SetNow({2026, 12, 17, 23, 59, 59, 999});
        t.OpenLog();
        t.AddLog("a");
        // 999 ms plus 1 ms rolls over to 00:00:00.000, and the stamp follows with no date.
        clock_.Advance(1);
        t.AddLog("b");
        t.CloseLog();
        const std::string s(1, separator);
        EXPECT_EQ(LogBytes(),
                  "23" + s + "59" + s + "59.999 a\r\n00" + s + "00" + s + "00.000 b\r\n");
    }
}

TEST_F(TestLogTest, AddLogNeedsAnOpenLog) {
    engine::TTester& t = Tester();
    // Writing before OpenLog or after CloseLog throws InOutError and leaves the file unchanged.
    EXPECT_THROW(t.AddLog("x"), platform::InOutError);
    t.OpenLog();
    t.AddLog("x");
    t.CloseLog();
    EXPECT_THROW(t.AddLog("y"), platform::InOutError);
    EXPECT_EQ(LogBytes(), "09:05:03.007 x\r\n");
}

TEST_F(TestLogTest, CloseLogWithoutAnOpenLogDoesNothing) {
    engine::TTester& t = Tester();
    // With no log open, CloseLog does not create Log.txt, and a second CloseLog after a real one
    // has no further effect.
    t.CloseLog();
    EXPECT_FALSE(fs::exists(LogPath()));

    t.OpenLog();
    t.AddLog("x");
    t.CloseLog();
    t.CloseLog();
    EXPECT_EQ(LogBytes(), "09:05:03.007 x\r\n");
}

TEST_F(TestLogTest, EveryOpenStartsAnEmptyLog) {
    engine::TTester& t = Tester();
    t.OpenLog();
    t.AddLog("first run");
    t.CloseLog();
    t.OpenLog();
    // OpenLog truncates: right after the second open the file is empty, though the first run wrote
    // a line.
    EXPECT_EQ(LogBytes(), "");
    t.AddLog("second run");
    // Opened again while still open: the earlier lines go too.
    t.OpenLog();
    t.AddLog("third run");
    t.CloseLog();
    EXPECT_EQ(LogBytes(), "09:05:03.007 third run\r\n");
}

TEST_F(TestLogTest, LogThatCannotBeCreatedRaises) {
    const struct {
        const char* name;
        void (*spoil)(const fs::path& dataFolder);
    } cases[] = {
        {"Log.txt is a folder",
         [](const fs::path& folder) { fs::create_directories(folder / "Log.txt"); }},
        // Opened for writing, a FIFO would wait for a reader that never comes.
        {"Log.txt is a FIFO",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ASSERT_EQ(::mkfifo((folder / "Log.txt").c_str(), 0666), 0);
         }},
        {"no data folder can be made",
         [](const fs::path& folder) {
             // The data folder's parent becomes a plain file, so the data folder cannot be
             // created.
             fs::remove_all(folder.parent_path());
             testsupport::WriteBytes(folder.parent_path(), "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tester_.reset();
        engine::TTester& t = Tester();
        c.spoil(DataFolder());
        EXPECT_THROW(t.OpenLog(), platform::InOutError);
        // A failed OpenLog leaves no log open, so AddLog throws just as it does before any open.
        EXPECT_THROW(t.AddLog("x"), platform::InOutError);
        // Removing the parent, whether it is now a file or a folder, lets the next case start
        // fresh.
        fs::remove_all(DataFolder().parent_path());
    }
}

}  // namespace
