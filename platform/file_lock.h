#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/unique_fd.h"

namespace platform {

// How long a writer waits for another process's lock before it gives up:
// longer than any change of the locked files takes, short enough that the
// window never seems to freeze on another process.
constexpr std::uint32_t kLockWaitMs = 2000;

// Takes the exclusive lock (flock) of an open file or folder, waiting on the
// process clock while another open file holds it, for waitMs at most. 0 once it
// is held, EWOULDBLOCK when it stayed taken, else the system's reason.
int LockExclusive(int fd, std::uint32_t waitMs = kLockWaitMs);

// Serialises the writers of one folder between processes, also on machines
// sharing a network folder that supports locks: the exclusive lock of a lock
// file in the folder (created when missing, never removed), held for the life
// of the object. Where the folder refuses the lock file (a folder an
// administrator prepared), the folder itself is locked, which keeps the
// processes of this machine apart. Raises the input/output error naming the
// lock file when the lock cannot be taken within kLockWaitMs.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& lockFile);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    UniqueFd fd_;
};

}  // namespace platform
