// The day record file: its record lines, one line per device number, the day
// change, the day's workbooks rebuilt from it, and what a failure leaves behind.
#include "records/day_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/test_result.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "records/log_manager.h"
#include "sim/bench_config.h"
#include "tests/engine/engine_fixture.h"
#include "tests/records/records_support.h"
#include "tests/support/forked_work.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::TTestResult;
using platform::LocalDateTime;
using platform::RegionalSettings;
using recordstest::FilesBelow;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The two workbook name suffixes: a workbook's name is its date text followed by one of them, as
// in "17.12.2026" + kPassed.
const std::string kPassed = " годные.xml";
const std::string kFailed = " не годные.xml";

// The values of the example record line, passed.
TTestResult ExampleResult() {
    // Values chosen so that, under Russian settings, its record line is the example line of the
    // first case, with kExampleTail as its tail.
    TTestResult r;
    r.UnitOk = true;
    r.QuantStep5K = 1.62;
    r.QuantStep250K = 1.6;
    r.QuantStep12M = 1.58;
    r.Drift5K = 0.01;
    r.Drift250K = 0;
    r.Drift12M = -0.02;
    r.ZeroTest = 32;
    r.OneTest = 32;
    r.TestPeriod = 64;
    r.BatteryOk = 1;
    r.ErrorsBreak = 0;
    return r;
}

// Fields 5 to 14 of a record line of ExampleResult on a Russian station.
const std::string kExampleTail = "$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0";

TTestResult Failed() {
    // Only UnitOk differs, so field 2 reads 0 while the tail stays kExampleTail.
    TTestResult r = ExampleResult();
    r.UnitOk = false;
    return r;
}

TTestResult NothingMeasured() {
    // Every optional measurement is cleared; RecordLine then writes 2147483647 for each of them
    // and 0 for the missing BatteryOk.
    TTestResult r;
    r.UnitOk = false;
    r.BatteryOk = std::nullopt;
    r.ZeroTest = std::nullopt;
    r.OneTest = std::nullopt;
    // kRangeFields holds member pointers for each range, so one loop clears the drift and step of
    // all three ranges.
    for (const engine::RangeFields& f : engine::kRangeFields) {
        r.*f.drift = std::nullopt;
        r.*f.step = std::nullopt;
    }
    r.TestPeriod = std::nullopt;
    return r;
}

TTestResult With(TTestResult r, const std::function<void(TTestResult&)>& change) {
    // r is taken by value, so the base result is copied and the change does not reach it.
    change(r);
    return r;
}

// The case using these settings shows that the date is still written as dd.mm.yyyy; only the
// decimal and time separators follow the settings, not the date format.
RegionalSettings PointAndDotTime() {
    RegionalSettings rs;
    rs.decimalSeparator = '.';
    rs.timeSeparator = '.';
    rs.shortDateFormat = "M/d/yyyy";
    rs.longTimeFormat = "h.mm.ss";
    return rs;
}

// The data rows of a workbook (below its two header rows), each as the texts of
// its cells in order.
std::vector<std::vector<std::string>> DataRows(const fs::path& workbook) {
    // The workbook is read as raw bytes, so cell texts come back as stored, with their XML
    // escapes.
    const std::string xml = ReadBytes(workbook);
    std::vector<std::vector<std::string>> rows;
    int headerRows = 2;
    std::size_t pos = 0;
    while ((pos = xml.find("<Row", pos)) != std::string::npos) {
        // Only "<Row" followed by '>' or a space opens a row; any other tag that starts with
        // "<Row" is stepped over.
        const char next = xml[pos + 4];
        const std::size_t end = xml.find("</Row>", pos);
        if ((next != '>' && next != ' ') || end == std::string::npos) {
            pos += 4;
            continue;
        }
        const std::string row = xml.substr(pos, end - pos);
        // The search resumes at the row's end, so rows are taken in order and none twice.
        pos = end;
        // The first two rows are the header rows and are skipped.
        if (headerRows > 0) {
            --headerRows;
            continue;
        }
        std::vector<std::string> cells;
        std::size_t cell = 0;
        // Each cell's text runs from the '>' closing its "<Data " tag to the next "</Data>"; a row
        // without Data cells gives an empty vector.
        while ((cell = row.find("<Data ", cell)) != std::string::npos) {
            const std::size_t open = row.find('>', cell) + 1;
            const std::size_t close = row.find("</Data>", open);
            cells.push_back(row.substr(open, close - open));
            cell = close;
        }
        rows.push_back(cells);
    }
    return rows;
}

// Each data row as "row number, device number, time"; a row without cells as "".
std::vector<std::string> RowKeys(const fs::path& workbook) {
    // Cells 0, 1 and 3 hold the row number, device number and time, and cell 2, the date, is left
    // out; an empty device number leaves two spaces, as in "1  09:07".
    std::vector<std::string> keys;
    for (const auto& cells : DataRows(workbook))
        keys.push_back(cells.size() < 4 ? std::string()
                                        : cells[0] + " " + cells[1] + " " + cells[3]);
    return keys;
}

// --- The record line ---

struct LineCase {
    const char* name;
    TTestResult res;
    std::string number;
    LocalDateTime now;
    RegionalSettings rs;
    std::string expected;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordLineOf : public ::testing::TestWithParam<LineCase> {};

// RecordLine joins fourteen fields with "$": number, 1 or 0 for UnitOk, date, time, three
// quantization steps, three drifts, ZeroTest/OneTest, TestPeriod, BatteryOk and ErrorsBreak.
TEST_P(RecordLineOf, FieldsInOrder) {
    const LineCase& c = GetParam();
    EXPECT_EQ(records::RecordLine(c.res, c.number, c.now, c.rs), c.expected);
}

// Russian settings give "," as the decimal separator and ":" between hours and minutes, as the
// expected lines show.
const RegionalSettings kRussian = RegionalSettings::Russian();

// 14:05:59.999 becomes "14:05", cut and not rounded, and year 999 becomes "0999". Doubles keep 15
// significant digits: 1/3 gives "0,333333333333333" and 1234567890123456 gives
// "1,23456789012346E15". 1e15 and 1.5e-5 take exponent form, 0.0001 does not, and -0.0 prints "0".
// In the number, "$", tab, CR, LF and DEL become "_", and all other characters stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLineOf,
    ::testing::Values(
        LineCase{"Example",
                 ExampleResult(),
                 "A17",
                 {2018, 3, 3, 14, 5, 59, 999},
                 kRussian,
                 "A17$1$03.03.2018$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0"},
        LineCase{"YearAlwaysHasFourDigits",
                 ExampleResult(),
                 "A1",
                 {999, 3, 5, 14, 5, 0, 0},
                 kRussian,
                 "A1$1$05.03.0999$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0"},
        LineCase{"NothingMeasured",
                 NothingMeasured(),
                 "B2",
                 {2026, 12, 17, 9, 5, 3, 7},
                 kRussian,
                 "B2$0$17.12.2026$09:05$2147483647$2147483647$2147483647$2147483647$2147483647$"
                 "2147483647$2147483647/2147483647$2147483647$0$0"},
        LineCase{"LostContactAfterTheFirstRange",
                 With(NothingMeasured(),
                      [](TTestResult& r) {
                          r.QuantStep250K = 0.2;
                          r.Drift250K = 0;
                          r.ErrorsBreak = 2;
                      }),
                 "C3",
                 {2027, 1, 5, 0, 7, 0, 0},
                 kRussian,
                 "C3$0$05.01.2027$00:07$2147483647$0,2$2147483647$2147483647$0$2147483647$"
                 "2147483647/2147483647$2147483647$0$2"},
        LineCase{"InterferenceAndLowBattery",
                 With(Failed(),
                      [](TTestResult& r) {
                          r.ErrorsBreak = 1;
                          r.BatteryOk = 0;
                      }),
                 "D4",
                 {2026, 12, 17, 9, 5, 0, 0},
                 kRussian,
                 "D4$0$17.12.2026$09:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$0$1"},
        LineCase{"SmallAndNegativeValues",
                 With(ExampleResult(),
                      [](TTestResult& r) {
                          r.QuantStep5K = 0.000015;
                          r.QuantStep250K = 0.125;
                          r.QuantStep12M = 0.0001;
                          r.Drift5K = -0.004;
                          r.Drift250K = -0.0;
                          r.Drift12M = -0.00001234;
                          r.ZeroTest = -3;
                          r.OneTest = 0;
                          r.TestPeriod = -1;
                      }),
                 "A17",
                 {2026, 12, 17, 9, 5, 0, 0},
                 kRussian,
                 "A17$1$17.12.2026$09:05$1,5E-5$0,125$0,0001$-0,004$0$-1,234E-5$-3/0$-1$1$0"},
        LineCase{"LargeValuesAndFifteenDigits",
                 With(ExampleResult(),
                      [](TTestResult& r) {
                          r.QuantStep5K = 1e15;
                          r.QuantStep250K = 123456789012345.0;
                          r.QuantStep12M = 1.0 / 3;
                          r.Drift5K = 2.0 / 3;
                          r.Drift250K = 1e-100;
                          r.Drift12M = 1234567890123456.0;
                      }),
                 "A17",
                 {2026, 12, 17, 9, 5, 0, 0},
                 kRussian,
                 "A17$1$17.12.2026$09:05$1E15$123456789012345$0,333333333333333$"
                 "0,666666666666667$1E-100$1,23456789012346E15$32/32$64$1$0"},
        LineCase{"PointAndOtherTimeSeparator",
                 With(ExampleResult(), [](TTestResult& r) { r.Drift5K = 0.000015; }),
                 "A17",
                 {2018, 3, 3, 23, 59, 59, 0},
                 PointAndDotTime(),
                 "A17$1$03.03.2018$23.59$1.62$1.6$1.58$1.5E-5$0$-0.02$32/32$64$1$0"},
        LineCase{"DollarAndControlCharactersBecomeUnderscores",
                 ExampleResult(),
                 "$A$1\t\r\n\x7F",
                 {2018, 3, 3, 14, 5, 0, 0},
                 kRussian,
                 "_A_1____$1$03.03.2018$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0"},
        LineCase{"OtherCharactersOfTheNumberKept",
                 ExampleResult(),
                 "Б-12,5 a&<b>/\\:",
                 {2018, 3, 3, 14, 5, 0, 0},
                 kRussian,
                 "Б-12,5 a&<b>/\\:$1$03.03.2018$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0"},
        LineCase{"EmptyNumber",
                 Failed(),
                 "",
                 {2018, 3, 3, 14, 5, 0, 0},
                 kRussian,
                 "$0$03.03.2018$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// --- GetRecordsDate ---

struct DateCase {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::string expected;
};
void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordsDate : public ::testing::TestWithParam<DateCase> {};

// The date is the text between the second and third "$" of the first line, returned only if that
// third "$" exists; with no file the result is "No", and with too few "$" it is "".
TEST_P(RecordsDate, IsFieldThreeOfTheFirstLine) {
    const DateCase& c = GetParam();
    const testsupport::TempDir dir;
    // No bytes means no file at all, not an empty one.
    if (c.bytes) WriteBytes(dir / "record.tmp", *c.bytes);
    EXPECT_EQ(records::GetRecordsDate(dir / "record.tmp"), c.expected);
}

// The first line ends at CR LF, LF, CR or the end of the file; an empty first line gives "" even
// though a later line has a date, and the field comes back as it stands, spaces and all.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordsDate,
    ::testing::Values(DateCase{"NoFile", std::nullopt, "No"}, DateCase{"EmptyFile", "", ""},
                      DateCase{"NoDollar", "garbage\r\n", ""},
                      DateCase{"OneDollar", "A17$1\r\n", ""},
                      DateCase{"TwoDollars", "A17$1$16.12.2026\r\n", ""},
                      DateCase{"ThreeDollars", "A17$1$16.12.2026$\r\n", "16.12.2026"},
                      DateCase{"WholeLine", "A17$1$16.12.2026$09:05" + kExampleTail + "\r\n",
                               "16.12.2026"},
                      DateCase{"EmptyFields", "$$$\r\n", ""},
                      DateCase{"OnlyTheFirstLineCounts",
                               "\r\nA17$1$16.12.2026$09:05" + kExampleTail + "\r\n", ""},
                      DateCase{"LfLineEnds", "A$1$15.12.2026$x\nB$1$16.12.2026$y\n", "15.12.2026"},
                      DateCase{"CrLineEnds", "A$1$15.12.2026$x\rB$1$16.12.2026$y\r", "15.12.2026"},
                      DateCase{"NoLineEnd", "A$1$15.12.2026$x", "15.12.2026"},
                      DateCase{"CyrillicNumber", "\xC1\xE0$1$15.12.2026$x\r\n", "15.12.2026"},
                      DateCase{"DateTextAsItStands", "A$1$ 1.1.26 $x\r\n", " 1.1.26 "}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

// A folder at the name does not count as no file: reading it raises InOutError instead of giving
// "No".
TEST(RecordsDateOfAFolder, IsAnErrorOfTheFile) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "record.tmp");
    try {
        records::GetRecordsDate(dir / "record.tmp");
        ADD_FAILURE() << "no error";
    } catch (const platform::InOutError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + (dir / "record.tmp").string() + "\". Not a regular file");
    }
}

// --- StoreRecord ---

// A hand-edited file: a duplicate key, a key that only differs in case or by a
// suffix, a line without "$" and an empty line.
const std::string kEarlierLines =
    "B2$0$17.12.2026$09:10$x\r\n"
    "\xC1\xE0$1$17.12.2026$09:11$y\r\n"
    "A17$1$17.12.2026$09:05$old\r\n"
    "a17$1$17.12.2026$09:12$z\r\n"
    "no dollar\r\n"
    "A17$0$17.12.2026$09:13$older\r\n"
    "A170$1$17.12.2026$09:14$w\r\n"
    "\r\n"
    "$1$17.12.2026$09:15$empty key\r\n"
    "C3 12,5$1$17.12.2026$09:16$v\r\n";

// One store into kEarlierLines: the line given and the exact file expected afterwards.
struct StoreCase {
    const char* name;
    std::string line;
    std::string expected;
};
void PrintTo(const StoreCase& c, std::ostream* os) {
    *os << c.name;
}

class StoreRecordInto : public ::testing::TestWithParam<StoreCase> {};

// A line's key is its text before the first "$", compared byte for byte as the file holds it, so
// "a17" and "A170" differ from "A17". Every line with the new key goes, both A17 lines here, the
// others keep their order, and the new line is appended with CR LF.
TEST_P(StoreRecordInto, ReplacesItsKeyAndKeepsTheOtherLines) {
    const StoreCase& c = GetParam();
    const testsupport::TempDir dir;
    WriteBytes(dir / "record.tmp", kEarlierLines);
    records::StoreRecord(dir / "record.tmp", c.line);
    EXPECT_EQ(ReadBytes(dir / "record.tmp"), c.expected);
    // The store must leave no temporary file beside record.tmp.
    EXPECT_EQ(FilesBelow(dir.Path()), std::vector<std::string>{"record.tmp"});
}

// In CyrillicKey the UTF-8 key matches the line the file holds in the code page, and the new line
// is stored in the code page too; in EmptyKey three lines share the empty key and all of them go.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreRecordInto,
    ::testing::Values(StoreCase{"KeyInTheMiddle", "A17$1$17.12.2026$09:30$new",
                                "B2$0$17.12.2026$09:10$x\r\n"
                                "\xC1\xE0$1$17.12.2026$09:11$y\r\n"
                                "a17$1$17.12.2026$09:12$z\r\n"
                                "no dollar\r\n"
                                "A170$1$17.12.2026$09:14$w\r\n"
                                "\r\n"
                                "$1$17.12.2026$09:15$empty key\r\n"
                                "C3 12,5$1$17.12.2026$09:16$v\r\n"
                                "A17$1$17.12.2026$09:30$new\r\n"},
                      StoreCase{"LastKeyWithCyrillic", "C3 12,5$0$17.12.2026$09:31$new",
                                "B2$0$17.12.2026$09:10$x\r\n"
                                "\xC1\xE0$1$17.12.2026$09:11$y\r\n"
                                "A17$1$17.12.2026$09:05$old\r\n"
                                "a17$1$17.12.2026$09:12$z\r\n"
                                "no dollar\r\n"
                                "A17$0$17.12.2026$09:13$older\r\n"
                                "A170$1$17.12.2026$09:14$w\r\n"
                                "\r\n"
                                "$1$17.12.2026$09:15$empty key\r\n"
                                "C3 12,5$0$17.12.2026$09:31$new\r\n"},
                      StoreCase{"CyrillicKey", "Ба$0$17.12.2026$09:32$new",
                                "B2$0$17.12.2026$09:10$x\r\n"
                                "A17$1$17.12.2026$09:05$old\r\n"
                                "a17$1$17.12.2026$09:12$z\r\n"
                                "no dollar\r\n"
                                "A17$0$17.12.2026$09:13$older\r\n"
                                "A170$1$17.12.2026$09:14$w\r\n"
                                "\r\n"
                                "$1$17.12.2026$09:15$empty key\r\n"
                                "C3 12,5$1$17.12.2026$09:16$v\r\n"
                                "\xC1\xE0$0$17.12.2026$09:32$new\r\n"},
                      // Lines without "$", the empty one too, have the empty key.
                      StoreCase{"EmptyKey", "$0$17.12.2026$09:33$new",
                                "B2$0$17.12.2026$09:10$x\r\n"
                                "\xC1\xE0$1$17.12.2026$09:11$y\r\n"
                                "A17$1$17.12.2026$09:05$old\r\n"
                                "a17$1$17.12.2026$09:12$z\r\n"
                                "A17$0$17.12.2026$09:13$older\r\n"
                                "A170$1$17.12.2026$09:14$w\r\n"
                                "C3 12,5$1$17.12.2026$09:16$v\r\n"
                                "$0$17.12.2026$09:33$new\r\n"},
                      StoreCase{"NewKey", "N9$1$17.12.2026$09:34$new",
                                kEarlierLines + "N9$1$17.12.2026$09:34$new\r\n"}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST(StoreRecord, HandEditedLineEndsBecomeCrLf) {
    const testsupport::TempDir dir;
    // Lines ended by LF, by a lone CR and by nothing.
    WriteBytes(dir / "record.tmp", "A$1$d$t\nB$1$d$t\rC$1$d$t");
    records::StoreRecord(dir / "record.tmp", "D$1$d$t");
    // Every kept line is rewritten with CR LF, and the stored one is appended.
    EXPECT_EQ(ReadBytes(dir / "record.tmp"), "A$1$d$t\r\nB$1$d$t\r\nC$1$d$t\r\nD$1$d$t\r\n");
}

TEST(StoreRecord, CreatesTheFileInTheAnsiCodePageAndKeysByItsText) {
    const testsupport::TempDir dir;
    // "☃" has no Windows-1251 byte.
    records::StoreRecord(dir / "record.tmp", "Б☃$1$17.12.2026$09:05");
    EXPECT_EQ(ReadBytes(dir / "record.tmp"), "\xC1?$1$17.12.2026$09:05\r\n");

    // The same number again finds its line as the file keeps it.
    records::StoreRecord(dir / "record.tmp", "B2$0$17.12.2026$09:06");
    // Stored after B2, the renewed line moves to the end behind it.
    records::StoreRecord(dir / "record.tmp", "Б☃$0$17.12.2026$09:07");
    EXPECT_EQ(ReadBytes(dir / "record.tmp"),
              "B2$0$17.12.2026$09:06\r\n\xC1?$0$17.12.2026$09:07\r\n");
}

TEST(StoreRecord, WithoutEarlierLinesStartsAnew) {
    const testsupport::TempDir dir;
    WriteBytes(dir / "record.tmp", kEarlierLines);
    // The third argument false drops every earlier line, and again only record.tmp remains.
    records::StoreRecord(dir / "record.tmp", "N9$1$17.12.2026$09:34$new", false);
    EXPECT_EQ(ReadBytes(dir / "record.tmp"), "N9$1$17.12.2026$09:34$new\r\n");
    EXPECT_EQ(FilesBelow(dir.Path()), std::vector<std::string>{"record.tmp"});
}

// --- The day record steps ---

class DayRecord : public ::testing::Test {
  protected:
    // The workbook folder lies inside the record folder, so creating it creates both.
    void SetUp() override { fs::create_directories(WorkbookFolder()); }
    // After every test, every workbook under the temporary folder is checked as well-formed.
    void TearDown() override { recordstest::ExpectWorkbooksWellFormed(dir_.Path()); }

    // The folders end in "/" because paths are joined by string concatenation here.
    std::string RecordFolder() const { return (dir_.Path() / "ЛУКАР").string() + "/"; }
    std::string WorkbookFolder() const { return RecordFolder() + "Отчёты(XML)/"; }
    fs::path RecordFile() const { return RecordFolder() + "record.tmp"; }
    fs::path Workbook(const std::string& date, const std::string& kind) const {
        return WorkbookFolder() + date + kind;
    }
    std::vector<std::string> Workbooks() const { return FilesBelow(WorkbookFolder()); }

    // One filed device test at the given local time.
    void File(const TTestResult& res, const std::string& number, const LocalDateTime& at) {
        // Setting the virtual clock first gives the filing its date and time.
        clock_.SetNow(at);
        // The remover is passed in so that tests see each deletion and can make it fail.
        records::DayRecordSteps(res, number, RecordFolder(), WorkbookFolder(), rs_, remover_);
    }

    // Seconds and milliseconds are set but never appear in a record line, which stops at minutes.
    static LocalDateTime Dec(int day, int hour, int minute) {
        return {2026, 12, day, hour, minute, 30, 500};
    }

    testsupport::TempDir dir_;
    platform::VirtualClock clock_;
    // Declared after clock_, so it is destroyed before the clock it refers to.
    platform::ScopedClock useClock_{clock_};
    RegionalSettings rs_ = RegionalSettings::Russian();
    std::vector<fs::path> removed_;  // every file the steps asked to delete
    // When false, the remover records the request but deletes nothing and reports failure.
    bool deletionWorks_ = true;
    records::FileRemover remover_ = [this](const fs::path& file) {
        removed_.push_back(file);
        std::error_code ec;
        // The error_code overload turns a failed removal into a false result instead of an
        // exception.
        return deletionWorks_ && fs::remove(file, ec);
    };
};

TEST_F(DayRecord, FirstPassedTestOfTheDayCreatesTheFileAndThePassedWorkbook) {
    // "No" before the first filing, as there is no file yet.
    EXPECT_EQ(records::GetRecordsDate(RecordFile()), "No");
    File(ExampleResult(), "A17", Dec(17, 9, 5));

    EXPECT_EQ(ReadBytes(RecordFile()), "A17$1$17.12.2026$09:05" + kExampleTail + "\r\n");
    // There is no earlier day, so nothing is deleted.
    EXPECT_EQ(removed_.size(), 0u);
    ASSERT_EQ(Workbooks(), std::vector<std::string>{"17.12.2026" + kPassed});
    // Workbook cells use "." as the decimal separator though the record line uses ","; the last
    // cell holds the pass mark.
    const std::vector<std::vector<std::string>> rows{{"1", "A17", "17.12.2026", "09:05", "1.62",
                                                      "1.6", "1.58", "0.01", "0", "-0.02", "32/32",
                                                      "64", "Да"}};
    EXPECT_EQ(DataRows(Workbook("17.12.2026", kPassed)), rows);
    // Nothing else in the record folder but the filings' lock: no temporary file left.
    EXPECT_EQ(FilesBelow(RecordFolder()),
              (std::vector<std::string>{".record.lock", "record.tmp",
                                        "Отчёты(XML)/17.12.2026" + kPassed}));
    // The helper returns how many workbooks it checked, one here.
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(WorkbookFolder()), 1);
}

TEST_F(DayRecord, FirstFailedTestOfTheDayBuildsOnlyTheFailedWorkbook) {
    File(Failed(), "B2", Dec(17, 9, 5));

    EXPECT_EQ(ReadBytes(RecordFile()), "B2$0$17.12.2026$09:05" + kExampleTail + "\r\n");
    ASSERT_EQ(Workbooks(), std::vector<std::string>{"17.12.2026" + kFailed});
    // A failed test makes no passed workbook, as the listing shows.
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kFailed)), std::vector<std::string>{"1 B2 09:05"});
}

TEST_F(DayRecord, DeviceTestedAgainKeepsOneLineWithItsLastResultAtTheEnd) {
    File(ExampleResult(), "A17", Dec(17, 9, 5));
    File(Failed(), "B2", Dec(17, 9, 10));
    File(ExampleResult(), "a17", Dec(17, 9, 15));
    File(Failed(), "A17", Dec(17, 9, 20));
    File(ExampleResult(), "C3", Dec(17, 9, 25));
    File(ExampleResult(), "A17", Dec(17, 9, 30));

    // A17 keeps one line, its latest, at the end: the line moves each time A17 is filed, while
    // "a17" is another key.
    EXPECT_EQ(ReadBytes(RecordFile()), "B2$0$17.12.2026$09:10" + kExampleTail + "\r\n" +
                                           "a17$1$17.12.2026$09:15" + kExampleTail + "\r\n" +
                                           "C3$1$17.12.2026$09:25" + kExampleTail + "\r\n" +
                                           "A17$1$17.12.2026$09:30" + kExampleTail + "\r\n");
    EXPECT_EQ(removed_.size(), 0u);
    // Rows follow the order of lines in the file, and A17's failed result of 09:20 is gone from
    // the failed workbook because its line was replaced.
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)),
              (std::vector<std::string>{"1 a17 09:15", "2 C3 09:25", "3 A17 09:30"}));
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kFailed)), std::vector<std::string>{"1 B2 09:10"});
}

TEST_F(DayRecord, TestsWithoutNumberReplaceEachOtherBesideNumberedOnes) {
    File(ExampleResult(), "", Dec(17, 9, 5));
    File(ExampleResult(), "N1", Dec(17, 9, 6));
    // An empty number is a key like any other, so this filing replaces the first one.
    File(Failed(), "", Dec(17, 9, 7));

    EXPECT_EQ(ReadBytes(RecordFile()), "N1$1$17.12.2026$09:06" + kExampleTail + "\r\n" +
                                           "$0$17.12.2026$09:07" + kExampleTail + "\r\n");
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)), std::vector<std::string>{"1 N1 09:06"});
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kFailed)), std::vector<std::string>{"1  09:07"});

    File(ExampleResult(), "", Dec(17, 9, 8));

    EXPECT_EQ(ReadBytes(RecordFile()), "N1$1$17.12.2026$09:06" + kExampleTail + "\r\n" +
                                           "$1$17.12.2026$09:08" + kExampleTail + "\r\n");
    // With no failed line left, the failed workbook no longer exists: the day's workbooks follow
    // the file's current lines.
    EXPECT_EQ(Workbooks(), std::vector<std::string>{"17.12.2026" + kPassed});
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)),
              (std::vector<std::string>{"1 N1 09:06", "2  09:08"}));
}

// A file of another day met by the first filing of 17.12.2026.
struct DayChangeCase {
    // One earlier record file, its date text, and the row keys its two rebuilt workbooks must
    // hold; an empty list means the workbook must not exist.
    const char* name;
    std::string earlierFile;
    std::string earlierDate;
    std::vector<std::string> earlierPassed;  // rows; empty: no such workbook
    std::vector<std::string> earlierFailed;
};
void PrintTo(const DayChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class DayChange : public DayRecord, public ::testing::WithParamInterface<DayChangeCase> {};

// A first line dated other than today starts a day change: the earlier date's workbooks are
// rebuilt from the file, the file is deleted through the remover, and it starts again with the new
// line, from which today's workbook is built.
TEST_P(DayChange, RebuildsTheEarlierWorkbooksAndStartsTheFileWithTheNewLine) {
    const DayChangeCase& c = GetParam();
    WriteBytes(RecordFile(), c.earlierFile);
    // A stale workbook of the earlier day is replaced by the rebuild.
    WriteBytes(Workbook(c.earlierDate, kPassed), "stale");

    File(ExampleResult(), "A17", Dec(17, 9, 5));

    EXPECT_EQ(ReadBytes(RecordFile()), "A17$1$17.12.2026$09:05" + kExampleTail + "\r\n");
    // Exactly one deletion is asked for, of the record file.
    EXPECT_EQ(removed_, std::vector<fs::path>{RecordFile()});
    std::vector<std::string> expected{"17.12.2026" + kPassed};
    // The stale passed workbook remains only if the earlier day had passed rows; otherwise the
    // rebuild removes it, as in SameDayInAnotherPattern.
    if (!c.earlierPassed.empty()) expected.push_back(c.earlierDate + kPassed);
    if (!c.earlierFailed.empty()) expected.push_back(c.earlierDate + kFailed);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(Workbooks(), expected);
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)), std::vector<std::string>{"1 A17 09:05"});
    // A workbook that is missing has no rows; the listing above says which exist.
    const auto earlierRows = [&](const std::string& kind) {
        const fs::path workbook = Workbook(c.earlierDate, kind);
        return fs::exists(workbook) ? RowKeys(workbook) : std::vector<std::string>{};
    };
    EXPECT_EQ(earlierRows(kPassed), c.earlierPassed);
    EXPECT_EQ(earlierRows(kFailed), c.earlierFailed);
    recordstest::ExpectWorkbooksWellFormed(WorkbookFolder());
}

// In FirstLineWithTwoDollars the truncated line becomes a failed row with fewer than four cells,
// key "", and the today-dated C3 line goes into the empty date's passed workbook; in
// FirstLineWithoutDollar the garbage line takes failed row 1, so B2 is row 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DayChange,
    ::testing::Values(DayChangeCase{"PreviousDay",
                                    "A17$1$16.12.2026$17:40" + kExampleTail + "\r\n" +
                                        "B2$0$16.12.2026$17:45" + kExampleTail + "\r\n",
                                    "16.12.2026",
                                    {"1 A17 17:40"},
                                    {"1 B2 17:45"}},
                      // The clock was set back: a later date is another day too.
                      DayChangeCase{"LaterDay",
                                    "C3$1$18.12.2026$08:00" + kExampleTail + "\r\n" +
                                        "A17$1$18.12.2026$08:01" + kExampleTail + "\r\n",
                                    "18.12.2026",
                                    {"1 C3 08:00", "2 A17 08:01"},
                                    {}},
                      // The dates are compared as texts.
                      DayChangeCase{"SameDayInAnotherPattern",
                                    "B2$0$17.12.26$08:00" + kExampleTail + "\r\n",
                                    "17.12.26",
                                    {},
                                    {"1 B2 08:00"}},
                      // A truncated first line: its date reads empty, the workbooks are named
                      // by the empty date, and the today-dated line behind it does not carry over.
                      DayChangeCase{
                          "FirstLineWithTwoDollars",
                          "X$0$16.12.2026\r\nC3$1$17.12.2026$08:00" + kExampleTail + "\r\n",
                          "",
                          {"1 C3 08:00"},
                          {""}},
                      DayChangeCase{"FirstLineWithoutDollar",
                                    "garbage\r\nB2$0$17.12.2026$08:00" + kExampleTail + "\r\n",
                                    "",
                                    {},
                                    {"", "2 B2 08:00"}}),
    [](const ::testing::TestParamInfo<DayChangeCase>& info) {
        // Names each instance after its case.
        return std::string(info.param.name);
    });

// A date edited into the file with a folder in it names a workbook in the
// workbook folder, its unfit characters as "_", and reaches no other folder.
TEST_F(DayRecord, AnEditedEarlierDateNamesWorkbooksOnlyInTheWorkbookFolder) {
    // The earlier date holds "../" before the day.
    WriteBytes(RecordFile(), "A17$1$../16.12.2026$17:40" + kExampleTail + "\r\n");

    File(ExampleResult(), "B2", Dec(17, 9, 5));

    // "/" became "_" while the dots stayed, and nothing was made outside the workbook folder.
    EXPECT_EQ(FilesBelow(dir_.Path()),
              (std::vector<std::string>{"ЛУКАР/.record.lock", "ЛУКАР/record.tmp",
                                        "ЛУКАР/Отчёты(XML)/.._16.12.2026" + kPassed,
                                        "ЛУКАР/Отчёты(XML)/17.12.2026" + kPassed}));
    EXPECT_EQ(RowKeys(Workbook(".._16.12.2026", kPassed)), std::vector<std::string>{"1 A17 17:40"});
}

// An earlier date too long for a file name still names its workbooks: cut, at a
// whole character, so that both names can be made. The day change finishes, no
// earlier line is lost and the new line is stored.
TEST_F(DayRecord, AnEarlierDateTooLongForAFileNameIsCutToNameItsWorkbooks) {
    const struct {
        const char* name;
        std::string date;  // as the file holds it, in Windows-1251
        std::string cut;   // as the workbooks' names begin, in UTF-8
    } cases[] = {
        // 240 bytes; 255 less the longer suffix leaves 233.
        {"plain", "16.12.2026" + std::string(230, '7'), "16.12.2026" + std::string(223, '7')},
        // 240 bytes in UTF-8: the 233rd would split a letter, so 232 remain.
        {"Cyrillic", "16.12.2026" + std::string(115, '\xE4'),
         "16.12.2026" +
             [] {
                 std::string letters;
                 for (int i = 0; i < 111; ++i) letters += "д";
                 return letters;
             }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Workbooks and recorded removals are cleared between cases, so each case's listing and
        // removal check start fresh.
        for (const std::string& workbook : Workbooks()) fs::remove(WorkbookFolder() + workbook);
        removed_.clear();
        // Both earlier lines carry the same over-long date, so both of its workbooks take the cut
        // name.
        WriteBytes(RecordFile(), "A17$1$" + c.date + "$17:40" + kExampleTail + "\r\n" + "B2$0$" +
                                     c.date + "$17:45" + kExampleTail + "\r\n");

        File(ExampleResult(), "C3", Dec(17, 9, 5));

        EXPECT_EQ(ReadBytes(RecordFile()), "C3$1$17.12.2026$09:05" + kExampleTail + "\r\n");
        EXPECT_EQ(removed_, std::vector<fs::path>{RecordFile()});
        // Today's workbook keeps its full name; only the earlier date is cut.
        ASSERT_EQ(Workbooks(), (std::vector<std::string>{c.cut + kPassed, c.cut + kFailed,
                                                         "17.12.2026" + kPassed}));
        EXPECT_EQ(RowKeys(Workbook(c.cut, kPassed)), std::vector<std::string>{"1 A17 17:40"});
        EXPECT_EQ(RowKeys(Workbook(c.cut, kFailed)), std::vector<std::string>{"1 B2 17:45"});
        EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)), std::vector<std::string>{"1 C3 09:05"});
    }
}

TEST_F(DayRecord, MidnightWithAnUndeletableFileKeepsTheEarlierDayOutOfTheNewOne) {
    // Every deletion fails from here on.
    deletionWorks_ = false;
    File(Failed(), "B2", Dec(16, 23, 58));
    File(ExampleResult(), "A17", Dec(16, 23, 59));
    // Both filings fall on the 16th, so there is no removal yet.
    EXPECT_EQ(removed_.size(), 0u);

    // The first filing after midnight starts a day change whose deletion fails.
    File(Failed(), "A17", Dec(17, 0, 0));

    EXPECT_EQ(removed_, std::vector<fs::path>{RecordFile()});
    // Yet the file holds only today's line: none of the 16th's lines carries over.
    EXPECT_EQ(ReadBytes(RecordFile()), "A17$0$17.12.2026$00:00" + kExampleTail + "\r\n");
    ASSERT_EQ(Workbooks(), (std::vector<std::string>{"16.12.2026" + kPassed, "16.12.2026" + kFailed,
                                                     "17.12.2026" + kFailed}));
    EXPECT_EQ(RowKeys(Workbook("16.12.2026", kPassed)), std::vector<std::string>{"1 A17 23:59"});
    EXPECT_EQ(RowKeys(Workbook("16.12.2026", kFailed)), std::vector<std::string>{"1 B2 23:58"});
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kFailed)), std::vector<std::string>{"1 A17 00:00"});
    // Kept to prove that the next filing leaves the 16th's workbooks unchanged byte for byte.
    const std::string earlierPassed = ReadBytes(Workbook("16.12.2026", kPassed));
    const std::string earlierFailed = ReadBytes(Workbook("16.12.2026", kFailed));

    // The file now holds today's date: no further day change.
    File(ExampleResult(), "C3", Dec(17, 0, 1));

    // Still one removal: the file's date now matches, so there is no day change.
    EXPECT_EQ(removed_.size(), 1u);
    EXPECT_EQ(ReadBytes(RecordFile()), "A17$0$17.12.2026$00:00" + kExampleTail + "\r\n" +
                                           "C3$1$17.12.2026$00:01" + kExampleTail + "\r\n");
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)), std::vector<std::string>{"1 C3 00:01"});
    EXPECT_EQ(ReadBytes(Workbook("16.12.2026", kPassed)), earlierPassed);
    EXPECT_EQ(ReadBytes(Workbook("16.12.2026", kFailed)), earlierFailed);
}

TEST_F(DayRecord, FailedEarlierRebuildKeepsTheFileAndIsTriedAgain) {
    const std::string earlier = "A17$1$16.12.2026$17:40" + kExampleTail + "\r\n" +
                                "B2$0$16.12.2026$17:45" + kExampleTail + "\r\n";
    WriteBytes(RecordFile(), earlier);
    // A folder takes the name of the earlier passed workbook, so the rebuild cannot write it.
    fs::create_directory(Workbook("16.12.2026", kPassed));

    EXPECT_THROW(File(ExampleResult(), "C3", Dec(17, 9, 5)), platform::InOutError);

    // The failed day change keeps the file as it was and never asks to delete it.
    EXPECT_EQ(ReadBytes(RecordFile()), earlier);
    EXPECT_EQ(removed_.size(), 0u);
    // No workbook is made, today's included, and the new line is not stored either.
    EXPECT_EQ(Workbooks(), std::vector<std::string>{});

    // With the obstacle gone, the next filing finds the old date again and runs the whole day
    // change.
    fs::remove(Workbook("16.12.2026", kPassed));
    File(ExampleResult(), "C3", Dec(17, 9, 6));

    EXPECT_EQ(ReadBytes(RecordFile()), "C3$1$17.12.2026$09:06" + kExampleTail + "\r\n");
    EXPECT_EQ(RowKeys(Workbook("16.12.2026", kPassed)), std::vector<std::string>{"1 A17 17:40"});
    EXPECT_EQ(RowKeys(Workbook("16.12.2026", kFailed)), std::vector<std::string>{"1 B2 17:45"});
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)), std::vector<std::string>{"1 C3 09:06"});
}

TEST_F(DayRecord, ReadOnlyFileIsNotRewritten) {
    File(ExampleResult(), "A17", Dec(17, 9, 5));
    const std::string before = ReadBytes(RecordFile());
    const std::string workbookBefore = ReadBytes(Workbook("17.12.2026", kPassed));
    // The file is left readable by everyone and writable by no one.
    fs::permissions(RecordFile(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    EXPECT_THROW(File(Failed(), "B2", Dec(17, 9, 10)), platform::InOutError);

    EXPECT_EQ(ReadBytes(RecordFile()), before);
    // The failure leaves no temporary file, and today's workbook keeps its earlier bytes.
    EXPECT_EQ(FilesBelow(RecordFolder()),
              (std::vector<std::string>{".record.lock", "record.tmp",
                                        "Отчёты(XML)/17.12.2026" + kPassed}));
    EXPECT_EQ(ReadBytes(Workbook("17.12.2026", kPassed)), workbookBefore);
}

TEST_F(DayRecord, RecordFileNameTakenByAFolderFailsWithoutTemporaryFile) {
    // A folder holding a file takes the record file's name.
    fs::create_directory(RecordFile());
    WriteBytes(RecordFile() / "keep", "kept");

    EXPECT_THROW(File(ExampleResult(), "A17", Dec(17, 9, 5)), platform::InOutError);

    // Only the lock and the folder's own file remain: there is no temporary file, and the folder
    // was neither replaced nor emptied.
    EXPECT_EQ(FilesBelow(RecordFolder()),
              (std::vector<std::string>{".record.lock", "record.tmp/keep"}));
    EXPECT_EQ(ReadBytes(RecordFile() / "keep"), "kept");
    // No deletion is asked for.
    EXPECT_EQ(removed_.size(), 0u);
}

// --- A clock a day off ---

// The clock set a day back for one filing and then right again: each day change
// rebuilds a day's workbooks, and none loses a row; the day record started anew
// begins with the rows its day's workbooks hold.
TEST_F(DayRecord, AClockADayBackAndForwardAgainLosesNoWorkbookRow) {
    // Numbers with XML-reserved characters, and with a space and a comma, check that rows survive
    // the round trip through workbook cells.
    File(ExampleResult(), "A&<1>", Dec(16, 9, 0));
    File(With(Failed(),
              [](TTestResult& r) {
                  r.ErrorsBreak = 1;
                  r.Drift5K = 0.125;
              }),
         "B 2,5", Dec(16, 9, 1));
    // NothingMeasured with ErrorsBreak 2 gives a row of missing values.
    File(With(NothingMeasured(), [](TTestResult& r) { r.ErrorsBreak = 2; }), "C3", Dec(16, 9, 2));
    File(With(Failed(), [](TTestResult& r) { r.BatteryOk = 0; }), "D4", Dec(16, 9, 3));
    // The first filing on the 17th is a day change that builds the 16th's workbooks.
    File(ExampleResult(), "E5", Dec(17, 10, 0));
    File(Failed(), "F6", Dec(17, 10, 1));
    const std::vector<std::string> books = {"16.12.2026" + kPassed, "16.12.2026" + kFailed,
                                            "17.12.2026" + kPassed, "17.12.2026" + kFailed};
    ASSERT_EQ(Workbooks(), books);
    std::vector<std::vector<std::vector<std::string>>> before;
    // Each workbook's data rows before the clock moves, to compare cell for cell afterwards.
    for (const std::string& book : books) before.push_back(DataRows(WorkbookFolder() + book));

    // Going back to the 16th is a day change too: the 17th's workbooks are rebuilt, and the file
    // restarts from the 16th's workbook rows, so G7 becomes row 2 of the 16th's passed workbook.
    File(ExampleResult(), "G7", Dec(16, 10, 2));  // a day back
    // Forward again: the 16th's workbooks are rebuilt from those rows plus G7, the file restarts
    // from the 17th's rows, and H8 follows them.
    File(ExampleResult(), "H8", Dec(17, 10, 3));  // right again

    ASSERT_EQ(Workbooks(), books);
    // For each workbook, in the order of books, the rows that must follow the earlier ones.
    const std::vector<std::string> added[] = {{"2 G7 10:02"}, {}, {"2 H8 10:03"}, {}};
    for (std::size_t i = 0; i < books.size(); ++i) {
        SCOPED_TRACE(books[i]);
        const auto rows = DataRows(WorkbookFolder() + books[i]);
        ASSERT_EQ(rows.size(), before[i].size() + added[i].size());
        // Every earlier row as it was, cell for cell, the new one after them.
        EXPECT_EQ(std::vector(rows.begin(), rows.begin() + before[i].size()), before[i]);
        const std::vector<std::string> keys = RowKeys(WorkbookFolder() + books[i]);
        EXPECT_EQ(std::vector(keys.begin() + before[i].size(), keys.end()), added[i]);
    }
    // The file holds today's lines again, from the workbooks' rows by their time.
    const std::string tail = "$1.62$1.6$1.58$0.01$0$-0.02$32/32$64$1$0";
    EXPECT_EQ(ReadBytes(RecordFile()), "E5$1$17.12.2026$10:00" + tail + "\r\n" +
                                           "F6$0$17.12.2026$10:01" + tail + "\r\n" +
                                           "H8$1$17.12.2026$10:03" + kExampleTail + "\r\n");
}

// A day record lost in the middle of the day starts again from the day's
// workbooks: a device filed again keeps one row, the others stay.
TEST_F(DayRecord, ALostDayRecordStartsFromTheDaysWorkbooks) {
    File(ExampleResult(), "A17", Dec(17, 9, 5));
    File(Failed(), "B2", Dec(17, 9, 6));
    File(ExampleResult(), "C3", Dec(17, 9, 7));
    // The record file is lost in the middle of the day.
    fs::remove(RecordFile());

    // With no file there is no date to compare and so no day change: the file restarts from the
    // 17th's workbooks, and this filing replaces A17's line.
    File(Failed(), "A17", Dec(17, 9, 8));

    // A17 leaves the passed workbook, and its failed row goes to the end of the failed one.
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kPassed)), std::vector<std::string>{"1 C3 09:07"});
    EXPECT_EQ(RowKeys(Workbook("17.12.2026", kFailed)),
              (std::vector<std::string>{"1 B2 09:06", "2 A17 09:08"}));
    EXPECT_EQ(records::GetRecordsDate(RecordFile()), "17.12.2026");
    EXPECT_EQ(removed_.size(), 0u);
}

// --- A kill while a workbook is written ---

// A filing killed at each step of replacing the passed workbook: before the
// rename the complete old workbook stays, after it the complete new one stands.
TEST_F(DayRecord, AKillWhileAWorkbookIsWrittenLeavesTheOldOrTheNewOneWhole) {
    File(ExampleResult(), "A17", Dec(17, 9, 5));
    File(Failed(), "B2", Dec(17, 9, 6));
    const fs::path passed = Workbook("17.12.2026", kPassed);
    // The complete workbook before the third filing.
    const std::string old = ReadBytes(passed);
    std::string renamed;
    // One killed filing for each replace step, each in a forked child, so the kill ends only the
    // child.
    for (const platform::ReplaceStep step :
         {platform::ReplaceStep::TemporaryCreated, platform::ReplaceStep::PartWritten,
          platform::ReplaceStep::Written, platform::ReplaceStep::Renamed}) {
        SCOPED_TRACE(static_cast<int>(step));
        const testsupport::ForkedResult result = testsupport::RunForked([&] {
            // The hook sees every step of every replacement; it kills the child only at the chosen
            // step for the passed workbook and otherwise returns 0 to let the replacement go on.
            const platform::ScopedReplaceFaultHook hook(
                [&](platform::ReplaceStep at, const fs::path& file) {
                    if (at == step && file == passed) ::raise(SIGKILL);
                    return 0;
                });
            File(ExampleResult(), "C3", Dec(17, 9, 7));
            return std::string("not killed");
        });
        // The killed child leaves no answer, which RunForked reports with this text.
        ASSERT_EQ(result.text, "child ended without an answer");
        // Before the rename the old workbook must be whole; after it, the new one is kept to
        // compare with a full run.
        if (step != platform::ReplaceStep::Renamed)
            EXPECT_EQ(ReadBytes(passed), old);
        else
            renamed = ReadBytes(passed);
    }

    // The same filing to its end gives the new workbook.
    File(ExampleResult(), "C3", Dec(17, 9, 7));
    // Any line the killed children stored for C3 has the same key, so this filing replaces it and
    // the workbook holds C3 once.
    EXPECT_EQ(RowKeys(passed), (std::vector<std::string>{"1 A17 09:05", "2 C3 09:07"}));
    // A workbook left by a kill just after the rename equals the one a complete filing writes.
    EXPECT_EQ(renamed, ReadBytes(passed));
}

// --- A filing after a device test on the simulated bench ---

class FiledDeviceTest : public enginetest::EngineTest {
  protected:
    // Workbooks under the whole home folder are checked before the engine fixture's own teardown.
    void TearDown() override {
        recordstest::ExpectWorkbooksWellFormed(Home());
        EngineTest::TearDown();
    }

    void SetUp() override {
        EngineTest::SetUp();
        sim::BenchConfig config;
        config.unit.switchOnDelayMs = 500;
        config.unit.switchOffDelayMs = 500;
        Install(config);
        MakeStandAlone();
        MakeTester();
        ASSERT_TRUE(result_);
    }

    void TestDevice(const std::string& number) {
        ASSERT_TRUE(tester_->TestDevice(number));
        // The test log is closed before anything is filed.
        tester_->CloseLog();
    }
    void FileLastTest(double createXml) {
        // With 0, the filing makes neither the record file nor the workbook folder, as the first
        // test shows, and NewRecToLog still returns true.
        tester_->CreateXML = createXml;
        records::TLogManager manager(*tester_, rs_, ProgramFolder(),
                                     platform::Registry(Home() / "registry.reg"));
        EXPECT_TRUE(manager.NewRecToLog());
    }
    // "hh:nn" of the virtual clock now.
    std::string TimeNow() {
        const LocalDateTime now = clock_.Now();
        char text[8];
        // "% 100" bounds each field to two digits, so "hh:nn" and its NUL always fit the 8-byte
        // buffer.
        std::snprintf(text, sizeof text, "%02d:%02d", now.hour % 100, now.minute % 100);
        return text;
    }

    fs::path RecordFile() const { return DataFolder() / "record.tmp"; }
    fs::path WorkbookFolder() const { return DataFolder() / "Отчёты(XML)"; }
};

TEST_F(FiledDeviceTest, GoodUnitLeavesItsLineAndAWellFormedPassedWorkbook) {
    TestDevice("A17");
    FileLastTest(0);
    EXPECT_FALSE(fs::exists(RecordFile()));
    EXPECT_FALSE(fs::exists(WorkbookFolder()));

    FileLastTest(1);
    // The values come from the simulated bench, and the time comes from the virtual clock read
    // after the filing.
    const std::string first =
        "A17$1$17.12.2026$" + TimeNow() + "$0,2$0,2$0,2$0$0$0$32/32$65$1$0\r\n";
    EXPECT_EQ(ReadBytes(RecordFile()), first);
    EXPECT_EQ(FilesBelow(WorkbookFolder()), std::vector<std::string>{"17.12.2026" + kPassed});
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(WorkbookFolder()), 1);

    // XML's reserved characters in the number still give a readable workbook.
    TestDevice("A&<B>");
    FileLastTest(1);
    // The number is stored raw in the record line.
    EXPECT_EQ(ReadBytes(RecordFile()),
              first + "A&<B>$1$17.12.2026$" + TimeNow() + "$0,2$0,2$0,2$0$0$0$32/32$65$1$0\r\n");
    EXPECT_EQ(FilesBelow(WorkbookFolder()), std::vector<std::string>{"17.12.2026" + kPassed});
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(WorkbookFolder()), 1);
    const auto rows = DataRows(WorkbookFolder() / ("17.12.2026" + kPassed));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_GE(rows[1].size(), 2u);
    // DataRows gives cell text as stored, so the escaped form proves the workbook escaped "&", "<"
    // and ">".
    EXPECT_EQ(rows[1][1], "A&amp;&lt;B&gt;");
}

}  // namespace
