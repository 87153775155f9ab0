#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

namespace {

[[noreturn]] void Fail(int error, const std::filesystem::path& file) {
    throw std::system_error(error, std::generic_category(), file.string());
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0) Fail(errno, folder);

    static std::atomic<unsigned> counter{0};
    const std::string target = file.filename().string();
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = "." + target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) +
               ".tmp";
        fd = ::openat(dirFd.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) Fail(errno, file);
    }
    UniqueFd tempFd(fd);
    const auto fail = [&](int error) {
        ::unlinkat(dirFd.Get(), temp.c_str(), 0);
        Fail(error, file);
    };
    // Keep the permissions that an administrator gave the file.
    struct stat st {};
    if (::fstatat(dirFd.Get(), target.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
        ::fchmod(tempFd.Get(), st.st_mode & 07777);
    if (!WriteAll(tempFd.Get(), bytes)) fail(errno);
    if (::fsync(tempFd.Get()) != 0) fail(errno);
    if (::close(tempFd.Release()) != 0) fail(errno);
    if (::renameat(dirFd.Get(), temp.c_str(), dirFd.Get(), target.c_str()) != 0) fail(errno);
    // The rename itself is durable only once the folder is synced.
    if (::fsync(dirFd.Get()) != 0 && errno != EINVAL) Fail(errno, file);
}

}  // namespace platform
