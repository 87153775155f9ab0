// The writers' lock: a wait in the system's queue with a deadline on the
// process clock, whatever signals do meanwhile, and a lock file that every
// account that may read it can lock.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/unique_fd.h"
#include "tests/support/forked_work.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using testsupport::TempDir;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

UniqueFd OpenFile(const fs::path& file) {
    return UniqueFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
}

// Another open of the file holds its lock (as another process would) and lets
// go after the given time, from a thread of its own.
class HeldFor {
  public:
    HeldFor(const fs::path& file, std::chrono::milliseconds time) : fd_(OpenFile(file)) {
        EXPECT_EQ(::flock(fd_.Get(), LOCK_EX | LOCK_NB), 0);
        thread_ = std::thread([this, time] {
            std::this_thread::sleep_for(time);
            released_ = Clock::now();
            ::flock(fd_.Get(), LOCK_UN);
        });
    }
    ~HeldFor() { Join(); }
    HeldFor(const HeldFor&) = delete;
    HeldFor& operator=(const HeldFor&) = delete;

    // When it let go, once it has.
    Clock::time_point Released() {
        Join();
        return released_;
    }

  private:
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    UniqueFd fd_;
    std::thread thread_;
    Clock::time_point released_;
};

// The waiter wakes when the lock is let go, not at its next look.
TEST(LockExclusive, TakesTheLockWhenItIsLetGo) {
    TempDir dir;
    const fs::path file = dir / "lock";
    HeldFor holder(file, std::chrono::milliseconds(300));
    const UniqueFd fd = OpenFile(file);
    const auto start = Clock::now();

    EXPECT_EQ(platform::LockExclusive(fd.Get(), 2000), 0);

    const auto taken = Clock::now();
    EXPECT_GE(MsSince(start), 250);
    const std::chrono::duration<double, std::milli> late = taken - holder.Released();
    EXPECT_LT(late.count(), 200);
}

// Test time: the wait ends when the process clock reaches the deadline, and it
// passes as real time does, slice by slice.
TEST(LockExclusive, GivesUpAtTheDeadlineOfTheProcessClock) {
    TempDir dir;
    const fs::path file = dir / "lock";
    const UniqueFd other = OpenFile(file);
    ASSERT_EQ(::flock(other.Get(), LOCK_EX), 0);
    const UniqueFd fd = OpenFile(file);
    platform::VirtualClock clock(5000);
    const platform::ScopedClock useClock(clock);
    const auto start = Clock::now();

    EXPECT_EQ(platform::LockExclusive(fd.Get(), 450), EWOULDBLOCK);

    EXPECT_EQ(clock.Ticks(), 5450u);
    EXPECT_GE(MsSince(start), 400);
    // Free again, it is taken at once.
    ASSERT_EQ(::flock(other.Get(), LOCK_UN), 0);
    EXPECT_EQ(platform::LockExclusive(fd.Get(), 450), 0);
    EXPECT_EQ(clock.Ticks(), 5450u);
}

extern "C" void Ignore(int) {}

// Signals that reach the waiting thread (a closing signal of the station, with
// or without restart) neither end the wait early nor make it an error; a thread
// that blocks every signal still gives up at its deadline; and threads waiting
// at once each keep their own deadline.
TEST(LockExclusive, KeepsItsDeadlineWhateverSignalsDo) {
    TempDir dir;
    const fs::path file = dir / "lock";
    const UniqueFd other = OpenFile(file);
    ASSERT_EQ(::flock(other.Get(), LOCK_EX), 0);
    struct sigaction action {
    }, previous{};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    struct Waiter {
        std::uint32_t waitMs;
        bool blockAll;
        int result = -1;
        double tookMs = 0;
        pthread_t thread{};
        std::atomic<bool> waiting{false};
        std::atomic<bool> done{false};
    };
    Waiter waiters[] = {{300, false}, {600, true}, {900, false}};
    std::vector<std::thread> threads;
    for (Waiter& w : waiters) {
        threads.emplace_back([&w, &file] {
            if (w.blockAll) {
                sigset_t all;
                sigfillset(&all);
                ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            const UniqueFd fd = OpenFile(file);
            w.thread = ::pthread_self();
            w.waiting = true;
            const auto start = Clock::now();
            w.result = platform::LockExclusive(fd.Get(), w.waitMs);
            w.tookMs = MsSince(start);
            w.done = true;
        });
    }
    // Signals now and then at the threads that take them.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (Waiter& w : waiters)
            if (w.waiting && !w.blockAll && !w.done) ::pthread_kill(w.thread, SIGUSR1);
    }
    for (std::thread& t : threads) t.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    for (const Waiter& w : waiters) {
        SCOPED_TRACE(w.waitMs);
        EXPECT_EQ(w.result, EWOULDBLOCK);
        EXPECT_GE(w.tookMs, w.waitMs - 20);
        EXPECT_LT(w.tookMs, w.waitMs + 1000);
    }
}

// A writer that lets go and comes back at once, again and again (another
// station filing back to back), and one that starts to wait meanwhile: the one
// that waits goes next, after the turn that is running, instead of waiting
// until it happens to catch the lock free.
TEST(FolderLock, AWriterThatWaitsGoesBeforeOneThatComesBackAtOnce) {
    TempDir dir;
    const fs::path lockFile = dir / ".record.lock";
    std::atomic<bool> stop{false};
    std::atomic<int> turns{0};
    std::thread again([&] {
        while (!stop) {
            const platform::FolderLock lock(lockFile);
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    while (turns < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto start = Clock::now();
    const int turnsBefore = turns;
    std::string outcome = "locked";
    try {
        const platform::FolderLock lock(lockFile);
    } catch (const platform::InOutError& e) {
        outcome = e.what();
    }
    const int turnsWaited = turns - turnsBefore;
    const double waited = MsSince(start);
    stop = true;
    again.join();

    EXPECT_EQ(outcome, "locked");
    EXPECT_LE(turnsWaited, 3) << "waited " << waited << " ms";
}

// As root the use runs as nobody, whom permission bits stop; otherwise as the
// user, who cannot write a file without write permission either.
std::optional<uid_t> LimitedUser() {
    return ::geteuid() == 0 ? std::optional<uid_t>(testsupport::kNobody) : std::nullopt;
}

// What taking the folder's lock gave, in a child as the limited user.
std::string LockAsLimitedUser(const fs::path& lockFile) {
    const testsupport::ForkedResult result = testsupport::RunForked(
        [&] {
            try {
                const platform::FolderLock lock(lockFile);
                return std::string("locked");
            } catch (const platform::InOutError& e) {
                return std::string(e.what());
            }
        },
        LimitedUser());
    return result.ended ? result.text : "not ended: " + result.text;
}

// A lock file that this account may read but not write (another account made
// it with umask 022): the same file is locked, opened for reading, so the two
// accounts exclude each other; the file stays as it is.
TEST(FolderLock, ALockFileThisAccountMayOnlyReadIsLockedAllTheSame) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const fs::path lockFile = dir / ".record.lock";
    testsupport::WriteBytes(lockFile, "");
    const fs::perms readOnly =
        ::geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read
                         : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(lockFile, readOnly);

    {
        const platform::FolderLock held(lockFile);
        EXPECT_EQ(LockAsLimitedUser(lockFile), "Cannot lock file \"" + lockFile.string() +
                                                   "\". Held by another writer for " +
                                                   std::to_string(platform::kLockWaitMs) + " ms");
    }
    EXPECT_EQ(LockAsLimitedUser(lockFile), "locked");
    EXPECT_EQ(fs::status(lockFile).permissions(), readOnly);
}

// Only where the lock file cannot be opened at all (here: not even readable to
// the account) is the folder locked instead.
TEST(FolderLock, ALockFileThatCannotBeOpenedLeavesTheFolderLocked) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const fs::path lockFile = dir / ".record.lock";
    testsupport::WriteBytes(lockFile, "");
    fs::permissions(lockFile, ::geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write
                                               : fs::perms::none);
    const UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(folder.Get(), LOCK_EX), 0);

    EXPECT_EQ(LockAsLimitedUser(lockFile), "Cannot lock file \"" + lockFile.string() +
                                               "\". Held by another writer for " +
                                               std::to_string(platform::kLockWaitMs) + " ms");
    ASSERT_EQ(::flock(folder.Get(), LOCK_UN), 0);
    EXPECT_EQ(LockAsLimitedUser(lockFile), "locked");
}

// The writer that makes the lock file makes it lockable for every account,
// whatever its umask: it holds nothing.
TEST(FolderLock, ANewLockFileIsOpenToEveryAccount) {
    TempDir dir;
    const fs::path lockFile = dir / ".record.lock";
    const mode_t previous = ::umask(077);
    { const platform::FolderLock lock(lockFile); }
    ::umask(previous);

    EXPECT_EQ(fs::status(lockFile).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    EXPECT_EQ(fs::file_size(lockFile), 0u);
}

}  // namespace
