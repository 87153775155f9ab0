#pragma once

#include <signal.h>

#include <QObject>
#include <array>

class QSocketNotifier;
class QWidget;

namespace station {

// SIGTERM (shutdown, logout), SIGHUP and SIGINT close the window as its close
// button does: a running test breaks off, switches the unit off and is filed,
// and then the program ends. The handler only writes to a pipe; the window's
// thread reads it wherever it processes its messages, inside a test too. One
// at a time, living no longer than its window.
class TCloseOnSignal : public QObject {
  public:
    explicit TCloseOnSignal(QWidget& window);
    // Puts back the handling the signals had before.
    ~TCloseOnSignal() override;
    TCloseOnSignal(const TCloseOnSignal&) = delete;
    TCloseOnSignal& operator=(const TCloseOnSignal&) = delete;

  private:
    void SignalArrived();

    QWidget& window_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    std::array<struct sigaction, 3> previous_{};
};

}  // namespace station
