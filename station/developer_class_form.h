#pragma once

#include <QEvent>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/tester.h"
#include "link/lpt_switch.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "records/log_manager.h"
#include "station/crash_box.h"

class QFrame;
class QLabel;
class QProgressBar;
class QTimer;

namespace station {

class TStringGrid;

// The self-test request posted to the main window: WM_USER + 100.
constexpr QEvent::Type WM_START_SELFTEST = static_cast<QEvent::Type>(0x0464);

// A self-test request and how it came: the station's own (activation, clock) or
// the operator's (F10). The run files its protocol by the request, not by
// whatever request came last.
struct SelfTestRequest {
    std::intptr_t LParam = 0;  // 1: start-up request; anything else: forced
    bool Automatic = false;
};

class StartSelfTestEvent : public QEvent {
  public:
    explicit StartSelfTestEvent(SelfTestRequest request)
        : QEvent(WM_START_SELFTEST), Request(request) {}
    const SelfTestRequest Request;
};

// Where the station looks for its mode, its registry and its switch board.
struct StationSetup {
    platform::RegionalSettings rs;
    std::filesystem::path programFolder;
    platform::Registry registry;
    LPTswitch::SwitchBoardSetup switchBoard;

    static StationSetup ForThisProgram();
};

// The station's main window: creates the tester and the log manager, runs
// device tests and self-tests from the operator's keys and its clock, and shows
// their progress and results.
class TDeveloperClassForm : public QWidget {
  public:
    explicit TDeveloperClassForm(StationSetup setup);
    ~TDeveloperClassForm() override;

    // The station's engine and filing; the log manager is missing when start-up failed.
    engine::TTester* Tester() const { return Tester_.get(); }
    records::TLogManager* LogManager() const { return LogManager_.get(); }

    void StartTest();
    void TestProgress(engine::TTester& sender, std::uint16_t progress);
    bool DisplayResults();
    void DisplayStatus(std::int32_t position, const std::string& text, engine::TColor color);
    void DisplayTempResults(engine::TTestResult testResult, engine::TTestResult lr,
                            engine::TTestResult hr);
    bool WaitEnter();
    // The system ends the station (a closing signal, the display gone): as
    // closing the window, but no box or wait of a running test holds the
    // program any longer; errors are only written to crash.log.
    void CloseForGood();

    // Handlers of the window, its clock and its grid.
    void FormCreate();
    // Key is the released key's virtual-key code; the handler may consume it.
    void FormKeyDown(std::uint16_t& Key, Qt::KeyboardModifiers Shift);
    bool FormCloseQuery();
    void FormActivate();
    void Timer1Timer();
    void WMStartSelfTest(SelfTestRequest request);
    void ResultsGrid1DrawCell(QPainter& canvas, int col, int row, const QRect& rect);

  protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    void CreateControls();
    bool StandAlone() const;
    void ShowNorms(const engine::TTestResult& LR, const engine::TTestResult& HR);
    void ShowTestNorms(double referenceStep);
    void ClearResults();
    // Row 0 with the counts, and rows 1 to 7 with the measured values.
    void ShowCountsRow(const engine::TTestResult& res, const engine::TTestResult& LR,
                       const engine::TTestResult& HR);
    void ShowValueRows(const engine::TTestResult& res, const engine::TTestResult& LR,
                       const engine::TTestResult& HR);
    // The battery's verdict, or that of the supply, in the battery label.
    void ShowBattery(std::int32_t batteryOk, bool supply);
    void ShowIdlePrompt();
    void PostSelfTestRequest(SelfTestRequest request);
    std::string TodayText();
    // Runs a test with the window busy; an error ending it leaves the window idle
    // with the idle prompt, after what the caller does on such an error.
    template <typename Run, typename EndedByError>
    bool RunBusy(Run&& run, EndedByError&& endedByError);
    // Closes the window once a test that was running when it was asked to close has ended.
    void CloseIfAsked();
    // Asks again for the self-test that came due while the number was typed.
    void PostHeldSelfTest();
    bool ClosingForGood() const;
    void PauseBeforeSelfTest();

    StationSetup setup_;
    std::unique_ptr<engine::TTester> Tester_;
    std::unique_ptr<records::TLogManager> LogManager_;

    bool EnterPressed = false;
    bool Busy = false;
    bool SelfTestPass = false;
    bool closeAfterTest_ = false;
    bool closeAsked_ = false;
    // The operator is typing the unit's number; a self-test request that comes
    // meanwhile is held until the device test the dialog starts has ended.
    bool numberDialogOpen_ = false;
    std::optional<SelfTestRequest> heldSelfTest_;
    bool closed_ = false;
    std::optional<TNoErrorBoxes> noErrorBoxes_;

    QLabel* StendoSN = nullptr;
    QLabel* SelfTestLabel = nullptr;
    QLabel* UnitLabel = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* TestPhaseComment = nullptr;
    QLabel* UserNameLabel = nullptr;
    QLabel* ProgressText = nullptr;
    QLabel* DateLabel = nullptr;
    QLabel* TimeLabel = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label3 = nullptr;
    TStringGrid* ResultsGrid = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* BatteryLabel = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* DeviceState = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QTimer* Timer1 = nullptr;
};

}  // namespace station
