#include "station/close_on_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "station/developer_class_form.h"

namespace station {

namespace {

constexpr std::array<int, 3> kClosingSignals = {SIGTERM, SIGHUP, SIGINT};

// A signal handler reaches nothing but what the process holds: the request
// and the pipe's writing end, while one watcher is installed.
std::atomic<bool> closeRequested{false};
std::atomic<int> closeRequestFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RequestClose(int signalNumber) {
    const int savedErrno = errno;
    closeRequested.store(true);
    const char byte = static_cast<char>(signalNumber);
    const int fd = closeRequestFd.load();
    // A full pipe already wakes the window; the byte may be dropped.
    if (fd >= 0) {
        const ssize_t written = write(fd, &byte, 1);
        static_cast<void>(written);
    }
    errno = savedErrno;
}

}  // namespace

bool ClosingSignalPending() {
    return closeRequested.load();
}

TCloseOnSignal::TCloseOnSignal(TDeveloperClassForm& window) : window_(window) {
    if (closeRequestFd.load() >= 0) throw std::logic_error("signals already close a window");
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe for closing signals");
    closeRequested.store(false);
    closeRequestFd.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TCloseOnSignal::SignalArrived);

    struct sigaction action {};
    action.sa_handler = RequestClose;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes go on; the window learns of the signal from the request.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kClosingSignals.size(); ++i)
        sigaction(kClosingSignals[i], &action, &previous_[i]);
}

TCloseOnSignal::~TCloseOnSignal() {
    for (std::size_t i = 0; i < kClosingSignals.size(); ++i)
        sigaction(kClosingSignals[i], &previous_[i], nullptr);
    closeRequestFd.store(-1);
    closeRequested.store(false);
    delete notifier_;
    close(pipe_[0]);
    close(pipe_[1]);
}

void TCloseOnSignal::SignalArrived() {
    char bytes[16];
    while (read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    Poll();
}

void TCloseOnSignal::Poll() {
    if (closeRequested.exchange(false)) window_.CloseForGood();
}

}  // namespace station
