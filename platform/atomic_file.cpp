#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

bool WriteAllAt(int fd, std::string_view text) {
    off_t offset = 0;
    while (!text.empty()) {
        const ssize_t n = ::pwrite(fd, text.data(), text.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

std::uint64_t RandomNumber() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    // No randomness yet: the clock and a counter still make names that differ.
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint64_t>(now) * 0x9E3779B97F4A7C15u + counter++;
}

bool IsTagCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool AllOf(std::string_view text, bool (*test)(char)) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!test(c)) return false;
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLowerHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f');
}

// Where a temporary file in a folder came from, by its name.
enum class Origin {
    NotTemporary,  // no temporary file of an atomic replace
    ThisMachine,   // made on this machine, locked while its writer lives
    Elsewhere,     // made on another machine, or by an earlier version
};

Origin OriginOf(std::string_view name) {
    constexpr std::string_view kEnding = ".tmp";
    if (name.size() < 2 + kEnding.size() || name.front() != '.' || !name.ends_with(kEnding))
        return Origin::NotTemporary;
    std::string_view stem = name.substr(1, name.size() - 1 - kEnding.size());
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return Origin::NotTemporary;
    const std::string_view last = stem.substr(dot + 1);
    stem = stem.substr(0, dot);
    // This version: <target>.<machine>-<process>-<16 hex digits>.tmp
    const std::size_t randomDash = last.rfind('-');
    if (randomDash != std::string_view::npos && randomDash > 0) {
        const std::string_view random = last.substr(randomDash + 1);
        const std::string_view rest = last.substr(0, randomDash);
        const std::size_t processDash = rest.rfind('-');
        if (processDash != std::string_view::npos && random.size() == 16 &&
            AllOf(random, IsLowerHex) && AllOf(rest.substr(processDash + 1), IsDigit) &&
            AllOf(rest.substr(0, processDash), IsTagCharacter))
            return rest.substr(0, processDash) == MachineTag() ? Origin::ThisMachine
                                                               : Origin::Elsewhere;
    }
    // An earlier version: <target>.<process>.<count>.tmp, its writers locked nothing.
    const std::size_t processDot = stem.rfind('.');
    if (AllOf(last, IsDigit) && processDot != std::string_view::npos && processDot > 0 &&
        AllOf(stem.substr(processDot + 1), IsDigit))
        return Origin::Elsewhere;
    return Origin::NotTemporary;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name in the folder still names the open file.
bool StillNamed(int dirFd, const std::string& name, int fd) {
    struct stat named {};
    struct stat open {};
    return ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && SameFile(named, open);
}

// Removes the temporary file when no live writer can still own it: its lock can
// be had (a writer holds it from the file's creation on, and a killed writer's
// lock is gone with it) and, for one made elsewhere, it stood untouched long
// enough. Anything in doubt stays.
void RemoveIfAbandoned(int dirFd, const std::string& name, Origin origin, const timespec& now) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A network folder passes an exclusive lock only for a file open for writing.
    int fd = ::openat(dirFd, name.c_str(), O_RDWR | kFlags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | kFlags);
    if (fd < 0) return;
    const UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return;  // a live writer's, or no lock to be had
    if (!StillNamed(dirFd, name, fd)) return;         // removed meanwhile
    if (origin == Origin::Elsewhere &&
        now.tv_sec - st.st_mtim.tv_sec < kAbandonedTemporaryAge.count())
        return;
    // Removed while locked: a writer that made it just now and could not lock it
    // yet finds it gone and makes another.
    ::unlinkat(dirFd, name.c_str(), 0);
}

// Removes the temporary files of the folder that no live writer can still own,
// the writer's own one aside. `now` is the time of the file system (of the
// writer's own temporary file), so that machines whose clocks differ agree on
// an age. Nothing here fails a replace.
void RemoveAbandonedTemporaries(int dirFd, const std::string& own, const timespec& now) {
    const int scanFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0) return;
    DIR* folder = ::fdopendir(scanFd);
    if (folder == nullptr) {
        ::close(scanFd);
        return;
    }
    std::vector<std::pair<std::string, Origin>> found;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == own) continue;
        const Origin origin = OriginOf(name);
        if (origin != Origin::NotTemporary) found.emplace_back(name, origin);
    }
    ::closedir(folder);
    for (const auto& [name, origin] : found) RemoveIfAbandoned(dirFd, name, origin, now);
}

}  // namespace

const std::string& MachineTag() {
    static const std::string tag = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
        std::string text;
        for (const char* c = host; *c && text.size() < 40; ++c)
            text += IsTagCharacter(*c) ? *c : '_';
        if (text.empty()) text = "host";
        // Two machines of one name still differ by their identity.
        std::ifstream id("/etc/machine-id");
        std::string identity;
        if (id >> identity && identity.size() >= 8 && AllOf(identity.substr(0, 8), IsLowerHex))
            text += "_" + identity.substr(0, 8);
        return text;
    }();
    return tag;
}

std::string TemporaryFileName(const std::string& target, std::uint64_t random) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
    return TemporaryName(
        target, "." + MachineTag() + "-" + std::to_string(::getpid()) + "-" + hex + ".tmp");
}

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

    for (int attempt = 0; fd_.Get() < 0; ++attempt) {
        if (attempt == 100) Fail(EEXIST, file_);
        temp_ = TemporaryFileName(target_, RandomNumber());
        UniqueFd created(
            ::openat(dirFd_.Get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (created.Get() < 0) {
            if (errno == EEXIST) continue;
            const int error = errno;
            temp_.clear();
            if (exists && FolderRefuses(error)) {
                OpenInPlace();
                return;
            }
            Fail(error, file_);
        }
        // Locked from now on, so that no other writer takes it for a killed one's.
        // Another writer that found it unlocked just now removes it: then it is
        // locked by that one, or gone, and this writer makes another. Where the
        // file system has no locks it stays unlocked, and so nobody removes it.
        if (::flock(created.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        if (!StillNamed(dirFd_.Get(), temp_, created.Get())) continue;
        fd_ = std::move(created);
    }
    // The lock lives as long as this second descriptor: past the checked close of
    // the first, until the rename or the removal.
    tempLock_ = UniqueFd(::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
    if (tempLock_.Get() < 0) {
        const int error = errno;
        ::unlinkat(dirFd_.Get(), temp_.c_str(), 0);
        Fail(error, file_);
    }
    // Keep the permissions and owner that an administrator gave the file.
    if (exists) {
        ::fchmod(fd_.Get(), existing.st_mode & 07777);
        if (::fchown(fd_.Get(), existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's own files can be given away; the content still counts.
        }
    }
    struct stat own {};
    if (::fstat(fd_.Get(), &own) == 0) RemoveAbandonedTemporaries(dirFd_.Get(), temp_, own.st_mtim);
    if (const int error = Fault(ReplaceStep::TemporaryCreated, file_)) {
        // No destructor runs for an object whose construction failed.
        ::unlinkat(dirFd_.Get(), temp_.c_str(), 0);
        Fail(error, file_);
    }
}

void AtomicFile::OpenInPlace() {
    // Not emptied here: the old content stays until the new one is complete.
    fd_ = UniqueFd(
        ::openat(dirFd_.Get(), target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd_.Get() < 0) Fail(errno, file_);
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) Fail(errno, file_);
    if (!S_ISREG(st.st_mode)) FailNotRegular(file_);
    inPlace_ = true;
}

AtomicFile::~AtomicFile() {
    // Not committed: the old file stays as it was, and nothing is left beside it.
    // The temporary file goes while it is still locked.
    if (!temp_.empty()) ::unlinkat(dirFd_.Get(), temp_.c_str(), 0);
}

void AtomicFile::Write(std::string_view bytes) {
    if (fd_.Get() < 0) Fail(EBADF, file_);
    if (inPlace_) {
        inPlaceBytes_ += bytes;
        return;
    }
    if (!written_) {
        written_ = true;
        const std::string_view firstHalf = bytes.substr(0, bytes.size() / 2);
        if (!WriteAll(fd_.Get(), firstHalf)) Fail(errno, file_);
        bytes.remove_prefix(firstHalf.size());
        if (const int error = Fault(ReplaceStep::PartWritten, file_)) Fail(error, file_);
    }
    if (!WriteAll(fd_.Get(), bytes)) Fail(errno, file_);
}

void AtomicFile::CommitInPlace() {
    const off_t size = static_cast<off_t>(inPlaceBytes_.size());
    // Room for the new content before a byte of the old one changes; a file
    // system that cannot say so in advance is written all the same.
    if (size > 0) {
        int result = 0;
        while ((result = ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, 0, size)) != 0 &&
               errno == EINTR) {
        }
        if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            Fail(errno, file_);
    }
    if (!WriteAllAt(fd_.Get(), inPlaceBytes_)) Fail(errno, file_);
    if (::ftruncate(fd_.Get(), size) != 0) Fail(errno, file_);
    if (::fsync(fd_.Get()) != 0) Fail(errno, file_);
    if (::close(fd_.Release()) != 0) Fail(errno, file_);
}

void AtomicFile::Commit() {
    if (fd_.Get() < 0) Fail(EBADF, file_);
    if (inPlace_) {
        CommitInPlace();
        return;
    }
    if (::fsync(fd_.Get()) != 0) Fail(errno, file_);
    if (::close(fd_.Release()) != 0) Fail(errno, file_);
    if (const int error = Fault(ReplaceStep::Written, file_)) Fail(error, file_);
    if (::renameat(dirFd_.Get(), temp_.c_str(), dirFd_.Get(), target_.c_str()) != 0)
        Fail(errno, file_);
    temp_.clear();
    ::close(tempLock_.Release());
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
