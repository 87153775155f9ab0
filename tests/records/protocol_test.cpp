// Filing of finished tests and self-tests: the folder tree of the protocol, its
// exact bytes, the registry values of a station in system mode, and failures.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/test_result.h"
#include "engine/tester.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "records/log_manager.h"
#include "sim/bench_config.h"
#include "tests/engine/engine_fixture.h"
#include "tests/records/records_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/forked_work.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::TTestResult;

// --- Expected text, written from the line table by hand ---

// UTF-8 to Windows-1251 for the characters that protocols hold: ASCII, the
// Russian alphabet and "№". Anything else fails the test, so a typo in an
// expected text cannot pass unnoticed.
std::string Cp1251(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t more = 0;
        char32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            more = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            cp = lead & 0x0F;
        } else {
            ADD_FAILURE() << "unexpected UTF-8 lead byte in expected text";
            return out;
        }
        for (std::size_t k = 1; k <= more && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += more + 1;
        if (cp >= 0x410 && cp <= 0x44F)
            out += static_cast<char>(0xC0 + (cp - 0x410));
        else if (cp == 0x401)
            out += '\xA8';
        else if (cp == 0x451)
            out += '\xB8';
        else if (cp == 0x2116)
            out += '\xB9';
        else
            ADD_FAILURE() << "no Windows-1251 byte for U+" << std::hex << static_cast<unsigned>(cp);
    }
    return out;
}

std::string FileBytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += Cp1251(line) + "\r\n";
    return bytes;
}

const std::string kTitle = "\t\t\tПротокол проверки ALVIR-Н";
const std::string kColumnsTitle = "\t\t\t\tИзмеряемый параметр";
const std::string kColumns = "Название параметра\tИзмеренное значение\tДопустимые пределы";
const std::string kPassed = "Заключение : ALVIR-Н соответствует техническим требованиям";
const std::string kFailed = "Заключение : ALVIR-Н не соответствует техническим требованиям";
const std::string kInterferenceLine = "             Проверка прервана из-за помех";
const std::string kNoContactLine = "             Проверка прервана из-за отсутствия контакта";

// The moment of most filings and what it gives.
const platform::LocalDateTime kFilingTime{2026, 12, 17, 14, 5, 30, 0};
const std::string kFileName = "17.12.26 14.05.pcl";
const std::string kDateLine = "Дата проверки : 17.12.26 14:05";

// The value lines of a good unit (steps 0.2, drifts 0, 32 of 32, period 65,
// battery good). "М" of 12 M is Cyrillic (U+041C), "K" of 250 K and 5 K Latin.
const std::vector<std::string> kGoodDeviceValues = {
    "Тест нулей\t\t\t32\t\t20 - 32",           "Тест единиц\t\t\t32\t\t20 - 32",
    "Дрейф 12 \u041C\t\t\t0\t\t-1,6 - 1,6",    "Шаг квантования 12 \u041C\t\t0,2\t\t0,14 - 0,26",
    "Дрейф 250 K\t\t\t0\t\t-1,6 - 1,6",        "Шаг квантования 250 K\t\t0,2\t\t0,14 - 0,26",
    "Дрейф 5 K\t\t\t0\t\t-1,6 - 1,6",          "Шаг квантования 5 K\t\t0,2\t\t0,14 - 0,26",
    "Период тестоых посылок\t\t65\t\t64 - 65", "Литиевый элемент\t\tв норме\t\tв норме",
};
// A self-test judges the steps against the control unit's step 0.2 plus and
// minus 0.04.
const std::vector<std::string> kGoodSelfTestValues = {
    "Тест нулей\t\t\t32\t\t20 - 32",           "Тест единиц\t\t\t32\t\t20 - 32",
    "Дрейф 12 \u041C\t\t\t0\t\t-1,6 - 1,6",    "Шаг квантования 12 \u041C\t\t0,2\t\t0,16 - 0,24",
    "Дрейф 250 K\t\t\t0\t\t-1,6 - 1,6",        "Шаг квантования 250 K\t\t0,2\t\t0,16 - 0,24",
    "Дрейф 5 K\t\t\t0\t\t-1,6 - 1,6",          "Шаг квантования 5 K\t\t0,2\t\t0,16 - 0,24",
    "Период тестоых посылок\t\t65\t\t64 - 65", "Литиевый элемент\t\tв норме\t\tв норме",
};
// Broken off in the 12 M range: only the 250 K range was measured.
const std::vector<std::string> kOnly250KValues = {
    "Дрейф 250 K\t\t\t0\t\t-1,6 - 1,6",
    "Шаг квантования 250 K\t\t0,2\t\t0,14 - 0,26",
};
const std::vector<std::string> kDefaultClosing = {
    "Проверку произвел : ",
    "Проверка произведена : ",
    "ТС ALVIR зав.№ 00000000",
};

// The whole protocol: no break line when breakLine is empty, closing lines in
// system mode only.
std::vector<std::string> Lines(const std::string& line3, const std::vector<std::string>& values,
                               bool passed = true, const std::string& breakLine = "",
                               const std::vector<std::string>& closing = {},
                               const std::string& dateLine = kDateLine) {
    std::vector<std::string> lines = {kTitle, " ", line3, dateLine, " ", kColumnsTitle, kColumns};
    lines.insert(lines.end(), values.begin(), values.end());
    lines.insert(lines.end(), {" ", " ", passed ? kPassed : kFailed});
    if (!breakLine.empty()) lines.push_back(breakLine);
    lines.push_back(" ");
    lines.insert(lines.end(), closing.begin(), closing.end());
    return lines;
}

std::string Device(const std::string& number) {
    return "Заводской номер ALVIR-Н : " + number;
}
std::string Station(const std::string& number) {
    return "Самотестирование пульта №" + number;
}

// Paths that differ between the lists: what a filing added.
std::vector<std::string> Added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    return added;
}

bool IsFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The lines of a text file with CR LF or LF line ends.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

const std::string kBoardKeyLine = "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board]";
const std::string kSystemKeyLine = "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Система DORVAN]";

// --- The fixture ---

class ProtocolFiling : public enginetest::EngineTest {
  protected:
    void TearDown() override {
        recordstest::ExpectWorkbooksWellFormed(Home());
        EngineTest::TearDown();
    }

    // A good unit that switches on and off quickly.
    static sim::BenchConfig QuickUnit() {
        sim::BenchConfig config;
        config.unit.switchOnDelayMs = 500;
        config.unit.switchOffDelayMs = 500;
        return config;
    }

    void Start(bool standAlone, const sim::BenchConfig& config = QuickUnit()) {
        Install(config);
        if (standAlone) MakeStandAlone();
        MakeTester();
        ASSERT_TRUE(result_);
    }

    // Both close the log afterwards, as the window does before filing.
    bool RunDevice(const std::string& number) {
        const bool verdict = tester_->TestDevice(number);
        tester_->CloseLog();
        return verdict;
    }
    bool RunSelfTest(bool autoStarted) {
        const bool verdict = tester_->SelfTest();
        tester_->CloseLog();
        tester_->AutoST = autoStarted;
        return verdict;
    }

    fs::path RegistryFile() const { return Home() / "registry.reg"; }

    // The registry file by hand, with the system subkey holding the given value
    // lines (already in the file's own quoting).
    void WriteSystemValues(const std::vector<std::string>& valueLines) const {
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n" + kSystemKeyLine + "\r\n";
        for (const std::string& line : valueLines) text += line + "\r\n";
        testsupport::WriteBytes(RegistryFile(), text);
    }

    bool File(const platform::RegionalSettings& rs) {
        records::TLogManager manager(*tester_, rs, ProgramFolder(),
                                     platform::Registry(RegistryFile()));
        return manager.NewRecToLog();
    }
    bool File() { return File(rs_); }
    bool FileAt(const platform::LocalDateTime& t) {
        clock_.SetNow(t);
        return File();
    }

    fs::path DataHome() const { return Home() / "data"; }
    fs::path LocalRoot() const { return DataHome() / "Trivelt" / "ЛУКАР"; }
    fs::path Drive(const std::string& letter) const {
        return DataHome() / "Trivelt" / "drives" / letter;
    }
    // "C:\DORVAN\Протоколы\": its folders exist on a station, only "ALVIR-Н" is ours.
    fs::path MakeDefaultProtocolsFolder() const {
        const fs::path folder = Drive("c") / "DORVAN" / "Протоколы";
        fs::create_directories(folder);
        return folder / "ALVIR-Н";
    }
    static fs::path Tree(const fs::path& root) { return root / "Протоколы испытаний"; }

    // Every value not measured: the base for setting one value alone.
    void NothingMeasured(bool unitOk = false) {
        TTestResult& r = tester_->LastTestRes;
        engine::InitTestResult(r);
        r.UnitOk = unitOk;
    }
};

// --- A whole device test ---

TEST_F(ProtocolFiling, PassedDeviceTestIsFiledByStationAndNumber) {
    WriteCalibration(17);
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_EQ(tester_->TesterNum, 17);
    ASSERT_TRUE(RunDevice("A17"));

    EXPECT_TRUE(FileAt(kFilingTime));

    EXPECT_EQ(recordstest::FilesBelow(Tree(LocalRoot())),
              std::vector<std::string>{"17/A17/" + kFileName});
    EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "17" / "A17" / kFileName),
              FileBytes(Lines(Device("A17"), kGoodDeviceValues)));
    // Stand-alone: no workbooks asked for by the built-in settings, and the
    // registry is left alone.
    EXPECT_FALSE(Exists(LocalRoot() / "Отчёты(XML)"));
    EXPECT_FALSE(Exists(LocalRoot() / "record.tmp"));
    EXPECT_FALSE(Exists(RegistryFile()));
}

TEST_F(ProtocolFiling, StandAloneRootIsCreatedWhenMissing) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_EQ(tester_->TesterNum, 0);
    ASSERT_TRUE(RunDevice("0042"));
    // The local application-data folder and every level below it are made anew.
    fs::remove_all(DataHome());
    EXPECT_TRUE(FileAt(kFilingTime));
    EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "0042" / kFileName),
              FileBytes(Lines(Device("0042"), kGoodDeviceValues)));
}

TEST_F(ProtocolFiling, NameAndDateLineTakeTheClockAtFiling) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("7"));
    struct Case {
        platform::LocalDateTime now;
        const char* fileName;
        const char* dateLine;
    };
    const Case cases[] = {
        {{2026, 3, 3, 4, 7, 0, 0}, "03.03.26 04.07.pcl", "Дата проверки : 03.03.26 04:07"},
        {{2000, 1, 1, 0, 0, 0, 0}, "01.01.00 00.00.pcl", "Дата проверки : 01.01.00 00:00"},
        {{2026, 12, 31, 23, 59, 59, 999}, "31.12.26 23.59.pcl", "Дата проверки : 31.12.26 23:59"},
        {{2009, 10, 9, 12, 30, 1, 0}, "09.10.09 12.30.pcl", "Дата проверки : 09.10.09 12:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_TRUE(FileAt(c.now));
        EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "7" / c.fileName),
                  FileBytes(Lines(Device("7"), kGoodDeviceValues, true, "", {}, c.dateLine)));
    }
    EXPECT_EQ(recordstest::FilesBelow(Tree(LocalRoot()) / "0" / "7").size(), std::size(cases));
}

TEST_F(ProtocolFiling, RegionalSeparatorsShapeValuesAndDateLineButNotTheName) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("7"));
    platform::RegionalSettings rs = platform::RegionalSettings::Russian();
    rs.decimalSeparator = '.';
    rs.timeSeparator = '.';
    clock_.SetNow(kFilingTime);
    EXPECT_TRUE(File(rs));

    std::vector<std::string> values = kGoodDeviceValues;
    for (std::string& line : values) std::replace(line.begin(), line.end(), ',', '.');
    // Both ":" of the date line are the time separator.
    EXPECT_EQ(
        testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "7" / kFileName),
        FileBytes(Lines(Device("7"), values, true, "", {}, "Дата проверки . 17.12.26 14.05")));
}

// --- How values are written ---

struct RealField {
    engine::RealValue TTestResult::*member;
    const char* lead;  // name and tabs
    const char* limits;
};
const RealField kRealFields[] = {
    {&TTestResult::Drift12M, "Дрейф 12 \u041C\t\t\t", "-1,6 - 1,6"},
    {&TTestResult::QuantStep12M, "Шаг квантования 12 \u041C\t\t", "0,14 - 0,26"},
    {&TTestResult::Drift250K, "Дрейф 250 K\t\t\t", "-1,6 - 1,6"},
    {&TTestResult::QuantStep250K, "Шаг квантования 250 K\t\t", "0,14 - 0,26"},
    {&TTestResult::Drift5K, "Дрейф 5 K\t\t\t", "-1,6 - 1,6"},
    {&TTestResult::QuantStep5K, "Шаг квантования 5 K\t\t", "0,14 - 0,26"},
};

TEST_F(ProtocolFiling, RealsAreWrittenInTheGeneralFormWith15Digits) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("7"));
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.000015, "1,5E-005"},
        {1e15, "1E015"},
        {-0.05, "-0,05"},
        {64.5, "64,5"},
        {2.0, "2"},
        {0.123, "0,123"},
        {-0.0, "0"},
        {0.0, "0"},
        {0.1 + 0.2, "0,3"},
        {2.0 / 3.0, "0,666666666666667"},
        {-2.0 / 3.0, "-0,666666666666667"},
        // An exact half at the 16th digit rounds up in magnitude.
        {1234567890123.125, "1234567890123,13"},
        {-1234567890123.125, "-1234567890123,13"},
        {123456789012345.6, "123456789012346"},
        {999999999999999.0, "999999999999999"},
        {0.0001, "0,0001"},
        {0.00012345678901234567, "0,000123456789012346"},
        {0.00009, "9E-005"},
        {-1.5e-7, "-1,5E-007"},
        {123456789012345678.0, "1,23456789012346E017"},
        {1.5e300, "1,5E300"},
        {1e-100, "1E-100"},
        {std::numeric_limits<double>::max(), "1,79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4,94065645841247E-324"},
        // One below the not-measured value is a measurement like any other.
        {2147483646.0, "2147483646"},
        {2147483646.5, "2147483646,5"},
        // Rounding to 15 digits reaches 10^15, which the scientific form writes.
        {999999999999999.5, "1E015"},
    };
    std::size_t i = 0;
    for (const Case& c : cases) {
        const RealField& field = kRealFields[i++ % std::size(kRealFields)];
        SCOPED_TRACE(std::string(field.lead) + c.text);
        NothingMeasured();
        tester_->LastTestRes.*field.member = c.value;
        ASSERT_TRUE(FileAt(kFilingTime));
        const std::string line = std::string(field.lead) + c.text + "\t\t" + field.limits;
        EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "7" / kFileName),
                  FileBytes(Lines(Device("7"), {line}, false)));
    }
}

TEST_F(ProtocolFiling, IntegersAreWrittenInDecimal) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("7"));
    struct Case {
        engine::IntValue TTestResult::*member;
        std::int32_t value;
        const char* line;
    };
    const Case cases[] = {
        {&TTestResult::ZeroTest, -5, "Тест нулей\t\t\t-5\t\t20 - 32"},
        {&TTestResult::OneTest, 0, "Тест единиц\t\t\t0\t\t20 - 32"},
        {&TTestResult::TestPeriod, 7, "Период тестоых посылок\t\t7\t\t64 - 65"},
        {&TTestResult::ZeroTest, 2147483646, "Тест нулей\t\t\t2147483646\t\t20 - 32"},
        {&TTestResult::OneTest, std::numeric_limits<std::int32_t>::min(),
         "Тест единиц\t\t\t-2147483648\t\t20 - 32"},
        {&TTestResult::TestPeriod, 1000, "Период тестоых посылок\t\t1000\t\t64 - 65"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        NothingMeasured();
        tester_->LastTestRes.*c.member = c.value;
        ASSERT_TRUE(FileAt(kFilingTime));
        EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "7" / kFileName),
                  FileBytes(Lines(Device("7"), {c.line}, false)));
    }
}

TEST_F(ProtocolFiling, BatteryLineSaysGoodOnlyForOne) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("7"));
    struct Case {
        std::int32_t batteryOk;
        const char* state;
    };
    const Case cases[] = {{1, "в норме"}, {0, "разряжен"}, {2, "разряжен"}, {-1, "разряжен"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batteryOk);
        NothingMeasured(true);
        tester_->LastTestRes.BatteryOk = c.batteryOk;
        ASSERT_TRUE(FileAt(kFilingTime));
        const std::string line = std::string("Литиевый элемент\t\t") + c.state + "\t\tв норме";
        EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "7" / kFileName),
                  FileBytes(Lines(Device("7"), {line}, true)));
    }
}

TEST_F(ProtocolFiling, NotMeasuredValuesAreLeftOutInTableOrder) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("7"));
    // Every other line of the table measured, the rest hold the not-measured value.
    TTestResult& r = tester_->LastTestRes;
    r.OneTest = std::nullopt;
    for (const engine::RangeFields& f : engine::kRangeFields) r.*f.step = std::nullopt;
    r.BatteryOk = std::nullopt;
    r.UnitOk = false;
    ASSERT_TRUE(FileAt(kFilingTime));
    const std::vector<std::string> values = {
        "Тест нулей\t\t\t32\t\t20 - 32",           "Дрейф 12 \u041C\t\t\t0\t\t-1,6 - 1,6",
        "Дрейф 250 K\t\t\t0\t\t-1,6 - 1,6",        "Дрейф 5 K\t\t\t0\t\t-1,6 - 1,6",
        "Период тестоых посылок\t\t65\t\t64 - 65",
    };
    EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "7" / kFileName),
              FileBytes(Lines(Device("7"), values, false)));
}

TEST_F(ProtocolFiling, TestWithNothingMeasuredHasNoValueLines) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // Esc at the first chance: the run ends in its first wait.
    WhenPumped([] { return true; }, [this] { tester_->BreakTest(); });
    ASSERT_FALSE(RunDevice("7"));
    TTestResult res, low, high;
    tester_->GetResultsFromLastTest(res, low, high);
    ASSERT_EQ(res.ZeroTest, std::nullopt);
    ASSERT_EQ(res.BatteryOk, std::nullopt);
    ASSERT_EQ(res.QuantStep250K, std::nullopt);
    ASSERT_EQ(res.ErrorsBreak, 0);

    EXPECT_TRUE(FileAt(kFilingTime));
    EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "7" / kFileName),
              FileBytes(Lines(Device("7"), {}, false)));
}

// --- Limits that cannot fail a value ---

TEST_F(ProtocolFiling, RangeNotMeasuredFailsUnderLimitsThatPassEveryValue) {
    // Step and drift windows of 1e10, and CreateXML 1 for the day record.
    fs::create_directories(DataFolder());
    testsupport::WriteBytes(DataFolder() / "config.ini",
                            "0,2\r\n10000000000\r\n10000000000\r\n0\r\n1\r\n");
    sim::BenchConfig config = QuickUnit();
    // Unanswered status reads in the 250 K sweeps spoil that range alone.
    config.disturbances.statusUnanswered = {{40, 45}};
    ASSERT_NO_FATAL_FAILURE(Start(true, config));
    ASSERT_EQ(tester_->DeltaDrift, 1e10);

    EXPECT_FALSE(RunDevice("5"));

    const TTestResult& r = tester_->LastTestRes;
    EXPECT_FALSE(r.UnitOk);
    EXPECT_EQ(r.QuantStep250K, std::nullopt);
    EXPECT_EQ(r.Drift250K, std::nullopt);
    // Nothing else keeps the unit from passing.
    TTestResult measured = r;
    measured.QuantStep250K = 0.2;
    measured.Drift250K = 0.0;
    TTestResult res, low, high;
    tester_->GetResultsFromLastTest(res, low, high);
    EXPECT_TRUE(engine::WithinLimits(measured, low, high));

    EXPECT_TRUE(FileAt(kFilingTime));
    const std::vector<std::string> values = {
        "Тест нулей\t\t\t32\t\t20 - 32",
        "Тест единиц\t\t\t32\t\t20 - 32",
        "Дрейф 12 \u041C\t\t\t0\t\t-5000000000 - 5000000000",
        "Шаг квантования 12 \u041C\t\t0,2\t\t-4999999999,8 - 5000000000,2",
        "Дрейф 5 K\t\t\t0\t\t-5000000000 - 5000000000",
        "Шаг квантования 5 K\t\t0,2\t\t-4999999999,8 - 5000000000,2",
        "Период тестоых посылок\t\t65\t\t64 - 65",
        "Литиевый элемент\t\tв норме\t\tв норме",
    };
    EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "5" / kFileName),
              FileBytes(Lines(Device("5"), values, false)));
    // The day record: 5 K, 250 K, 12 M steps, then drifts.
    EXPECT_EQ(testsupport::ReadBytes(DataFolder() / "record.tmp"),
              "5$0$17.12.2026$14:05$0,2$2147483647$0,2$0$2147483647$0$32/32$65$1$0\r\n");
}

// --- Broken-off tests ---

struct DisturbanceCase {
    const char* name;
    bool interference;  // else lost contact
    std::uint8_t errorsBreak;
    const std::string* breakLine;
};
void PrintTo(const DisturbanceCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenOff : public ProtocolFiling, public ::testing::WithParamInterface<DisturbanceCase> {};

TEST_P(BrokenOff, ValuesMeasuredBeforeTheBreakThenVerdictAndReason) {
    const DisturbanceCase& c = GetParam();
    sim::BenchConfig config = QuickUnit();
    // From the unit's second frame of the 12 M settling on, for long enough to
    // pass either limit.
    const std::vector<sim::FrameSpan> spans = {{105, 400}};
    (c.interference ? config.disturbances.interference : config.disturbances.lostContact) = spans;
    ASSERT_NO_FATAL_FAILURE(Start(true, config));
    ASSERT_FALSE(RunDevice("3"));
    ASSERT_EQ(tester_->LastTestRes.ErrorsBreak, c.errorsBreak);

    EXPECT_TRUE(FileAt(kFilingTime));
    EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "3" / kFileName),
              FileBytes(Lines(Device("3"), kOnly250KValues, false, *c.breakLine)));
}

INSTANTIATE_TEST_SUITE_P(
    Disturbances, BrokenOff,
    ::testing::Values(DisturbanceCase{"Interference", true, 1, &kInterferenceLine},
                      DisturbanceCase{"LostContact", false, 2, &kNoContactLine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolFiling, BreakLineOnlyForInterferenceAndLostContact) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("3"));
    struct Case {
        std::uint8_t errorsBreak;
        bool unitOk;
        std::string breakLine;
    };
    const Case cases[] = {
        {0, true, ""},
        {1, false, kInterferenceLine},
        {2, false, kNoContactLine},
        {3, false, ""},
        {255, false, ""},
        // The reason follows whatever verdict stands.
        {1, true, kInterferenceLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.errorsBreak));
        tester_->LastTestRes.ErrorsBreak = c.errorsBreak;
        tester_->LastTestRes.UnitOk = c.unitOk;
        ASSERT_TRUE(FileAt(kFilingTime));
        EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "3" / kFileName),
                  FileBytes(Lines(Device("3"), kGoodDeviceValues, c.unitOk, c.breakLine)));
    }
}

// --- Self-tests ---

struct SelfTestCase {
    const char* name;
    bool standAlone;
    bool autoStarted;
    std::int32_t testerNum;
    const char* station;  // folder and line 3
    const char* lastLevel;
};
void PrintTo(const SelfTestCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfTestFiling : public ProtocolFiling, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(SelfTestFiling, FiledByStationAndKindOfStart) {
    const SelfTestCase& c = GetParam();
    const fs::path root = c.standAlone ? LocalRoot() : MakeDefaultProtocolsFolder();
    ASSERT_NO_FATAL_FAILURE(Start(c.standAlone));
    ASSERT_TRUE(RunSelfTest(c.autoStarted));
    tester_->TesterNum = c.testerNum;

    EXPECT_TRUE(FileAt(kFilingTime));

    const std::string relative =
        std::string(c.station) + "/Самотестирование/" + c.lastLevel + "/" + kFileName;
    EXPECT_EQ(recordstest::FilesBelow(Tree(root)), std::vector<std::string>{relative});
    const std::vector<std::string> closing =
        c.standAlone ? std::vector<std::string>{} : kDefaultClosing;
    EXPECT_EQ(testsupport::ReadBytes(Tree(root) / relative),
              FileBytes(Lines(Station(c.station), kGoodSelfTestValues, true, "", closing)));
    // No day record for a self-test, and no workbooks without the setting.
    EXPECT_FALSE(Exists(root / "record.tmp"));
    EXPECT_FALSE(Exists(root / "Отчёты(XML)"));

    // Only a station in system mode opens its registry key, creating it.
    if (c.standAlone) {
        EXPECT_FALSE(Exists(RegistryFile()));
    } else {
        const std::vector<std::string> lines = TextLines(testsupport::ReadBytes(RegistryFile()));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kBoardKeyLine), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SelfTestFiling,
    ::testing::Values(SelfTestCase{"StandAloneAuto", true, true, 0, "0", "Автозапуск"},
                      SelfTestCase{"StandAloneManual", true, false, -3, "-3", "Ручной запуск"},
                      // The tester number counts in stand-alone mode only.
                      SelfTestCase{"SystemAuto", false, true, 5, "00000000", "Автозапуск"},
                      SelfTestCase{"SystemManual", false, false, 0, "00000000", "Ручной запуск"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The registry of a station in system mode ---

TEST_F(ProtocolFiling, SystemValuesNameTheFoldersAndCloseTheProtocol) {
    WriteSystemValues({
        "\"Dir Of Protocols\"=\"E:\\\\Архив\\\\Протоколы\\\\\"",
        "\"W_Зав.№\"=\"0123\"",
        "\"Оператор\"=\"Иванов И.И.\"",
        "\"Организация\"=\"ООО \\\"Тривелт\\\"\"",
        "\"ТС_Зав.№\"=\"ТС-77\"",
    });
    fs::create_directories(Drive("e") / "Архив" / "Протоколы");
    const fs::path root = Drive("e") / "Архив" / "Протоколы" / "ALVIR-Н";
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(RunSelfTest(false));

    EXPECT_TRUE(FileAt(kFilingTime));

    const std::string relative = "0123/Самотестирование/Ручной запуск/" + kFileName;
    EXPECT_EQ(recordstest::FilesBelow(Tree(root)), std::vector<std::string>{relative});
    const std::vector<std::string> closing = {
        "Проверку произвел : Иванов И.И.",
        "Проверка произведена : ООО \"Тривелт\"",
        "ТС ALVIR зав.№ ТС-77",
    };
    EXPECT_EQ(testsupport::ReadBytes(Tree(root) / relative),
              FileBytes(Lines(Station("0123"), kGoodSelfTestValues, true, "", closing)));
    // The default folder is not used.
    EXPECT_FALSE(Exists(Drive("c")));
}

TEST_F(ProtocolFiling, SystemValuesAreUsedAsStored) {
    // An expandable string is not expanded, an empty value stays empty.
    testsupport::ScopedEnv env("TRIVELT_OPERATOR", "Петров");
    WriteSystemValues({
        "\"Оператор\"=str(2):\"%TRIVELT_OPERATOR%\"",
        "\"Организация\"=\"\"",
        "\"ТС_Зав.№\"=\"\"",
    });
    const fs::path root = MakeDefaultProtocolsFolder();
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(RunDevice("B-12"));

    EXPECT_TRUE(FileAt(kFilingTime));

    const std::vector<std::string> closing = {
        "Проверку произвел : %TRIVELT_OPERATOR%",
        "Проверка произведена : ",
        "ТС ALVIR зав.№ ",
    };
    EXPECT_EQ(testsupport::ReadBytes(Tree(root) / "00000000" / "B-12" / kFileName),
              FileBytes(Lines(Device("B-12"), kGoodDeviceValues, true, "", closing)));
}

struct WrongTypeCase {
    const char* name;
    const char* valueLine;
};
void PrintTo(const WrongTypeCase& c, std::ostream* os) {
    *os << c.name;
}

class WrongType : public ProtocolFiling, public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(WrongType, RaisesARegistryErrorWhereTheValueIsReadAndFilesNothing) {
    const WrongTypeCase& c = GetParam();
    WriteSystemValues({c.valueLine});
    const fs::path root = MakeDefaultProtocolsFolder();
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(RunDevice("5"));
    tester_->CreateXML = 1;
    const std::vector<std::string> before = recordstest::FilesBelow(Home());

    clock_.SetNow(kFilingTime);
    EXPECT_THROW(File(), platform::RegistryError);

    // A protocol is written whole or not at all: none is left cut short, and
    // nothing is filed after the error.
    EXPECT_EQ(recordstest::FilesBelow(Home()), before);
    EXPECT_FALSE(Exists(root / "record.tmp"));
}

// The first two stop the filing before the protocol's folder, the others while
// its closing lines are read.
INSTANTIATE_TEST_SUITE_P(
    Values, WrongType,
    ::testing::Values(WrongTypeCase{"DirOfProtocols", "\"Dir Of Protocols\"=dword:00000001"},
                      WrongTypeCase{"StationNumber", "\"W_Зав.№\"=dword:0000002a"},
                      WrongTypeCase{"Operator", "\"Оператор\"=dword:00000000"},
                      WrongTypeCase{"Organisation", "\"Организация\"=hex:41,42"},
                      WrongTypeCase{"ConsoleNumber", "\"ТС_Зав.№\"=hex(7):41,00,00,00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolFiling, ModeIsTakenFromTheMarkerAtEachFiling) {
    // Values that would stop a filing in system mode: stand-alone never reads them.
    WriteSystemValues({"\"Dir Of Protocols\"=dword:00000001"});
    const std::string registry = testsupport::ReadBytes(RegistryFile());
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(RunDevice("9"));

    MakeStandAlone();
    EXPECT_TRUE(FileAt(kFilingTime));
    EXPECT_EQ(testsupport::ReadBytes(Tree(LocalRoot()) / "0" / "9" / kFileName),
              FileBytes(Lines(Device("9"), kGoodDeviceValues)));
    EXPECT_EQ(testsupport::ReadBytes(RegistryFile()), registry);

    fs::remove(ProgramFolder() / "stendo");
    EXPECT_THROW(File(), platform::RegistryError);
}

// --- Device numbers as folder levels ---

TEST_F(ProtocolFiling, DeviceNumberBecomesOneLevelBelowTheStation) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("1"));
    struct Case {
        std::string number;
        std::string level;  // empty: the protocol lies in the station folder
    };
    const Case cases[] = {
        {"A\\1", "A_1"},
        {"A/1", "A_1"},
        {"A:1", "A_1"},
        {"A*1", "A_1"},
        {"A?1", "A_1"},
        {"A\"1", "A_1"},
        {"A<1", "A_1"},
        {"A>1", "A_1"},
        {"A|1", "A_1"},
        {"A\t1", "A_1"},
        {std::string{'A', '\x01', '1'}, "A_1"},
        {std::string{'A', '\x1F', '1'}, "A_1"},
        {std::string{'A', '\x7F', '1'}, "A_1"},
        {".", "_"},
        {"..", "__"},
        {"../..", ".._.."},
        {"\\\\srv\\share", "__srv_share"},
        {"C:\\Windows", "C__Windows"},
        // Fit names are kept as typed.
        {"...", "..."},
        {".A", ".A"},
        {"A$1", "A$1"},
        {"АБ-12", "АБ-12"},
        {"", ""},
    };
    int station = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE("number \"" + c.number + "\"");
        // A station folder of its own for each number.
        tester_->TesterNum = ++station;
        tester_->NCHNum = c.number;
        const std::vector<std::string> before = recordstest::FilesBelow(Home());

        ASSERT_TRUE(FileAt(kFilingTime));

        std::string relative = "Протоколы испытаний/" + std::to_string(station) + "/";
        if (!c.level.empty()) relative += c.level + "/";
        relative += kFileName;
        const std::vector<std::string> added = Added(before, recordstest::FilesBelow(Home()));
        ASSERT_EQ(added,
                  std::vector<std::string>{fs::relative(LocalRoot() / relative, Home()).string()});
        // Line 3 shows the number as typed.
        EXPECT_EQ(testsupport::ReadBytes(LocalRoot() / relative),
                  FileBytes(Lines(Device(c.number), kGoodDeviceValues)));
    }
}

// --- Failures and workbooks ---

struct MissingFolderCase {
    const char* name;
    const char* valueLine;  // none: the default "C:\DORVAN\Протоколы\"
};
void PrintTo(const MissingFolderCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingFolder : public ProtocolFiling,
                      public ::testing::WithParamInterface<MissingFolderCase> {};

TEST_P(MissingFolder, FailsWhenTheProtocolIsCreatedAndFilesNothing) {
    const MissingFolderCase& c = GetParam();
    if (c.valueLine != nullptr) WriteSystemValues({c.valueLine});
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(RunDevice("5"));
    tester_->CreateXML = 1;
    const std::vector<std::string> before = recordstest::FilesBelow(DataHome());

    clock_.SetNow(kFilingTime);
    EXPECT_THROW(File(), platform::InOutError);

    EXPECT_EQ(recordstest::FilesBelow(DataHome()), before);
    // The folders named by the value are never created.
    EXPECT_FALSE(Exists(DataHome() / "Trivelt" / "drives"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, MissingFolder,
    ::testing::Values(MissingFolderCase{"Named", "\"Dir Of Protocols\"=\"Q:\\\\nowhere\\\\\""},
                      MissingFolderCase{"Default", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolFiling, DirOfProtocolsWithoutFinalBackslashIsGlued) {
    WriteSystemValues({"\"Dir Of Protocols\"=\"D:\\\\Prot\""});
    fs::create_directories(Drive("d"));
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(RunDevice("5"));

    EXPECT_TRUE(FileAt(kFilingTime));

    EXPECT_EQ(recordstest::FilesBelow(Drive("d")),
              std::vector<std::string>{"ProtALVIR-Н/Протоколы испытаний/00000000/5/" + kFileName});
    EXPECT_EQ(
        testsupport::ReadBytes(Tree(Drive("d") / "ProtALVIR-Н") / "00000000" / "5" / kFileName),
        FileBytes(Lines(Device("5"), kGoodDeviceValues, true, "", kDefaultClosing)));
}

TEST_F(ProtocolFiling, ProtocolThatCannotBeCreatedStopsTheFiling) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("5"));
    tester_->CreateXML = 1;
    // A folder where the protocol file would go.
    fs::create_directories(Tree(LocalRoot()) / "0" / "5" / kFileName);

    clock_.SetNow(kFilingTime);
    EXPECT_THROW(File(), platform::InOutError);
    // No record line and no workbooks.
    EXPECT_FALSE(Exists(LocalRoot() / "record.tmp"));
    EXPECT_EQ(recordstest::FilesBelow(LocalRoot() / "Отчёты(XML)"), std::vector<std::string>{});
}

bool IsProtocol(const fs::path& file) {
    return file.extension() == ".pcl";
}

// --- A folder that cannot be made ---

// How a folder refuses new levels: its file system mounted read-only, or no
// permission to write it.
enum class Refusal { ReadOnlyFileSystem, NoPermission };

// Runs the work in a child where the folder refuses new entries: a read-only
// bind mount of it in a mount namespace of its own (as root; elsewhere
// "skip"), or no permission (as root: the child is nobody, and every level
// from home down is made passable; else the folder loses its write bits).
testsupport::ForkedResult RunRefused(const fs::path& home, const fs::path& folder, Refusal refusal,
                                     const std::function<std::string()>& work) {
    if (refusal == Refusal::ReadOnlyFileSystem) {
        return testsupport::RunForked([&] {
            if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) != 0)
                return std::string("skip: no read-only mount here");
            return work();
        });
    }
    for (fs::path level = folder; level != home.parent_path(); level = level.parent_path())
        fs::permissions(level, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    if (::geteuid() == 0) return testsupport::RunForked(work, testsupport::kNobody);
    fs::permissions(folder,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    testsupport::ForkedResult result = testsupport::RunForked(work);
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    return result;
}

std::string OutcomeOf(const std::function<void()>& work) {
    try {
        work();
        return "no error";
    } catch (const platform::Error& e) {
        return e.Kind() + ": " + e.what();
    }
}

struct RefusalCase {
    const char* name;
    Refusal refusal;
    int error;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusingFolder : public ProtocolFiling, public ::testing::WithParamInterface<RefusalCase> {};

// The protocol's folder cannot be made: the error of the protocol names why
// (the read-only file system, the permission), not the "no such file or
// directory" that creating a file in a missing folder gives; the rest of the
// message stays as it was.
TEST_P(RefusingFolder, TheProtocolsErrorNamesWhyItsFolderCouldNotBeMade) {
    const RefusalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("D1T"));
    const fs::path station = Tree(LocalRoot()) / std::to_string(tester_->TesterNum);
    fs::create_directories(station);
    clock_.SetNow(kFilingTime);

    const testsupport::ForkedResult result =
        RunRefused(Home(), station, c.refusal, [this] { return OutcomeOf([this] { File(); }); });

    if (result.text.starts_with("skip: ")) GTEST_SKIP() << result.text;
    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text, "EInOutError: Cannot create file \"" +
                               (station / "D1T" / kFileName).string() + "\". " +
                               std::generic_category().message(c.error));
    EXPECT_FALSE(Exists(station / "D1T"));
}

// The workbook folder cannot be made beside a protocol tree that an
// administrator prepared: the workbook that cannot be created names why.
TEST_F(ProtocolFiling, TheWorkbooksErrorNamesWhyItsFolderCouldNotBeMade) {
    const RefusalCase c{"NoPermission", Refusal::NoPermission, EACCES};
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("D1T"));
    tester_->CreateXML = 1;
    const fs::path device = Tree(LocalRoot()) / std::to_string(tester_->TesterNum) / "D1T";
    fs::create_directories(device);
    fs::permissions(device, fs::perms::all);
    const fs::path record = LocalRoot() / "record.tmp";
    testsupport::WriteBytes(record, "A17$1$17.12.2026$09:01$1$1$1$0$0$0$32/32$64$1$0\r\n");
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read |
                                fs::perms::others_write);
    clock_.SetNow(kFilingTime);

    const testsupport::ForkedResult result = RunRefused(
        Home(), LocalRoot(), c.refusal, [this] { return OutcomeOf([this] { File(); }); });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text, "EInOutError: Cannot create file \"" +
                               (LocalRoot() / "Отчёты(XML)" / "17.12.2026 годные.xml").string() +
                               "\". " + std::generic_category().message(c.error));
    EXPECT_TRUE(Exists(device / kFileName));
    // The record line is stored; the next filing that can make the folder builds the
    // workbooks from it.
    EXPECT_EQ(testsupport::ReadBytes(record).find("D1T$"), 49u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusingFolder,
    ::testing::Values(RefusalCase{"ReadOnlyFileSystem", Refusal::ReadOnlyFileSystem, EROFS},
                      RefusalCase{"NoPermission", Refusal::NoPermission, EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Temporary files of filings ---

// A filing that stops halfway through writing its protocol, in a process of
// its own, until the test lets it go on.
class PausedFiling {
  public:
    explicit PausedFiling(const std::function<void()>& file) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const platform::ScopedReplaceFaultHook hook(
                [&](platform::ReplaceStep at, const fs::path& written) {
                    if (at == platform::ReplaceStep::PartWritten && IsProtocol(written)) {
                        (void)!::write(ready[1], "r", 1);
                        char byte = 0;
                        (void)!::read(go[0], &byte, 1);  // the test's byte, or its end
                    }
                    return 0;
                });
            ::_exit(OutcomeOf(file) == "no error" ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char byte = 0;
        paused_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~PausedFiling() { Finish(); }
    PausedFiling(const PausedFiling&) = delete;
    PausedFiling& operator=(const PausedFiling&) = delete;

    bool Paused() const { return paused_; }
    // Lets the filing go on; true when it then ended without an error.
    bool Finish() {
        if (go_ >= 0) {
            (void)!::write(go_, "g", 1);
            ::close(go_);
            go_ = -1;
        }
        if (pid_ <= 0) return false;
        int status = 0;
        const bool waited = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool paused_ = false;
};

// While one filing is still writing its protocol, another is killed there and
// leaves its temporary file; the next filing into that folder removes the
// killed one's and never the live one's, which then ends its filing.
TEST_F(ProtocolFiling, TemporariesOfKilledFilingsGoThoseOfLiveOnesStay) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("8"));
    const fs::path folder = Tree(LocalRoot()) / std::to_string(tester_->TesterNum) / "8";
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const std::string& name : testsupport::Names(folder))
            if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
        return names;
    };

    PausedFiling live([&] { FileAt({2026, 12, 17, 14, 1, 0, 0}); });
    ASSERT_TRUE(live.Paused());
    const std::vector<std::string> living = temporaries();
    ASSERT_EQ(living.size(), 1u);
    const testsupport::ForkedResult killed = testsupport::RunForked([&] {
        const platform::ScopedReplaceFaultHook hook(
            [](platform::ReplaceStep at, const fs::path& file) {
                if (at == platform::ReplaceStep::PartWritten && IsProtocol(file)) ::raise(SIGKILL);
                return 0;
            });
        FileAt({2026, 12, 17, 14, 2, 0, 0});
        return std::string("not killed");
    });
    ASSERT_EQ(killed.text, "child ended without an answer");
    ASSERT_EQ(temporaries().size(), 2u);

    EXPECT_TRUE(FileAt({2026, 12, 17, 14, 3, 0, 0}));

    EXPECT_EQ(temporaries(), living);
    EXPECT_TRUE(live.Finish());
    EXPECT_EQ(testsupport::Names(folder),
              (std::vector<std::string>{"17.12.26 14.01.pcl", "17.12.26 14.03.pcl"}));
}

// --- A kill or a full disk while the protocol is written ---

const platform::ReplaceStep kWritingSteps[] = {
    platform::ReplaceStep::TemporaryCreated, platform::ReplaceStep::PartWritten,
    platform::ReplaceStep::Written, platform::ReplaceStep::Renamed};

// A filing killed at each step of replacing the protocol of its minute: before
// the rename the complete earlier protocol stays, after it the complete new one.
TEST_F(ProtocolFiling, AKillWhileTheProtocolIsWrittenLeavesTheOldOrTheNewOneWhole) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("8"));
    const fs::path protocol = Tree(LocalRoot()) / "0" / "8" / kFileName;
    ASSERT_TRUE(FileAt({2026, 12, 17, 14, 5, 0, 0}));
    const std::string old = FileBytes(Lines(Device("8"), kGoodDeviceValues));
    ASSERT_EQ(testsupport::ReadBytes(protocol), old);
    NothingMeasured();
    tester_->LastTestRes.ErrorsBreak = 1;
    const std::string renewed = FileBytes(Lines(Device("8"), {}, false, kInterferenceLine));

    for (const platform::ReplaceStep step : kWritingSteps) {
        SCOPED_TRACE(static_cast<int>(step));
        const testsupport::ForkedResult result = testsupport::RunForked([&] {
            const platform::ScopedReplaceFaultHook hook(
                [&](platform::ReplaceStep at, const fs::path& file) {
                    if (at == step && IsProtocol(file)) ::raise(SIGKILL);
                    return 0;
                });
            FileAt({2026, 12, 17, 14, 5, 59, 0});
            return std::string("not killed");
        });
        ASSERT_EQ(result.text, "child ended without an answer");
        EXPECT_EQ(testsupport::ReadBytes(protocol),
                  step == platform::ReplaceStep::Renamed ? renewed : old);
    }
}

// The disk full at each step before the rename, or the largest file this
// process may write reached: the input/output error names the protocol, no
// ".pcl" is left (an earlier one of the minute stays as it was), and nothing
// more is filed.
TEST_F(ProtocolFiling, AProtocolThatCannotBeWrittenLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("8"));
    tester_->CreateXML = 1;
    const fs::path folder = Tree(LocalRoot()) / "0" / "8";
    const fs::path protocol = folder / kFileName;
    const std::string earlier = "an earlier protocol\r\n";
    for (const bool earlierProtocol : {false, true}) {
        for (const auto step : {std::optional(platform::ReplaceStep::TemporaryCreated),
                                std::optional(platform::ReplaceStep::PartWritten),
                                std::optional(platform::ReplaceStep::Written),
                                std::optional<platform::ReplaceStep>()}) {
            SCOPED_TRACE(step ? static_cast<int>(*step) : -1);
            SCOPED_TRACE(earlierProtocol);
            fs::remove_all(Tree(LocalRoot()));
            if (earlierProtocol) {
                fs::create_directories(folder);
                testsupport::WriteBytes(protocol, earlier);
            }
            const platform::ScopedReplaceFaultHook hook(
                [&](platform::ReplaceStep at, const fs::path& file) {
                    return step && at == *step && IsProtocol(file) ? ENOSPC : 0;
                });
            std::optional<testsupport::FileSizeLimit> limit;
            if (!step) {
                limit.emplace(200);
                ASSERT_TRUE(limit->Ok());
            }
            std::string error = "no error";
            try {
                FileAt(kFilingTime);
            } catch (const platform::InOutError& e) {
                error = e.what();
            }
            limit.reset();

            EXPECT_EQ(error, "Cannot create file \"" + protocol.string() + "\". " +
                                 (step ? "No space left on device" : "File too large"));
            EXPECT_EQ(recordstest::FilesBelow(Tree(LocalRoot())),
                      earlierProtocol ? std::vector<std::string>{"0/8/" + kFileName}
                                      : std::vector<std::string>{});
            if (earlierProtocol) {
                EXPECT_EQ(testsupport::ReadBytes(protocol), earlier);
            }
            EXPECT_FALSE(Exists(LocalRoot() / "record.tmp"));
        }
    }
}

struct WorkbookCase {
    const char* name;
    double createXML;
    bool selfTest;
    bool standAlone;
    bool workbooks;
};
void PrintTo(const WorkbookCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkbookSetting : public ProtocolFiling,
                        public ::testing::WithParamInterface<WorkbookCase> {};

TEST_P(WorkbookSetting, WorkbookFolderWhenAskedAndDayRecordForDeviceTestsOnly) {
    const WorkbookCase& c = GetParam();
    const fs::path root = c.standAlone ? LocalRoot() : MakeDefaultProtocolsFolder();
    ASSERT_NO_FATAL_FAILURE(Start(c.standAlone));
    ASSERT_TRUE(c.selfTest ? RunSelfTest(true) : RunDevice("5"));
    tester_->CreateXML = c.createXML;

    EXPECT_TRUE(FileAt(kFilingTime));

    EXPECT_EQ(IsFolder(root / "Отчёты(XML)"), c.workbooks);
    EXPECT_EQ(Exists(root / "record.tmp"), c.workbooks && !c.selfTest);
    // The protocol is written either way.
    const fs::path station = Tree(root) / (c.standAlone ? "0" : "00000000");
    EXPECT_TRUE(Exists(c.selfTest ? station / "Самотестирование" / "Автозапуск" / kFileName
                                  : station / "5" / kFileName));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WorkbookSetting,
    ::testing::Values(WorkbookCase{"DeviceOne", 1.0, false, true, true},
                      WorkbookCase{"DeviceNegative", -1.0, false, true, true},
                      WorkbookCase{"DeviceTiny", 1e-300, false, true, true},
                      WorkbookCase{"DeviceZero", 0.0, false, true, false},
                      WorkbookCase{"DeviceNegativeZero", -0.0, false, true, false},
                      WorkbookCase{"DeviceSystem", 1.0, false, false, true},
                      WorkbookCase{"SelfTestStandAlone", 1.0, true, true, true},
                      WorkbookCase{"SelfTestSystem", 1.0, true, false, true},
                      WorkbookCase{"SelfTestZero", 0.0, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolFiling, SecondFilingInTheSameMinuteReplacesTheFirst) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(RunDevice("8"));
    const fs::path folder = Tree(LocalRoot()) / "0" / "8";
    ASSERT_TRUE(FileAt({2026, 12, 17, 14, 5, 0, 0}));

    // The later one is shorter: nothing of the first may remain.
    NothingMeasured();
    tester_->LastTestRes.ErrorsBreak = 1;
    ASSERT_TRUE(FileAt({2026, 12, 17, 14, 5, 59, 999}));
    EXPECT_EQ(recordstest::FilesBelow(folder), std::vector<std::string>{kFileName});
    EXPECT_EQ(testsupport::ReadBytes(folder / kFileName),
              FileBytes(Lines(Device("8"), {}, false, kInterferenceLine)));

    // The next minute gets a file of its own.
    ASSERT_TRUE(FileAt({2026, 12, 17, 14, 6, 0, 0}));
    EXPECT_EQ(recordstest::FilesBelow(folder),
              (std::vector<std::string>{kFileName, "17.12.26 14.06.pcl"}));
}

}  // namespace
