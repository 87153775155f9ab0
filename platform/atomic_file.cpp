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

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& path) : file_(path) {
    // A link stays a link: the file it names is the one replaced.
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        file_ = std::filesystem::weakly_canonical(path, ec);
        if (ec) Fail(ec.value(), path);
    }
    std::filesystem::path folder = file_.parent_path();
    if (folder.empty()) folder = ".";
    dirFd_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd_.Get() < 0) Fail(errno, folder);

    target_ = file_.filename().string();
    struct stat existing {};
    const bool exists = ::fstatat(dirFd_.Get(), target_.c_str(), &existing, 0) == 0;
    if (exists) {
        // A device or FIFO behind the name is never replaced by a file, nor is a file
        // that could not be opened for writing: one marked read-only, or one the
        // user may not write.
        if (const std::error_code refusal = WriteRefusal(existing))
            throw std::system_error(refusal, file_.string());
        if (::faccessat(dirFd_.Get(), target_.c_str(), W_OK, AT_EACCESS) != 0) Fail(errno, file_);
    }

    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; fd_.Get() < 0; ++attempt) {
        temp_ = TemporaryName(
            target_, "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp");
        fd_ = UniqueFd(
            ::openat(dirFd_.Get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd_.Get() >= 0 || (errno == EEXIST && attempt < 100)) continue;
        const int error = errno;
        temp_.clear();
        if (exists && FolderRefuses(error)) {
            OpenInPlace();
            return;
        }
        Fail(error, file_);
    }
    // Keep the permissions and owner that an administrator gave the file.
    if (exists) {
        ::fchmod(fd_.Get(), existing.st_mode & 07777);
        if (::fchown(fd_.Get(), existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's own files can be given away; the content still counts.
        }
    }
    if (const int error = Fault(ReplaceStep::TemporaryCreated, file_)) {
        // No destructor runs for an object whose construction failed.
        ::unlinkat(dirFd_.Get(), temp_.c_str(), 0);
        Fail(error, file_);
    }
}

void AtomicFile::OpenInPlace() {
    fd_ = UniqueFd(
        ::openat(dirFd_.Get(), target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd_.Get() < 0) Fail(errno, file_);
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) Fail(errno, file_);
    if (!S_ISREG(st.st_mode)) FailNotRegular(file_);
    if (::ftruncate(fd_.Get(), 0) != 0) Fail(errno, file_);
}

AtomicFile::~AtomicFile() {
    // Not committed: the old file stays as it was, and nothing is left beside it.
    if (!temp_.empty()) ::unlinkat(dirFd_.Get(), temp_.c_str(), 0);
}

void AtomicFile::Write(std::string_view bytes) {
    if (fd_.Get() < 0) Fail(EBADF, file_);
    if (!written_) {
        written_ = true;
        const std::string_view firstHalf = bytes.substr(0, bytes.size() / 2);
        if (!WriteAll(fd_.Get(), firstHalf)) Fail(errno, file_);
        bytes.remove_prefix(firstHalf.size());
        if (!temp_.empty())
            if (const int error = Fault(ReplaceStep::PartWritten, file_)) Fail(error, file_);
    }
    if (!WriteAll(fd_.Get(), bytes)) Fail(errno, file_);
}

void AtomicFile::Commit() {
    if (fd_.Get() < 0) Fail(EBADF, file_);
    if (::fsync(fd_.Get()) != 0) Fail(errno, file_);
    if (::close(fd_.Release()) != 0) Fail(errno, file_);
    if (temp_.empty()) return;  // rewritten in place
    if (const int error = Fault(ReplaceStep::Written, file_)) Fail(error, file_);
    if (::renameat(dirFd_.Get(), temp_.c_str(), dirFd_.Get(), target_.c_str()) != 0)
        Fail(errno, file_);
    temp_.clear();
    if (const int error = Fault(ReplaceStep::Renamed, file_)) Fail(error, file_);
    // The rename itself is durable only once the folder is synced.
    if (::fsync(dirFd_.Get()) != 0 && errno != EINVAL) Fail(errno, file_);
}

void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    AtomicFile replacement(file);
    replacement.Write(bytes);
    replacement.Commit();
}

namespace {

// Runs a step of a text file's replacement with the failure as the input/output error.
template <typename Step>
void AsInOut(const std::filesystem::path& file, const Step& step) {
    try {
        step();
    } catch (const std::system_error& error) {
        throw FileError("Cannot create", file.string(), error.code().message());
    }
}

}  // namespace

ReplacedTextFile::ReplacedTextFile(const std::filesystem::path& file) : path_(file) {
    AsInOut(path_, [&] { file_.emplace(path_); });
}

void ReplacedTextFile::Write(std::string_view bytes) {
    AsInOut(path_, [&] { file_->Write(bytes); });
}

void ReplacedTextFile::Commit() {
    AsInOut(path_, [&] { file_->Commit(); });
}

ScopedReplaceFaultHook::ScopedReplaceFaultHook(ReplaceFaultHook hook)
    : previous_(std::exchange(FaultHook(), std::move(hook))) {}

ScopedReplaceFaultHook::~ScopedReplaceFaultHook() {
    FaultHook() = std::move(previous_);
}

void ReplaceFile(const std::filesystem::path& file, std::string_view bytes) {
    ReplacedTextFile replacement(file);
    replacement.Write(bytes);
    replacement.Commit();
}

}  // namespace platform
