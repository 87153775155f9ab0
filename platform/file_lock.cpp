#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text_file.h"

namespace platform {

namespace {

constexpr std::uint32_t kLockRetryMs = 10;

int OpenLockFile(const std::filesystem::path& lockFile) {
    const int fd =
        ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
    std::filesystem::path folder = lockFile.parent_path();
    if (folder.empty()) folder = ".";
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int LockExclusive(int fd, std::uint32_t waitMs) {
    Clock& clock = TheClock();
    const std::uint32_t deadline = clock.Ticks() + waitMs;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (TickReached(clock.Ticks(), deadline)) return EWOULDBLOCK;
        clock.Sleep(kLockRetryMs);
    }
    return 0;
}

FolderLock::FolderLock(const std::filesystem::path& lockFile) : fd_(OpenLockFile(lockFile)) {
    if (fd_.Get() < 0) throw FileError("Cannot open", lockFile.string(), errno);
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) throw FileError("Cannot open", lockFile.string(), errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw FileError("Cannot open", lockFile.string(), kNotRegularFile);
    const int error = LockExclusive(fd_.Get());
    if (error == EWOULDBLOCK)
        throw FileError("Cannot lock", lockFile.string(),
                        "Held by another writer for " + std::to_string(kLockWaitMs) + " ms");
    if (error != 0) throw FileError("Cannot lock", lockFile.string(), error);
}

}  // namespace platform
