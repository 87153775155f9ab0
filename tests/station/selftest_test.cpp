// Self-test scheduling of the station window: the start-up request that is
// skipped once a self-test passed today, the forced requests of F10 and of the
// 03:00:00 clock, the date stored after a passed run, and the requests a busy
// window drops.
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "station/developer_class_form.h"
#include "station/results_grid.h"
#include "station/window_look.h"
#include "tests/station/station_fixture.h"
#include "tests/support/temp_dir.h"

// Failure messages show texts as text.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace stationtest {
namespace {

constexpr engine::TColor kGreen = 0x008000;
constexpr engine::TColor kRed = 0x0000FF;
constexpr engine::TColor kFuchsia = 0xFF00FF;
constexpr engine::TColor kBlack = 0x000000;

const QString kGood = QString::fromUtf8("Самотестирование в норме");
const QString kBad = QString::fromUtf8("Самотестирование вне нормы");
const QString kRunning = QString::fromUtf8("Система производит самотестирование.\nЖдите...");
const QString kIdlePrompt = QString::fromUtf8(
    "Для начала проверки нажмите клавишу \"ENTER\".\n"
    "Для самотестирования тестера нажмите клавишу \"F10\"");
// What the engine leaves in the instruction line after a failed self-test.
const QString kEngineFailure =
    QString::fromUtf8("ЛУКАР неисправен. Нажмите F10 для повторного самотестирования");
// The engine's running lines: moments inside a run, when the window is busy.
const QString kEngineSelfTestRunning =
    QString::fromUtf8("Система производит самотестирование. Ждите...\nДля прерывания нажмите ESC");
const QString kEngineDeviceTestRunning = QString::fromUtf8(
    "Система производит испытание ALVIR-Н №A17. Ждите...\nДля прерывания нажмите ESC");

// The grid's step limits for a reference step of 0,2 (the calibration's control
// unit) and of 0,3 (the device-test step of the settings below), window 0,12.
const QString kSelfTestStepLimits = QString::fromUtf8("Шаг квантования от 0,14% до 0,26%");
const QString kDeviceStepLimits = QString::fromUtf8("Шаг квантования от 0,24% до 0,36%");

const char kStationKey[] = "Software\\Trivelt\\ЛУКАР";

constexpr platform::LocalDateTime kMorning{2026, 12, 17, 9, 5, 3, 7};

// "dd.mm.yy hh.nn" of a protocol's file name.
std::string Stamp(const platform::LocalDateTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d.%02d", t.day, t.month, t.year % 100,
                  t.hour, t.minute);
    return text;
}

std::string AutoProtocol(const platform::LocalDateTime& filed) {
    return "17/Самотестирование/Автозапуск/" + Stamp(filed) + ".pcl";
}

std::string ManualProtocol(const platform::LocalDateTime& filed) {
    return "17/Самотестирование/Ручной запуск/" + Stamp(filed) + ".pcl";
}

// The self-test requests the window receives: their parameter, and whether the
// station asked for them itself.
class RequestLog : public QObject {
  public:
    std::vector<std::intptr_t> lParams;
    std::vector<bool> automatic;

    void Clear() {
        lParams.clear();
        automatic.clear();
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == station::WM_START_SELFTEST) {
            const station::SelfTestRequest& request =
                static_cast<station::StartSelfTestEvent*>(event)->Request;
            lParams.push_back(request.LParam);
            automatic.push_back(request.Automatic);
        }
        return false;
    }
};

class StationSelfTest : public StationTest {
  protected:
    // The window as one message-pump call found it.
    struct Pump {
        std::uint32_t ticks = 0;
        QString comment;
        QString selfTest;
        QString unit;
        QString stepLimits;
        QString leftovers;
    };

    void SetUp() override {
        StationTest::SetUp();
        WhenPumped(
            [this] {
                if (form_) pumps_.push_back(Snapshot());
                return false;
            },
            [] {});
    }

    // A fresh station: calibration of tester 17, device-test step 0,3 so that the
    // self-test's limits show apart from the device test's, stand-alone mode.
    void Start(const sim::BenchConfig& config, const std::optional<std::string>& lastSelfTest,
               const platform::LocalDateTime& now = kMorning) {
        form_.reset();
        std::filesystem::remove_all(DataFolder());
        std::filesystem::remove(RegistryFile());
        WriteCalibration(17);
        WriteSettings({"0,3", "0,12", "3,2", "1", "0"});
        MakeStandAlone();
        Install(config);
        if (lastSelfTest) SetLastSelfTest(*lastSelfTest);
        MakeForm();
        // Finding the console takes time; the test's moment starts after it.
        clock_.SetNow(now);
        form_->installEventFilter(&requests_);
        requests_.Clear();
        pumps_.clear();
        boxes_.clear();
    }

    // What an earlier device test left on the window.
    void LeaveDeviceResults() {
        Control<QLabel>("UnitLabel")->setText(QString::fromUtf8("ALVIR-Н годен"));
        Control<QLabel>("SelfTestLabel")->setText(kBad);
        station::SetTextColor(Control<QLabel>("SelfTestLabel"), kRed);
        auto* grid = Control<station::TStringGrid>("ResultsGrid");
        grid->SetCell(1, 0, QString::fromUtf8("Счёт 26 / 26"));
        grid->SetCell(2, 1, QString::fromUtf8("0,04"));
        grid->SetCell(3, 1, QString::fromUtf8("норма"));
    }

    QString Leftovers() const { return Cell(1, 0) + "|" + Cell(2, 1) + "|" + Cell(3, 1); }

    Pump Snapshot() {
        return {clock_.Ticks(),
                Text("TestPhaseComment"),
                Text("SelfTestLabel"),
                Text("UnitLabel"),
                Cell(1, 2),
                Leftovers()};
    }

    bool LogWritten() const { return std::filesystem::exists(DataFolder() / "Log.txt"); }

    bool StationKeyExists() const {
        return platform::Registry(RegistryFile()).KeyExists(kStationKey);
    }

    // The run that starts at or after pump `from`: the running text shown with
    // the results cleared, a pause of 5 s in which no message is processed, and
    // the self-test's limits in the grid when the run begins.
    void ExpectPreparedRun(std::size_t from = 0) {
        std::size_t shown = from;
        while (shown < pumps_.size() && pumps_[shown].comment != kRunning) ++shown;
        ASSERT_LT(shown, pumps_.size()) << "the running text was never shown";
        const Pump& before = pumps_[shown];
        EXPECT_EQ(before.selfTest, QString());
        EXPECT_EQ(before.unit, QString());
        EXPECT_EQ(before.leftovers, "||");
        ASSERT_LT(shown + 1, pumps_.size()) << "no message processed after the running text";
        const Pump& after = pumps_[shown + 1];
        EXPECT_GE(after.ticks - before.ticks, 5000u);
        EXPECT_EQ(after.stepLimits, kSelfTestStepLimits);
    }

    void ExpectVerdict(const QString& text, engine::TColor color) {
        EXPECT_EQ(Text("SelfTestLabel"), text);
        EXPECT_EQ(Color("SelfTestLabel"), color);
        EXPECT_EQ(Text("TestPhaseComment"), kIdlePrompt);
        EXPECT_EQ(Color("TestPhaseComment"), kFuchsia);
    }

    std::vector<Pump> pumps_;
    RequestLog requests_;
};

// A start-up request on a day whose self-test has passed shows the good verdict
// and the prompt, and leaves everything else as it was; the window still counts
// as not self-tested, so each activation asks again.
TEST_F(StationSelfTest, StartUpRequestIsSkippedWhileTodaysDateIsStored) {
    struct Way {
        const char* name;
        std::function<void()> request;
        std::vector<std::intptr_t> lParams;
    };
    const Way ways[] = {
        {"first activation", [this] { form_->FormActivate(); }, {1}},
        {"second activation", [this] { form_->FormActivate(); }, {1}},
        {"posted start-up request",
         [this] {
             QCoreApplication::postEvent(form_.get(), new station::StartSelfTestEvent({1, true}));
             ProcessPosted();
         },
         {1}},
        {"third activation", [this] { form_->FormActivate(); }, {1}},
    };
    Start({}, "17.12.2026");
    LeaveDeviceResults();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        auto* selfTest = Control<QLabel>("SelfTestLabel");
        selfTest->clear();
        station::SetTextColor(selfTest, kBlack);
        Control<QLabel>("TestPhaseComment")->setText("-");
        station::SetTextColor(Control<QLabel>("TestPhaseComment"), kBlack);
        requests_.Clear();
        const std::uint32_t ticks = clock_.Ticks();

        way.request();

        EXPECT_EQ(requests_.lParams, way.lParams);
        ExpectVerdict(kGood, kGreen);
        EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н годен"));
        EXPECT_EQ(Leftovers(), QString::fromUtf8("Счёт 26 / 26|0,04|норма"));
        EXPECT_EQ(Cell(1, 2), kDeviceStepLimits);
        EXPECT_EQ(clock_.Ticks(), ticks);
        EXPECT_FALSE(LogWritten());
        EXPECT_TRUE(Protocols().empty());
        EXPECT_EQ(LastSelfTest(), "17.12.2026");
        EXPECT_EQ(requests_.automatic, std::vector<bool>{true});
        // No run: nothing the filing reads has changed.
        EXPECT_FALSE(form_->Tester()->AutoST);
    }
    EXPECT_TRUE(boxes_.empty());
}

// Only today's date, exactly as the date is written, skips the start-up run;
// the run the activation starts is handled inside it.
TEST_F(StationSelfTest, StartUpRequestRunsUnlessTodaysDateIsStoredExactly) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"never tested", std::nullopt},
        {"tested yesterday", "16.12.2026"},
        {"trailing space", "17.12.2026 "},
        {"leading space", " 17.12.2026"},
        {"two-digit year", "17.12.26"},
        {"other format", "2026-12-17"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({}, c.stored);
        LeaveDeviceResults();
        form_->Tester()->AutoST = false;

        form_->FormActivate();

        EXPECT_EQ(requests_.lParams, std::vector<std::intptr_t>{1});
        EXPECT_EQ(requests_.automatic, std::vector<bool>{true});
        ExpectPreparedRun();
        ExpectVerdict(kGood, kGreen);
        EXPECT_EQ(LastSelfTest(), "17.12.2026");
        EXPECT_EQ(Protocols(), std::vector<std::string>{AutoProtocol(clock_.Now())});
        EXPECT_TRUE(form_->Tester()->AutoST);
        EXPECT_TRUE(boxes_.empty());

        // Self-tested now: a further activation asks nothing.
        const std::uint32_t ticks = clock_.Ticks();
        form_->FormActivate();
        EXPECT_EQ(requests_.lParams, std::vector<std::intptr_t>{1});
        EXPECT_EQ(clock_.Ticks(), ticks);
        EXPECT_EQ(Protocols().size(), 1u);
    }
}

// F10 forces a manual run whether or not one passed today.
TEST_F(StationSelfTest, F10RunsAManualSelfTest) {
    struct Case {
        const char* name;
        std::string stored;
        bool autoRunFirst;  // the activation runs a self-test of its own
    };
    const Case cases[] = {
        {"start-up run skipped", "17.12.2026", false},
        {"after the start-up run", "16.12.2026", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({}, c.stored);
        std::vector<std::string> expected;
        form_->FormActivate();
        if (c.autoRunFirst) expected.push_back(AutoProtocol(clock_.Now()));
        ASSERT_EQ(Protocols(), expected);
        ExpectVerdict(kGood, kGreen);
        LeaveDeviceResults();
        const std::size_t from = pumps_.size();

        Release(Qt::Key_F10);
        // Posted, not run from the key handler; until its run starts the filing
        // still reads what the last run left.
        EXPECT_EQ(Protocols(), expected);
        EXPECT_EQ(form_->Tester()->AutoST, c.autoRunFirst);
        ProcessPosted();

        ASSERT_EQ(requests_.lParams.size(), 2u);
        EXPECT_NE(requests_.lParams[1], 1);
        EXPECT_FALSE(requests_.automatic[1]);
        ExpectPreparedRun(from);
        ExpectVerdict(kGood, kGreen);
        EXPECT_EQ(LastSelfTest(), "17.12.2026");
        expected.push_back(ManualProtocol(clock_.Now()));
        EXPECT_EQ(Protocols(), expected);
        EXPECT_FALSE(form_->Tester()->AutoST);
        EXPECT_TRUE(boxes_.empty());
    }
}

// A failed run shows the bad verdict, puts the prompt over the engine's failure
// line, keeps the stored date, and still counts as the window's self-test.
TEST_F(StationSelfTest, FailedSelfTestKeepsTheStoredDate) {
    const std::optional<std::string> stored[] = {"16.12.2026", std::nullopt};
    for (const std::optional<std::string>& date : stored) {
        SCOPED_TRACE(date.value_or("never tested"));
        sim::BenchConfig config;
        config.controlUnit.SetStep(0.3);
        Start(config, date);

        form_->FormActivate();

        ExpectPreparedRun();
        bool failureShown = false;
        for (const Pump& pump : pumps_)
            failureShown = failureShown || pump.comment == kEngineFailure;
        EXPECT_TRUE(failureShown);
        ExpectVerdict(kBad, kRed);
        EXPECT_EQ(LastSelfTest(), date);
        EXPECT_EQ(Protocols(), std::vector<std::string>{AutoProtocol(clock_.Now())});
        EXPECT_TRUE(boxes_.empty());

        const std::uint32_t ticks = clock_.Ticks();
        form_->FormActivate();
        EXPECT_EQ(requests_.lParams, std::vector<std::intptr_t>{1});
        EXPECT_EQ(clock_.Ticks(), ticks);
        ExpectVerdict(kBad, kRed);
        EXPECT_EQ(Protocols().size(), 1u);
    }
}

// The date stored is the one of the moment the run passed, not of its start.
TEST_F(StationSelfTest, RunPassingAfterMidnightStoresTheNewDay) {
    struct Case {
        const char* name;
        std::string stored;
        std::function<void()> request;
    };
    const Case cases[] = {
        {"start-up run", "16.12.2026", [this] { form_->FormActivate(); }},
        {"F10 run", "17.12.2026",
         [this] {
             Release(Qt::Key_F10);
             ProcessPosted();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({}, c.stored, {2026, 12, 17, 23, 59, 0, 0});

        c.request();

        ExpectPreparedRun();
        ExpectVerdict(kGood, kGreen);
        ASSERT_EQ(clock_.Now().day, 18);
        EXPECT_EQ(LastSelfTest(), "18.12.2026");
        EXPECT_EQ(Protocols().size(), 1u);
        EXPECT_TRUE(boxes_.empty());
    }
}

// The clock shows the date and time, and at 03:00:00 of any day an idle window
// forces an automatic run, even when one passed that day.
TEST_F(StationSelfTest, ClockForcesAnAutomaticRunAtThreeSharp) {
    struct Case {
        platform::LocalDateTime now;
        const char* date;
        const char* time;
        bool runs;
    };
    const Case cases[] = {
        {{2026, 12, 17, 3, 0, 0, 0}, "17.12.2026", "3:00:00", true},
        {{2026, 12, 17, 3, 0, 0, 400}, "17.12.2026", "3:00:00", true},
        {{2026, 12, 17, 3, 0, 0, 999}, "17.12.2026", "3:00:00", true},
        {{2027, 1, 2, 3, 0, 0, 400}, "02.01.2027", "3:00:00", true},
        {{2026, 12, 17, 3, 0, 1, 0}, "17.12.2026", "3:00:01", false},
        {{2026, 12, 17, 2, 59, 59, 999}, "17.12.2026", "2:59:59", false},
        {{2026, 12, 17, 3, 1, 0, 0}, "17.12.2026", "3:01:00", false},
        {{2026, 12, 17, 15, 0, 0, 0}, "17.12.2026", "15:00:00", false},
        {{2026, 12, 17, 0, 0, 0, 0}, "17.12.2026", "0:00:00", false},
        {{2026, 12, 17, 9, 5, 3, 7}, "17.12.2026", "9:05:03", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        Start({}, c.date, c.now);
        form_->Tester()->AutoST = false;
        const std::uint32_t ticks = clock_.Ticks();

        form_->Timer1Timer();

        EXPECT_EQ(Text("DateLabel"), QString::fromUtf8(c.date));
        EXPECT_EQ(Text("TimeLabel"), QString::fromUtf8(c.time));
        // Posted, not run from the timer; the filing's flag waits for the run.
        EXPECT_FALSE(form_->Tester()->AutoST);
        EXPECT_TRUE(requests_.lParams.empty());
        EXPECT_TRUE(Protocols().empty());

        ProcessPosted();

        if (c.runs) {
            EXPECT_EQ(requests_.lParams, std::vector<std::intptr_t>{0});
            EXPECT_EQ(requests_.automatic, std::vector<bool>{true});
            ExpectPreparedRun();
            ExpectVerdict(kGood, kGreen);
            EXPECT_TRUE(form_->Tester()->AutoST);
            EXPECT_EQ(LastSelfTest(), c.date);
            EXPECT_EQ(Protocols(), std::vector<std::string>{AutoProtocol(clock_.Now())});
        } else {
            EXPECT_TRUE(requests_.lParams.empty());
            EXPECT_EQ(clock_.Ticks(), ticks);
            EXPECT_FALSE(LogWritten());
            EXPECT_TRUE(Protocols().empty());
            EXPECT_EQ(Text("SelfTestLabel"), QString());
        }
        EXPECT_TRUE(boxes_.empty());
    }
}

// Whatever asks for a self-test during a device test gets nothing: no run, no
// change, and the window is still not self-tested afterwards.
TEST_F(StationSelfTest, RequestsDuringADeviceTestAreDropped) {
    struct Case {
        const char* name;
        std::function<void()> ask;
        std::vector<std::intptr_t> delivered;  // requests that reach the busy window
        const char* time;                      // the clock's text after the test
    };
    const Case cases[] = {
        {"clock at 03:00:00",
         [this] {
             clock_.SetNow({2026, 12, 17, 3, 0, 0, 0});
             form_->Timer1Timer();
         },
         {},
         "3:00:00"},
        {"F10", [this] { Release(Qt::Key_F10); }, {}, ""},
        {"start-up request",
         [this] {
             QCoreApplication::postEvent(form_.get(), new station::StartSelfTestEvent({1, true}));
         },
         {1},
         ""},
        {"forced request",
         [this] {
             QCoreApplication::postEvent(form_.get(), new station::StartSelfTestEvent({0, false}));
         },
         {0},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({}, std::nullopt);
        form_->Tester()->AutoST = false;
        bool asked = false;
        WhenPumped([this] { return form_ && Text("TestPhaseComment") == kEngineDeviceTestRunning; },
                   [&] {
                       asked = true;
                       c.ask();
                   });
        AnswerNumberDialog("A17");

        Release(Qt::Key_Return);
        ProcessPosted();

        ASSERT_TRUE(asked);
        EXPECT_EQ(requests_.lParams, c.delivered);
        EXPECT_EQ(Text("TimeLabel"), QString::fromUtf8(c.time));
        EXPECT_FALSE(form_->Tester()->AutoST);
        EXPECT_EQ(Text("SelfTestLabel"), QString());
        EXPECT_FALSE(StationKeyExists());
        const std::vector<std::string> filed = Protocols();
        ASSERT_EQ(filed.size(), 1u);
        EXPECT_EQ(filed[0].rfind("17/", 0), 0u) << filed[0];
        EXPECT_EQ(filed[0].find("Самотестирование"), std::string::npos) << filed[0];

        // The next activation still asks for the start-up run, and gets it.
        pumps_.clear();
        form_->FormActivate();
        ExpectPreparedRun();
        ExpectVerdict(kGood, kGreen);
        EXPECT_EQ(LastSelfTest(), "17.12.2026");
        EXPECT_EQ(Protocols(), (std::vector<std::string>{filed[0], AutoProtocol(clock_.Now())}));
        EXPECT_TRUE(boxes_.empty());
    }
}

// No self-test starts while the operator types the unit's number: the one due
// at 03:00:00 with the number dialog open runs once the dialog has closed and the
// device test it started has ended.
TEST_F(StationSelfTest, ASelfTestDueWhileTheNumberIsTypedRunsAfterTheDeviceTest) {
    Start({}, "17.12.2026", {2026, 12, 17, 2, 59, 0, 0});
    bool due = false;
    AnswerNumberDialog("A17", true, [&] {
        due = true;
        clock_.SetNow({2026, 12, 17, 3, 0, 0, 0});
        form_->Timer1Timer();
        ProcessPosted();
        EXPECT_EQ(requests_.lParams, std::vector<std::intptr_t>{0});
        EXPECT_NE(Text("TestPhaseComment"), kRunning);
        EXPECT_FALSE(LogWritten()) << "a run started under the dialog";
        EXPECT_TRUE(Protocols().empty());
    });

    Release(Qt::Key_Return);
    ProcessPosted();

    ASSERT_TRUE(due);
    std::size_t deviceTestEnd = 0;
    for (std::size_t i = 0; i < pumps_.size(); ++i)
        if (pumps_[i].comment == kEngineDeviceTestRunning) deviceTestEnd = i + 1;
    ASSERT_GT(deviceTestEnd, 0u) << "no device test ran";
    ExpectPreparedRun(deviceTestEnd);
    for (std::size_t i = 0; i < deviceTestEnd; ++i)
        EXPECT_NE(pumps_[i].comment, kEngineSelfTestRunning) << "pump " << i;
    ExpectVerdict(kGood, kGreen);
    EXPECT_EQ(requests_.lParams, (std::vector<std::intptr_t>{0, 0}));
    EXPECT_EQ(requests_.automatic, (std::vector<bool>{true, true}));
    const std::vector<std::string> filed = Protocols();
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(filed[0].rfind("17/A17/", 0), 0u) << filed[0];
    EXPECT_EQ(filed[1], AutoProtocol(clock_.Now()));
    EXPECT_TRUE(boxes_.empty());
}

// Closed during that device test, the window starts no self-test: the program ends.
TEST_F(StationSelfTest, ASelfTestHeldForTheDeviceTestEndsWithTheClosedWindow) {
    Start({}, "17.12.2026", {2026, 12, 17, 2, 59, 0, 0});
    form_->show();
    ProcessPosted();
    requests_.Clear();
    AnswerNumberDialog("A17", true, [this] {
        clock_.SetNow({2026, 12, 17, 3, 0, 0, 0});
        form_->Timer1Timer();
        ProcessPosted();
    });
    bool closed = false;
    WhenPumped([this] { return form_ && Text("TestPhaseComment") == kEngineDeviceTestRunning; },
               [&] {
                   closed = true;
                   form_->close();
               });

    EXPECT_TRUE(RunProgramLoopFromEnter());
    ProcessPosted();

    EXPECT_TRUE(closed);
    EXPECT_FALSE(form_->isVisible());
    // The clock's request, held, and never asked again (the window's activation
    // when the dialog closed asks for the start-up one, which is dropped).
    EXPECT_EQ(std::count(requests_.lParams.begin(), requests_.lParams.end(), 0), 1);
    const std::vector<std::string> filed = Protocols();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].rfind("17/A17/", 0), 0u) << filed[0];
}

// The clock's run makes the window busy: the clock reading 03:00:00 again while
// that run goes on asks for nothing, so there is one run per night.
TEST_F(StationSelfTest, OneClockRunPerNight) {
    Start({}, "16.12.2026", {2026, 12, 17, 3, 0, 0, 0});
    bool asked = false;
    WhenPumped([this] { return form_ && Text("TestPhaseComment") == kEngineSelfTestRunning; },
               [&] {
                   asked = true;
                   clock_.SetNow({2026, 12, 17, 3, 0, 0, 0});
                   form_->Timer1Timer();
                   EXPECT_EQ(Text("TimeLabel"), QString::fromUtf8("3:00:00"));
               });

    form_->Timer1Timer();
    ProcessPosted();
    ProcessPosted();

    ASSERT_TRUE(asked);
    EXPECT_EQ(requests_.lParams, std::vector<std::intptr_t>{0});
    ExpectVerdict(kGood, kGreen);
    EXPECT_EQ(LastSelfTest(), "17.12.2026");
    EXPECT_EQ(Protocols(), std::vector<std::string>{AutoProtocol(clock_.Now())});
    EXPECT_TRUE(boxes_.empty());
}

// Each self-test is filed under the way its own request came, whatever requests
// come while it waits (held for a device test, or posted behind another) or runs.
// A request that comes while the window prepares a run is carried out inside
// that preparation, so its protocol is filed first.
TEST_F(StationSelfTest, EachSelfTestIsFiledUnderTheWayItsOwnRequestCame) {
    const std::string kAuto = "Самотестирование/Автозапуск";
    const std::string kManual = "Самотестирование/Ручной запуск";
    const platform::LocalDateTime beforeThree{2026, 12, 17, 2, 50, 0, 0};
    const platform::LocalDateTime three{2026, 12, 17, 3, 0, 0, 0};
    // F10 released just before Enter: its request reaches the window under the
    // number dialog and is held for the device test.
    const auto f10HeldForADeviceTest = [this](std::function<void()> whileOpen) {
        AnswerNumberDialog("A17", true, [this, whileOpen] {
            ProcessPosted();
            EXPECT_EQ(requests_.lParams, std::vector<std::intptr_t>{0});
            EXPECT_TRUE(Protocols().empty()) << "a run started under the dialog";
            if (whileOpen) whileOpen();
        });
        Release(Qt::Key_F10);
        Release(Qt::Key_Return);
    };
    // A request as the window receives it: its parameter, and whether the
    // station asked for it itself.
    using Request = std::pair<std::intptr_t, bool>;
    const Request f10{0, false};
    const Request nightly{0, true};
    const Request activation{1, true};
    struct Case {
        const char* name;
        platform::LocalDateTime start;
        std::function<void()> ask;
        std::vector<Request> requests;
        std::vector<std::string> filed;  // the protocols' levels, in the order filed
    };
    const Case cases[] = {
        {"F10 held for a device test, the clock's request posted behind it",
         beforeThree,
         [&] {
             f10HeldForADeviceTest({});
             ASSERT_LT(clock_.Now().hour, 3) << "the device test ran past 03:00";
             clock_.SetNow(three);
             form_->Timer1Timer();
         },
         // The activation as the dialog closes is dropped by the busy window;
         // the held request comes again after the device test.
         {f10, activation, f10, nightly},
         {"A17", kAuto, kManual}},
        {"F10 held for a device test, the clock at 03:00:00 under the dialog",
         beforeThree,
         [&] {
             f10HeldForADeviceTest([&] {
                 clock_.SetNow(three);
                 form_->Timer1Timer();
             });
         },
         // The clock's request adds no run to the one held.
         {f10, nightly, activation, f10},
         {"A17", kManual}},
        {"the clock's request, F10 released before it was handled",
         three,
         [this] {
             form_->Timer1Timer();
             Release(Qt::Key_F10);
         },
         {nightly, f10},
         {kManual, kAuto}},
        {"F10, the window activated again while its run goes on",
         kMorning,
         [this] {
             WhenPumped(
                 [this] { return form_ && Text("TestPhaseComment") == kEngineSelfTestRunning; },
                 [this] { form_->FormActivate(); });
             Release(Qt::Key_F10);
         },
         {f10, activation},
         {kManual}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({}, "17.12.2026", c.start);
        // Shown, the window is activated again when the number dialog closes.
        form_->show();
        ProcessPosted();
        requests_.Clear();
        std::vector<platform::LocalDateTime> filedAt;
        form_->Tester()->OnDisplay = [this, &filedAt, display = form_->Tester()->OnDisplay] {
            filedAt.push_back(clock_.Now());
            return display();
        };

        c.ask();
        ProcessPosted();

        std::vector<Request> requests;
        for (std::size_t i = 0; i < requests_.lParams.size(); ++i)
            requests.emplace_back(requests_.lParams[i], requests_.automatic[i]);
        EXPECT_EQ(requests, c.requests);
        ASSERT_EQ(filedAt.size(), c.filed.size());
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.filed.size(); ++i)
            expected.push_back("17/" + c.filed[i] + "/" + Stamp(filedAt[i]) + ".pcl");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Protocols(), expected);
        ExpectVerdict(kGood, kGreen);
        EXPECT_TRUE(boxes_.empty());
    }
}

}  // namespace
}  // namespace stationtest

namespace stationtest {
namespace {

// A run that ends with an error (the filing: a file stands where the protocol
// tree must go) is reported and leaves the window idle as after a finished run;
// a self-test counts as run and failed, the stored date unchanged. The window's
// re-activation after the error box starts no self-test, and Enter and F10 act
// again once the filing works.
TEST_F(StationSelfTest, ARunEndedByAnErrorLeavesTheWindowIdle) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::function<void()> run;
        // What the re-activation posts, and the self-test verdict shown after it.
        std::vector<std::intptr_t> reactivationRequests;
        QString selfTest;
        engine::TColor selfTestColor;
    };
    const Case cases[] = {
        {"start-up self-test", std::nullopt, [this] { form_->FormActivate(); }, {}, kBad, kRed},
        {"F10 self-test on a day already self-tested",
         "17.12.2026",
         [this] {
             Release(Qt::Key_F10);
             ProcessPosted();
         },
         {},
         kBad,
         kRed},
        {"device test",
         "17.12.2026",
         [this] {
             AnswerNumberDialog("A17");
             Release(Qt::Key_Return);
         },
         {1},
         kGood,
         kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({}, c.stored);
        testsupport::WriteBytes(ProtocolTree(), "");

        c.run();

        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, QString::fromUtf8("Проверка ALVIR-Н"));
        EXPECT_NE(testsupport::ReadBytes(DataFolder() / "crash.log").find("Stendo: "),
                  std::string::npos);
        EXPECT_EQ(Text("TestPhaseComment"), kIdlePrompt);
        EXPECT_EQ(Color("TestPhaseComment"), kFuchsia);
        EXPECT_EQ(LastSelfTest(), c.stored);
        // The verdict line is in the log, which was closed.
        EXPECT_EQ(QString::fromStdString(LogTexts().back()), Text("UnitLabel"));

        requests_.Clear();
        const std::uint32_t ticks = clock_.Ticks();
        form_->FormActivate();
        EXPECT_EQ(requests_.lParams, c.reactivationRequests);
        EXPECT_EQ(clock_.Ticks(), ticks);
        EXPECT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(Text("SelfTestLabel"), c.selfTest);
        EXPECT_EQ(Color("SelfTestLabel"), c.selfTestColor);
        EXPECT_EQ(Text("TestPhaseComment"), kIdlePrompt);
        EXPECT_EQ(Color("TestPhaseComment"), kFuchsia);
        EXPECT_EQ(LastSelfTest(), c.stored);

        std::filesystem::remove(ProtocolTree());
        AnswerNumberDialog("B18");
        Release(Qt::Key_Return);
        ASSERT_EQ(Protocols().size(), 1u);
        EXPECT_EQ(Protocols()[0].rfind("17/B18/", 0), 0u) << Protocols()[0];
        Release(Qt::Key_F10);
        ProcessPosted();
        EXPECT_EQ(Protocols().size(), 2u);
        ExpectVerdict(kGood, kGreen);
        EXPECT_EQ(LastSelfTest(), "17.12.2026");
        EXPECT_EQ(boxes_.size(), 1u);
    }
}

// A registry file the layer cannot parse: the self-test request meets the
// registry error, which is reported once; the window is then idle and counts as
// self-tested, so its re-activation asks for nothing, and the file stays as it is.
TEST_F(StationSelfTest, AnUnreadableRegistryEndsTheRequestAsAnErrorDoes) {
    Start({}, std::nullopt);
    const std::string unparsable("\xFE\xFF\x00[\x00H", 6);  // UTF-16BE, not one of ours
    testsupport::WriteBytes(RegistryFile(), unparsable);

    form_->FormActivate();

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Text("SelfTestLabel"), kBad);
    EXPECT_EQ(Color("SelfTestLabel"), kRed);
    EXPECT_EQ(Text("TestPhaseComment"), kIdlePrompt);
    EXPECT_EQ(Color("TestPhaseComment"), kFuchsia);

    requests_.Clear();
    form_->FormActivate();
    EXPECT_TRUE(requests_.lParams.empty());
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(testsupport::ReadBytes(RegistryFile()), unparsable);
}

}  // namespace
}  // namespace stationtest
