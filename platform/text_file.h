#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// The longest line a file from outside may hold, its end not counted. A longer
// one is an error of its file: no reader grows without end on a file with no
// line ends.
constexpr std::size_t kMaxLineLength = std::size_t{64} * 1024;

// Why a line longer than kMaxLineLength is refused.
std::string LineTooLongReason();

// Why a file was refused that is not a regular file.
constexpr const char* kNotRegularFile = "Not a regular file";

// The error of a target that is not a regular file: its message is
// kNotRegularFile; its value is that of EINVAL, for a reader of the value alone.
std::error_code NotRegularFileCode();

// Why the writers refuse what exists at a name they would write, or no error:
// anything but a regular file (NotRegularFileCode), and a file without any
// write permission bit, which is read-only to an administrator too (EACCES).
std::error_code WriteRefusal(const struct stat& existing);

// Where a writer's bytes go: into the file created anew (an existing one is
// emptied), or after what an existing file holds.
enum class WriteMode { Create, Append };

// A file opened for writing, created when missing, with the runtime's
// input/output check: creating, writing and closing raise the input/output
// error with the system's reason. Only a regular file is written: a device, a
// FIFO or a folder at the name (or a link to one) is refused and stays as it
// is, and so is an existing file without any write permission bit, which is
// read-only to an administrator too. Bytes are written as given and reach the
// file as each block of the file system fills; the file is closed silently
// when an error ends its writer early, so the lines written before stay.
class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path& file, WriteMode mode = WriteMode::Create);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void Write(std::string_view bytes);
    // A line of text (UTF-8) in the ANSI code page, ended by CR LF.
    void WriteLine(std::string_view text);
    // Hands what is buffered to the file now, so that it stays there whatever
    // ends the process.
    void Flush();
    void Close();

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

// A file from outside opened for reading. The opening never waits (a FIFO
// cannot block it), and anything but a regular file (a device, a FIFO, a folder,
// or a link to one) is refused before a byte is read. Errors raise the
// input/output error naming the file, a line longer than kMaxLineLength too.
class InputFile {
  public:
    explicit InputFile(const std::filesystem::path& file);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The next line without its end (CR LF, LF or a lone CR); a last line without
    // its end counts too. False past the end of the file.
    bool ReadLine(std::string& line);
    // The next line as text: ReadLine's bytes from the ANSI code page, in UTF-8.
    bool ReadTextLine(std::string& line);
    // Everything not read yet, byte for byte.
    std::string ReadRest();

  private:
    // Reads more of the file behind what is buffered; false at its end.
    bool Fill();
    [[noreturn]] void LineTooLong() const;

    std::string path_;
    int fd_ = -1;
    std::string buffer_;
    std::size_t pos_ = 0;
};

// The whole file's bytes, by the rules of InputFile.
std::string ReadFileBytes(const std::filesystem::path& file);

// The lines of a text file as text, by InputFile::ReadTextLine.
std::vector<std::string> ReadTextLines(const std::filesystem::path& file);

// The lines of a text, as a text file reader sees them: each ends at CR LF, LF
// or CR, and a last line without its end counts too.
std::vector<std::string> SplitTextLines(std::string_view text);

// Whether anything is found at the name, a link followed: a file to read, or a
// folder, device or FIFO that the readers then refuse. A missing name only
// counts as no file.
bool FileExists(const std::filesystem::path& file);

}  // namespace platform
