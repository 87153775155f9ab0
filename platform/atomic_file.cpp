#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

ReplaceFaultHook& FaultHook() {
    static ReplaceFaultHook hook;
    return hook;
}

// The error a test's hook gives the step, or 0.
int Fault(ReplaceStep step, const std::filesystem::path& file) {
    const ReplaceFaultHook& hook = FaultHook();
    return hook ? hook(step, file) : 0;
}

[[noreturn]] void Fail(int error, const std::filesystem::path& file) {
    throw std::system_error(error, std::generic_category(), file.string());
}

[[noreturn]] void FailNotRegular(const std::filesystem::path& file) {
    throw std::system_error(NotRegularFileCode(), file.string());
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

// "." + the target's name + the ending, the name cut at a whole character where
// the whole would be too long for the folder: a target whose name is near the
// limit still gets its temporary file.
std::string TemporaryName(const std::string& target, const std::string& ending) {
    return "." + std::string(Utf8Prefix(target, NAME_MAX - 1 - ending.size())) + ending;
}

// The folder refuses new names to this user.
bool FolderRefuses(int error) {
    return error == EACCES || error == EPERM;
}

void RewriteInPlace(int dirFd, const std::string& target, const std::filesystem::path& file,
                    std::string_view bytes) {
    UniqueFd fd(::openat(dirFd, target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) Fail(errno, file);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) Fail(errno, file);
    if (!S_ISREG(st.st_mode)) FailNotRegular(file);
    if (::ftruncate(fd.Get(), 0) != 0 || !WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0)
        Fail(errno, file);
    if (::close(fd.Release()) != 0) Fail(errno, file);
}

}  // namespace

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    // A link stays a link: the file it names is the one replaced.
    std::error_code ec;
    std::filesystem::path file = path;
    if (std::filesystem::is_symlink(path, ec)) {
        file = std::filesystem::weakly_canonical(path, ec);
        if (ec) Fail(ec.value(), path);
    }
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0) Fail(errno, folder);

    const std::string target = file.filename().string();
    struct stat existing {};
    const bool exists = ::fstatat(dirFd.Get(), target.c_str(), &existing, 0) == 0;
    if (exists) {
        // A device or FIFO behind the name is never replaced by a file, nor is a file
        // that could not be opened for writing: one marked read-only, or one the
        // user may not write.
        if (const std::error_code refusal = WriteRefusal(existing))
            throw std::system_error(refusal, file.string());
        if (::faccessat(dirFd.Get(), target.c_str(), W_OK, AT_EACCESS) != 0) Fail(errno, file);
    }

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = TemporaryName(
            target, "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp");
        fd = ::openat(dirFd.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno == EEXIST && attempt < 100)) continue;
        if (exists && FolderRefuses(errno)) {
            RewriteInPlace(dirFd.Get(), target, file, bytes);
            return;
        }
        Fail(errno, file);
    }
    UniqueFd tempFd(fd);
    const auto fail = [&](int error) {
        ::unlinkat(dirFd.Get(), temp.c_str(), 0);
        Fail(error, file);
    };
    // Keep the permissions and owner that an administrator gave the file.
    if (exists) {
        ::fchmod(tempFd.Get(), existing.st_mode & 07777);
        if (::fchown(tempFd.Get(), existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's own files can be given away; the content still counts.
        }
    }
    if (const int error = Fault(ReplaceStep::TemporaryCreated, file)) fail(error);
    const std::string_view firstHalf = bytes.substr(0, bytes.size() / 2);
    if (!WriteAll(tempFd.Get(), firstHalf)) fail(errno);
    if (const int error = Fault(ReplaceStep::HalfWritten, file)) fail(error);
    if (!WriteAll(tempFd.Get(), bytes.substr(firstHalf.size()))) fail(errno);
    if (::fsync(tempFd.Get()) != 0) fail(errno);
    if (::close(tempFd.Release()) != 0) fail(errno);
    if (const int error = Fault(ReplaceStep::Written, file)) fail(error);
    if (::renameat(dirFd.Get(), temp.c_str(), dirFd.Get(), target.c_str()) != 0) fail(errno);
    if (const int error = Fault(ReplaceStep::Renamed, file)) Fail(error, file);
    // The rename itself is durable only once the folder is synced.
    if (::fsync(dirFd.Get()) != 0 && errno != EINVAL) Fail(errno, file);
}

ScopedReplaceFaultHook::ScopedReplaceFaultHook(ReplaceFaultHook hook)
    : previous_(std::exchange(FaultHook(), std::move(hook))) {}

ScopedReplaceFaultHook::~ScopedReplaceFaultHook() {
    FaultHook() = std::move(previous_);
}

void ReplaceFile(const std::filesystem::path& file, std::string_view bytes) {
    try {
        ReplaceFileAtomically(file, bytes);
    } catch (const std::system_error& error) {
        throw FileError("Cannot create", file.string(), error.code().message());
    }
}

}  // namespace platform
