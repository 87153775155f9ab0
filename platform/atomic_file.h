#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/text_file.h"

namespace platform {

// Replaces the file's content whole: a temporary file in the same folder, synced,
// then renamed over the file, and the folder synced. Readers see the old content or
// the new, never a part; on failure the old file stays and no temporary is left.
// A symbolic link is kept and the file it names replaced. Only a regular file is
// replaced: a folder, device or FIFO at the name (or behind the link) is refused
// and stays as it is. An existing file that could not be opened for writing (no
// write access, or no write permission bit at all: read-only) is refused as such
// an opening would be; both refusals are WriteRefusal's. Where the folder refuses
// the temporary file but the file itself may be written (a folder an
// administrator prepared), the file is rewritten in place instead, as a plain
// writer would: then a failure part way may leave it cut short.
// Failures raise std::system_error with the system's reason, or with
// NotRegularFileCode.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// ReplaceFileAtomically for a text file of the programs: a failure raises the
// input/output error "Cannot create" naming the file, with the reason.
void ReplaceFile(const std::filesystem::path& file, std::string_view bytes);

// The points of an atomic replace at which a test may stop the writer: the
// temporary file created, half the bytes in it, all of them synced, and the
// rename done (the folder not yet synced).
enum class ReplaceStep { TemporaryCreated, HalfWritten, Written, Renamed };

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
