#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace records {

// Rebuilds the day's two workbooks whole from the day record file: one row per
// record line, in the passed-devices workbook when field 2 is "1", else in the
// failed-devices one; a workbook that got no row is deleted. Errors of the files
// raise the input/output error.
void BuildWorkbooks(const std::filesystem::path& recordFile,
                    const std::filesystem::path& passedWorkbook,
                    const std::filesystem::path& failedWorkbook);

// Appends the text with XML's reserved characters written as references and the
// control characters that XML 1.0 does not allow left out.
void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace records
