#include "records/record_fields.h"

#include "platform/codepage.h"
#include "platform/text_file.h"

namespace records {

std::vector<std::string> ReadRecordLines(const std::filesystem::path& recordFile) {
    return platform::SplitTextLines(platform::Cp1251ToUtf8(platform::ReadFileBytes(recordFile)));
}

}  // namespace records
