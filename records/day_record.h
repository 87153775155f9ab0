#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "engine/test_result.h"
#include "platform/clock.h"
#include "platform/regional.h"

namespace records {

constexpr const char* kRecordFileName = "record.tmp";
// Beside the day record file: the lock that lets one filing at a time into the
// record folder.
constexpr const char* kRecordLockFileName = ".record.lock";

// The record line of a device test: 14 fields joined by "$", fields 3 and 4 from
// the one clock reading given.
std::string RecordLine(const engine::TTestResult& Res, const std::string& NCHNum,
                       const platform::LocalDateTime& now, const platform::RegionalSettings& rs);

// "No" when the day record file does not exist, else field 3 of its first line.
std::string GetRecordsDate(const std::filesystem::path& recordFile);

// Rewrites the day record file with every line of another key kept in order and
// the new line last. With keepEarlierLines false the file starts anew with the
// new line alone. The file is replaced atomically, so a failure leaves the
// earlier lines as they were.
void StoreRecord(const std::filesystem::path& recordFile, const std::string& line,
                 bool keepEarlierLines = true);

using FileRemover = std::function<bool(const std::filesystem::path&)>;

// Deletes a file; false when it could not.
bool RemoveFile(const std::filesystem::path& file);

// The day record steps of a filed device test: the day change when the file
// holds another day, the new line, and today's two workbooks, all under the
// record folder's lock (the input/output error when another process holds it
// for 2 s). A file started anew for a day whose workbooks exist begins with the
// lines of their rows, so that no workbook loses a row. Both folders end with
// "/". workbookFolderError is the system's reason why the workbook folder could
// not be made (0: none): a workbook that cannot be created because its folder
// is missing names it.
void DayRecordSteps(const engine::TTestResult& Res, const std::string& NCHNum,
                    const std::string& recordFolder, const std::string& workbookFolder,
                    const platform::RegionalSettings& rs, const FileRemover& remove = RemoveFile,
                    int workbookFolderError = 0);

}  // namespace records
