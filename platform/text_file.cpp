#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace platform {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

// The one line splitter of the text readers. Takes the line that begins at
// `pos` of `buffer` into `line`, its end (CR LF, LF or a lone CR) not included,
// and moves `pos` past that end; a last line needs no end. `more` reads further
// bytes into the buffer (it may move what is left, and `pos` with it, to the
// front) and says whether any came. False when no line begins at `pos`. Stops
// as soon as the line is longer than `maxLength`, for the caller to refuse.
template <typename Buffer, typename More>
bool NextLine(const Buffer& buffer, std::size_t& pos, const More& more, std::string& line,
              std::size_t maxLength) {
    line.clear();
    if (pos == buffer.size() && !more()) return false;
    while (true) {
        const std::size_t end = buffer.find_first_of("\r\n", pos);
        const std::size_t stop = end == Buffer::npos ? buffer.size() : end;
        line.append(buffer, pos, stop - pos);
        pos = stop;
        if (line.size() > maxLength) return true;
        if (end == Buffer::npos) {
            if (!more()) return true;
            continue;
        }
        const bool cr = buffer[end] == '\r';
        ++pos;
        if (cr && (pos < buffer.size() || more()) && buffer[pos] == '\n') ++pos;
        return true;
    }
}

class FileKindCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return kNotRegularFile; }
};

}  // namespace

std::error_code NotRegularFileCode() {
    static const FileKindCategory category;
    return {EINVAL, category};
}

std::error_code WriteRefusal(const struct stat& existing) {
    if (!S_ISREG(existing.st_mode)) return NotRegularFileCode();
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return {EACCES, std::generic_category()};
    return {};
}

OutputFile::OutputFile(const std::filesystem::path& file, WriteMode mode) : path_(file.string()) {
    // Looked at before the opening, which a device or a FIFO may answer in its own way.
    struct stat existing {};
    if (::stat(path_.c_str(), &existing) == 0) {
        if (const std::error_code refusal = WriteRefusal(existing))
            throw FileError("Cannot create", path_, refusal.message());
    }
    // Emptied only once it shows to be a regular file.
    const int append = mode == WriteMode::Append ? O_APPEND : 0;
    const int fd = ::open(path_.c_str(),
                          O_WRONLY | O_CREAT | append | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) throw FileError("Cannot create", path_, errno);
    const auto fail = [&](const std::string& reason) {
        ::close(fd);
        throw FileError("Cannot create", path_, reason);
    };
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) fail(std::generic_category().message(errno));
    if (!S_ISREG(opened.st_mode)) fail(kNotRegularFile);
    if (mode == WriteMode::Create && ::ftruncate(fd, 0) != 0)
        fail(std::generic_category().message(errno));
    file_ = ::fdopen(fd, mode == WriteMode::Append ? "ab" : "wb");
    if (file_ == nullptr) fail(std::generic_category().message(errno));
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

void OutputFile::WriteLine(std::string_view text) {
    Write(Utf8ToCp1251(text) + "\r\n");
}

void OutputFile::Flush() {
    if (file_ == nullptr) throw InOutError("File not open");
    errno = 0;
    if (std::fflush(file_) != 0) throw FileError("Cannot write", path_, errno != 0 ? errno : EIO);
}

void OutputFile::Close() {
    if (file_ == nullptr) return;
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) throw FileError("Cannot write", path_, errno != 0 ? errno : EIO);
}

InputFile::InputFile(const std::filesystem::path& file) : path_(file.string()) {
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw FileError("Cannot open", path_, errno);
    struct stat st {};
    const int error = ::fstat(fd_, &st) == 0 ? 0 : errno;
    if (error != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        if (error != 0) throw FileError("Cannot open", path_, error);
        throw FileError("Cannot open", path_, kNotRegularFile);
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Fill() {
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kBufferSize);
    ssize_t n = 0;
    do {
        n = ::read(fd_, buffer_.data() + had, kBufferSize);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    buffer_.resize(had + static_cast<std::size_t>(n < 0 ? 0 : n));
    if (n < 0) throw FileError("Cannot read", path_, error);
    return n > 0;
}

std::string LineTooLongReason() {
    return "Line longer than " + std::to_string(kMaxLineLength) + " bytes";
}

void InputFile::LineTooLong() const {
    throw FileError("Cannot read", path_, LineTooLongReason());
}

bool InputFile::ReadLine(std::string& line) {
    if (!NextLine(
            buffer_, pos_, [this] { return Fill(); }, line, kMaxLineLength))
        return false;
    if (line.size() > kMaxLineLength) LineTooLong();
    return true;
}

bool InputFile::ReadTextLine(std::string& line) {
    if (!ReadLine(line)) return false;
    line = Cp1251ToUtf8(line);
    return true;
}

std::string InputFile::ReadRest() {
    std::string bytes;
    std::size_t run = 0;  // bytes since the last line end
    std::size_t checked = 0;
    do {
        bytes.append(buffer_, pos_);
        pos_ = buffer_.size();
        for (; checked < bytes.size(); ++checked) {
            if (bytes[checked] == '\r' || bytes[checked] == '\n')
                run = 0;
            else if (++run > kMaxLineLength)
                LineTooLong();
        }
    } while (Fill());
    return bytes;
}

std::string ReadFileBytes(const std::filesystem::path& file) {
    InputFile in(file);
    return in.ReadRest();
}

std::vector<std::string> ReadTextLines(const std::filesystem::path& file) {
    InputFile in(file);
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadTextLine(line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    std::string line;
    const auto noMore = [] { return false; };
    while (NextLine(text, pos, noMore, line, std::string::npos)) lines.push_back(line);
    return lines;
}

bool FileExists(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

}  // namespace platform
