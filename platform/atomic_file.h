#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Replaces the file's content whole: a temporary file in the same folder, synced,
// then renamed over the file, and the folder synced. Readers see the old content or
// the new, never a part; on failure the old file stays and no temporary is left.
// Failures raise std::system_error with the system's reason.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace platform
