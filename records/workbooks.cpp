/*
 * Turns the day record file into two workbooks, one for passed devices and one for failed ones,
 * and reads such a workbook back into record lines. A record line is a row of "$"-separated fields
 * read with FieldCursor: field 2 is the verdict and field 14 the break kind. Workbook buffers each
 * file's text, starting from WorkbookHead, and Finish writes the tail and commits the replaced
 * file. Reading back strips the head, gathers the unescaped cells between the row markers, and has
 * RecordLineOfRow rebuild each line. It relies on matching the exact cell prefixes that writing
 * used.
 */
#include "records/workbooks.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/text_file.h"
#include "records/record_fields.h"
#include "records/workbook_template.h"

namespace records {

namespace {

// WorkbookRecordLines matches these prefixes character for character, so their spacing and style
// IDs must stay as written; each differs from the others at least by its style ID, so a line
// matches at most one of them.
constexpr std::string_view kNumberCell = "    <Cell ss:StyleID=\"s38\"><Data ss:Type=\"Number\">";
constexpr std::string_view kTextCell = "    <Cell ss:StyleID=\"s39\"><Data ss:Type=\"String\">";
constexpr std::string_view kDateCell = "    <Cell ss:StyleID=\"s40\"><Data ss:Type=\"String\">";
// Carries no indentation, so on its own line it starts at the first column.
constexpr std::string_view kInterruptedCell =
    "<Cell ss:MergeAcross=\"8\" ss:StyleID=\"m51448846\"><Data ss:Type=\"String\">";
// Read-back lines come without their line ends, so they are compared against kCellClose; writing
// appends kCellEnd.
constexpr std::string_view kCellClose = "</Data></Cell>";
constexpr std::string_view kCellEnd = "</Data></Cell>\r\n";
constexpr std::string_view kRowStart = "   <Row>\r\n";
constexpr std::string_view kRowEnd = "   </Row>\r\n";

// Written into an interrupted row's merged cell, and compared on reading back to tell break kind 1
// from break kind 2.
constexpr std::string_view kBrokenByInterference = "Проверка прервана из-за помех";
constexpr std::string_view kBrokenByLostContact = "Проверка прервана из-за отсутствия контакта";

// Every value goes through AppendXmlEscaped, which XmlUnescaped undoes when a workbook is read
// back.
void Cell(std::string& out, std::string_view start, std::string_view value) {
    out += start;
    AppendXmlEscaped(out, value);
    out += kCellEnd;
}

// Columns 1 to 4: the row number, the device number, the date and the time. The
// cursor is left on field 4.
void LeadingCells(std::string& out, int number, FieldCursor& fields) {
    // The row number is the workbook's own running count, not a record field.
    Cell(out, kNumberCell, std::to_string(number));
    Cell(out, kTextCell, fields.Read());
    // From field 1, Skip(2) passes the device number and the verdict and lands on field 3, the
    // date.
    fields.Skip(2);
    Cell(out, kDateCell, fields.Read());
    fields.Skip();
    Cell(out, kDateCell, fields.Read());
}

void FullRow(std::string& out, int number, std::string_view line) {
    FieldCursor fields(line);
    LeadingCells(out, number, fields);
    // Fields 5 to 12 fill columns 5 to 12, all as numbers except field 11, which is written as
    // text.
    for (int field = 5; field <= 12; ++field) {
        fields.Skip();
        Cell(out, field == 11 ? kTextCell : kNumberCell, fields.Read());
    }
    // The battery cell reads "Да" only when field 13 is exactly "1"; any other text, including an
    // empty one, gives "Нет".
    fields.Skip();
    Cell(out, kTextCell, fields.Read() == "1" ? "Да" : "Нет");
}

// Only the four leading columns come from the record; the merged cell spans columns 5 to 13
// (MergeAcross 8) and holds the break text instead of the values.
void InterruptedRow(std::string& out, int number, std::string_view line, std::string_view text) {
    FieldCursor fields(line);
    LeadingCells(out, number, fields);
    Cell(out, kInterruptedCell, text);
}

// One workbook being written: its rows gather in a buffer that goes to the
// file's replacement in large pieces; the file is replaced once it is whole,
// and a rebuild that fails leaves it as it was.
class Workbook {
  public:
    // The buffer starts out as the head, so the first flush writes the head before any row.
    explicit Workbook(const std::filesystem::path& file)
        : path_(file), file_(file), text_(WorkbookHead()) {}

    std::string& Rows() { return text_; }
    // count_ is pre-incremented, so numbers start at 1, and it doubles as the row count that
    // DeleteIfEmpty checks.
    int NextNumber() { return ++count_; }
    void FlushIfLarge() {
        // Writes in pieces of at least 64 KiB (65536 bytes), not once per row.
        if (text_.size() >= kFlushSize) Flush();
    }
    // The tail is appended before the last flush, so the file is whole when Commit replaces it.
    void Finish() {
        text_ += WorkbookTail();
        Flush();
        file_.Commit();
    }
    void DeleteIfEmpty() const {
        std::error_code ignored;
        // Removal errors, including a file that is already gone, are ignored through the
        // error_code overload.
        if (count_ == 0) std::filesystem::remove(path_, ignored);
    }

  private:
    static constexpr std::size_t kFlushSize = std::size_t{1} << 16;
    void Flush() {
        file_.Write(text_);
        text_.clear();
    }

    std::filesystem::path path_;
    platform::ReplacedTextFile file_;
    std::string text_;
    int count_ = 0;
};

// The text of a cell line (without its line end) whose start is given; none
// when the line is no such cell.
std::optional<std::string_view> CellValue(std::string_view line, std::string_view start) {
    // Example: the line "    <Cell ss:StyleID=\"s38\"><Data ss:Type=\"Number\">7</Data></Cell>"
    // with kNumberCell gives "7".
    if (!line.starts_with(start) || !line.ends_with(kCellClose)) return std::nullopt;
    line.remove_prefix(start.size());
    line.remove_suffix(kCellClose.size());
    return line;
}

// Undoes exactly the five references AppendXmlEscaped writes and copies any other "&" as it is.
// Scanning left to right replaces each reference once, so "a&amp;lt;" becomes "a&lt;".
std::string XmlUnescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    while (!text.empty()) {
        bool replaced = false;
        for (const auto& [reference, c] : kReferences) {
            if (text.starts_with(reference)) {
                out += c;
                text.remove_prefix(reference.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text.front();
            text.remove_prefix(1);
        }
    }
    return out;
}

// Puts "$" between fields, so 14 fields give 13 separators even when every field is empty.
std::string JoinFields(const std::vector<std::string_view>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '$';
        line += fields[i];
    }
    return line;
}

// A record line that gives the row again: a full row its fields, an interrupted
// row its break, a row without cells a line without a break of 0, 1 or 2.
std::string RecordLineOfRow(const std::vector<std::string>& cells, bool passed,
                            std::string_view date, bool interrupted) {
    // fields[i] holds record field i+1. The views point into cells and date, which outlive the
    // join.
    std::vector<std::string_view> fields(14);
    fields[1] = passed ? "1" : "0";
    fields[2] = date;
    // Cell 0, the old row number, is dropped, so a rebuild numbers the rows afresh. The date
    // always comes from the argument, which for kept rows equals cell 2 anyway.
    if (cells.size() >= 4) {
        fields[0] = cells[1];
        fields[3] = cells[3];
    }
    // An interrupted row has the four leading cells plus the break text; any text other than the
    // interference one is read as lost contact.
    if (interrupted && cells.size() == 5) {
        fields[13] = cells[4] == kBrokenByInterference ? "1" : "2";
    } else if (cells.size() == 13) {
        for (std::size_t field = 5; field <= 12; ++field) fields[field - 1] = cells[field - 1];
        fields[12] = cells[12] == "Да" ? "1" : "0";
        fields[13] = "0";
    }
    return JoinFields(fields);
}

}  // namespace

// Copies each run of plain characters in one append and flushes the run before every character it
// replaces or drops; for "1<2" it appends "1", "&lt;", then "2". The cast to unsigned char keeps
// bytes of 0x80 and above, as in multibyte text, from counting as control characters.
void AppendXmlEscaped(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
            case '&':
                reference = "&amp;";
                break;
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '"':
                reference = "&quot;";
                break;
            case '\'':
                reference = "&apos;";
                break;
            default:
                // Control characters besides the tab and the line ends are no characters
                // of XML 1.0 at all, not even as references: they are left out.
                if (static_cast<unsigned char>(text[i]) >= 0x20 || text[i] == '\t' ||
                    text[i] == '\n' || text[i] == '\r')
                    continue;
                // An empty reference drops the character: the run before it is still copied, and
                // start moves past it.
                reference = "";
        }
        out.append(text, start, i - start);
        out += reference;
        start = i + 1;
    }
    out.append(text, start, std::string_view::npos);
}

void BuildWorkbooks(const std::filesystem::path& recordFile,
                    const std::filesystem::path& passedWorkbook,
                    const std::filesystem::path& failedWorkbook) {
    // The whole record file is read before either workbook is opened; both are then filled in one
    // pass.
    const std::vector<std::string> lines = ReadRecordLines(recordFile);

    Workbook passed(passedWorkbook);
    Workbook failed(failedWorkbook);
    std::string withPoints;
    for (const std::string& line : lines) {
        // The verdict is read from the raw line, while the cells take withPoints, the same line
        // with every comma turned into a point.
        FieldCursor verdict(line);
        verdict.Skip();
        withPoints = line;
        std::replace(withPoints.begin(), withPoints.end(), ',', '.');

        // Only an exact "1" counts as passed; any other verdict, including an empty one, goes to
        // the failed workbook.
        if (verdict.Read() == "1") {
            std::string& out = passed.Rows();
            out += kRowStart;
            FullRow(out, passed.NextNumber(), withPoints);
            out += kRowEnd;
            passed.FlushIfLarge();
            continue;
        }

        std::string& out = failed.Rows();
        // The number is taken before the break kind is checked, so a line of unknown kind still
        // uses a number and gets an empty row.
        const int number = failed.NextNumber();
        out += kRowStart;
        FieldCursor breakField(line);
        // Rest holds everything after the thirteenth "$", so the kind matches only when field 14
        // is the last field. With fewer separators, Skip stops at the last one found and Rest
        // holds later fields, which match no kind.
        breakField.Skip(13);
        const std::string_view kind = breakField.Rest();
        if (kind == "0") {
            FullRow(out, number, withPoints);
        } else if (kind == "1") {
            InterruptedRow(out, number, withPoints, kBrokenByInterference);
        } else if (kind == "2") {
            InterruptedRow(out, number, withPoints, kBrokenByLostContact);
        }
        out += kRowEnd;
        failed.FlushIfLarge();
    }

    // Deletion comes after Finish because the commit is what puts the file in place; a workbook
    // with no rows is written and then removed.
    passed.Finish();
    failed.Finish();
    passed.DeleteIfEmpty();
    failed.DeleteIfEmpty();
}

std::vector<std::string> WorkbookRecordLines(const std::filesystem::path& workbook, bool passed,
                                             std::string_view date) {
    // A missing file, or one that does not begin with the current head, gives no lines rather than
    // an error.
    if (!platform::FileExists(workbook)) return {};
    const std::string bytes = platform::ReadFileBytes(workbook);
    if (!std::string_view(bytes).starts_with(WorkbookHead())) return {};
    std::vector<std::string> lines;
    std::vector<std::string> cells;
    bool interrupted = false;
    for (const std::string& line :
         platform::SplitTextLines(std::string_view(bytes).substr(WorkbookHead().size()))) {
        // CR LF is added back to each split line before it is compared with the row markers.
        if (line + "\r\n" == kRowStart) {
            cells.clear();
            interrupted = false;
        } else if (line + "\r\n" == kRowEnd) {
            // Rows of another day came from a day record whose earlier file could
            // not be deleted; that day's own workbooks hold them.
            if (cells.size() < 4 || cells[2] == date)
                lines.push_back(RecordLineOfRow(cells, passed, date, interrupted));
        } else {
            // A line that matches none of the cell prefixes, such as a tail line, adds nothing.
            for (const std::string_view start :
                 {kNumberCell, kTextCell, kDateCell, kInterruptedCell}) {
                if (const auto value = CellValue(line, start)) {
                    cells.push_back(XmlUnescaped(*value));
                    // Only the latest cell decides, so only a row that ends with the merged cell
                    // counts as interrupted.
                    interrupted = start == kInterruptedCell;
                    break;
                }
            }
        }
    }
    return lines;
}

}  // namespace records
