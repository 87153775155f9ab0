/*
 * Tests how the day's XML spreadsheet workbooks are written and read. It covers the fixed head and
 * tail, XML escaping, BuildWorkbooks, and WorkbookRecordLines. BuildWorkbooks splits a
 * "$"-separated Windows-1251 record file into a passed and a failed workbook, and
 * WorkbookRecordLines reads record lines back from a workbook. Expected files are rebuilt here
 * byte for byte: kHead and kTail hold the template text, CellLine, FullRow, InterruptedRow and
 * EmptyRow build each row's lines, and Workbook joins them with CR LF. The WorkbooksTest fixture
 * puts the record and both workbook paths in a fresh temporary folder; each test writes the record
 * through RecordBytes, calls Build, and compares whole files, while failure tests also count open
 * descriptors to show that no file stays open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/text_file.h"
#include "records/workbook_template.h"
#include "records/workbooks.h"
#include "tests/records/records_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// The expected texts are kept with LF for readability; a workbook ends every
// line with CR LF.
std::string WithCrLf(std::string_view lfText) {
    // Puts a CR before every LF and copies every other byte, so "a\nb" becomes "a\r\nb"; the input
    // must hold bare LFs only, since an existing "\r\n" would turn into "\r\r\n".
    std::string out;
    for (char c : lfText) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The raw string starts right after its opening parenthesis, so the first byte is the XML
// declaration. It ends with the CR LF after the second header row, which is where data rows go
// before kTail. The non-ASCII header labels sit in this source as UTF-8 and are expected in the
// file as the same bytes.
const std::string kHead = WithCrLf(R"(<?xml version="1.0"?>
<?mso-application progid="Excel.Sheet"?>
<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:o="urn:schemas-microsoft-com:office:office"
 xmlns:x="urn:schemas-microsoft-com:office:excel"
 xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:html="http://www.w3.org/TR/REC-html40">
 <DocumentProperties xmlns="urn:schemas-microsoft-com:office:office">
  <Version>1.0</Version>
 </DocumentProperties>
 <ExcelWorkbook xmlns="urn:schemas-microsoft-com:office:excel">
  <WindowHeight>13695</WindowHeight>
  <WindowWidth>24780</WindowWidth>
  <WindowTopX>480</WindowTopX>
  <WindowTopY>90</WindowTopY>
  <ProtectStructure>False</ProtectStructure>
  <ProtectWindows>False</ProtectWindows>
 </ExcelWorkbook>
 <Styles>
  <Style ss:ID="Default" ss:Name="Normal">
   <Alignment ss:Vertical="Bottom"/>
   <Borders/>
   <Font ss:FontName="Arial Cyr" x:CharSet="204"/>
   <Interior/>
   <NumberFormat/>
   <Protection/>
  </Style>
  <Style ss:ID="m51448836">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51448846">
   <Alignment ss:Horizontal="Left" ss:Vertical="Bottom"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
   <Font ss:FontName="Arial Cyr" x:CharSet="204" ss:Color="#FF0000" ss:Bold="1"/>
  </Style>
  <Style ss:ID="m51448684">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51448694">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51448704">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51448714">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51463172">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51463182">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51463192">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="m51463202">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="s27">
   <Alignment ss:Horizontal="Center" ss:Vertical="Center" ss:WrapText="1"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="s38">
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="s39">
   <Alignment ss:Horizontal="Right" ss:Vertical="Bottom"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
  </Style>
  <Style ss:ID="s40">
   <Alignment ss:Horizontal="Right" ss:Vertical="Bottom"/>
   <Borders>
    <Border ss:Position="Bottom" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Left" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Right" ss:LineStyle="Continuous" ss:Weight="1"/>
    <Border ss:Position="Top" ss:LineStyle="Continuous" ss:Weight="1"/>
   </Borders>
   <NumberFormat/>
  </Style>
 </Styles>
 <Worksheet ss:Name="Record">
  <Table ss:ExpandedColumnCount="13" x:FullColumns="1"
   x:FullRows="1">
   <Column ss:AutoFitWidth="0" ss:Width="22.5"/>
   <Column ss:AutoFitWidth="0" ss:Width="52.5" ss:Span="1"/>
   <Column ss:Index="4" ss:AutoFitWidth="0" ss:Width="33.75"/>
   <Column ss:AutoFitWidth="0" ss:Width="32.25" ss:Span="5"/>
   <Column ss:Index="12" ss:AutoFitWidth="0" ss:Width="52.5"/>
   <Column ss:AutoFitWidth="0" ss:Width="26.25"/>
   <Row>
    <Cell ss:MergeDown="1" ss:StyleID="m51463172"><Data ss:Type="String">№</Data></Cell>
    <Cell ss:MergeDown="1" ss:StyleID="m51463182"><Data ss:Type="String">Номер прибора</Data></Cell>
    <Cell ss:MergeDown="1" ss:StyleID="m51463192"><Data ss:Type="String">Дата</Data></Cell>
    <Cell ss:MergeDown="1" ss:StyleID="m51463202"><Data ss:Type="String">Время</Data></Cell>
    <Cell ss:MergeAcross="2" ss:StyleID="m51448684"><Data ss:Type="String">Шаг квантования, %</Data></Cell>
    <Cell ss:MergeAcross="2" ss:StyleID="m51448694"><Data ss:Type="String">Дрейф, %/сек</Data></Cell>
    <Cell ss:MergeDown="1" ss:StyleID="m51448704"><Data ss:Type="String">Тест 0 и 1 (к-во 0/   к-во 1)</Data></Cell>
    <Cell ss:MergeDown="1" ss:StyleID="m51448714"><Data ss:Type="String">Период тестовых посылок, с</Data></Cell>
    <Cell ss:MergeDown="1" ss:StyleID="m51448836"><Data ss:Type="String">Бат. (Да/ Нет)</Data></Cell>
   </Row>
   <Row ss:AutoFitHeight="0" ss:Height="25.5">
    <Cell ss:Index="5" ss:StyleID="s27"><Data ss:Type="String">5 кОм</Data></Cell>
    <Cell ss:StyleID="s27"><Data ss:Type="String">250 кОм</Data></Cell>
    <Cell ss:StyleID="s27"><Data ss:Type="String">10 Мом</Data></Cell>
    <Cell ss:StyleID="s27"><Data ss:Type="String">5 кОм</Data></Cell>
    <Cell ss:StyleID="s27"><Data ss:Type="String">250 кОм</Data></Cell>
    <Cell ss:StyleID="s27"><Data ss:Type="String">10 Мом</Data></Cell>
   </Row>
)");

// Starts with the line that closes the table, so Workbook can put row lines between kHead and this
// text without any extra separator; it ends with the CR LF after the closing Workbook tag.
const std::string kTail = WithCrLf(R"(  </Table>
  <WorksheetOptions xmlns="urn:schemas-microsoft-com:office:excel">
   <PageSetup>
    <Header x:Margin="0.24"/>
    <Footer x:Margin="0.26"/>
    <PageMargins x:Bottom="0.41" x:Left="0.81" x:Right="0.33" x:Top="0.41"/>
   </PageSetup>
   <Print>
    <ValidPrinterInfo/>
    <PaperSizeIndex>9</PaperSizeIndex>
    <HorizontalResolution>600</HorizontalResolution>
    <VerticalResolution>600</VerticalResolution>
   </Print>
   <PageBreakZoom>60</PageBreakZoom>
   <Selected/>
   <Panes>
    <Pane>
     <Number>3</Number>
     <RangeSelection>R6C5:R6C13</RangeSelection>
    </Pane>
   </Panes>
   <ProtectObjects>False</ProtectObjects>
   <ProtectScenarios>False</ProtectScenarios>
  </WorksheetOptions>
 </Worksheet>
</Workbook>
)");

// Lines of a file as the bytes between CR LF ends; a last piece without its
// end is returned too so that a comparison shows it.
std::vector<std::string> CrLfLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // An empty input yields no lines, and a final CR LF yields no empty last line: "a\r\nb" gives
    // {"a","b"} and "a\r\n" gives {"a"}. Equal line lists therefore do not prove equal bytes.
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        // Skips both bytes of the CR LF; a lone CR or LF stays inside the line, where the template
        // test looks for it.
        start = end + 2;
    }
    return lines;
}

// Expected row lines, built from the row table: a row is its start line, one
// line per cell, its end line.
using Row = std::vector<std::string>;

// Builds one data cell line exactly as the writer emits it: four spaces of indent, then style,
// type and value. The value goes in unescaped, so callers pass text already in escaped form;
// CellLine("s38", "Number", "1") gives "    <Cell ss:StyleID="s38"><Data
// ss:Type="Number">1</Data></Cell>".
std::string CellLine(std::string_view style, std::string_view type, std::string_view value) {
    return "    <Cell ss:StyleID=\"" + std::string(style) + "\"><Data ss:Type=\"" +
           std::string(type) + "\">" + std::string(value) + "</Data></Cell>";
}

// Columns 2 to 13 in order: device number, date, time, six numbers, zeros and
// ones, period, battery.
Row FullRow(std::string_view number, const std::vector<std::string>& columns) {
    // A wrong count only marks the test failed; the loop below still builds a row from whatever
    // was passed.
    EXPECT_EQ(columns.size(), 12u) << "bad fixture";
    // Column 1 is the row number, as a Number cell in style s38; it counts rows within one
    // workbook, not lines of the record.
    Row row{"   <Row>", CellLine("s38", "Number", number)};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Index i maps to worksheet column i + 2. Device (2), zeros and ones (11) and battery (13)
        // become String cells in s39, date (3) and time (4) String cells in s40, and the six
        // numbers (5 to 10) and the period (12) Number cells in s38.
        const std::size_t column = i + 2;
        if (column == 2 || column == 11 || column == 13)
            row.push_back(CellLine("s39", "String", columns[i]));
        else if (column == 3 || column == 4)
            row.push_back(CellLine("s40", "String", columns[i]));
        else
            row.push_back(CellLine("s38", "Number", columns[i]));
    }
    row.push_back("   </Row>");
    return row;
}

const char kNoise[] = "Проверка прервана из-за помех";
const char kNoContact[] = "Проверка прервана из-за отсутствия контакта";

// An interrupted row keeps number, device, date and time as in a full row. It then has a single
// cell in style m51448846, merged across 8 further columns so that it spans columns 5 to 13 and
// holds the text in place of the values.
Row InterruptedRow(std::string_view number, std::string_view device, std::string_view date,
                   std::string_view time, std::string_view text) {
    // The merged cell's line carries no leading indent, unlike the other cell lines, and has to
    // match the written file byte for byte.
    return {"   <Row>",
            CellLine("s38", "Number", number),
            CellLine("s39", "String", device),
            CellLine("s40", "String", date),
            CellLine("s40", "String", time),
            "<Cell ss:MergeAcross=\"8\" ss:StyleID=\"m51448846\"><Data ss:Type=\"String\">" +
                std::string(text) + "</Data></Cell>",
            "   </Row>"};
}

// A row with neither number nor cells, expected for a failed record line whose break field is not
// "0", "1" or "2", and for an empty line; the rows after it still count it in their numbers.
Row EmptyRow() {
    return {"   <Row>", "   </Row>"};
}

// Joins kHead, every row line followed by CR LF, and kTail; with no rows the result is exactly
// what the template test expects from head and footer alone.
std::string Workbook(const std::vector<Row>& rows) {
    std::string text = kHead;
    for (const Row& row : rows)
        for (const std::string& line : row) text += line + "\r\n";
    return text + kTail;
}

// A day record file as the station writes it: Windows-1251, CR LF after each line.
std::string RecordBytes(const std::vector<std::string>& utf8Lines) {
    std::string bytes;
    // With no lines the result is empty, which is how the empty-record case gets an empty file.
    for (const std::string& line : utf8Lines) bytes += platform::Utf8ToCp1251(line) + "\r\n";
    return bytes;
}

// Counts this process's open descriptors by listing /proc/self/fd. The listing holds a descriptor
// of its own while it runs, but it does so on every call, so a before-and-after comparison still
// shows a file left open.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Longer than any workbook of these tests, so a leftover tail would show.
const std::string kStaleWorkbook(40000, 'x');

// Each test gets its own temporary folder holding a record path and the two workbook paths named
// by date and verdict; Build passes them to BuildWorkbooks in the order record, passed, failed.
class WorkbooksTest : public ::testing::Test {
  protected:
    void Build() { records::BuildWorkbooks(record_, passed_, failed_); }

    // Declared before the paths so that it is constructed first, since their initializers join
    // names onto it.
    TempDir dir_;
    // Nothing is written here; each test creates the record itself, so a test that never writes it
    // finds the record missing.
    fs::path record_ = dir_ / "record.tmp";
    fs::path passed_ = dir_ / "03.03.2018 годные.xml";
    fs::path failed_ = dir_ / "03.03.2018 не годные.xml";
};

TEST(WorkbookTemplateTest, HeadAndTailAloneMakeTheEmptyWorkbookByteForByte) {
    const TempDir dir;
    const fs::path file = dir / "empty.xml";
    {
        // The inner scope ends the OutputFile's lifetime, after an explicit Close, before the file
        // is read back.
        platform::OutputFile out(file);
        records::WriteWorkbookHeader(out);
        records::WriteWorkbookFooter(out);
        out.Close();
    }
    const std::string bytes = ReadBytes(file);
    EXPECT_EQ(bytes, kHead + kTail);

    // The points most easily got wrong, checked on their own for clear messages.
    ASSERT_TRUE(bytes.starts_with("<?xml")) << "no byte-order mark before the declaration";
    EXPECT_TRUE(bytes.ends_with("</Workbook>\r\n"));
    const std::vector<std::string> lines = CrLfLines(bytes);
    // 209 lines: kHead and kTail split at CR LF, with no empty last piece because the file ends
    // with CR LF.
    ASSERT_EQ(lines.size(), 209u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // No line may hold a stray CR, LF or tab, or end with a space; i + 1 turns the index into
        // a 1-based line number for the message.
        EXPECT_EQ(lines[i].find_first_of("\r\n\t"), std::string::npos) << "line " << i + 1;
        EXPECT_FALSE(lines[i].ends_with(" ")) << "line " << i + 1;
    }
    for (std::size_t line = 4; line <= 7; ++line) {
        EXPECT_TRUE(lines[line - 1].starts_with(" x"))
            << "line " << line << ": " << lines[line - 1];
    }
    EXPECT_EQ(lines[157], "   x:FullRows=\"1\">");
    // The lines at indexes 165 and 171 must carry these exact UTF-8 byte sequences from the header
    // labels, so a head written in another encoding fails here.
    EXPECT_NE(lines[165].find(">\xE2\x84\x96<"), std::string::npos) << lines[165];
    EXPECT_NE(lines[171].find("(\xD0\xBA-\xD0\xB2\xD0\xBE 0/   \xD0\xBA-\xD0\xB2\xD0\xBE 1)"),
              std::string::npos)
        << lines[171];
    // An empty report from XmlProblems is what a well-formed file is expected to give.
    EXPECT_EQ(recordstest::XmlProblems(file), "");
}

TEST(WorkbookTemplateTest, AFailingWriteRaisesTheInputOutputError) {
    const TempDir dir;
    const fs::path file = dir / "cut short.xml";
    // The head alone is larger than a stdio buffer and than the limit, so the
    // refusal must surface at the latest when the file is closed.
    std::optional<testsupport::FileSizeLimit> limit(std::in_place, 4096);
    ASSERT_TRUE(limit->Ok());
    std::optional<std::string> error;
    // Any InOutError from opening, writing or closing is caught here, and its message is kept so
    // it can be checked once the limit is lifted.
    try {
        platform::OutputFile out(file);
        records::WriteWorkbookHeader(out);
        records::WriteWorkbookFooter(out);
        out.Close();
    } catch (const platform::InOutError& e) {
        error = e.what();
    }
    // Lifts the limit before any assertion runs, so nothing else in the test writes under it.
    limit.reset();
    ASSERT_TRUE(error.has_value()) << "no error";
    // The error message must name the file the write failed on.
    EXPECT_THAT(*error, ::testing::HasSubstr(file.string()));
}

TEST(XmlEscapeTest, ReservedCharactersBecomeReferencesAndTheRestStays) {
    struct Case {
        std::string prefix, text, expected;
    };
    // Each case starts the buffer with its prefix, appends the escaped text, and compares the
    // whole buffer. "&amp;" becoming "&amp;amp;" shows the input is treated as plain text and
    // never taken as already escaped. The control-character case states its length, 14, because it
    // holds a NUL that would otherwise end the literal early: a, seven control bytes including the
    // NUL, <, tab, b, CR, LF and DEL.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"", "A17-0.5/3", "A17-0.5/3"},
        {"", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
        {"", "&amp;", "&amp;amp;"},
        {"", "Да&Нет", "Да&amp;Нет"},
        // Control characters that XML 1.0 refuses are left out; tab, line ends and DEL stay.
        {"", std::string("a\x01\x08\x0b\x0c\x0e\x1f\x00<\tb\r\n\x7f", 14), "a&lt;\tb\r\n\x7f"},
        // Appends: what the buffer held before stays in front.
        {"<Data>", "a<b", "<Data>a&lt;b"},
    };
    for (const Case& c : cases) {
        std::string out = c.prefix;
        // Appends to out rather than replacing it, as the last case shows.
        records::AppendXmlEscaped(out, c.text);
        EXPECT_EQ(out, c.expected) << "text: " << c.text;
    }
}

// Every case starts with stale, longer workbooks of both names in place, so each
// also shows that a rebuild replaces a workbook whole or deletes it.
TEST_F(WorkbooksTest, RowsFollowTheRecordLines) {
    // In the second case the failed workbook numbers its rows 1 to 6 in record order. F1, F2 and
    // F3 come first, then F4 and the empty line as empty rows that still use numbers 4 and 5, then
    // F6. The passed rows P1 and P2 are numbered 1 and 2 on their own.
    struct Case {
        std::string name;
        // In the short-line case a field counts only when a "$" follows it, except for the break
        // field. So S1's "0,5" and S2's final "1" read empty. S3's "1" after its last "$" acts as
        // the break field and makes an interrupted row with empty date and time. S4 and S5 give
        // empty rows, and so does S6, whose break field "0$extra" is the whole rest of the line.
        std::vector<std::string> record;
        std::optional<std::vector<Row>> passed;  // nullopt: the workbook must not exist
        // nullopt here also means the failed workbook must be gone after the build, even though a
        // stale one was in place before it.
        std::optional<std::vector<Row>> failed;
    };
    // Record fields are separated by "$": device, verdict, date, time, three quantization steps,
    // three drifts, zeros and ones, period, battery and a break field. As the cases show, a
    // verdict of exactly "1" sends a line to the passed workbook and any other text sends it to
    // the failed one. A failed line becomes a full row for break "0", an interrupted row with the
    // noise text for "1" or with the no-contact text for "2", and an empty row otherwise.
    const std::vector<Case> cases = {
        {"passed line, full row with every cell kind",
         {"A17$1$03.03.2018$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0"},
         std::vector<Row>{FullRow("1", {"A17", "03.03.2018", "14:05", "1.62", "1.6", "1.58", "0.01",
                                        "0", "-0.02", "32/32", "64", "Да"})},
         std::nullopt},
        {"failed lines by break field, numbered in record order beside the passed ones",
         {
             "F1$0$03.03.2018$09:00$0,125$1,6$1,58$1,5E-5$0$-0,004$30/34$64$0$0",
             "P1$1$03.03.2018$09:05$1$2$3$4$5$6$7/8$9$1$1",
             "F2$0$03.03.2018$09:10$2147483647$2147483647$2147483647$2147483647$2147483647$"
             "2147483647$2147483647/2147483647$2147483647$0$1",
             "F3$0$03.03.2018$09:20$1,6$2147483647$2147483647$0$2147483647$2147483647$"
             "2147483647/2147483647$2147483647$0$2",
             "F4$0$03.03.2018$09:30$1$1$1$0$0$0$32/32$64$1$3",
             "",
             "F6$0$03.03.2018$09:50$2147483647$2147483647$2147483647$2147483647$2147483647$"
             "2147483647$2147483647/2147483647$2147483647$1$0",
             "P2$1$03.03.2018$10:00$1$2$3$4$5$6$7/8$9$0$2",
         },
         std::vector<Row>{
             FullRow("1",
                     {"P1", "03.03.2018", "09:05", "1", "2", "3", "4", "5", "6", "7/8", "9", "Да"}),
             FullRow("2", {"P2", "03.03.2018", "10:00", "1", "2", "3", "4", "5", "6", "7/8", "9",
                           "Нет"}),
         },
         std::vector<Row>{
             FullRow("1", {"F1", "03.03.2018", "09:00", "0.125", "1.6", "1.58", "1.5E-5", "0",
                           "-0.004", "30/34", "64", "Нет"}),
             InterruptedRow("2", "F2", "03.03.2018", "09:10", kNoise),
             InterruptedRow("3", "F3", "03.03.2018", "09:20", kNoContact),
             EmptyRow(),
             EmptyRow(),
             FullRow("6", {"F6", "03.03.2018", "09:50", "2147483647", "2147483647", "2147483647",
                           "2147483647", "2147483647", "2147483647", "2147483647/2147483647",
                           "2147483647", "Да"}),
         }},
        {"only a verdict of exactly 1 counts as passed",
         {
             "V1$$03.03.2018$11:00$1$1$1$0$0$0$32/32$64$1$0",
             "V2$x$03.03.2018$11:01$1$1$1$0$0$0$32/32$64$1$0",
             "V3$11$03.03.2018$11:02$1$1$1$0$0$0$32/32$64$1$0",
             "V4$ 1$03.03.2018$11:03$1$1$1$0$0$0$32/32$64$1$0",
         },
         std::nullopt,
         std::vector<Row>{
             FullRow("1", {"V1", "03.03.2018", "11:00", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Да"}),
             FullRow("2", {"V2", "03.03.2018", "11:01", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Да"}),
             FullRow("3", {"V3", "03.03.2018", "11:02", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Да"}),
             FullRow("4", {"V4", "03.03.2018", "11:03", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Да"}),
         }},
        {"battery shows yes only for exactly 1",
         {
             "B1$1$03.03.2018$12:00$1$1$1$0$0$0$32/32$64$0$0",
             "B2$1$03.03.2018$12:01$1$1$1$0$0$0$32/32$64$$0",
             "B3$1$03.03.2018$12:02$1$1$1$0$0$0$32/32$64$2$0",
             "B4$1$03.03.2018$12:03$1$1$1$0$0$0$32/32$64$1 $0",
             "B5$1$03.03.2018$12:04$1$1$1$0$0$0$32/32$64$Да$0",
         },
         std::vector<Row>{
             FullRow("1", {"B1", "03.03.2018", "12:00", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Нет"}),
             FullRow("2", {"B2", "03.03.2018", "12:01", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Нет"}),
             FullRow("3", {"B3", "03.03.2018", "12:02", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Нет"}),
             FullRow("4", {"B4", "03.03.2018", "12:03", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Нет"}),
             FullRow("5", {"B5", "03.03.2018", "12:04", "1", "1", "1", "0", "0", "0", "32/32", "64",
                           "Нет"}),
         },
         std::nullopt},
        {"lines with fewer or more than 14 fields",
         {
             // The last present field has no "$" after it and reads empty.
             "S1$1$04.03.2018$10:00$0,5",
             "S2$1$04.03.2018$10:01$1$2$3$4$5$6$7/8$9$1",
             // After the last "$" stands "1": an interrupted row with empty date and time.
             "S3$0$1",
             "S4$0$04.03.2018$10:02",
             "S5",
             // Field 14 is compared as the whole rest of the line.
             "S6$0$04.03.2018$10:03$1$1$1$0$0$0$32/32$64$1$0$extra",
         },
         std::vector<Row>{
             FullRow("1", {"S1", "04.03.2018", "10:00", "", "", "", "", "", "", "", "", "Нет"}),
             FullRow("2", {"S2", "04.03.2018", "10:01", "1", "2", "3", "4", "5", "6", "7/8", "9",
                           "Нет"}),
         },
         std::vector<Row>{
             InterruptedRow("1", "S3", "", "", kNoise),
             EmptyRow(),
             EmptyRow(),
             EmptyRow(),
         }},
        {"Cyrillic device number from the Windows-1251 file reaches the cell as UTF-8",
         {"ПР-7$0$03.03.2018$13:00$1$1$1$0$0$0$32/32$64$1$2"},
         std::nullopt,
         std::vector<Row>{InterruptedRow("1", "ПР-7", "03.03.2018", "13:00", kNoContact)}},
        {"XML's reserved characters are escaped in every kind of cell",
         {
             "A&B<C>\"D'E$1$03.03.2018$14:00$1$1$1$0$0$0$3<4$64$1$0",
             "&amp;$0$03.03.2018$14:01$1$1$1$0$0$0$32/32$64$1$1",
             "Q\"'$0$03.03.2018$14:02$1$1$1$0$0$0$32/32$64$1$0",
         },
         std::vector<Row>{FullRow("1", {"A&amp;B&lt;C&gt;&quot;D&apos;E", "03.03.2018", "14:00",
                                        "1", "1", "1", "0", "0", "0", "3&lt;4", "64", "Да"})},
         std::vector<Row>{
             InterruptedRow("1", "&amp;amp;", "03.03.2018", "14:01", kNoise),
             FullRow("2", {"Q&quot;&apos;", "03.03.2018", "14:02", "1", "1", "1", "0", "0", "0",
                           "32/32", "64", "Да"}),
         }},
        {"one empty line gives one failed row without cells",
         {""},
         std::nullopt,
         std::vector<Row>{EmptyRow()}},
        {"an empty record file leaves no workbook", {}, std::nullopt, std::nullopt},
    };

    // Every case rewrites the record and both stale workbooks first, so no case depends on what
    // the one before it left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(record_, RecordBytes(c.record));
        // Stale contents longer than any expected workbook, so a write that did not truncate the
        // file would leave a tail of x bytes after the new text.
        WriteBytes(passed_, kStaleWorkbook);
        WriteBytes(failed_, kStaleWorkbook);

        // A throw ends the whole test here and skips the remaining cases.
        ASSERT_NO_THROW(Build());

        for (const auto& [file, rows] :
             {std::pair{passed_, c.passed}, std::pair{failed_, c.failed}}) {
            // No expected rows: the build must have removed the stale workbook, not left it in
            // place or emptied it.
            if (!rows) {
                EXPECT_FALSE(fs::exists(file)) << file;
                continue;
            }
            ASSERT_TRUE(fs::is_regular_file(file)) << file;
            const std::string bytes = ReadBytes(file);
            // The line-wise comparison gives a readable diff. The byte comparison after it also
            // catches what splitting hides, such as a missing final CR LF, since "a\r\n" and "a"
            // split alike.
            EXPECT_EQ(CrLfLines(bytes), CrLfLines(Workbook(*rows))) << file;
            EXPECT_EQ(bytes, Workbook(*rows)) << file;
            EXPECT_EQ(recordstest::XmlProblems(file), "") << file;
        }
    }
}

TEST_F(WorkbooksTest, CommasBecomePointsOnlyInTheWorkbook) {
    const std::string record =
        RecordBytes({"12,5$1$03.03.2018$14:05$0,125$1,6$1,58$0,01$0$-0,02$32/32$64$1$0",
                     "7,7$0$03.03.2018$14:06$0$0$0$0$0$0$0/0$0$0$1"});
    WriteBytes(record_, record);

    Build();

    // The comma in the device number "12,5" becomes a point, just like those in the numbers; for
    // example "0,125" is written as "0.125".
    EXPECT_EQ(ReadBytes(passed_),
              Workbook({FullRow("1", {"12.5", "03.03.2018", "14:05", "0.125", "1.6", "1.58", "0.01",
                                      "0", "-0.02", "32/32", "64", "Да"})}));
    EXPECT_EQ(ReadBytes(failed_),
              Workbook({InterruptedRow("1", "7.7", "03.03.2018", "14:06", kNoise)}));
    // Only the workbooks change; the record file keeps its commas byte for byte.
    EXPECT_EQ(ReadBytes(record_), record);
}

// A hand-edited or peer-written record may hold control characters, which XML
// 1.0 allows nowhere: they are left out of the cells, the tab stays, and the
// workbook parses.
TEST_F(WorkbooksTest, ControlCharactersAreLeftOutOfTheCells) {
    // The NUL is added as a separate char because a NUL inside a string literal would end the
    // std::string built from it.
    const std::string record = RecordBytes(
        {"A\x01\t17\x1f$1$03.03.2018\x0b$14:05$1\x02,5$1,6$1,58$0,01$0$-0,02$32/32$64$1$0",
         std::string("B") + '\0' + "2\x0c$0$03.03.2018$14:06$1$1$1$0$0$0$32/32\x1b$64$0$0"});
    WriteBytes(record_, record);

    Build();

    // Dropped bytes leave their neighbours joined: "A\x01\t17\x1f" gives "A\t17", and "1\x02,5"
    // gives "1.5" once the comma turns into a point.
    EXPECT_EQ(ReadBytes(passed_),
              Workbook({FullRow("1", {"A\t17", "03.03.2018", "14:05", "1.5", "1.6", "1.58", "0.01",
                                      "0", "-0.02", "32/32", "64", "Да"})}));
    EXPECT_EQ(ReadBytes(failed_),
              Workbook({FullRow("1", {"B2", "03.03.2018", "14:06", "1", "1", "1", "0", "0", "0",
                                      "32/32", "64", "Нет"})}));
    EXPECT_EQ(recordstest::XmlProblems(passed_), "");
    EXPECT_EQ(recordstest::XmlProblems(failed_), "");
    EXPECT_EQ(ReadBytes(record_), record) << "the record keeps its characters";
}

TEST_F(WorkbooksTest, RebuildingFromTheSameRecordGivesTheSameBytes) {
    WriteBytes(record_,
               RecordBytes({"A1$1$03.03.2018$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0",
                            "A2$0$03.03.2018$14:10$1$1$1$0$0$0$32/32$64$0$1",
                            "A3$0$03.03.2018$14:15$1$1$1$0$0$0$32/32$64$0$0"}));
    Build();
    const std::string passedFirst = ReadBytes(passed_);
    const std::string failedFirst = ReadBytes(failed_);

    // The second build runs over the workbooks of the first, so equal bytes show that the output
    // depends only on the record and not on files already in place.
    Build();

    EXPECT_EQ(ReadBytes(passed_), passedFirst);
    EXPECT_EQ(ReadBytes(failed_), failedFirst);
    // Expects the helper to count two well-formed workbooks in the folder.
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(dir_.Path()), 2);
}

// A day record started anew takes its lines back from the day's workbooks: the
// lines give the same workbooks again, byte for byte.
TEST_F(WorkbooksTest, RecordLinesReadBackFromTheWorkbooksGiveThemAgain) {
    // The lines cover a passed row with reserved characters, a device number with a space and a
    // comma, both interrupted kinds, a full failed row, and two lines that become empty rows
    // (break "7" and the empty line).
    WriteBytes(record_,
               RecordBytes({"A&<1>$1$03.03.2018$14:05$1,62$1,6$1,58$0,01$0$-0,02$32/32$64$1$0",
                            "B 2,5$0$03.03.2018$14:06$0,125$1$1$0$0$0$32/32$64$0$1",
                            "C3$0$03.03.2018$14:07$2147483647$1$1$0$0$0$32/32$64$0$2",
                            "D4$0$03.03.2018$14:08$1$1$1$0$0$0$32/32$64$0$0",
                            "E5$0$03.03.2018$14:09$1$1$1$0$0$0$32/32$64$1$7", ""}));
    Build();

    // The flag gives the verdict written back, 1 for this workbook and 0 for the failed one. The
    // date argument supplies the date of rows that show none, and it also filters rows, as the
    // next test shows.
    const std::vector<std::string> passed =
        records::WorkbookRecordLines(passed_, true, "03.03.2018");
    const std::vector<std::string> failed =
        records::WorkbookRecordLines(failed_, false, "03.03.2018");

    // Numbers keep the workbook's points; an interrupted row's values are gone.
    const std::string noValues(10, '$');
    // Escaped text comes back decoded, so the device "A&<1>" returns as written, while "1,62"
    // returns as "1.62".
    EXPECT_EQ(passed, std::vector<std::string>{
                          "A&<1>$1$03.03.2018$14:05$1.62$1.6$1.58$0.01$0$-0.02$32/32$64$1$0"});
    // Empty rows come back as an empty device, verdict 0, the given date, and 11 "$" for an empty
    // time, nine empty values and an empty break field; such a line rebuilds an empty row.
    EXPECT_EQ(failed, (std::vector<std::string>{
                          "B 2.5$0$03.03.2018$14:06" + noValues + "1",
                          "C3$0$03.03.2018$14:07" + noValues + "2",
                          "D4$0$03.03.2018$14:08$1$1$1$0$0$0$32/32$64$0$0",
                          "$0$03.03.2018" + std::string(11, '$'),
                          "$0$03.03.2018" + std::string(11, '$'),
                      }));
    // Passed lines go first, then failed. Because each workbook numbers only its own rows, this
    // order rebuilds both files even though it differs from the original record's order.
    std::vector<std::string> lines = passed;
    lines.insert(lines.end(), failed.begin(), failed.end());
    WriteBytes(dir_ / "again.tmp", RecordBytes(lines));
    records::BuildWorkbooks(dir_ / "again.tmp", dir_ / "passed again.xml",
                            dir_ / "failed again.xml");
    // Equal bytes show that reading back loses nothing the workbooks display, even though E5's
    // break "7" came back as an empty break field.
    EXPECT_EQ(ReadBytes(dir_ / "passed again.xml"), ReadBytes(passed_));
    EXPECT_EQ(ReadBytes(dir_ / "failed again.xml"), ReadBytes(failed_));
}

TEST_F(WorkbooksTest, RecordLinesOfAnotherDateOrShapeAreNotReadBack) {
    WriteBytes(record_, RecordBytes({"A1$1$02.03.2018$23:59$1$1$1$0$0$0$32/32$64$1$0",
                                     "A2$1$03.03.2018$00:01$1$1$1$0$0$0$32/32$64$1$0"}));
    Build();
    // Only rows with the requested date come back, so A1 from the previous day is skipped.
    EXPECT_EQ(records::WorkbookRecordLines(passed_, true, "03.03.2018"),
              std::vector<std::string>{"A2$1$03.03.2018$00:01$1$1$1$0$0$0$32/32$64$1$0"});
    // A workbook that does not exist reads as no lines.
    EXPECT_EQ(records::WorkbookRecordLines(failed_, false, "03.03.2018"),
              std::vector<std::string>{})
        << "no such workbook";
    // A workbook without rows of the expected shape gives no lines either.
    WriteBytes(passed_, "<Workbook/>\r\n");
    EXPECT_EQ(records::WorkbookRecordLines(passed_, true, "03.03.2018"),
              std::vector<std::string>{});
}

TEST_F(WorkbooksTest, AShorterRecordReplacesTheEarlierWorkbooksWhole) {
    WriteBytes(record_, RecordBytes({"A1$1$03.03.2018$14:05$1$1$1$0$0$0$32/32$64$1$0",
                                     "A2$1$03.03.2018$14:06$1$1$1$0$0$0$32/32$64$1$0",
                                     "A3$0$03.03.2018$14:07$1$1$1$0$0$0$32/32$64$1$0",
                                     "A4$0$03.03.2018$14:08$1$1$1$0$0$0$32/32$64$1$1"}));
    Build();
    // The second record drops A1 and A3, so rows are numbered again from 1 and nothing of the
    // four-line workbooks remains.
    WriteBytes(record_, RecordBytes({"A2$1$03.03.2018$14:06$1$1$1$0$0$0$32/32$64$1$0",
                                     "A4$0$03.03.2018$14:08$1$1$1$0$0$0$32/32$64$1$1"}));

    Build();

    EXPECT_EQ(ReadBytes(passed_),
              Workbook({FullRow("1", {"A2", "03.03.2018", "14:06", "1", "1", "1", "0", "0", "0",
                                      "32/32", "64", "Да"})}));
    EXPECT_EQ(ReadBytes(failed_),
              Workbook({InterruptedRow("1", "A4", "03.03.2018", "14:08", kNoise)}));
}

TEST_F(WorkbooksTest, AnUnreadableRecordFileRaisesBeforeAnyWorkbookIsTouched) {
    struct Case {
        std::string name;
        bool recordIsFolder;
    };
    // Both a missing path and a folder in its place must fail with an input/output error.
    for (const Case& c : {Case{"missing", false}, Case{"a folder", true}}) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, file or folder, so each case starts from its own
        // state.
        fs::remove_all(record_);
        if (c.recordIsFolder) fs::create_directory(record_);
        WriteBytes(passed_, "earlier passed");
        WriteBytes(failed_, "earlier failed");
        const std::size_t descriptors = OpenDescriptors();

        // The build must throw before opening either workbook, so the earlier contents and the
        // descriptor count stay as they were.
        EXPECT_THROW(Build(), platform::InOutError);

        EXPECT_EQ(ReadBytes(passed_), "earlier passed");
        EXPECT_EQ(ReadBytes(failed_), "earlier failed");
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
    }
}

TEST_F(WorkbooksTest, AMissingWorkbookFolderRaises) {
    WriteBytes(record_, RecordBytes({"A1$1$03.03.2018$14:05$1$1$1$0$0$0$32/32$64$1$0"}));
    // This folder is never created, so both workbook paths point into a missing directory.
    const fs::path folder = dir_ / "нет такой папки";
    const std::size_t descriptors = OpenDescriptors();

    EXPECT_THROW(records::BuildWorkbooks(record_, folder / "03.03.2018 годные.xml",
                                         folder / "03.03.2018 не годные.xml"),
                 platform::InOutError);

    // The build must not create the folder to make room for the workbooks.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
}

// Each workbook is replaced whole: the passed one is never left empty or cut
// short, and a rebuild that fails leaves it as it was.
TEST_F(WorkbooksTest, AFailedWorkbookThatCannotBeCreatedLeavesThePassedOneAsItWas) {
    // One passed line and one failed line, so each workbook has a row to write.
    WriteBytes(record_, RecordBytes({"A1$1$03.03.2018$14:05$1$1$1$0$0$0$32/32$64$1$0",
                                     "A2$0$03.03.2018$14:06$1$1$1$0$0$0$32/32$64$1$2"}));
    WriteBytes(passed_, "earlier passed");
    // A folder at the failed workbook's path keeps that workbook from being created.
    fs::create_directory(failed_);
    const std::size_t descriptors = OpenDescriptors();

    EXPECT_THROW(Build(), platform::InOutError);

    EXPECT_EQ(ReadBytes(passed_), "earlier passed");
    EXPECT_TRUE(fs::is_directory(failed_));
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
    // The listing is expected to hold only these two names, so a temporary file left by a
    // half-done replacement would show up here.
    EXPECT_EQ(recordstest::FilesBelow(dir_.Path()),
              (std::vector<std::string>{"03.03.2018 годные.xml", "record.tmp"}))
        << "a temporary file was left";

    // Once the obstacle is gone the next rebuild writes both whole.
    fs::remove(failed_);
    // With the folder gone the same record builds both workbooks; A2's break "2" gives the
    // no-contact text.
    ASSERT_NO_THROW(Build());
    EXPECT_EQ(ReadBytes(passed_),
              Workbook({FullRow("1", {"A1", "03.03.2018", "14:05", "1", "1", "1", "0", "0", "0",
                                      "32/32", "64", "Да"})}));
    EXPECT_EQ(ReadBytes(failed_),
              Workbook({InterruptedRow("1", "A2", "03.03.2018", "14:06", kNoContact)}));
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(dir_.Path()), 2);
}

TEST_F(WorkbooksTest, APassedWorkbookThatCannotBeCreatedLeavesTheFailedOneAlone) {
    // The passed workbook is created first, so the failed one is not reached.
    WriteBytes(record_, RecordBytes({"A1$0$03.03.2018$14:05$1$1$1$0$0$0$32/32$64$1$0"}));
    // The record holds only a failed line, so the passed workbook gets no rows; the folder in its
    // way still makes the build throw.
    fs::create_directory(passed_);
    WriteBytes(failed_, "earlier failed");

    EXPECT_THROW(Build(), platform::InOutError);

    // The failed workbook keeps its earlier bytes, so it was not replaced before the error.
    EXPECT_EQ(ReadBytes(failed_), "earlier failed");
}

}  // namespace
