// The day record file "record.tmp": its lines are split into "$" fields, the
// day's workbooks are rebuilt from it, and a device test adds its line to it.
// The file is the station's own, but a crash or an editor may have left anything
// in it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/test_result.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/date_format.h"
#include "platform/regional.h"
#include "records/day_record.h"
#include "records/record_fields.h"
#include "records/workbooks.h"

namespace {

namespace fs = std::filesystem;
using fuzzsupport::Escaped;

const platform::RegionalSettings kRussian = platform::RegionalSettings::Russian();
platform::VirtualClock* virtualClock = nullptr;

// The fields of a line split at every "$", for comparing with FieldCursor.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t end = line.find('$');
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return fields;
        line.remove_prefix(end + 1);
    }
}

// A field as FieldCursor reads it: only a field closed by its "$" counts.
std::string_view Field(const std::vector<std::string_view>& fields, std::size_t index) {
    return index + 1 < fields.size() ? fields[index] : std::string_view();
}

void CheckCursor(std::string_view line) {
    const std::vector<std::string_view> fields = SplitFields(line);
    records::FieldCursor cursor(line);
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
        FUZZ_CHECK(cursor.Read() == fields[i], "FieldCursor read another field", Escaped(line));
        cursor.Skip();
    }
    FUZZ_CHECK(cursor.Read().empty(), "FieldCursor read a field without its \"$\"", Escaped(line));
    FUZZ_CHECK(cursor.Rest() == fields.back(), "FieldCursor left another rest", Escaped(line));
    cursor.Skip(3);
    FUZZ_CHECK(cursor.Rest() == fields.back(), "FieldCursor skipped past the end", Escaped(line));

    records::FieldCursor jump(line);
    jump.Skip(static_cast<int>(std::min<std::size_t>(fields.size() - 1, 13)));
    records::FieldCursor steps(line);
    for (std::size_t i = 0; i < std::min<std::size_t>(fields.size() - 1, 13); ++i) steps.Skip();
    FUZZ_CHECK(jump.Rest() == steps.Rest(), "Skip(n) is not n times Skip()", Escaped(line));
}

bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b < 0x80             ? 0
                          : (b & 0xE0) == 0xC0 ? 1
                          : (b & 0xF0) == 0xE0 ? 2
                          : (b & 0xF8) == 0xF0 ? 3
                                               : -1;
        if (extra < 0 || (extra == 1 && b < 0xC2) || i + extra >= s.size()) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::size_t CountOf(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The cell texts carry XML's reserved characters only as references.
void CheckCells(std::string_view xml, const fs::path& file) {
    FUZZ_CHECK(ValidUtf8(xml), "a workbook is not UTF-8", file.string());
    for (std::size_t at = xml.find("<Data "); at != std::string_view::npos;
         at = xml.find("<Data ", at + 1)) {
        const std::size_t start = xml.find('>', at);
        const std::size_t end = xml.find("</Data>", at);
        FUZZ_CHECK(start != std::string_view::npos && end != std::string_view::npos && start < end,
                   "a workbook cell is not closed", file.string());
        const std::string_view cell = xml.substr(start + 1, end - start - 1);
        FUZZ_CHECK(cell.find_first_of("<>\"") == std::string_view::npos,
                   "a workbook cell holds a reserved character", Escaped(cell));
        for (std::size_t amp = cell.find('&'); amp != std::string_view::npos;
             amp = cell.find('&', amp + 1)) {
            const std::string_view ref = cell.substr(amp);
            FUZZ_CHECK(ref.starts_with("&amp;") || ref.starts_with("&lt;") ||
                           ref.starts_with("&gt;") || ref.starts_with("&quot;") ||
                           ref.starts_with("&apos;"),
                       "a workbook cell holds a bare \"&\"", Escaped(cell));
        }
    }
}

// Rows in a workbook beyond its fixed head; none when the workbook was deleted.
std::size_t RowsIn(const fs::path& workbook) {
    static const std::size_t headRows = [] {
        const fs::path folder = fuzzsupport::ScratchFolder() / "head";
        fs::create_directories(folder);
        fuzzsupport::WriteBytes(folder / "one.tmp", "A$1$\r\n");
        records::BuildWorkbooks(folder / "one.tmp", folder / "p.xml", folder / "f.xml");
        return CountOf(fuzzsupport::ReadBytes(folder / "p.xml"), "<Row>") - 1;
    }();
    if (!fs::exists(workbook)) return 0;
    const std::string xml = fuzzsupport::ReadBytes(workbook);
    CheckCells(xml, workbook);
    const std::size_t rows = CountOf(xml, "<Row>");
    FUZZ_CHECK(rows > headRows, "a workbook without rows was kept", workbook.string());
    return rows - headRows;
}

struct Counts {
    std::size_t passed = 0;
    std::size_t failed = 0;
};

// A line's row goes to the passed devices when field 2 is "1", else to the failed ones.
Counts ExpectedRows(const std::vector<std::string>& lines) {
    Counts counts;
    for (const std::string& line : lines) {
        if (Field(SplitFields(line), 1) == "1")
            ++counts.passed;
        else
            ++counts.failed;
    }
    return counts;
}

void CheckWorkbooks(const std::vector<std::string>& lines, const fs::path& passed,
                    const fs::path& failed) {
    const Counts want = ExpectedRows(lines);
    FUZZ_CHECK(RowsIn(passed) == want.passed, "the passed workbook has another number of rows");
    FUZZ_CHECK(RowsIn(failed) == want.failed, "the failed workbook has another number of rows");
}

std::string KeyOf(std::string_view line) {
    return std::string(Field(SplitFields(line), 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    virtualClock = new platform::VirtualClock();
    static const platform::ScopedClock useClock(*virtualClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path records = fuzzsupport::ScratchFolder() / "records";
    const fs::path workbooks = fuzzsupport::ScratchFolder() / "workbooks";
    std::error_code ignored;
    fs::remove_all(records, ignored);
    fs::remove_all(workbooks, ignored);
    fs::create_directories(records);
    fs::create_directories(workbooks);
    const fs::path recordFile = records / records::kRecordFileName;
    fuzzsupport::WriteBytes(recordFile, bytes);

    const std::vector<std::string> lines = records::ReadRecordLines(recordFile);
    for (const std::string& line : lines) CheckCursor(line);

    const std::string date = records::GetRecordsDate(recordFile);
    const std::string wantDate =
        lines.empty() ? std::string() : std::string(Field(SplitFields(lines.front()), 2));
    FUZZ_CHECK(date == wantDate, "GetRecordsDate read another field", Escaped(date));

    records::BuildWorkbooks(recordFile, workbooks / "passed.xml", workbooks / "failed.xml");
    CheckWorkbooks(lines, workbooks / "passed.xml", workbooks / "failed.xml");

    // A device test filed now: the earlier day's lines go, or this device's own.
    // A date too long for a file name is left out: the workbook of that day could
    // not be written.
    if (date.size() > 200) return 0;
    engine::TTestResult result;
    result.UnitOk = size % 2 == 0;
    result.QuantStep5K = 1.62;
    result.TestPeriod = 64;
    const std::string number = lines.empty() ? "A17" : KeyOf(lines.front());
    const std::string today = platform::FormatDateTime("dd.mm.yyyy", virtualClock->Now(), kRussian);
    const std::string line = records::RecordLine(result, number, virtualClock->Now(), kRussian);
    const std::string stored = platform::Cp1251ToUtf8(platform::Utf8ToCp1251(line));
    FUZZ_CHECK(stored.find_first_of("\r\n") == std::string::npos,
               "a record line holds a line break", Escaped(stored));

    int removed = 0;
    records::DayRecordSteps(result, number, records.string() + "/", workbooks.string() + "/",
                            kRussian, [&](const fs::path& file) {
                                ++removed;
                                return records::RemoveFile(file);
                            });

    std::vector<std::string> want;
    if (date == today) {
        for (const std::string& earlier : lines)
            if (KeyOf(earlier) != KeyOf(stored)) want.push_back(earlier);
    }
    want.push_back(stored);
    FUZZ_CHECK(removed == (date == today ? 0 : 1), "the earlier day's file was not removed once");
    const std::vector<std::string> now = records::ReadRecordLines(recordFile);
    FUZZ_CHECK(now == want, "the day record file holds other lines after a device test",
               Escaped(fuzzsupport::ReadBytes(recordFile)));
    // The earlier day's workbooks got that day's lines (unless a strange date gave
    // one of them the name of today's), today's get the new file's.
    const std::string passedToday = today + " годные.xml";
    const std::string failedToday = today + " не годные.xml";
    // The earlier day's workbooks are named by its date with every character that
    // cannot stand in a file name as "_".
    std::string dateInName = date;
    for (char& c : dateInName)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    const std::string passedThen = dateInName + " годные.xml";
    const std::string failedThen = dateInName + " не годные.xml";
    if (date != today && passedThen != failedToday && failedThen != passedToday)
        CheckWorkbooks(lines, workbooks / passedThen, workbooks / failedThen);
    CheckWorkbooks(now, workbooks / passedToday, workbooks / failedToday);
    return 0;
}
