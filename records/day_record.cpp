#include "records/day_record.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/date_format.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "platform/text_file.h"
#include "records/device_number.h"
#include "records/record_fields.h"
#include "records/workbooks.h"

namespace records {

namespace {

constexpr std::string_view kPassedSuffix = " годные.xml";
constexpr std::string_view kFailedSuffix = " не годные.xml";

// Joined by "." whatever the regional settings.
std::string DateText(const platform::LocalDateTime& now, const platform::RegionalSettings& rs) {
    return platform::FormatDateTime("dd.mm.yyyy", now, rs);
}

std::string KeyOf(std::string_view line) {
    return std::string(FieldCursor(line).Read());
}

// The date as the start of its workbooks' names. The date of an earlier day
// comes from the file, which may have been edited by hand: it names two
// workbooks in the folder and never a path elsewhere, and one too long for a
// file name is cut, at a whole character, so that both names can be made.
std::string WorkbookNameStart(std::string date) {
    for (char& c : date)
        if (UnfitForFolderName(c)) c = '_';
    return std::string(platform::Utf8Prefix(
        date, NAME_MAX - std::max(kPassedSuffix.size(), kFailedSuffix.size())));
}

struct WorkbooksOfDay {
    std::string passed;
    std::string failed;
};

WorkbooksOfDay WorkbookNames(const std::string& workbookFolder, const std::string& date) {
    const std::string start = workbookFolder + WorkbookNameStart(date);
    return {start + std::string(kPassedSuffix), start + std::string(kFailedSuffix)};
}

void BuildWorkbooksOfDay(const std::filesystem::path& recordFile, const std::string& workbookFolder,
                         const std::string& date, int folderError) {
    const WorkbooksOfDay names = WorkbookNames(workbookFolder, date);
    if (const int error = platform::FolderErrorOr(workbookFolder, folderError)) {
        // The rebuild would read the day record and then fail to create the
        // passed-devices workbook, for want of its folder: that failure names
        // why the folder is missing.
        ReadRecordLines(recordFile);
        throw platform::FileError("Cannot create", names.passed, error);
    }
    BuildWorkbooks(recordFile, names.passed, names.failed);
}

std::string_view TimeOf(std::string_view line) {
    FieldCursor fields(line);
    fields.Skip(3);
    return fields.Read();
}

// The lines that the day's workbooks already hold, for a day record started
// anew on a day that has workbooks (the clock was set a day wrong, or the file
// was lost): without them the day's rebuild would drop rows. The two
// workbooks' rows are merged by their time.
std::vector<std::string> LinesOfDayWorkbooks(const std::string& workbookFolder,
                                             const std::string& date) {
    const WorkbooksOfDay names = WorkbookNames(workbookFolder, date);
    const std::vector<std::string> passed = WorkbookRecordLines(names.passed, true, date);
    const std::vector<std::string> failed = WorkbookRecordLines(names.failed, false, date);
    std::vector<std::string> lines;
    std::merge(passed.begin(), passed.end(), failed.begin(), failed.end(),
               std::back_inserter(lines),
               [](const std::string& a, const std::string& b) { return TimeOf(a) < TimeOf(b); });
    return lines;
}

void WriteRecordLines(const std::filesystem::path& recordFile,
                      const std::vector<std::string>& earlierLines, const std::string& line) {
    // The file holds the line as the code page keeps it; a number with letters the
    // code page lacks must find its own earlier line under that same text.
    const std::string stored = platform::Cp1251ToUtf8(platform::Utf8ToCp1251(line));
    const std::string key = KeyOf(stored);
    std::string text;
    for (const std::string& earlier : earlierLines) {
        if (KeyOf(earlier) == key) continue;
        text += earlier;
        text += "\r\n";
    }
    text += stored;
    text += "\r\n";
    platform::ReplaceFile(recordFile, platform::Utf8ToCp1251(text));
}

}  // namespace

std::string RecordLine(const engine::TTestResult& Res, const std::string& NCHNum,
                       const platform::LocalDateTime& now, const platform::RegionalSettings& rs) {
    auto real = [&](const engine::RealValue& value) {
        return platform::FormatGeneral(engine::WrittenValue(value), 1, rs);
    };
    auto integer = [](const engine::IntValue& value) {
        return std::to_string(engine::WrittenValue(value));
    };
    std::string line = DeviceNumberRecordField(NCHNum);
    line += Res.UnitOk ? "$1$" : "$0$";
    line += DateText(now, rs);
    line += "$" + platform::FormatDateTime("hh:nn", now, rs);
    // From 5 K up: the steps, then the drifts.
    const std::size_t ranges = std::size(engine::kRangeFields);
    for (std::size_t i = ranges; i-- > 0;) line += "$" + real(Res.*engine::kRangeFields[i].step);
    for (std::size_t i = ranges; i-- > 0;) line += "$" + real(Res.*engine::kRangeFields[i].drift);
    line += "$" + integer(Res.ZeroTest) + "/" + integer(Res.OneTest);
    line += "$" + integer(Res.TestPeriod);
    line += Res.BatteryOk == 1 ? "$1" : "$0";
    line += "$" + std::to_string(Res.ErrorsBreak);
    return line;
}

std::string GetRecordsDate(const std::filesystem::path& recordFile) {
    if (!platform::FileExists(recordFile)) return "No";
    const std::vector<std::string> lines = ReadRecordLines(recordFile);
    FieldCursor fields(lines.empty() ? std::string_view() : std::string_view(lines.front()));
    fields.Skip(2);
    return std::string(fields.Read());
}

void StoreRecord(const std::filesystem::path& recordFile, const std::string& line,
                 bool keepEarlierLines) {
    std::vector<std::string> earlier;
    if (keepEarlierLines && platform::FileExists(recordFile)) earlier = ReadRecordLines(recordFile);
    WriteRecordLines(recordFile, earlier, line);
}

bool RemoveFile(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::remove(file, ec);
}

void DayRecordSteps(const engine::TTestResult& Res, const std::string& NCHNum,
                    const std::string& recordFolder, const std::string& workbookFolder,
                    const platform::RegionalSettings& rs, const FileRemover& remove,
                    int workbookFolderError) {
    // Stations may share the record folder: one filing at a time reads and
    // replaces its files, or lines of the other would be lost.
    const platform::FolderLock lock(recordFolder + kRecordLockFileName);
    const platform::LocalDateTime now = platform::TheClock().Now();
    const std::string line = RecordLine(Res, NCHNum, now, rs);
    const std::string today = DateText(now, rs);
    const std::filesystem::path recordFile = recordFolder + kRecordFileName;

    const std::string fileDate = GetRecordsDate(recordFile);
    if (fileDate == today) {
        StoreRecord(recordFile, line);
    } else {
        if (platform::FileExists(recordFile)) {
            // The earlier day's workbooks get their final content; its lines must not
            // reach today's file even when the file cannot be deleted.
            BuildWorkbooksOfDay(recordFile, workbookFolder, fileDate, workbookFolderError);
            remove(recordFile);
        }
        WriteRecordLines(recordFile, LinesOfDayWorkbooks(workbookFolder, today), line);
    }
    BuildWorkbooksOfDay(recordFile, workbookFolder, today, workbookFolderError);
}

}  // namespace records
