#include "engine/test_log.h"

#include <cerrno>

#include "platform/codepage.h"
#include "platform/date_format.h"
#include "platform/errors.h"

namespace engine {

std::string LogTimeStamp(const platform::LocalDateTime& time,
                         const platform::RegionalSettings& rs) {
    return platform::FormatDateTime("hh:nn:ss.zzz", time, rs);
}

void TestLog::Open(const std::filesystem::path& file) {
    Close();
    path_ = file.string();
    file_ = std::fopen(path_.c_str(), "wbe");
    if (file_ == nullptr) throw platform::FileError("Cannot create", path_, errno);
}

void TestLog::Add(const std::string& text, const platform::LocalDateTime& time,
                  const platform::RegionalSettings& rs) {
    if (file_ == nullptr) throw platform::InOutError("File not open");
    const std::string line = platform::Utf8ToCp1251(LogTimeStamp(time, rs) + " " + text) + "\r\n";
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size())
        throw platform::FileError("Cannot write", path_, errno != 0 ? errno : EIO);
}

void TestLog::Close() noexcept {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace engine
