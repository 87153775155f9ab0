#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// Rebuilds the day's two workbooks whole from the day record file: one row per
// record line, in the passed-devices workbook when field 2 is "1", else in the
// failed-devices one; a workbook that got no row is deleted. Errors of the files
// raise the input/output error.
void BuildWorkbooks(const std::filesystem::path& recordFile,
                    const std::filesystem::path& passedWorkbook,
                    const std::filesystem::path& failedWorkbook);

// The record lines that give again the data rows of a workbook that
// BuildWorkbooks wrote (the passed-devices one when `passed`), in row order, for
// the rows of the given date and those without cells. Numbers keep the points of
// the workbook, and an interrupted row's values are empty: a rebuild from the
// lines gives the same rows. None when the workbook is missing or not of that
// shape.
std::vector<std::string> WorkbookRecordLines(const std::filesystem::path& workbook, bool passed,
                                             std::string_view date);

// Appends the text with XML's reserved characters written as references and the
// control characters that XML 1.0 does not allow left out.
void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace records
