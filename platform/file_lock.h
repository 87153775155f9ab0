#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/unique_fd.h"

namespace platform {

// How long a writer waits for another process's lock before it gives up:
// longer than any change of the locked files takes, short enough that the
// window never seems to freeze on another process.
constexpr std::uint32_t kLockWaitMs = 2000;

// The longest piece of real time that one wait for a lock sleeps.
constexpr std::uint32_t kLockSliceMs = 100;

// Takes the exclusive lock (flock) of an open file or folder, for waitMs at most
// on the process clock. While another open file holds it, the caller sleeps in
// the system's queue of waiters, which wakes it the moment the lock is let go,
// instead of looking now and then. (The system does not hand the lock over: a
// holder that lets go and asks again at once may still get it first; FolderLock
// adds the turnstile that makes writers take turns.) The wait goes in slices of
// kLockSliceMs of real time, each one also waited on the process clock, so that
// test time passes with it. 0 once it is held, EWOULDBLOCK when it stayed
// taken, else the system's reason.
int LockExclusive(int fd, std::uint32_t waitMs = kLockWaitMs);

// Serialises the writers of one folder between processes, also on machines
// sharing a network folder that supports locks: the exclusive lock of a lock
// file in the folder, held for the life of the object. The file holds nothing
// and is never removed; the writer that creates it makes it readable and
// writable for every account (whatever the umask), and a lock file that this
// account may only read is locked all the same (a lock needs no write access).
// Only where the lock file cannot be opened at all (missing in a folder that
// refuses new files, or unreadable) is the folder itself locked, which keeps
// the processes of this machine apart.
// Writers take the lock in turn: the folder's own lock serves as a turnstile,
// held from before the wait for the lock file until that lock is taken, so that
// a writer that lets go and at once comes back waits behind the one that was
// waiting (on this machine; where the folder cannot be locked, the lock file
// alone still keeps the writers apart). Raises the input/output error naming
// the lock file when the lock cannot be taken within kLockWaitMs in all.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& lockFile);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    UniqueFd fd_;
};

}  // namespace platform
