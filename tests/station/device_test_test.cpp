// Device tests driven from the window's keys: the number dialog, the run with its
// displays, the filed protocol, breaks, keys while busy and closing the window.
#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "tests/station/station_fixture.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_dir.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;

const QString kIdlePrompt = QString::fromUtf8(
    "Для начала проверки нажмите клавишу \"ENTER\".\nДля самотестирования тестера нажмите клавишу "
    "\"F10\"");

// Fixture for runs started from keys: Start builds a stand-alone form, AnswerNumberDialog queues
// the answer before the key that opens the dialog, and Release returns only once the started run
// has ended, since every test checks the protocols and labels straight after it.
class DeviceTestFromKeys : public StationTest {
  protected:
    // Wrapped in ASSERT_NO_FATAL_FAILURE by the tests, so a fatal failure while building the form
    // stops the test instead of running keys against no window.
    void Start(sim::BenchConfig config = {}) { MakeStandAloneForm(std::move(config)); }
    // The bar runs from 0 to 650. Tests read it inside pump callbacks to time an action to a point
    // of the run.
    int Progress() const { return Control<QProgressBar>("ProgressBar")->value(); }
    // The key released at the first pump at which the bar shows the frame.
    void ReleaseAtFrame(int frame, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The condition uses >= and not ==, so the key still goes out if the bar jumps past frame
        // between two pumps. Both lambdas capture by value because they run long after this call
        // has returned.
        WhenPumped([this, frame] { return Progress() >= frame; },
                   [this, key, modifiers] { Release(key, modifiers); });
    }
    void ExpectVerdictRows(const char* verdict) {
        for (int row = 0; row < 8; ++row)
            EXPECT_EQ(Cell(3, row), QString::fromUtf8(verdict)) << row;
    }
};

TEST_F(DeviceTestFromKeys, EnterWithTypedNumberRunsTheTestToItsFiledProtocol) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Typed in lower case; the expectations below see "A17", so the number is filed in capitals.
    AnswerNumberDialog("a17");

    // The whole test runs inside this one release: the dialog is answered from the queue and the
    // protocol is filed before it returns.
    Release(Qt::Key_Return);

    EXPECT_EQ(NumberDialogsShown(), 1);
    // No message box came up at any point of a passed run.
    EXPECT_TRUE(boxes_.empty());
    const std::vector<std::string> protocols = Protocols();
    ASSERT_EQ(protocols.size(), 1u);
    // rfind with position 0 can only match at the start, so this is a starts-with check on the
    // protocol's relative path.
    EXPECT_EQ(protocols[0].rfind("17/A17/17.12.26 09.", 0), 0u) << protocols[0];
    const std::string protocol = testsupport::ReadBytes(ProtocolTree() / protocols[0]);
    // The protocol is stored as Cp1251 bytes with CRLF line ends, so the expected line is
    // converted the same way before the search.
    EXPECT_NE(protocol.find(testsupport::Cp1251("Заводской номер ALVIR-Н : A17\r\n")),
              std::string::npos)
        << protocol;

    // Indexed [row][col], while Cell takes (col, row); the loop below swaps the order to match.
    const char* expected[8][4] = {
        {"Тест", "нулей 32, единиц 32", "", "норма"},
        {"12 М", "Дрейф: допуск ± 1,6%/сек", "измерено 0,000", "норма"},
        {"", "Шаг квантования от 0,14% до 0,26%", "измерено 0,200", "норма"},
        {"250 к", "Дрейф: допуск ± 1,6%/сек", "измерено 0,000", "норма"},
        {"", "Шаг квантования от 0,14% до 0,26%", "измерено 0,200", "норма"},
        {"5 к", "Дрейф: допуск ± 1,6%/сек", "измерено 0,000", "норма"},
        {"", "Шаг квантования от 0,14% до 0,26%", "измерено 0,200", "норма"},
        {"", "Период тестовых посылок 64-65 сек", "измерено 65", "норма"},
    };
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(Cell(col, row), QString::fromUtf8(expected[row][col])) << col << "," << row;
    // CountPixels counts pixels of exactly that colour, so each verdict cell must carry some
    // 0x008000 and no 0x0000FF at all.
    for (int row = 0; row < 8; ++row) {
        EXPECT_GT(CountPixels(GrabCell(3, row), 0x008000), 0) << row;
        EXPECT_EQ(CountPixels(GrabCell(3, row), 0x0000FF), 0) << row;
    }

    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н годен"));
    EXPECT_EQ(Color("UnitLabel"), 0x008000u);
    EXPECT_EQ(Text("BatteryLabel"), QString::fromUtf8("Литиевый элемент\nв норме"));
    EXPECT_EQ(Color("BatteryLabel"), 0x008000u);
    EXPECT_EQ(Text("TestPhaseComment"), kIdlePrompt);
    EXPECT_EQ(Color("TestPhaseComment"), 0xFF00FFu);
    EXPECT_EQ(Text("ProgressText"), QString::fromUtf8("Осталось проверить 0%"));
    // 650 is the bar's maximum: a finished run leaves the bar full.
    EXPECT_EQ(Progress(), 650);
    // The window's verdict closes the test log.
    ASSERT_FALSE(LogTexts().empty());
    EXPECT_EQ(LogTexts().back(), "ALVIR-Н годен");

    // The window as the operator saw it, kept for a look: drawn in the faces the
    // layout was made for.
    for (const QWidget* control : form_->findChildren<QWidget*>()) {
        const bool text =
            control->objectName() == "ResultsGrid" ||
            (qobject_cast<const QLabel*>(control) != nullptr && control->objectName() != "Image1");
        if (!text) continue;
        EXPECT_EQ(QFontInfo(control->font()).family().toStdString(), "Tahoma")
            << control->objectName().toStdString();
    }

    // create_directories does nothing when the folder already exists. save returns false when the
    // picture cannot be written, which fails the expectation.
    const fs::path artefacts = TRIVELT_ARTEFACT_DIR;
    fs::create_directories(artefacts);
    EXPECT_TRUE(
        Grab().save(QString::fromStdString((artefacts / "passed-device-test.png").string())));
}

// The remaining share is 100 minus progress*2/13 rounded. At bar 1 that gives 0,15 done, so 100%
// left. At 325 it gives exactly 50 done, so 50% left.
TEST_F(DeviceTestFromKeys, ProgressTextsDuringTheRun) {
    ASSERT_NO_FATAL_FAILURE(Start());
    AnswerNumberDialog("A17");
    std::vector<QString> shown;
    // The text at the first pump after the bar has passed each mark.
    for (int mark : {1, 325}) {
        WhenPumped([this, mark] { return Progress() >= mark; },
                   [this, &shown] { shown.push_back(Text("ProgressText")); });
    }
    Release(Qt::Key_Return);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], QString::fromUtf8("Осталось проверить 100%"));
    EXPECT_EQ(shown[1], QString::fromUtf8("Осталось проверить 50%"));
    EXPECT_EQ(Text("ProgressText"), QString::fromUtf8("Осталось проверить 0%"));
}

TEST_F(DeviceTestFromKeys, EscDuringTheFirstRangeBreaksTheTestOff) {
    ASSERT_NO_FATAL_FAILURE(Start());
    AnswerNumberDialog("A17");
    // Frame 10 lies inside the first range, before any row of the grid has been filled.
    ReleaseAtFrame(10, Qt::Key_Escape);

    Release(Qt::Key_Return);

    // A test broken off by Esc is judged not fit, shown in 0x0000FF.
    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н не годен"));
    EXPECT_EQ(Color("UnitLabel"), 0x0000FFu);
    // Nothing was measured: the rows keep what the start cleared.
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(Cell(2, row), QString()) << row;
        EXPECT_EQ(Cell(3, row), QString()) << row;
    }
    EXPECT_EQ(Cell(1, 0), QString());
    // The cleared battery label holds a single space, not an empty string.
    EXPECT_EQ(Text("BatteryLabel"), QString(" "));
    EXPECT_EQ(Text("TestPhaseComment"), kIdlePrompt);
    // A broken-off test still files its protocol.
    ASSERT_EQ(Protocols().size(), 1u);
    EXPECT_EQ(LogTexts().back(), "ALVIR-Н не годен");
}

TEST_F(DeviceTestFromKeys, KeysWhileBusyDoNothingButEscAndEnter) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Two answers are queued, but only one dialog may open, so B18 must stay unused.
    AnswerNumberDialog("A17");
    AnswerNumberDialog("B18");
    // If F10 were acted on, AutoST could change. Its staying true is one of the signs below that
    // no self-test started.
    form_->Tester()->AutoST = true;
    // All four keys are released while the run is at frames 20 to 23, well before it ends.
    ReleaseAtFrame(20, Qt::Key_Return);
    ReleaseAtFrame(21, Qt::Key_F10);
    ReleaseAtFrame(22, Qt::Key_Z, Qt::AltModifier);
    ReleaseAtFrame(23, Qt::Key_Return, Qt::ShiftModifier);

    Release(Qt::Key_Return);
    // Events posted during the run are flushed first, so a key that had been queued for later
    // would have acted before these checks.
    ProcessPosted();

    // No second test, no self-test, no break, no closing.
    EXPECT_EQ(NumberDialogsShown(), 1);
    EXPECT_TRUE(form_->Tester()->AutoST);
    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н годен"));
    EXPECT_EQ(Text("SelfTestLabel"), QString());
    ASSERT_EQ(Protocols().size(), 1u);
    // The only protocol is the A17 one from the first run.
    EXPECT_EQ(Protocols()[0].rfind("17/A17/", 0), 0u);
    EXPECT_FALSE(LastSelfTest().has_value());
}

TEST_F(DeviceTestFromKeys, IdleKeys) {
    // startsTest marks the keys that must open the number dialog and file a protocol. Every Enter,
    // with any modifier and from the keypad too, counts.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool startsTest;
    };
    const Case cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, true},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, true},
        {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, true},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, false},
        {"Z", Qt::Key_Z, Qt::NoModifier, false},
        {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, false},
        {"Space", Qt::Key_Space, Qt::NoModifier, false},
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    SetLastSelfTest("17.12.2026");
    // The window is shown and posted events are flushed, so that isVisible below reports a real
    // change.
    form_->show();
    ProcessPosted();
    int tests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number comes from the count of tests started, so each run asks N100, N101 and so on.
        AnswerNumberDialog(QString("N%1").arg(tests + 100));
        const int dialogsBefore = NumberDialogsShown();
        Release(c.key, c.modifiers);
        if (c.startsTest) ++tests;
        EXPECT_EQ(NumberDialogsShown() - dialogsBefore, c.startsTest ? 1 : 0);
        // A key that started nothing leaves its queued answer unused. Dropping it keeps the next
        // case from getting two answers.
        if (!c.startsTest) ForgetAnswers();
        // One protocol per started test, five by the last case.
        EXPECT_EQ(Protocols().size(), static_cast<std::size_t>(tests));
        EXPECT_TRUE(form_->isVisible());
    }
}

TEST_F(DeviceTestFromKeys, AltZWhileIdleClosesTheWindow) {
    // The Z key on a Russian layout gives the letter "Я".
    for (int key : {int(Qt::Key_Z), 0x042F}) {
        SCOPED_TRACE(key);
        ASSERT_NO_FATAL_FAILURE(Start());
        SetLastSelfTest("17.12.2026");
        form_->show();
        ProcessPosted();
        ASSERT_TRUE(form_->isVisible());
        Release(key, Qt::AltModifier);
        EXPECT_FALSE(form_->isVisible());
        // Closing while idle files nothing.
        EXPECT_TRUE(Protocols().empty());
        form_.reset();
    }
}

TEST_F(DeviceTestFromKeys, NumberDialogAndItsAbsence) {
    struct Case {
        const char* name;
        bool askNumber;
        QString typed;
        bool pressDone;
        int dialogs;
        // The prefix the protocol's relative path must start with.
        const char* folder;  // where the protocol goes below the tester's folder
    };
    const Case cases[] = {
        {"number asked and confirmed", true, "a-5", true, 1, "17/A-5/"},
        // Closed with the close command, fewer than three characters: the test runs.
        {"dialog closed without Готово", true, "x9", false, 1, "17/X9/"},
        {"no number asked", false, "", true, 0, "17/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth setting turns the number dialog on ("1") or off ("0").
        WriteSettings({"0,2", "0,12", "3,2", c.askNumber ? "1" : "0", "0"});
        ASSERT_NO_FATAL_FAILURE(Start());
        const int before = NumberDialogsShown();
        if (c.askNumber) AnswerNumberDialog(c.typed, c.pressDone);
        Release(Qt::Key_Return);
        EXPECT_EQ(NumberDialogsShown() - before, c.dialogs);
        const std::vector<std::string> protocols = Protocols();
        ASSERT_EQ(protocols.size(), 1u);
        EXPECT_EQ(protocols[0].rfind(c.folder, 0), 0u) << protocols[0];
        // Both sides count the slashes: the protocol path has exactly as many as the folder
        // prefix, so the file lies directly in that folder. For "17/A-5/" that is two, and the
        // file name must contain none.
        EXPECT_EQ(std::count(protocols[0].begin(), protocols[0].end(), '/'),
                  std::count(c.folder, c.folder + std::strlen(c.folder), '/'));
        // Clears the tree so the next case's Protocols sees only its own file.
        fs::remove_all(ProtocolTree());
        form_.reset();
    }
}

TEST_F(DeviceTestFromKeys, ClosingTheWindowDuringATestBreaksItOffFilesItAndEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(Start());
    SetLastSelfTest("17.12.2026");
    form_->show();
    ProcessPosted();
    AnswerNumberDialog("A17");
    // Set inside the callback, to prove the close really happened during the run, at frame 30.
    bool closeQueried = false;
    WhenPumped([this] { return Progress() >= 30; },
               [this, &closeQueried] {
                   closeQueried = true;
                   form_->close();
               });

    // Enter starts the test inside the program's message loop, which ends once the
    // test has returned and the window is closed.
    EXPECT_TRUE(RunProgramLoopFromEnter());
    EXPECT_TRUE(closeQueried);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н не годен"));
    ASSERT_EQ(Protocols().size(), 1u);
    EXPECT_EQ(LogTexts().back(), "ALVIR-Н не годен");
}

TEST_F(DeviceTestFromKeys, ClosedWhileWaitingForEnterTheWindowStaysUntilEnterThenEnds) {
    // System mode: the run waits for Enter after the 250 K range.
    WriteCalibration(17);
    // This form is built with MakeForm after Install and the calibration, not as a stand-alone
    // form.
    Install();
    fs::create_directories(Home() / "data" / "Trivelt" / "drives" / "c" / "DORVAN" / "Протоколы");
    SetLastSelfTest("17.12.2026");
    MakeForm();
    ASSERT_NE(form_->LogManager(), nullptr);
    form_->show();
    ProcessPosted();
    AnswerNumberDialog("A17");
    const QString pressEnter = QString::fromUtf8("Нажмите ENTER для продолжения...");
    bool visibleAfterClose = false;
    bool closed = false;
    // Fires when the wait prompt appears. Closing there must leave the window visible, and
    // visibleAfterClose records that.
    WhenPumped([&] { return Text("TestPhaseComment") == pressEnter; },
               [&] {
                   form_->close();
                   closed = true;
                   visibleAfterClose = form_->isVisible();
               });
    // A while later the operator presses Enter; the wait must still be going.
    int pumpsAfterClose = 0;
    bool stillWaiting = false;
    // && short-circuits, so pumps are counted only after the close, and the action runs at the
    // 21st such pump.
    WhenPumped([&] { return closed && ++pumpsAfterClose > 20; },
               [&] {
                   // Checked before Enter is released: the window and the prompt survived twenty
                   // pumps after the close.
                   stillWaiting = form_->isVisible() && Text("TestPhaseComment") == pressEnter;
                   Release(Qt::Key_Return);
               });

    EXPECT_TRUE(RunProgramLoopFromEnter());
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(stillWaiting);
    // Enter ends the wait, the run is broken off as not fit, and then the window goes.
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н не годен"));
    EXPECT_EQ(LogTexts().back(), "ALVIR-Н не годен");
}

TEST_F(DeviceTestFromKeys, AFilingErrorIsReportedAndTheWindowGoesBackToIdle) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // A file where the protocol tree's folder must go: the protocol cannot be created.
    testsupport::WriteBytes(ProtocolTree(), "");
    AnswerNumberDialog("A17");

    Release(Qt::Key_Return);

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, QString::fromUtf8("Проверка ALVIR-Н"));
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
    // The failure is written to crash.log in the data folder as well as shown in the box.
    EXPECT_NE(testsupport::ReadBytes(DataFolder() / "crash.log").find("Stendo: "),
              std::string::npos);
    // The verdict was shown and logged before the filing failed; the log is complete.
    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н годен"));
    EXPECT_EQ(LogTexts().back(), "ALVIR-Н годен");

    // Not busy any more: Enter starts the next test, and the filing works again.
    fs::remove(ProtocolTree());
    AnswerNumberDialog("B18");
    Release(Qt::Key_Return);
    // The count covers the fixture's whole life, so this is the second dialog and not a new first.
    EXPECT_EQ(NumberDialogsShown(), 2);
    // Only one protocol exists, because the first run's filing failed.
    ASSERT_EQ(Protocols().size(), 1u);
    EXPECT_EQ(Protocols()[0].rfind("17/B18/", 0), 0u);
}

TEST_F(DeviceTestFromKeys, ASelfTestEndedByAnErrorLeavesTheWindowIdle) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Same blocked tree as above, this time under the self-test.
    testsupport::WriteBytes(ProtocolTree(), "");

    Release(Qt::Key_F10);
    // Posted events are flushed before the outcome is checked.
    ProcessPosted();

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, QString::fromUtf8("Проверка ALVIR-Н"));
    // The steps after the self-test were not done: no verdict stored.
    EXPECT_FALSE(LastSelfTest().has_value());
    // The log still ends with the self-test's verdict, written before the filing failed.
    EXPECT_EQ(LogTexts().back(), "ALVIR-Н годен");

    // F10 and Enter act again.
    fs::remove(ProtocolTree());
    Release(Qt::Key_F10);
    ProcessPosted();
    // The self-test now completes and stores its date as the last self-test.
    EXPECT_EQ(LastSelfTest(), "17.12.2026");
    EXPECT_EQ(Text("SelfTestLabel"), QString::fromUtf8("Самотестирование в норме"));
    AnswerNumberDialog("A17");
    Release(Qt::Key_Return);
    EXPECT_EQ(NumberDialogsShown(), 1);
    // Two protocols: the second self-test and the device test each filed one, and the failed
    // self-test none.
    EXPECT_EQ(Protocols().size(), 2u);
}

}  // namespace
}  // namespace stationtest
