#include "engine/test_log.h"

#include "platform/date_format.h"
#include "platform/errors.h"

namespace engine {

std::string LogTimeStamp(const platform::LocalDateTime& time,
                         const platform::RegionalSettings& rs) {
    return platform::FormatDateTime("hh:nn:ss.zzz", time, rs);
}

void TestLog::Open(const std::filesystem::path& file) {
    Close();
    file_.emplace(file);
}

void TestLog::Add(const std::string& text, const platform::LocalDateTime& time,
                  const platform::RegionalSettings& rs) {
    if (!file_) throw platform::InOutError("File not open");
    file_->WriteLine(LogTimeStamp(time, rs) + " " + text);
}

void TestLog::Close() noexcept {
    // An error of the last writes is not reported: the run has ended by then.
    file_.reset();
}

}  // namespace engine
