/*
 * Builds the station's main window by hand at fixed pixel positions, creates the tester and log
 * manager, and routes the tester's callbacks (progress, status, interim and final results, wait
 * for Enter) to the labels and the results grid. Released keys start a device test (Enter),
 * request a self-test (F10) or close the window (Alt+Z). Self-test requests arrive as posted
 * events from activation, from the 03:00 timer or from F10, and are held while the serial-number
 * dialog runs. RunBusy wraps each run in the Busy flag. A close asked for during a run is put off
 * until the run's handler has returned.
 */
#include "station/developer_class_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <iterator>
#include <utility>

#include "platform/clock.h"
#include "platform/date_format.h"
#include "platform/folders.h"
#include "platform/message_pump.h"
#include "records/system_values.h"
#include "station/close_on_signal.h"
#include "station/crash_box.h"
#include "station/display_texts.h"
#include "station/keyboard_focus.h"
#include "station/results_grid.h"
#include "station/station_texts.h"
#include "station/user_serial_form.h"
#include "station/window_look.h"
#include "version_block.h"

// The logo and the icon live in the station library's resources; a static library
// registers them only when asked.
static void InitStationResources() {
    // Called outside any namespace, as Qt's resource macro requires, and before CreateControls
    // loads the logo.
    Q_INIT_RESOURCE(station_resources);
}

namespace station {

namespace {

// Key codes the key handlers compare; VK_UNMAPPED matches none of them, so unknown keys do
// nothing.
constexpr std::uint16_t VK_RETURN = 13;
constexpr std::uint16_t VK_ESCAPE = 27;
constexpr std::uint16_t VK_F10 = 121;
constexpr std::uint16_t VK_Z = 90;
constexpr std::uint16_t VK_UNMAPPED = 0xFF;

// The progress bar's range; TestProgress clamps larger values to it.
constexpr int kProgressMax = 650;
constexpr std::uint32_t kSelfTestPauseMs = 5000;
// How often the pause before a self-test looks for a closing signal, and how
// often the wait for Enter looks at the window's messages.
constexpr std::uint32_t kPauseLookMs = 50;
constexpr std::uint32_t kEnterLookMs = 10;

// Each range's title in the grid, in the order of the range table; the range at
// each place in the table has its drift row, then its step row.
const char* const kRangeTitles[] = {"12 М", "250 к", "5 к"};
// A new range in the table needs its title here, or this fails to compile.
static_assert(std::size(kRangeTitles) == std::size(engine::kRangeFields));

int DriftRow(std::size_t place) {
    // Row 0 holds the counts and row 7 the period; place 0 gives drift row 1 and step row 2, and
    // place 2 gives rows 5 and 6.
    return 1 + 2 * static_cast<int>(place);
}
int StepRow(std::size_t place) {
    return DriftRow(place) + 1;
}

// The virtual-key code of a released key; the keys the window does not know
// share one code that means nothing to it.
std::uint16_t VirtualKey(const QKeyEvent& event) {
    const int key = event.key();
    // The main Enter key and the keypad Enter both act as Enter.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return VK_RETURN;
    if (key == Qt::Key_Escape) return VK_ESCAPE;
    if (key == Qt::Key_F10) return VK_F10;
    // The key code names the key, not the letter: on a Russian layout the Z key
    // gives "Я".
    if (key == 0x042F) return VK_Z;
    // Qt's codes for A-Z and 0-9 are their ASCII values, so VK_Z (90) is the Z key's own code.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<std::uint16_t>(key);
    return VK_UNMAPPED;
}

QLabel* MakeLabel(QWidget* parent, const char* name, QRect place, int fontPixels, bool bold,
                  engine::TColor color, Qt::Alignment alignment, bool wordWrap) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setFont(PixelFont(kTahoma, fontPixels, bold));
    label->setAlignment(alignment);
    label->setWordWrap(wordWrap);
    // Plain text, so a text containing "<" is never read as markup; no focus, so keys stay with
    // the form.
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    SetTextColor(label, color);
    return label;
}

QFrame* MakePanel(QWidget* parent, const char* name, QRect place) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setGeometry(place);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setFocusPolicy(Qt::NoFocus);
    return panel;
}

// A label filling its panel.
QLabel* MakePanelLabel(QFrame* panel, const char* name, int fontPixels, engine::TColor color) {
    // contentsRect leaves out the panel's sunken border.
    return MakeLabel(panel, name, panel->contentsRect(), fontPixels, false, color, Qt::AlignCenter,
                     true);
}

}  // namespace

StationSetup StationSetup::ForThisProgram() {
    StationSetup setup;
    setup.rs = platform::RegionalSettings::FromEnvironment();
    setup.programFolder = platform::ProgramFolder();
    setup.switchBoard = LPTswitch::SwitchBoardSetup::ForThisProgram();
    return setup;
}

TDeveloperClassForm::TDeveloperClassForm(StationSetup setup)
    : QWidget(nullptr), setup_(std::move(setup)) {
    CreateControls();
    // Not an event of the window: its creation goes on after a reported error.
    try {
        FormCreate();
    } catch (const std::exception& error) {
        ReportStationCrash(error);
    }
    // The clock labels run even when FormCreate failed.
    Timer1->start();
}

TDeveloperClassForm::~TDeveloperClassForm() = default;

void TDeveloperClassForm::CreateControls() {
    InitStationResources();
    setObjectName("DeveloperClassForm");
    setWindowTitle(kDesignCaption);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Every position below is an absolute pixel inside this fixed size.
    setFixedSize(774, 573);
    setFont(PixelFont(kMsSansSerif, 14, true));
    QPalette look = palette();
    look.setColor(QPalette::Window, look.color(QPalette::Button));
    look.setColor(QPalette::WindowText, Qt::black);
    setPalette(look);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setProperty("HelpContext", kHelpContext);
    CentreOnScreen(this);
    TakeKeyboardWhenShown(this);

    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignTop;
    StendoSN =
        MakeLabel(this, "StendoSN", {5, 39, 764, 21}, 17, false, engine::clNavy, centred, false);
    SelfTestLabel = MakeLabel(this, "SelfTestLabel", {5, 157, 764, 26}, 20, true, engine::clGreen,
                              centred, false);
    UnitLabel = MakeLabel(this, "UnitLabel", {207, 184, 360, 61}, 24, true, engine::clRed,
                          Qt::AlignCenter, true);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(262, 5, 250, 28);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(":/station/logo.png"));
    TestPhaseComment = MakeLabel(this, "TestPhaseComment", {10, 423, 754, 90}, 17, false, clFuchsia,
                                 Qt::AlignCenter, true);
    UserNameLabel = MakeLabel(this, "UserNameLabel", {5, 58, 764, 21}, 17, false, engine::clNavy,
                              centred, false);
    ProgressText = MakeLabel(this, "ProgressText", {12, 520, 0, 0}, 15, false, engine::clBlack,
                             Qt::AlignLeft | Qt::AlignTop, false);
    // With a 0x0 geometry the label takes its text's size; this is redone after each change of its
    // text.
    ProgressText->adjustSize();
    DateLabel =
        MakeLabel(this, "DateLabel", {640, 4, 129, 16}, 15, false, engine::clBlack, centred, false);
    TimeLabel = MakeLabel(this, "TimeLabel", {640, 20, 129, 16}, 15, false, engine::clBlack,
                          centred, false);

    Panel1 = MakePanel(this, "Panel1", {5, 83, 764, 70});
    Label3 = MakePanelLabel(Panel1, "Label3", 17,
                            ToTColor(QApplication::palette().color(QPalette::WindowText)));
    Label3->setText(kWarningText);

    // Four columns (title, limits, measured value, verdict) by eight rows; disabled, so it takes
    // no keys or clicks.
    ResultsGrid = new TStringGrid(4, 8, this);
    ResultsGrid->setObjectName("ResultsGrid");
    ResultsGrid->setGeometry(10, 250, 754, 173);
    ResultsGrid->SetDefaultRowHeight(21);
    ResultsGrid->setFont(PixelFont(kTahoma, 17));
    ResultsGrid->SetFontColor(ToQColor(engine::clNavy));
    ResultsGrid->setEnabled(false);
    // Painted through ResultsGrid1DrawCell, which colours the verdicts.
    ResultsGrid->SetOnDrawCell([this](QPainter& canvas, int col, int row, const QRect& rect) {
        ResultsGrid1DrawCell(canvas, col, row, rect);
    });

    Panel2 = MakePanel(this, "Panel2", {576, 186, 188, 51});
    BatteryLabel = MakePanelLabel(Panel2, "BatteryLabel", 17, engine::clGreen);
    Panel3 = MakePanel(this, "Panel3", {10, 186, 188, 51});
    DeviceState = MakePanelLabel(Panel3, "DeviceState", 17, engine::clBlack);
    DeviceState->setAutoFillBackground(true);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(10, 543, 754, 21);
    ProgressBar->setRange(0, kProgressMax);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFocusPolicy(Qt::NoFocus);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Ticks every 500 ms, so the 03:00:00 check in Timer1Timer normally falls inside that second.
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

bool TDeveloperClassForm::StandAlone() const {
    // Checked on each call, from a marker in the program folder.
    return platform::StandaloneMarkerPresent(setup_.programFolder);
}

void TDeveloperClassForm::FormCreate() {
    // The switch board is set up only on a system station.
    if (!StandAlone()) LPTswitch::InitLPTSwitch(setup_.switchBoard);
    bool result = false;
    bool ini = false;
    // The tester reports through result and ini, which both start false.
    Tester_ = std::make_unique<engine::TTester>(result, ini, setup_.rs, setup_.programFolder);
    // On either failure LogManager_ stays empty, so WMStartSelfTest drops every request.
    if (!ini) {
        ShowErrorBox(kCalibrationErrorCaption, kCalibrationErrorText);
        return;
    }
    if (!result) {
        ShowErrorBox(kConnectionErrorCaption,
                     StandAlone() ? kStandAloneConnectionError : kSystemConnectionError);
        return;
    }
    LogManager_ = std::make_unique<records::TLogManager>(*Tester_, setup_.rs, setup_.programFolder,
                                                         setup_.registry);

    engine::TTester& tester = *Tester_;
    tester.OnProgress = [this](engine::TTester& sender, std::uint16_t progress) {
        TestProgress(sender, progress);
    };
    tester.OnDisplay = [this] { return DisplayResults(); };
    tester.OnStatus = [this](std::int32_t position, const std::string& text, engine::TColor color) {
        DisplayStatus(position, text, color);
    };
    tester.OnDisplayRes = [this](engine::TTestResult res, engine::TTestResult lr,
                                 engine::TTestResult hr) { DisplayTempResults(res, lr, hr); };
    tester.OnWaitEnter = [this] { return WaitEnter(); };

    // The widths add up to 740 of the grid's 754 pixels.
    const int widths[4] = {50, 450, 150, 90};
    for (int col = 0; col < 4; ++col) ResultsGrid->SetColWidth(col, widths[col]);

    // The norms shown are those of whichever test last ran.
    ShowTestNorms(tester.LastTestRes.SelfTest ? tester.SRD_ST : tester.SRD_T);

    const std::string version = Trimmed(kFileVersion);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    if (StandAlone()) {
        StendoSN->setText(QString::fromStdString(StandAloneHeading(tester.TesterNum)));
    } else {
        const std::string number = records::SystemValues(setup_.registry).StationNumber();
        StendoSN->setText(QString::fromStdString(SystemHeading(number)));
    }
    setWindowTitle(QString::fromStdString(kCaptionPrefix + version));

    UserNameLabel->clear();
    // False, so the first activation posts a start-up self-test.
    SelfTestPass = false;
}

// --- Operator keys and device-test start ---

void TDeveloperClassForm::keyPressEvent(QKeyEvent* event) {
    // The window acts on the release of a key.
    event->accept();
}

void TDeveloperClassForm::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // A key held down repeats its release; it acts once, when it is let go.
    if (event->isAutoRepeat()) return;
    std::uint16_t key = VirtualKey(*event);
    const Qt::KeyboardModifiers shift = event->modifiers();
    // Key is passed by reference; F10 sets it to 0.
    FormKeyDown(key, shift);
}

void TDeveloperClassForm::FormKeyDown(std::uint16_t& Key, Qt::KeyboardModifiers Shift) {
    if (!Tester_) return;
    // During a run, only Escape (break off) and Enter (read by WaitEnter) count.
    if (Busy) {
        if (Key == VK_ESCAPE) Tester_->BreakTest();
        if (Key == VK_RETURN) EnterPressed = true;
        return;
    }
    if (Key == VK_RETURN) {
        StartTest();
    } else if (Key == VK_Z && Shift.testFlag(Qt::AltModifier)) {
        // Goes through closeEvent like any other close.
        close();
    } else if (Key == VK_F10) {
        Key = 0;
        // LParam 0 runs the self-test even if one passed today; the activation request {1, true}
        // does not.
        PostSelfTestRequest({0, false});
    }
}

// Busy holds while run() executes; the error path resets the window, runs endedByError before the
// idle prompt, and rethrows to the caller's report.
template <typename Run, typename EndedByError>
bool TDeveloperClassForm::RunBusy(Run&& run, EndedByError&& endedByError) {
    Busy = true;
    try {
        const bool passed = run();
        Busy = false;
        CloseIfAsked();
        return passed;
    } catch (...) {
        // The error is reported above; the window goes back to idle as after a
        // finished test, never staying busy for good.
        Busy = false;
        // The log is closed here, as DisplayResults closes it at the end of a finished test.
        Tester_->CloseLog();
        endedByError();
        ShowIdlePrompt();
        CloseIfAsked();
        throw;
    }
}

void TDeveloperClassForm::CloseIfAsked() {
    if (!closeAfterTest_) return;
    // Once the handler that ran the test has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            closeAsked_ = true;
            close();
        },
        Qt::QueuedConnection);
}

void TDeveloperClassForm::StartTest() {
    std::string number;
    if (Tester_->RequestSerNum != 0) {
        auto dialog = std::make_unique<TUserSerialForm>();
        dialog->Edit1->clear();
        // While the dialog's own loop runs, WMStartSelfTest holds self-test requests instead of
        // starting them.
        numberDialogOpen_ = true;
        dialog->exec();
        numberDialogOpen_ = false;
        TakeKeyboard(this);
        number = dialog->Edit1->text().toStdString();
    }
    // The window closed while the number was asked (the system ending the
    // program) starts no test.
    if (closed_) return;
    // Also when an error ends the test.
    const auto heldSelfTest = qScopeGuard([this] { PostHeldSelfTest(); });
    Busy = true;
    ShowTestNorms(Tester_->SRD_T);
    ClearResults();
    // A device test has no failure label of its own to set.
    RunBusy([&] { return Tester_->TestDevice(number); }, [] {});
}

void TDeveloperClassForm::PostHeldSelfTest() {
    // Taken out before posting, so a held request is posted at most once.
    const std::optional<SelfTestRequest> held = std::exchange(heldSelfTest_, std::nullopt);
    // A window about to close starts nothing more.
    if (held && !closeAfterTest_) PostSelfTestRequest(*held);
}

bool TDeveloperClassForm::WaitEnter() {
    EnterPressed = false;
    // The station ending for good ends the wait too; closing the window does not.
    // Between rounds the wait sleeps in its own hands: inside the toolkit's, a
    // display that goes would end the program with the run unfiled.
    for (;;) {
        platform::ProcessMessages();
        // EnterPressed is set by FormKeyDown during ProcessMessages; ClosingRequested is set by
        // CloseForGood.
        if (EnterPressed || Tester_->ClosingRequested()) break;
        platform::TheClock().Sleep(kEnterLookMs);
    }
    // Always true, whichever ended the wait.
    return true;
}

void TDeveloperClassForm::closeEvent(QCloseEvent* event) {
    // Set only by CloseIfAsked's queued call.
    if (closeAsked_) return event->accept();
    // FormCloseQuery breaks off any test and always agrees.
    bool canClose = FormCloseQuery();
    if (canClose && Busy) {
        // The window stays on the screen until the running test's handler has
        // returned (a wait for Enter still needs its key), then closes.
        closeAfterTest_ = true;
        canClose = false;
    }
    // StartTest checks closed_ after the number dialog.
    closed_ = canClose;
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TDeveloperClassForm::CloseForGood() {
    // Created once; from then on no error box is shown for as long as the form lives.
    if (!noErrorBoxes_) noErrorBoxes_.emplace();
    if (Tester_) Tester_->RequestClosing();
    // A dialog or box holds the window's thread in a loop of its own, and the
    // window it blocks would stay behind it: it is closed first, as by its
    // operator.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != this) modal->close();
    // The window's own closing: it breaks off a running test and closes once the
    // test has been filed.
    close();
}

bool TDeveloperClassForm::ClosingForGood() const {
    // A signal whose pipe byte the window has not yet read counts as well.
    return (Tester_ && Tester_->ClosingRequested()) || ClosingSignalPending();
}

bool TDeveloperClassForm::FormCloseQuery() {
    if (Tester_) Tester_->BreakTest();
    // 51 rounds of pumping messages with 1 ms sleeps give the broken-off test time to react before
    // the window closes.
    for (int i = 0; i < 51; ++i) {
        platform::ProcessMessages();
        platform::TheClock().Sleep(1);
    }
    return true;
}

// --- Self-test scheduling ---

void TDeveloperClassForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // FormActivate runs on each activation; it posts a request only until a self-test has run.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TDeveloperClassForm::customEvent(QEvent* event) {
    // Other custom events go to the base class.
    if (event->type() != WM_START_SELFTEST) return QWidget::customEvent(event);
    WMStartSelfTest(static_cast<StartSelfTestEvent*>(event)->Request);
}

void TDeveloperClassForm::PostSelfTestRequest(SelfTestRequest request) {
    // Posted, so the self-test starts from the event loop after the current handler has returned.
    QCoreApplication::postEvent(this, new StartSelfTestEvent(request));
}

std::string TDeveloperClassForm::TodayText() {
    // The short date is both stored and compared, so "passed today" means the same calendar date.
    return platform::FormatDateTime(setup_.rs.shortDateFormat, platform::TheClock().Now(),
                                    setup_.rs);
}

void TDeveloperClassForm::FormActivate() {
    // LParam 1 skips the run if the registry shows a pass today.
    if (!SelfTestPass && Tester_) PostSelfTestRequest({1, true});
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    platform::ProcessMessages();
}

void TDeveloperClassForm::Timer1Timer() {
    const platform::LocalDateTime now = platform::TheClock().Now();
    DateLabel->setText(QString::fromStdString(
        platform::FormatDateTime(setup_.rs.shortDateFormat, now, setup_.rs)));
    TimeLabel->setText(
        QString::fromStdString(platform::FormatDateTime(setup_.rs.longTimeFormat, now, setup_.rs)));
    // The time must match to the exact second; no request is posted during a run.
    if (!Busy && Tester_ && now.hour == 3 && now.minute == 0 && now.second == 0)
        PostSelfTestRequest({0, true});
}

void TDeveloperClassForm::WMStartSelfTest(SelfTestRequest request) {
    if (numberDialogOpen_) {
        // No self-test under the dialog, which holds the keys; a forced request
        // outweighs a start-up one.
        if (!heldSelfTest_ || heldSelfTest_->LParam == 1) heldSelfTest_ = request;
        return;
    }
    // Here a request is dropped, not held.
    if (Busy || !LogManager_) return;
    const auto showFailed = [this] {
        SetLabelText(SelfTestLabel, kSelfTestBad);
        SetTextColor(SelfTestLabel, engine::clRed);
    };
    bool passedToday = false;
    // Opened once and kept for writing the date after a pass; an error opening or reading it shows
    // the failure and leaves through the rethrow.
    platform::RegistryKey key = [&] {
        try {
            platform::RegistryKey opened =
                platform::RegistryKey::OpenOrCreate(setup_.registry, kStationKey);
            // Only a start-up request (LParam 1) checks the date; kNotTested stands in when no
            // value is stored.
            passedToday =
                request.LParam == 1 &&
                opened.ReadString(kStationSection, kLastSelfTestValue, kNotTested) == TodayText();
            return opened;
        } catch (...) {
            // A registry that cannot be read ends the request as an error ends a
            // self-test; else every activation would ask again and meet it again.
            showFailed();
            SelfTestPass = true;
            ShowIdlePrompt();
            throw;
        }
    }();
    if (passedToday) {
        SetLabelText(SelfTestLabel, kSelfTestGood);
        SetTextColor(SelfTestLabel, engine::clGreen);
        ShowIdlePrompt();
        return;
    }
    ClearResults();
    SelfTestLabel->clear();
    SetLabelText(TestPhaseComment, kSelfTestRunning);
    // The texts are painted now, because the pause that follows sleeps without pumping messages.
    platform::ProcessMessages();
    ShowTestNorms(Tester_->SRD_ST);
    PauseBeforeSelfTest();
    RunBusy(
        [&] {
            // Set as the run starts: requests that came while this one waited,
            // or that come while it runs, have no say in where it is filed.
            Tester_->AutoST = request.Automatic;
            const bool passed = Tester_->SelfTest();
            if (passed) {
                SetLabelText(SelfTestLabel, kSelfTestGood);
                SetTextColor(SelfTestLabel, engine::clGreen);
                // The date is written only on a pass.
                key.WriteString(kStationSection, kLastSelfTestValue, TodayText());
            } else {
                showFailed();
            }
            return passed;
        },
        // A self-test that gave no verdict did not pass, and it has run: the next
        // activation must not start another one.
        [&] {
            showFailed();
            SelfTestPass = true;
        });
    // Set after a pass or a failure alike; the error path sets it in endedByError.
    SelfTestPass = true;
    ShowIdlePrompt();
}

void TDeveloperClassForm::PauseBeforeSelfTest() {
    // The operator gets time to read the texts; the window does nothing
    // meanwhile, but the station ending for good cuts the pause short.
    platform::Clock& clock = platform::TheClock();
    const std::uint32_t end = clock.Ticks() + kSelfTestPauseMs;
    while (!ClosingForGood()) {
        // Wrapping difference, so an end past the counter's overflow still works; with 120 ms
        // left, the sleeps are 50, 50 and 20.
        const std::int32_t left = platform::TicksUntil(clock.Ticks(), end);
        if (left <= 0) break;
        clock.Sleep(std::min(static_cast<std::uint32_t>(left), kPauseLookMs));
    }
}

// --- Results display ---

void TDeveloperClassForm::ShowTestNorms(double referenceStep) {
    engine::TTestResult low{};
    engine::TTestResult high{};
    // Low and high bounds come from the reference step and the tester's two deltas.
    engine::GetTestNorms(referenceStep, Tester_->DeltaQuantStep, Tester_->DeltaDrift, low, high);
    ShowNorms(low, high);
}

void TDeveloperClassForm::ShowNorms(const engine::TTestResult& LR, const engine::TTestResult& HR) {
    const platform::RegionalSettings& rs = setup_.rs;
    const auto set = [this](int col, int row, const std::string& text) {
        ResultsGrid->SetCell(col, row, QString::fromStdString(text));
    };
    set(0, 0, "Тест");
    for (std::size_t i = 0; i < std::size(engine::kRangeFields); ++i) {
        const engine::RangeFields& r = engine::kRangeFields[i];
        set(0, DriftRow(i), kRangeTitles[i]);
        set(1, DriftRow(i), DriftLimitText(engine::WrittenValue(HR.*r.drift), rs));
        set(1, StepRow(i),
            StepLimitText(engine::WrittenValue(LR.*r.step), engine::WrittenValue(HR.*r.step), rs));
    }
    set(1, 7,
        PeriodLimitText(engine::WrittenValue(LR.TestPeriod), engine::WrittenValue(HR.TestPeriod)));
}

void TDeveloperClassForm::ShowCountsRow(const engine::TTestResult& res,
                                        const engine::TTestResult& LR,
                                        const engine::TTestResult& HR) {
    // The counts row is shown only when both the zero and the one test were measured.
    if (!Measured(res.ZeroTest) || !Measured(res.OneTest)) return;
    ResultsGrid->SetCell(1, 0, QString::fromStdString(CountsText(*res.ZeroTest, *res.OneTest)));
    ResultsGrid->SetCell(3, 0,
                         RowVerdict(engine::Within(res.ZeroTest, LR.ZeroTest, HR.ZeroTest) &&
                                    engine::Within(res.OneTest, LR.OneTest, HR.OneTest)));
}

void TDeveloperClassForm::ShowValueRows(const engine::TTestResult& res,
                                        const engine::TTestResult& LR,
                                        const engine::TTestResult& HR) {
    const auto set = [this](int col, int row, const std::string& text) {
        ResultsGrid->SetCell(col, row, QString::fromStdString(text));
    };
    // The pointer to a member lets one lambda fill any field's row.
    const auto showRow = [&](int row, engine::RealValue engine::TTestResult::*field) {
        const engine::RealValue& value = res.*field;
        if (!Measured(value)) return;
        set(2, row, MeasuredText(*value, setup_.rs));
        set(3, row, RowVerdict(engine::Within(value, LR.*field, HR.*field)));
    };
    for (std::size_t i = 0; i < std::size(engine::kRangeFields); ++i) {
        showRow(DriftRow(i), engine::kRangeFields[i].drift);
        showRow(StepRow(i), engine::kRangeFields[i].step);
    }
    if (Measured(res.TestPeriod)) {
        set(2, 7, MeasuredText(*res.TestPeriod));
        set(3, 7, RowVerdict(engine::Within(res.TestPeriod, LR.TestPeriod, HR.TestPeriod)));
    }
}

void TDeveloperClassForm::ShowBattery(std::int32_t batteryOk, bool supply) {
    // Only 1 counts as good; supply selects the supply texts instead of the battery texts.
    const bool good = batteryOk == 1;
    if (supply)
        SetLabelText(BatteryLabel, good ? kSupplyGood : kSupplyBad);
    else
        SetLabelText(BatteryLabel, good ? kBatteryGood : kBatteryLow);
    SetTextColor(BatteryLabel, good ? engine::clGreen : engine::clRed);
}

void TDeveloperClassForm::ClearResults() {
    UnitLabel->clear();
    DeviceState->clear();
    BatteryLabel->clear();
    ProgressText->clear();
    ProgressText->adjustSize();
    ProgressBar->setValue(0);
    // Clears the measured and verdict columns; the limits in column 1 stay, except row 0's counts
    // text.
    for (int row = 0; row < 8; ++row) {
        ResultsGrid->SetCell(2, row, {});
        ResultsGrid->SetCell(3, row, {});
    }
    ResultsGrid->SetCell(1, 0, {});
    ResultsGrid->SetCell(2, 0, {});
}

void TDeveloperClassForm::ShowIdlePrompt() {
    SetLabelText(TestPhaseComment, kIdlePrompt);
    SetTextColor(TestPhaseComment, clFuchsia);
}

void TDeveloperClassForm::TestProgress(engine::TTester&, std::uint16_t progress) {
    ProgressBar->setValue(std::min<int>(progress, kProgressMax));
    ProgressText->setText(QString::fromStdString(RemainingText(progress)));
    ProgressText->adjustSize();
    // Messages are pumped so the bar repaints and keys reach FormKeyDown during a run.
    platform::ProcessMessages();
}

void TDeveloperClassForm::DisplayStatus(std::int32_t position, const std::string& text,
                                        engine::TColor color) {
    QLabel* const labels[4] = {TestPhaseComment, UnitLabel, DeviceState, StendoSN};
    // Positions 1 to 4 pick a label; any other position only pumps messages.
    if (position >= 1 && position <= 4) {
        QLabel* label = labels[position - 1];
        SetLabelText(label, text);
        SetTextColor(label, color);
    }
    platform::ProcessMessages();
}

void TDeveloperClassForm::DisplayTempResults(engine::TTestResult testResult, engine::TTestResult lr,
                                             engine::TTestResult hr) {
    ShowNorms(lr, hr);
    ShowCountsRow(testResult, lr, hr);
    // During a self-test, BatteryOk is labelled as supply.
    if (Measured(testResult.BatteryOk)) ShowBattery(*testResult.BatteryOk, testResult.SelfTest);
    ShowValueRows(testResult, lr, hr);
}

bool TDeveloperClassForm::DisplayResults() {
    engine::TTestResult res{};
    engine::TTestResult LR{};
    engine::TTestResult HR{};
    Tester_->GetResultsFromLastTest(res, LR, HR);
    ShowNorms(LR, HR);
    ShowCountsRow(res, LR, HR);
    // A single space when the battery was not measured.
    if (!Measured(res.BatteryOk))
        BatteryLabel->setText(" ");
    else
        ShowBattery(*res.BatteryOk, false);
    ShowValueRows(res, LR, HR);

    const char* verdict = res.UnitOk ? kUnitGood : kUnitBad;
    SetLabelText(UnitLabel, verdict);
    SetTextColor(UnitLabel, res.UnitOk ? engine::clGreen : engine::clRed);
    Tester_->AddLog(verdict);
    // 1 means broken by interference and 2 by lost contact; either replaces the verdict text, and
    // both texts are logged.
    if (res.ErrorsBreak == 1 || res.ErrorsBreak == 2) {
        const char* broken = res.ErrorsBreak == 1 ? kBrokenByInterference : kBrokenByLostContact;
        SetLabelText(UnitLabel, broken);
        SetTextColor(UnitLabel, engine::clRed);
        Tester_->AddLog(broken);
    }
    // The record is filed before the log is closed.
    LogManager_->NewRecToLog();
    ShowIdlePrompt();
    Tester_->CloseLog();
    // Always true.
    return true;
}

void TDeveloperClassForm::ResultsGrid1DrawCell(QPainter& canvas, int col, int row,
                                               const QRect& rect) {
    // The cell is filled with the painter's brush before its text is drawn.
    canvas.fillRect(rect, canvas.brush());
    const QString text = ResultsGrid->Cell(col, row);
    if (col == 3) {
        // The verdict colour is chosen by the cell's text; any other text keeps the current pen.
        if (text == QString::fromUtf8(kRowGood)) canvas.setPen(ToQColor(engine::clGreen));
        if (text == QString::fromUtf8(kRowBad)) canvas.setPen(ToQColor(engine::clRed));
    }
    canvas.drawText(QRect(rect.left() + 2, rect.top() + 1, rect.width() - 2, rect.height() - 1),
                    Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace station
