#include "platform/text_file.h"

#include <cerrno>
#include <system_error>

#include "platform/errors.h"

namespace platform {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& file) : path_(file.string()) {
    file_ = std::fopen(path_.c_str(), "wbe");
    if (file_ == nullptr) throw FileError("Cannot create", path_, errno);
    std::setvbuf(file_, nullptr, _IOFBF, kBufferSize);
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::Write(std::string_view bytes) {
    if (file_ == nullptr) throw InOutError("File not open");
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw FileError("Cannot write", path_, errno != 0 ? errno : EIO);
}

void OutputFile::Close() {
    if (file_ == nullptr) return;
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) throw FileError("Cannot write", path_, errno != 0 ? errno : EIO);
}

std::string ReadFileBytes(const std::filesystem::path& file) {
    const std::string path = file.string();
    std::FILE* in = std::fopen(path.c_str(), "rbe");
    if (in == nullptr) throw FileError("Cannot open", path, errno);
    std::string bytes;
    char buffer[kBufferSize];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, count);
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    std::fclose(in);
    if (failed) throw FileError("Cannot read", path, error != 0 ? error : EIO);
    return bytes;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

bool FileExists(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec);
}

}  // namespace platform
