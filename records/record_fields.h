#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// The fields of a record line are taken one after another from the remaining
// text: a field is read up to its "$" and skipped past it.
class FieldCursor {
  public:
    explicit FieldCursor(std::string_view line) : rest_(line) {}

    // The text before the next "$"; empty when no "$" is left.
    std::string_view Read() const {
        const std::size_t end = rest_.find('$');
        return end == std::string_view::npos ? std::string_view() : rest_.substr(0, end);
    }
    // Drops the text up to and including the next "$"; nothing when none is left.
    void Skip(int times = 1) {
        for (int i = 0; i < times; ++i) {
            const std::size_t end = rest_.find('$');
            if (end == std::string_view::npos) return;
            rest_.remove_prefix(end + 1);
        }
    }
    std::string_view Rest() const { return rest_; }

  private:
    std::string_view rest_;
};

// The lines of the day record file, read as text in the ANSI code page.
std::vector<std::string> ReadRecordLines(const std::filesystem::path& recordFile);

}  // namespace records
