#include "records/workbooks.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/text_file.h"
#include "records/record_fields.h"
#include "records/workbook_template.h"

namespace records {

namespace {

constexpr std::string_view kNumberCell = "    <Cell ss:StyleID=\"s38\"><Data ss:Type=\"Number\">";
constexpr std::string_view kTextCell = "    <Cell ss:StyleID=\"s39\"><Data ss:Type=\"String\">";
constexpr std::string_view kDateCell = "    <Cell ss:StyleID=\"s40\"><Data ss:Type=\"String\">";
constexpr std::string_view kInterruptedCell =
    "<Cell ss:MergeAcross=\"8\" ss:StyleID=\"m51448846\"><Data ss:Type=\"String\">";
constexpr std::string_view kCellEnd = "</Data></Cell>\r\n";
constexpr std::string_view kRowStart = "   <Row>\r\n";
constexpr std::string_view kRowEnd = "   </Row>\r\n";

constexpr std::string_view kBrokenByInterference = "Проверка прервана из-за помех";
constexpr std::string_view kBrokenByLostContact = "Проверка прервана из-за отсутствия контакта";

void Cell(std::string& out, std::string_view start, std::string_view value) {
    out += start;
    AppendXmlEscaped(out, value);
    out += kCellEnd;
}

// Columns 1 to 4: the row number, the device number, the date and the time. The
// cursor is left on field 4.
void LeadingCells(std::string& out, int number, FieldCursor& fields) {
    Cell(out, kNumberCell, std::to_string(number));
    Cell(out, kTextCell, fields.Read());
    fields.Skip(2);
    Cell(out, kDateCell, fields.Read());
    fields.Skip();
    Cell(out, kDateCell, fields.Read());
}

void FullRow(std::string& out, int number, std::string_view line) {
    FieldCursor fields(line);
    LeadingCells(out, number, fields);
    for (int field = 5; field <= 12; ++field) {
        fields.Skip();
        Cell(out, field == 11 ? kTextCell : kNumberCell, fields.Read());
    }
    fields.Skip();
    Cell(out, kTextCell, fields.Read() == "1" ? "Да" : "Нет");
}

void InterruptedRow(std::string& out, int number, std::string_view line, std::string_view text) {
    FieldCursor fields(line);
    LeadingCells(out, number, fields);
    Cell(out, kInterruptedCell, text);
}

// One workbook being written: rows gather in a buffer that goes to the file in
// large pieces.
class Workbook {
  public:
    explicit Workbook(const std::filesystem::path& file) : path_(file), file_(file) {}
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    // When an error ends the rebuild, the rows gathered so far still reach the file.
    ~Workbook() {
        try {
            Flush();
        } catch (const std::exception&) {
        }
    }

    void Head() { WriteWorkbookHeader(file_); }
    std::string& Rows() { return rows_; }
    int NextNumber() { return ++count_; }
    int Count() const { return count_; }
    void FlushIfLarge() {
        if (rows_.size() >= kFlushSize) Flush();
    }
    void Finish() {
        Flush();
        WriteWorkbookFooter(file_);
    }
    void Close() { file_.Close(); }
    void DeleteIfEmpty() const {
        std::error_code ignored;
        if (count_ == 0) std::filesystem::remove(path_, ignored);
    }

  private:
    static constexpr std::size_t kFlushSize = std::size_t{1} << 16;
    void Flush() {
        if (rows_.empty()) return;
        file_.Write(rows_);
        rows_.clear();
    }

    std::filesystem::path path_;
    platform::OutputFile file_;
    std::string rows_;
    int count_ = 0;
};

}  // namespace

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
    const std::vector<std::string> lines = ReadRecordLines(recordFile);

    Workbook passed(passedWorkbook);
    Workbook failed(failedWorkbook);
    passed.Head();
    failed.Head();

    std::string withPoints;
    for (const std::string& line : lines) {
        FieldCursor verdict(line);
        verdict.Skip();
        withPoints = line;
        std::replace(withPoints.begin(), withPoints.end(), ',', '.');

        if (verdict.Read() == "1") {
            std::string& out = passed.Rows();
            out += kRowStart;
            FullRow(out, passed.NextNumber(), withPoints);
            out += kRowEnd;
            passed.FlushIfLarge();
            continue;
        }

        std::string& out = failed.Rows();
        const int number = failed.NextNumber();
        out += kRowStart;
        FieldCursor breakField(line);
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

    passed.Finish();
    failed.Finish();
    passed.Close();
    failed.Close();
    passed.DeleteIfEmpty();
    failed.DeleteIfEmpty();
}

}  // namespace records
