// What the station window shows while a test runs: the progress, the status
// texts, the results grid with its limits, measured values and verdicts, the
// battery state, the colours of the grid's verdicts, and the number dialog.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/test_result.h"
#include "station/results_grid.h"
#include "station/user_serial_form.h"
#include "station/window_look.h"
#include "tests/station/station_fixture.h"
#include "tests/support/temp_dir.h"

namespace stationtest {
namespace {

// The three colours cells and labels are checked against. Green and red mark verdicts, and navy is
// the grid's plain text (see VerdictColoursInTheGrid).
constexpr engine::TColor kNavy = 0x800000;
constexpr engine::TColor kGreen = 0x008000;
constexpr engine::TColor kRed = 0x0000FF;

// Converts the UTF-8 literals used throughout to QString.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// A text the window never writes, to see which cells a call leaves alone.
const QString kBefore = U("прежнее");

// The starting result of every case. Fields left as InitTestResult sets them count as not
// measured: DisplayTempResults leaves their cells and labels untouched.
engine::TTestResult NothingMeasured() {
    engine::TTestResult result{};
    engine::InitTestResult(result);
    return result;
}

class StationDisplay : public StationTest {
  protected:
    // The base set-up runs first, so the form is built on the fixture's prepared folders.
    void SetUp() override {
        StationTest::SetUp();
        MakeStandAloneForm();
    }

    // Found by object name and dereferenced without a check, so a renamed grid crashes here.
    station::TStringGrid& Grid() const { return *Control<station::TStringGrid>("ResultsGrid"); }

    // Writes the same text to all 32 cells (4 columns by 8 rows), so any cell a later call
    // rewrites stands out.
    void FillGrid(const QString& text) {
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 4; ++col) Grid().SetCell(col, row, text);
    }
};

// --- Progress ---

TEST_F(StationDisplay, ProgressBarAndShareLeft) {
    auto* bar = Control<QProgressBar>("ProgressBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 650);

    struct Case {
        // Unsigned 16-bit, so 65535 is the largest value that can be passed in.
        std::uint16_t progress;
        int bar;
        const char* text;
    };
    // Done share is progress*2/13 per cent, rounded to the nearest; with an odd
    // denominator it is never a half.
    const Case cases[] = {
        {325, 325, "Осталось проверить 50%"},  {0, 0, "Осталось проверить 100%"},
        {3, 3, "Осталось проверить 100%"},    // 0,46
        {4, 4, "Осталось проверить 99%"},     // 0,62
        {9, 9, "Осталось проверить 99%"},     // 1,38
        {10, 10, "Осталось проверить 98%"},   // 1,54
        {646, 646, "Осталось проверить 1%"},  // 99,38
        {649, 649, "Осталось проверить 0%"},  // 99,85
        {650, 650, "Осталось проверить 0%"},   {651, 650, "Осталось проверить 0%"},
        {65535, 650, "Осталось проверить 0%"}, {1, 1, "Осталось проверить 100%"},
    };
    // Values above 650 are clamped: 651 and 65535 both set the bar to 650 and show 0% left. At
    // 646, 646*2/13 = 99,38 rounds to 99 done, so 1% is left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        form_->TestProgress(*form_->Tester(), c.progress);
        EXPECT_EQ(bar->value(), c.bar);
        EXPECT_EQ(Text("ProgressText"), U(c.text));
    }
}

// --- Status texts ---

TEST_F(StationDisplay, StatusGoesToTheLabelOfItsPosition) {
    struct Case {
        std::int32_t position;
        const char* label;
    };
    const Case cases[] = {
        {1, "TestPhaseComment"},
        {2, "UnitLabel"},
        {3, "DeviceState"},
        {4, "StendoSN"},
    };
    const char* const all[] = {"TestPhaseComment", "UnitLabel", "DeviceState", "StendoSN"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All four labels get the same text and colour first, so any label the call touches other
        // than its own stands out.
        for (int position = 1; position <= 4; ++position)
            form_->DisplayStatus(position, "прежде", 0x010203);

        // Each "\n\r" pair becomes a single "\n" on the label.
        form_->DisplayStatus(c.position, "Проверка\n\rпередатчика", 0x123456);
        EXPECT_EQ(Text(c.label), U("Проверка\nпередатчика"));
        EXPECT_EQ(Color(c.label), 0x123456u);
        for (const char* name : all) {
            if (std::string(name) == c.label) continue;
            EXPECT_EQ(Text(name), U("прежде")) << name;
            EXPECT_EQ(Color(name), 0x010203u) << name;
        }

        // An empty text clears the label but still sets its colour.
        form_->DisplayStatus(c.position, "", kRed);
        EXPECT_EQ(Text(c.label), QString());
        EXPECT_EQ(Color(c.label), kRed);
    }
}

TEST_F(StationDisplay, StatusLineBreaks) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // Only the pair "\n\r" collapses. In "a\n\n\rb" the first "\n" stays and the pair after it
    // becomes a second one, giving "a\n\nb". A lone "\n" is kept.
    const Case cases[] = {
        {"одна строка", "одна строка"}, {"a\n\rb\n\rc", "a\nb\nc"}, {"\n\r\n\r", "\n\n"},
        {"a\n\n\rb", "a\n\nb"},         {"a\nb", "a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        form_->DisplayStatus(1, c.text, kGreen);
        EXPECT_EQ(Text("TestPhaseComment"), U(c.shown));
    }
}

TEST_F(StationDisplay, StatusAtAnUnknownPositionChangesNothing) {
    const char* const all[] = {"TestPhaseComment", "UnitLabel", "DeviceState", "StendoSN"};
    // Each label gets its own text and colour, 0x010201 to 0x010204, so a swap between labels
    // would show as well as an overwrite.
    for (int position = 1; position <= 4; ++position)
        form_->DisplayStatus(position, "прежде " + std::to_string(position), 0x010200 + position);
    // Positions outside 1..4 change no label, 0 and negatives included.
    for (const std::int32_t position : {0, 5, -1}) {
        SCOPED_TRACE(position);
        form_->DisplayStatus(position, "чужой", kRed);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Text(all[i]), QString::fromStdString("прежде " + std::to_string(i + 1)))
                << all[i];
            EXPECT_EQ(Color(all[i]), static_cast<engine::TColor>(0x010201 + i)) << all[i];
        }
    }
}

// --- Results grid: limits ---

TEST_F(StationDisplay, LimitsAndRowNames) {
    struct Case {
        const char* name;
        engine::TTestResult low;
        engine::TTestResult high;
        // Column 1 of rows 1..7, where the call writes the limits.
        const char* rows[7];  // column 1, rows 1..7
    };
    std::vector<Case> cases;
    {
        Case c{"device norms", NothingMeasured(), NothingMeasured(), {}};
        // Only the third argument differs from the next case, and the drift tolerance follows it:
        // 3.2 gives ± 1,6 and 1 gives ± 0,5.
        engine::GetTestNorms(0.2, 0.12, 3.2, c.low, c.high);
        c.rows[0] = "Дрейф: допуск ± 1,6%/сек";
        c.rows[1] = "Шаг квантования от 0,14% до 0,26%";
        c.rows[2] = "Дрейф: допуск ± 1,6%/сек";
        c.rows[3] = "Шаг квантования от 0,14% до 0,26%";
        c.rows[4] = "Дрейф: допуск ± 1,6%/сек";
        c.rows[5] = "Шаг квантования от 0,14% до 0,26%";
        c.rows[6] = "Период тестовых посылок 64-65 сек";
        cases.push_back(c);
    }
    {
        Case c{"drift window 1", NothingMeasured(), NothingMeasured(), {}};
        engine::GetTestNorms(0.2, 0.12, 1, c.low, c.high);
        c.rows[0] = "Дрейф: допуск ± 0,5%/сек";
        c.rows[1] = "Шаг квантования от 0,14% до 0,26%";
        c.rows[2] = "Дрейф: допуск ± 0,5%/сек";
        c.rows[3] = "Шаг квантования от 0,14% до 0,26%";
        c.rows[4] = "Дрейф: допуск ± 0,5%/сек";
        c.rows[5] = "Шаг квантования от 0,14% до 0,26%";
        c.rows[6] = "Период тестовых посылок 64-65 сек";
        cases.push_back(c);
    }
    {
        // Every row from its own fields; the halves are those of the value
        // taken to 18 significant digits.
        Case c{"rows of their own", NothingMeasured(), NothingMeasured(), {}};
        // The drift row shows only the high limit, with one decimal. 0.25 gives 0,3, the high of
        // -0.04 gives 0,0 with no minus sign, and the low is never shown.
        c.low.Drift12M = -7;
        c.high.Drift12M = 0.25;
        c.low.QuantStep12M = 0.125;
        c.high.QuantStep12M = 0.135;
        c.low.Drift250K = -7;
        c.high.Drift250K = 0.15;  // 0,149999999999999994
        c.low.QuantStep250K = -0.004;
        c.high.QuantStep250K = 1002.505;  // 1002,5049999999999954...: 1002,505 at 18 digits
        c.low.Drift5K = -7;
        c.high.Drift5K = -0.04;
        // A step row shows low then high with two decimals as given, even when the low is above
        // the high, as in 12,35 to 1,00.
        c.low.QuantStep5K = 12.345;
        c.high.QuantStep5K = 1.005;  // 1,00499999999999989...
        c.low.TestPeriod = 60;
        c.high.TestPeriod = 70;
        c.rows[0] = "Дрейф: допуск ± 0,3%/сек";
        c.rows[1] = "Шаг квантования от 0,13% до 0,14%";
        c.rows[2] = "Дрейф: допуск ± 0,1%/сек";
        c.rows[3] = "Шаг квантования от 0,00% до 1002,51%";
        c.rows[4] = "Дрейф: допуск ± 0,0%/сек";
        c.rows[5] = "Шаг квантования от 12,35% до 1,00%";
        c.rows[6] = "Период тестовых посылок 60-70 сек";
        cases.push_back(c);
    }
    {
        Case c{"carries and whole numbers", NothingMeasured(), NothingMeasured(), {}};
        // 9.96 rounds up to 10,0 and 0.999 to 1,00. The carry reaches the whole part.
        c.high.Drift12M = 9.96;
        c.low.QuantStep12M = 0.999;
        c.high.QuantStep12M = 2;
        c.high.Drift250K = 0;
        c.low.QuantStep250K = 0;
        c.high.QuantStep250K = 0;
        c.high.Drift5K = 12.05;  // 12,0500000000000007...
        // Shown as -0,01. Exact zeros show as 0,00, and the period row as plain integers, here
        // 0-1000.
        c.low.QuantStep5K = -0.005;
        c.high.QuantStep5K = 99.999;
        c.low.TestPeriod = 0;
        c.high.TestPeriod = 1000;
        c.rows[0] = "Дрейф: допуск ± 10,0%/сек";
        c.rows[1] = "Шаг квантования от 1,00% до 2,00%";
        c.rows[2] = "Дрейф: допуск ± 0,0%/сек";
        c.rows[3] = "Шаг квантования от 0,00% до 0,00%";
        c.rows[4] = "Дрейф: допуск ± 12,1%/сек";
        c.rows[5] = "Шаг квантования от -0,01% до 100,00%";
        c.rows[6] = "Период тестовых посылок 0-1000 сек";
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillGrid(kBefore);
        // The first argument is the measured result. With nothing measured, the call writes only
        // the row names and the limits.
        form_->DisplayTempResults(NothingMeasured(), c.low, c.high);
        for (int row = 1; row <= 7; ++row)
            EXPECT_EQ(Cell(1, row), U(c.rows[row - 1])) << "row " << row;
        EXPECT_EQ(Cell(0, 0), U("Тест"));
        EXPECT_EQ(Cell(0, 1), U("12 М"));
        EXPECT_EQ(Cell(0, 3), U("250 к"));
        EXPECT_EQ(Cell(0, 5), U("5 к"));
        // Nothing was measured: the counts, values and verdicts stay as they were.
        EXPECT_EQ(Cell(1, 0), kBefore);
        for (int row = 0; row < 8; ++row) {
            EXPECT_EQ(Cell(2, row), kBefore) << "row " << row;
            EXPECT_EQ(Cell(3, row), kBefore) << "row " << row;
        }
    }
}

// --- Results grid: measured values ---

// Each row with limits of its own, so that a row judged by another row's
// limits shows.
void RowLimits(engine::TTestResult& low, engine::TTestResult& high) {
    low = NothingMeasured();
    high = NothingMeasured();
    // Zeros 20..32, ones 10..12 and period 64..65. The drift limits widen from ±1 to ±3 over the
    // ranges, and the step windows do not overlap, so a row judged by another row's limits gets
    // the wrong verdict.
    low.ZeroTest = 20;
    high.ZeroTest = 32;
    low.OneTest = 10;
    high.OneTest = 12;
    low.Drift12M = -1;
    high.Drift12M = 1;
    low.QuantStep12M = 0.1;
    high.QuantStep12M = 0.2;
    low.Drift250K = -2;
    high.Drift250K = 2;
    low.QuantStep250K = 0.3;
    high.QuantStep250K = 0.4;
    low.Drift5K = -3;
    high.Drift5K = 3;
    low.QuantStep5K = 0.5;
    high.QuantStep5K = 0.6;
    low.TestPeriod = 64;
    high.TestPeriod = 65;
}

TEST_F(StationDisplay, MeasuredRealRows) {
    struct Case {
        int row;
        // Pointer to the measured field; the case sets only that one.
        engine::RealValue engine::TTestResult::*field;
        double value;
        const char* measured;
        const char* verdict;
    };
    using R = engine::TTestResult;
    // Values show three decimals, and both limits count as inside. Being within the limits is
    // judged on the value, not on its text: 1.0005 shows 1,000 but is outside.
    const Case cases[] = {
        {1, &R::Drift12M, -1, "измерено -1,000", "норма"},
        {1, &R::Drift12M, 1, "измерено 1,000", "норма"},
        {1, &R::Drift12M, 1.0005, "измерено 1,000", "не норма"},  // 1,000499999999999989
        {1, &R::Drift12M, -1.0000001, "измерено -1,000", "не норма"},
        {1, &R::Drift12M, 0.5, "измерено 0,500", "норма"},
        {2, &R::QuantStep12M, 0.1, "измерено 0,100", "норма"},
        {2, &R::QuantStep12M, 0.2, "измерено 0,200", "норма"},
        {2, &R::QuantStep12M, 0.0195, "измерено 0,020", "не норма"},  // 0,0194999999999999999722
        {2, &R::QuantStep12M, 0.35, "измерено 0,350", "не норма"},
        {3, &R::Drift250K, -0.0004, "измерено 0,000", "норма"},
        {3, &R::Drift250K, 2, "измерено 2,000", "норма"},
        {3, &R::Drift250K, -2, "измерено -2,000", "норма"},
        {3, &R::Drift250K, 123.4567, "измерено 123,457", "не норма"},
        {3, &R::Drift250K, 1.5, "измерено 1,500", "норма"},
        {4, &R::QuantStep250K, 0.3, "измерено 0,300", "норма"},
        {4, &R::QuantStep250K, 0.4, "измерено 0,400", "норма"},
        {4, &R::QuantStep250K, 0.2, "измерено 0,200", "не норма"},
        {4, &R::QuantStep250K, 0.4000001, "измерено 0,400", "не норма"},
        {5, &R::Drift5K, -3, "измерено -3,000", "норма"},
        {5, &R::Drift5K, 2.5, "измерено 2,500", "норма"},
        {5, &R::Drift5K, -3.5, "измерено -3,500", "не норма"},
        {5, &R::Drift5K, -0.0015, "измерено -0,002", "норма"},
        {6, &R::QuantStep5K, 0.6, "измерено 0,600", "норма"},
        {6, &R::QuantStep5K, 0.5, "измерено 0,500", "норма"},
        {6, &R::QuantStep5K, 0.55, "измерено 0,550", "норма"},
        {6, &R::QuantStep5K, 0.0005, "измерено 0,001", "не норма"},
        {6, &R::QuantStep5K, 0.35, "измерено 0,350", "не норма"},
    };
    engine::TTestResult low;
    engine::TTestResult high;
    RowLimits(low, high);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " value " << c.value);
        FillGrid(kBefore);
        engine::TTestResult res = NothingMeasured();
        res.*c.field = c.value;
        form_->DisplayTempResults(res, low, high);
        EXPECT_EQ(Cell(2, c.row), U(c.measured));
        EXPECT_EQ(Cell(3, c.row), U(c.verdict));
        // Only the case's own row gains a value and a verdict. Every other row keeps kBefore.
        for (int row = 0; row < 8; ++row) {
            if (row == c.row) continue;
            EXPECT_EQ(Cell(2, row), kBefore) << "row " << row;
            EXPECT_EQ(Cell(3, row), kBefore) << "row " << row;
        }
    }
}

TEST_F(StationDisplay, RealRowNotANumberIsLeftAlone) {
    engine::TTestResult low;
    engine::TTestResult high;
    RowLimits(low, high);
    // Sets the drift and then the step field of each range to NaN, one at a time.
    for (const engine::RangeFields& f : engine::kRangeFields) {
        for (engine::RealValue engine::TTestResult::*field : {f.drift, f.step}) {
            SCOPED_TRACE(testing::Message()
                         << (field == f.drift ? "drift" : "step") << " of range " << f.range);
            FillGrid(kBefore);
            engine::TTestResult res = NothingMeasured();
            // A NaN value is treated as not measured: neither its value nor its verdict is
            // written.
            res.*field = std::numeric_limits<double>::quiet_NaN();
            form_->DisplayTempResults(res, low, high);
            for (int row = 0; row < 8; ++row) {
                EXPECT_EQ(Cell(2, row), kBefore) << "row " << row;
                EXPECT_EQ(Cell(3, row), kBefore) << "row " << row;
            }
        }
    }
}

TEST_F(StationDisplay, AllRowsAtOnce) {
    engine::TTestResult low;
    engine::TTestResult high;
    RowLimits(low, high);
    engine::TTestResult res = NothingMeasured();
    res.ZeroTest = 25;
    res.OneTest = 11;
    res.Drift12M = 0.25;
    res.QuantStep12M = 0.15;
    res.Drift250K = 2.5;
    // 0.35 lies inside row 4's window of 0.3..0.4. Drift250K 2.5 is outside ±2 and QuantStep5K
    // 0.65 is above 0.6, so those two rows are not норма.
    res.QuantStep250K = 0.35;
    res.Drift5K = -2.5;
    res.QuantStep5K = 0.65;
    res.TestPeriod = 64;
    FillGrid(kBefore);
    form_->DisplayTempResults(res, low, high);

    // Column 2 of row 0 is never checked. The loop starts at row 1, and row 0's verdict is checked
    // separately.
    const char* expected[8][2] = {
        {"", "норма"},
        {"измерено 0,250", "норма"},
        {"измерено 0,150", "норма"},
        {"измерено 2,500", "не норма"},
        {"измерено 0,350", "норма"},
        {"измерено -2,500", "норма"},
        {"измерено 0,650", "не норма"},
        {"измерено 64", "норма"},
    };
    EXPECT_EQ(Cell(1, 0), U("нулей 25, единиц 11"));
    for (int row = 1; row < 8; ++row) {
        EXPECT_EQ(Cell(2, row), U(expected[row][0])) << "row " << row;
        EXPECT_EQ(Cell(3, row), U(expected[row][1])) << "row " << row;
    }
    EXPECT_EQ(Cell(3, 0), U(expected[0][1]));
}

TEST_F(StationDisplay, PeriodRow) {
    struct Case {
        std::int32_t period;
        const char* measured;
        const char* verdict;
    };
    // The period shows as a plain integer, and only 64 and 65 are норма.
    const Case cases[] = {
        {64, "измерено 64", "норма"},
        {65, "измерено 65", "норма"},
        {63, "измерено 63", "не норма"},
        {66, "измерено 66", "не норма"},
        {-5, "измерено -5", "не норма"},
        {0, "измерено 0", "не норма"},
        {-2147483647 - 1, "измерено -2147483648", "не норма"},
        {2147483646, "измерено 2147483646", "не норма"},
    };
    engine::TTestResult low;
    engine::TTestResult high;
    RowLimits(low, high);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        FillGrid(kBefore);
        engine::TTestResult res = NothingMeasured();
        res.TestPeriod = c.period;
        form_->DisplayTempResults(res, low, high);
        EXPECT_EQ(Cell(2, 7), U(c.measured));
        EXPECT_EQ(Cell(3, 7), U(c.verdict));
        for (int row = 0; row < 7; ++row) {
            EXPECT_EQ(Cell(2, row), kBefore) << "row " << row;
            EXPECT_EQ(Cell(3, row), kBefore) << "row " << row;
        }
    }

    FillGrid(kBefore);
    // The period from NothingMeasured leaves row 7 as it was.
    form_->DisplayTempResults(NothingMeasured(), low, high);
    EXPECT_EQ(Cell(2, 7), kBefore);
    EXPECT_EQ(Cell(3, 7), kBefore);
}

TEST_F(StationDisplay, CountsRow) {
    // A named nullopt so the brace lists below can hold it in the IntValue fields.
    constexpr std::nullopt_t kNone = std::nullopt;
    struct Case {
        engine::IntValue zeros;
        engine::IntValue ones;
        const char* counts;   // nullptr: the row stays as it was
        const char* verdict;  // zeros 20..32, ones 10..12
    };
    // Each count is checked against its own limits: 11 zeros and 25 ones are both outside, so the
    // row is not норма. If either count is missing, neither the counts cell nor the verdict is
    // written.
    const Case cases[] = {
        {20, 12, "нулей 20, единиц 12", "норма"},
        {32, 10, "нулей 32, единиц 10", "норма"},
        {25, 11, "нулей 25, единиц 11", "норма"},
        {19, 11, "нулей 19, единиц 11", "не норма"},
        {33, 11, "нулей 33, единиц 11", "не норма"},
        {25, 9, "нулей 25, единиц 9", "не норма"},
        {25, 13, "нулей 25, единиц 13", "не норма"},
        {11, 25, "нулей 11, единиц 25", "не норма"},
        {0, 0, "нулей 0, единиц 0", "не норма"},
        {-1, 11, "нулей -1, единиц 11", "не норма"},
        {kNone, 11, nullptr, nullptr},
        {25, kNone, nullptr, nullptr},
        {kNone, kNone, nullptr, nullptr},
    };
    engine::TTestResult low;
    engine::TTestResult high;
    RowLimits(low, high);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(c.zeros) << " " << testing::PrintToString(c.ones));
        FillGrid(kBefore);
        engine::TTestResult res = NothingMeasured();
        res.ZeroTest = c.zeros;
        res.OneTest = c.ones;
        form_->DisplayTempResults(res, low, high);
        EXPECT_EQ(Cell(1, 0), c.counts ? U(c.counts) : kBefore);
        EXPECT_EQ(Cell(3, 0), c.verdict ? U(c.verdict) : kBefore);
        for (int row = 1; row < 8; ++row) {
            EXPECT_EQ(Cell(2, row), kBefore) << "row " << row;
            EXPECT_EQ(Cell(3, row), kBefore) << "row " << row;
        }
    }
}

TEST_F(StationDisplay, BatteryState) {
    constexpr std::nullopt_t kNone = std::nullopt;
    struct Case {
        engine::IntValue battery;
        bool selfTest;
        const char* text;  // nullptr: the label stays as it was
        engine::TColor color;
    };
    // Only 1 means a good battery; 0, 2 and -1 are all bad. SelfTest picks the wording, a supply
    // for the self-test and a lithium cell for a device. A missing value leaves the label's text
    // and colour as they were.
    const Case cases[] = {
        {1, true, "Питание\nв норме", kGreen},
        {1, false, "Литиевый элемент\nв норме", kGreen},
        {0, true, "Питание\nвне нормы", kRed},
        {0, false, "Литиевый элемент\nразряжен", kRed},
        {2, false, "Литиевый элемент\nразряжен", kRed},
        {-1, true, "Питание\nвне нормы", kRed},
        {kNone, true, nullptr, 0},
        {kNone, false, nullptr, 0},
    };
    engine::TTestResult low;
    engine::TTestResult high;
    engine::GetTestNorms(0.2, 0.12, 3.2, low, high);
    auto* label = Control<QLabel>("BatteryLabel");
    ASSERT_NE(label, nullptr);
    constexpr engine::TColor kEarlier = 0xFF00FF;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.battery)
                                        << (c.selfTest ? " self-test" : " device"));
        // The label gets fresh text and colour each case, so a case that must leave it alone is
        // not judged by the previous case's output.
        label->setText(kBefore);
        station::SetTextColor(label, kEarlier);
        engine::TTestResult res = NothingMeasured();
        res.BatteryOk = c.battery;
        res.SelfTest = c.selfTest;
        form_->DisplayTempResults(res, low, high);
        EXPECT_EQ(Text("BatteryLabel"), c.text ? U(c.text) : kBefore);
        EXPECT_EQ(Color("BatteryLabel"), c.text ? c.color : kEarlier);
    }
}

// --- Results grid: colours ---

TEST_F(StationDisplay, VerdictColoursInTheGrid) {
    struct Case {
        int col;
        int row;
        const char* text;
        engine::TColor color;
    };
    // Only the exact words норма and не норма in column 3 are drawn green or red. The same words
    // in other columns, other capitals, or other text keep the navy.
    const Case cases[] = {
        {3, 1, "норма", kGreen},  {3, 2, "не норма", kRed},
        {3, 0, "норма", kGreen},  {3, 7, "не норма", kRed},
        {2, 1, "норма", kNavy},   {2, 2, "не норма", kNavy},
        {1, 3, "норма", kNavy},   {0, 4, "не норма", kNavy},
        {3, 3, "Норма", kNavy},   {3, 4, "измерено 0,200", kNavy},
        {3, 5, "ненорма", kNavy}, {1, 6, "Шаг квантования от 0,14% до 0,26%", kNavy},
    };
    // Each cell must show its own colour and neither of the other two.
    const engine::TColor colours[] = {kNavy, kGreen, kRed};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row << " " << c.text);
        Grid().SetCell(c.col, c.row, U(c.text));
        const QImage image = GrabCell(c.col, c.row);
        EXPECT_GT(CountPixels(image, c.color), 0);
        for (const engine::TColor other : colours) {
            if (other == c.color) continue;
            EXPECT_EQ(CountPixels(image, other), 0) << std::hex << other;
        }
    }
}

// An error escaping the grid's paint is reported once the paint is over, in
// crash.log and a box, and the window goes on: the grid draws again.
TEST_F(StationDisplay, AnErrorInsideAPaintIsReportedAndTheWindowGoesOn) {
    bool thrown = false;
    // The hook throws only on its first call, so later paints succeed.
    Grid().SetOnDrawCell([&thrown](QPainter&, int, int, const QRect&) {
        if (thrown) return;
        thrown = true;
        throw std::runtime_error("cell drawing failed");
    });
    Grid().SetCell(3, 1, U("норма"));

    // Grabbing forces a paint. The error is written to crash.log during it, but the box appears
    // only after the posted events are processed.
    Grab();
    EXPECT_TRUE(thrown);
    EXPECT_NE(testsupport::ReadBytes(DataFolder() / "crash.log").find("cell drawing failed"),
              std::string::npos);
    ProcessPosted();

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, U("Проверка ALVIR-Н"));
    EXPECT_EQ(boxes_[0].text, U("cell drawing failed"));
    // Puts back the form's own cell drawing, which the earlier hook replaced.
    Grid().SetOnDrawCell([this](QPainter& canvas, int col, int row, const QRect& rect) {
        form_->ResultsGrid1DrawCell(canvas, col, row, rect);
    });
    // The grid paints again with the green verdict, and no second box came.
    EXPECT_GT(CountPixels(GrabCell(3, 1), kGreen), 0);
    EXPECT_EQ(boxes_.size(), 1u);
}

// --- Number dialog ---

class NumberDialog : public StationTest {};

// Keys as the keyboard sends them, for any letter of any alphabet.
void Type(QWidget* widget, const QString& text) {
    // The key code is the character's capital code point, which equals Qt::Key for Latin letters.
    // The event text carries the character as typed, so letters of any alphabet arrive as from a
    // keyboard.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
}

TEST_F(NumberDialog, Look) {
    station::TUserSerialForm dialog;
    EXPECT_EQ(dialog.windowTitle(), U("Серийный номер"));
    EXPECT_EQ(dialog.size(), QSize(205, 93));
    EXPECT_EQ(dialog.Label1->text(), U("Введите номер носимой части"));
    EXPECT_EQ(dialog.Button1->text(), U("Готово"));
    // Done is disabled while the edit is empty. Being the default button lets Enter trigger it
    // once it is enabled.
    EXPECT_FALSE(dialog.Button1->isEnabled());
    EXPECT_TRUE(dialog.Button1->isDefault());
    EXPECT_EQ(dialog.Edit1->text(), QString());
}

TEST_F(NumberDialog, DoneFromTheThirdCharacter) {
    struct Step {
        const char* keys;  // "\b" is Backspace
        const char* text;
        bool enabled;
    };
    // Done is enabled only while the text holds three or more characters, and Backspace below
    // three disables it again.
    const Step steps[] = {
        {"A", "A", false},  {"1", "A1", false},  {"7", "A17", true},    {"\b", "A1", false},
        {"Ж", "A1Ж", true}, {"9", "A1Ж9", true}, {"\b\b", "A1", false}, {"\b\b", "", false},
    };
    station::TUserSerialForm dialog;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        for (const QChar c : U(s.keys)) {
            if (c == u'\b')
                QTest::keyClick(dialog.Edit1, Qt::Key_Backspace);
            else
                Type(dialog.Edit1, QString(c));
        }
        EXPECT_EQ(dialog.Edit1->text(), U(s.text));
        EXPECT_EQ(dialog.Button1->isEnabled(), s.enabled);
    }
}

TEST_F(NumberDialog, TypedTextInCapitals) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    // Letters go to capitals as they are typed. ß becomes two characters, "SS", and the caret
    // follows them. At most 30 characters are kept: the 31-character lines lose their last one.
    const Case cases[] = {
        {"a17", "A17"},
        {"абв1", "АБВ1"},
        {"ёжz-9_x.", "ЁЖZ-9_X."},
        {"AbC 12", "ABC 12"},
        // A capital longer than its letter: the caret stays after what was typed.
        {"ß&ёж'x", "SS&ЁЖ'X"},
        {"aßb", "ASSB"},
        // One character beyond the most is not taken.
        {"abcdefghijklmnopqrstuvwxyz12345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"},
        {"абвгдеёжзийклмнопрстуфхцчшщъыьэ", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        station::TUserSerialForm dialog;
        Type(dialog.Edit1, U(c.typed));
        EXPECT_EQ(dialog.Edit1->text(), U(c.shown));
        EXPECT_EQ(dialog.Edit1->cursorPosition(), dialog.Edit1->text().size());
        EXPECT_TRUE(dialog.Button1->isEnabled());
    }
}

// Characters that would change the protocol's folder or split a record line.
const char* const kRefused[] = {"\\", "/", ":", "*", "?", "\"", "<", ">", "|", "$", "\t", "\x01",
                                "\x1b", "\r", "\n", "\x1f", "\x7f",
                                // Latin-1 bytes: the C1 control characters U+0085 and U+009F.
                                "\x85", "\x9f"};

TEST_F(NumberDialog, RefusedCharactersTyped) {
    for (const char* refused : kRefused) {
        // The first byte of the refused text, printed in hex to name the case.
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << int(refused[0]));
        station::TUserSerialForm dialog;
        // fromLatin1 maps each byte to the code point of the same value, so "\x85" becomes U+0085.
        const QString c = QString::fromLatin1(refused);
        Type(dialog.Edit1, U("A"));
        // Control characters have no key code of their own, so they are sent as Qt::Key_unknown,
        // with the character in the event text.
        QTest::sendKeyEvent(QTest::Click, dialog.Edit1,
                            c.at(0) < u' ' || c.at(0) == u'\x7f'
                                ? Qt::Key_unknown
                                : static_cast<Qt::Key>(c.at(0).unicode()),
                            c, Qt::NoModifier);
        Type(dialog.Edit1, U("B"));
        // The refused character is dropped and the typing before and after it is kept.
        EXPECT_EQ(dialog.Edit1->text(), U("AB"));
    }
}

TEST_F(NumberDialog, RefusedCharactersPasted) {
    for (const char* refused : kRefused) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << int(refused[0]));
        station::TUserSerialForm dialog;
        Type(dialog.Edit1, U("AB1"));
        const QString pasted = U("X") + QString::fromLatin1(refused) + U("Y");

        // A pasted or inserted text holding any refused character is rejected whole. X and Y do
        // not get in either.
        dialog.Edit1->insert(pasted);
        EXPECT_EQ(dialog.Edit1->text(), U("AB1"));

        // The clipboard path is checked as well as insert, with the same rejection.
        QGuiApplication::clipboard()->setText(pasted);
        dialog.Edit1->paste();
        EXPECT_EQ(dialog.Edit1->text(), U("AB1"));
    }
}

TEST_F(NumberDialog, PastedTextInCapitals) {
    station::TUserSerialForm dialog;
    dialog.Edit1->insert(U("ab"));
    // Inserted text goes to capitals like typed text, and two characters still leave Done
    // disabled.
    EXPECT_EQ(dialog.Edit1->text(), U("AB"));
    EXPECT_FALSE(dialog.Button1->isEnabled());
    QGuiApplication::clipboard()->setText(U("ж7"));
    dialog.Edit1->paste();
    EXPECT_EQ(dialog.Edit1->text(), U("ABЖ7"));
    // Pasting brings the text to four characters, which enables Done.
    EXPECT_TRUE(dialog.Button1->isEnabled());
}

TEST_F(NumberDialog, EscapeDoesNotClose) {
    station::TUserSerialForm dialog;
    dialog.show();
    Type(dialog.Edit1, U("A17"));
    // Escape neither closes the dialog nor clears its text, whether sent to the edit or to the
    // dialog itself.
    QTest::keyClick(dialog.Edit1, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.Edit1->text(), U("A17"));
}

TEST_F(NumberDialog, EnterClosesOnlyWhenDoneIsEnabled) {
    station::TUserSerialForm dialog;
    dialog.show();
    Type(dialog.Edit1, U("A1"));
    // Return with only two characters does nothing, because Done is still disabled.
    QTest::keyClick(dialog.Edit1, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());

    Type(dialog.Edit1, U("7"));
    QTest::keyClick(dialog.Edit1, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    // Once Done is enabled, Return accepts the dialog and the typed number stays in the edit.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Edit1->text(), U("A17"));
}

}  // namespace
}  // namespace stationtest
