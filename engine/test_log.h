#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/regional.h"
#include "platform/text_file.h"

namespace engine {

// The test log: one time-stamped line per entry, in the ANSI code page, CR LF.
// Buffered; complete on disk once closed.
class TestLog {
  public:
    TestLog() = default;
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;
    ~TestLog() { Close(); }

    // Creates the file anew (an existing one is emptied). Raises the
    // input/output error when it cannot be created, as platform::OutputFile does.
    void Open(const std::filesystem::path& file);
    // "hh:mm:ss.zzz <text>" with the regional time separator. Raises the
    // input/output error when the log is not open or cannot be written.
    void Add(const std::string& text, const platform::LocalDateTime& time,
             const platform::RegionalSettings& rs);
    // Never fails; closing a log that is not open does nothing.
    void Close() noexcept;

  private:
    std::optional<platform::OutputFile> file_;
};

// The stamp of a log line: hh:mm:ss.zzz.
std::string LogTimeStamp(const platform::LocalDateTime& time, const platform::RegionalSettings& rs);

}  // namespace engine
