/*
 * Returns the day record file's lines exactly as the platform text reader gives them.
 */
#include "records/record_fields.h"

#include "platform/text_file.h"

namespace records {

std::vector<std::string> ReadRecordLines(const std::filesystem::path& recordFile) {
    return platform::ReadTextLines(recordFile);
}

}  // namespace records
