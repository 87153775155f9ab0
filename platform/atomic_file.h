#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_file.h"
#include "platform/unique_fd.h"

namespace platform {

// A file replaced whole by what is written to it: the bytes go to a temporary
// file in the same folder, which Commit syncs and renames over the file, and
// then syncs the folder. Readers see the old content or the new, never a part;
// an object ended without Commit (an error, a kill) leaves the old file as it
// was, and no temporary file unless the process was killed. A symbolic link is
// kept and the file it names replaced. Only a regular file is replaced: a
// folder, device or FIFO at the name (or behind the link) is refused and stays
// as it is. An existing file that could not be opened for writing (no write
// access, or no write permission bit at all: read-only) is refused as such an
// opening would be; both refusals are WriteRefusal's. Where the folder refuses
// the temporary file but the file itself may be written (a folder an
// administrator prepared), the file is rewritten in place instead: its new
// content gathers in memory and replaces the old one only at Commit, once it is
// complete (room for it is asked for first, so that a full disk refuses it
// before the old content changes); a failure while those bytes are written may
// still leave the file part old, part new.
//
// The temporary file is named after the target, this machine, the process and
// a random number (TemporaryFileName), and holds an exclusive lock (flock) from
// its creation until it is renamed or removed. Every replace removes from its
// folder the temporary files that no live writer can still own (those a killed
// writer left): made on this machine and not locked, for a lock dies with its
// process; made elsewhere (or by an earlier version, without the machine in the
// name) and, besides that, untouched for kAbandonedTemporaryAge, since not
// every network folder passes locks between machines.
// Failures raise std::system_error with the system's reason, or with
// NotRegularFileCode.
class AtomicFile {
  public:
    explicit AtomicFile(const std::filesystem::path& file);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(std::string_view bytes);
    void Commit();

  private:
    void OpenInPlace();
    void CommitInPlace();

    std::filesystem::path file_;
    UniqueFd dirFd_{-1};
    std::string target_;
    std::string temp_;  // empty once renamed, or when rewriting in place
    UniqueFd fd_{-1};
    UniqueFd tempLock_{-1};  // holds the temporary file's lock until it is renamed or removed
    bool inPlace_ = false;
    std::string inPlaceBytes_;  // the new content of a file rewritten in place
    bool written_ = false;
};

// How long a temporary file made on another machine, or by an earlier version,
// must have stood untouched before a replace in its folder removes it.
constexpr std::chrono::seconds kAbandonedTemporaryAge{3600};

// The temporary file of an atomic replace of the target: "." and the target's
// name (cut at a whole character where the whole would be too long), then
// "." and this machine's tag, "-" and the process number, "-" and 16 hex digits
// of the given random number, then ".tmp".
std::string TemporaryFileName(const std::string& target, std::uint64_t random);

// This machine in temporary files' names: the host name and a part of the
// machine's identity, in letters, digits, "-" and "_".
const std::string& MachineTag();

// An AtomicFile for a text file of the programs: a failure raises the
// input/output error "Cannot create" naming the file, with the reason.
class ReplacedTextFile {
  public:
    explicit ReplacedTextFile(const std::filesystem::path& file);
    void Write(std::string_view bytes);
    void Commit();

  private:
    std::filesystem::path path_;
    std::optional<AtomicFile> file_;
};

// The file's content replaced whole by the bytes, as AtomicFile does.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// ReplaceFileAtomically for a text file of the programs, as ReplacedTextFile.
void ReplaceFile(const std::filesystem::path& file, std::string_view bytes);

// The points of an atomic replace at which a test may stop the writer: the
// temporary file created, half the first bytes written in it, all of them
// synced, and the rename done (the folder not yet synced).
enum class ReplaceStep { TemporaryCreated, PartWritten, Written, Renamed };

// A test's hook, called at each step of every atomic replace in the process
// while it is installed: 0 goes on; an error number fails the step as the
// system would (ENOSPC for a full disk). It may also end the process there.
using ReplaceFaultHook = std::function<int(ReplaceStep, const std::filesystem::path&)>;

// Installs a fault hook for the life of the object and puts back the earlier one.
class ScopedReplaceFaultHook {
  public:
    explicit ScopedReplaceFaultHook(ReplaceFaultHook hook);
    ~ScopedReplaceFaultHook();
    ScopedReplaceFaultHook(const ScopedReplaceFaultHook&) = delete;
    ScopedReplaceFaultHook& operator=(const ScopedReplaceFaultHook&) = delete;

  private:
    ReplaceFaultHook previous_;
};

}  // namespace platform
