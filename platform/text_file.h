#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file created anew for writing, with the runtime's input/output check:
// creating, writing and closing raise the input/output error with the system's
// reason. Bytes are written as given; the file is closed silently when an error
// ends its writer early, so the lines written before stay.
class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path& file);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void Write(std::string_view bytes);
    void Close();

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

// The whole file's bytes; a file that cannot be opened or read raises the
// input/output error.
std::string ReadFileBytes(const std::filesystem::path& file);

// The lines of a text, as a text file reader sees them: each ends at CR LF, LF
// or CR, and a last line without its end counts too.
std::vector<std::string> SplitTextLines(std::string_view text);

// Whether the name is that of a file (not a folder), as a file-exists test asks.
bool FileExists(const std::filesystem::path& file);

}  // namespace platform
