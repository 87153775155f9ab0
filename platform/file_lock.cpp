#include "platform/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text_file.h"

namespace platform {

namespace {

// The look again of the fallback wait, where no timer can end a wait.
constexpr std::uint32_t kLockRetryMs = 10;

// The account may not make or write the file: it may still read it.
bool WriteRefused(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

int OpenLockFile(const std::filesystem::path& lockFile) {
    constexpr int kFlags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
        if (fd >= 0) {
            // Made here: every account that files into the folder must be able to
            // lock it, whatever this one's umask. It holds no data.
            (void)::fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) {
            if (!WriteRefused(errno)) return -1;
            break;  // the folder refuses new files: no lock file to open
        }
        fd = ::open(lockFile.c_str(), O_RDWR | kFlags);
        if (fd >= 0) return fd;
        // Another account's lock file that this one may only read locks as well.
        if (WriteRefused(errno)) fd = ::open(lockFile.c_str(), O_RDONLY | kFlags);
        if (fd >= 0) return fd;
        if (errno == ENOENT) continue;  // removed meanwhile: make it again
        if (!WriteRefused(errno)) return -1;
        break;  // unreadable to this account
    }
    std::filesystem::path folder = lockFile.parent_path();
    if (folder.empty()) folder = ".";
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::uint64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

extern "C" void EndWaitForLock(int) {}

// A real-time signal that nothing else in the process handles, given a handler
// that does nothing and restarts nothing: sent to a thread that sleeps in
// flock, it ends the sleep with EINTR. 0 when every one is taken.
int WakeSignal() {
    static const int signal = [] {
        struct sigaction action {};
        action.sa_handler = EndWaitForLock;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait must end
        for (int candidate = SIGRTMAX; candidate >= SIGRTMIN; --candidate) {
            struct sigaction previous {};
            if (::sigaction(candidate, &action, &previous) != 0) continue;
            const bool unused = !(previous.sa_flags & SA_SIGINFO) &&
                                (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN);
            if (unused) return candidate;
            ::sigaction(candidate, &previous, nullptr);  // someone else's: leave it
        }
        return 0;
    }();
    return signal;
}

// Where no timer can end the wait: looks again every few milliseconds.
int PollForLock(int fd, std::uint32_t ms) {
    const std::uint64_t end = MonotonicMs() + ms;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        const std::uint64_t now = MonotonicMs();
        if (now >= end) return ETIMEDOUT;
        const std::uint64_t pause = std::min<std::uint64_t>(kLockRetryMs, end - now);
        const timespec nap{0, static_cast<long>(pause * 1000000u)};
        ::nanosleep(&nap, nullptr);
    }
}

// Sleeps in the queue of the lock's waiters for ms of real time at most: 0 once
// the lock is held, ETIMEDOUT when the time ran out, else the system's reason.
// A timer of this thread's own ends the sleep by a signal to this thread alone;
// it fires again every millisecond after its time, in case its first signal
// came just before the sleep began. Other signals that end the sleep early
// (with EINTR) send it back to sleep.
int WaitForLock(int fd, std::uint32_t ms) {
    const int signal = WakeSignal();
    if (signal == 0) return PollForLock(fd, ms);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
#ifdef sigev_notify_thread_id
    event.sigev_notify_thread_id = ::gettid();
#else
    event._sigev_un._tid = ::gettid();
#endif
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return PollForLock(fd, ms);

    sigset_t wake, previous;
    sigemptyset(&wake);
    sigaddset(&wake, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &wake, &previous);
    const std::uint64_t end = MonotonicMs() + ms;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000u);
    when.it_value.tv_nsec = static_cast<long>((ms % 1000u) * 1000000u);
    when.it_interval.tv_nsec = 1000000;
    int result = 0;
    if (::timer_settime(timer, 0, &when, nullptr) != 0) {
        result = -1;
    } else {
        for (;;) {
            if (::flock(fd, LOCK_EX) == 0) {
                result = 0;
                break;
            }
            if (errno != EINTR) {
                result = errno;
                break;
            }
            if (MonotonicMs() >= end) {
                result = ETIMEDOUT;
                break;
            }
        }
    }
    // A signal still on its way arrives while it is unblocked, before the mask
    // is put back.
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result == -1 ? PollForLock(fd, ms) : result;
}

// The folder of the lock file, opened to be locked as the turnstile; -1 when it
// cannot be opened.
UniqueFd OpenFolderOf(const std::filesystem::path& lockFile) {
    std::filesystem::path folder = lockFile.parent_path();
    if (folder.empty()) folder = ".";
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

int LockExclusive(int fd, std::uint32_t waitMs) {
    Clock& clock = TheClock();
    const std::uint32_t deadline = clock.Ticks() + waitMs;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const std::uint32_t now = clock.Ticks();
        const std::int32_t remaining = TicksUntil(now, deadline);
        if (remaining <= 0) return EWOULDBLOCK;
        const std::uint32_t slice = std::min(static_cast<std::uint32_t>(remaining), kLockSliceMs);
        const int result = WaitForLock(fd, slice);
        if (result != ETIMEDOUT) return result;
        // The slice has passed in real time; test time passes with it.
        clock.SleepUntil(now + slice);
    }
}

FolderLock::FolderLock(const std::filesystem::path& lockFile) : fd_(OpenLockFile(lockFile)) {
    if (fd_.Get() < 0) throw FileError("Cannot open", lockFile.string(), errno);
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) throw FileError("Cannot open", lockFile.string(), errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw FileError("Cannot open", lockFile.string(), kNotRegularFile);
    const auto held = [&] {
        return FileError("Cannot lock", lockFile.string(),
                         "Held by another writer for " + std::to_string(kLockWaitMs) + " ms");
    };
    Clock& clock = TheClock();
    const std::uint32_t deadline = clock.Ticks() + kLockWaitMs;
    // The turnstile: the folder's lock, held from before the wait for the lock
    // file until that lock is taken. A writer that lets go of the lock file and
    // comes back at once finds the turnstile held by the one that waited, and so
    // waits behind it. Where the folder cannot be locked (a network folder that
    // locks only files), the lock file alone still keeps the writers apart.
    UniqueFd turnstile(-1);
    if (S_ISREG(st.st_mode)) {
        turnstile = OpenFolderOf(lockFile);
        if (turnstile.Get() >= 0) {
            const int error = LockExclusive(turnstile.Get(), kLockWaitMs);
            if (error == EWOULDBLOCK) throw held();
            if (error != 0) turnstile = UniqueFd(-1);
        }
    }
    const std::int32_t left = TicksUntil(clock.Ticks(), deadline);
    const int error = LockExclusive(fd_.Get(), left > 0 ? static_cast<std::uint32_t>(left) : 0);
    if (error == EWOULDBLOCK) throw held();
    if (error != 0) throw FileError("Cannot lock", lockFile.string(), error);
}

}  // namespace platform
