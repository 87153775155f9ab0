#pragma once

#include <signal.h>

#include <QObject>
#include <array>

class QSocketNotifier;

namespace station {

class TDeveloperClassForm;

// SIGTERM (shutdown, logout), SIGHUP and SIGINT end the station for good
// (TDeveloperClassForm::CloseForGood): a running test breaks off, switches the
// unit off and is filed, whatever it waits for, and then the program ends. The
// handler only notes the request and writes to a pipe that wakes the window's
// thread; the request is taken wherever that thread looks for it: the toolkit's
// messages, and the engine's pump, which still looks once the display has gone.
// One at a time, living no longer than its window.
class TCloseOnSignal : public QObject {
  public:
    explicit TCloseOnSignal(TDeveloperClassForm& window);
    // Puts back the handling the signals had before.
    ~TCloseOnSignal() override;
    TCloseOnSignal(const TCloseOnSignal&) = delete;
    TCloseOnSignal& operator=(const TCloseOnSignal&) = delete;

    // Acts on a request that came since the last look.
    void Poll();

  private:
    void SignalArrived();

    TDeveloperClassForm& window_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    std::array<struct sigaction, 3> previous_{};
};

// A closing signal has come that no one has acted on yet. Safe wherever the
// window's thread waits without looking at its messages.
bool ClosingSignalPending();

}  // namespace station
