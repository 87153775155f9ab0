/*
 * Builds the fixed head and tail of the day's XML spreadsheet workbook and writes them to an
 * output file. Lines gathers the text, indenting each line by spaces and ending it with CR LF.
 * BorderSet and BorderedStyle produce the repeated style blocks, and HeaderCell produces the
 * string cells of the two header rows. Each text is built on first use and kept in a
 * function-local static. WorkbookRecordLines only reads a workbook whose bytes begin with exactly
 * WorkbookHead, so any change to the head makes workbooks written earlier yield no lines.
 */
#include "records/workbook_template.h"

#include <string>

namespace records {

namespace {

// Indent counts spaces, not nesting levels, and every line, including the last, ends with CR LF.
class Lines {
  public:
    void Add(int indent, std::string_view text) {
        text_.append(static_cast<std::size_t>(indent), ' ');
        text_ += text;
        text_ += "\r\n";
    }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// Writes four one-point continuous borders, one per side, in the order Bottom, Left, Right, Top,
// at the depth of a style's children.
void BorderSet(Lines& l) {
    l.Add(3, "<Borders>");
    for (const char* position : {"Bottom", "Left", "Right", "Top"}) {
        l.Add(4, std::string("<Border ss:Position=\"") + position +
                     "\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/>");
    }
    l.Add(3, "</Borders>");
}

// Used by the caption cells whose text can span lines; kCentred centres the same way without
// wrapping and serves only the narrow "№" caption.
constexpr const char* kCentredWrapping =
    "<Alignment ss:Horizontal=\"Center\" ss:Vertical=\"Center\" ss:WrapText=\"1\"/>";
constexpr const char* kCentred = "<Alignment ss:Horizontal=\"Center\" ss:Vertical=\"Center\"/>";
// Right and bottom aligned, for s39 and s40, which the data rows use for their text cells and
// their date and time cells.
constexpr const char* kRight = "<Alignment ss:Horizontal=\"Right\" ss:Vertical=\"Bottom\"/>";

// A style of one alignment line (none when empty) and a border set.
void BorderedStyle(Lines& l, const char* id, const char* alignment) {
    // The alignment goes before the borders; an empty alignment, as s38 gets, writes no Alignment
    // element.
    l.Add(2, std::string("<Style ss:ID=\"") + id + "\">");
    if (*alignment != '\0') l.Add(3, alignment);
    BorderSet(l);
    l.Add(2, "</Style>");
}

// The attributes are pasted in raw and the text is not escaped, so both must already be valid XML.
void HeaderCell(Lines& l, const char* attributes, const char* text) {
    l.Add(4, std::string("<Cell ") + attributes + "><Data ss:Type=\"String\">" + text +
                 "</Data></Cell>");
}

// The style IDs defined here are the ones the header cells and the data rows refer to by name, so
// renaming one leaves its cells without that style.
std::string BuildHeader() {
    Lines l;
    l.Add(0, "<?xml version=\"1.0\"?>");
    l.Add(0, "<?mso-application progid=\"Excel.Sheet\"?>");
    l.Add(0, "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    l.Add(0, " xmlns:o=\"urn:schemas-microsoft-com:office:office\"");
    l.Add(0, " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"");
    l.Add(0, " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    l.Add(0, " xmlns:html=\"http://www.w3.org/TR/REC-html40\">");
    l.Add(1, "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">");
    l.Add(2, "<Version>1.0</Version>");
    l.Add(1, "</DocumentProperties>");
    l.Add(1, "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">");
    l.Add(2, "<WindowHeight>13695</WindowHeight>");
    l.Add(2, "<WindowWidth>24780</WindowWidth>");
    l.Add(2, "<WindowTopX>480</WindowTopX>");
    l.Add(2, "<WindowTopY>90</WindowTopY>");
    l.Add(2, "<ProtectStructure>False</ProtectStructure>");
    l.Add(2, "<ProtectWindows>False</ProtectWindows>");
    l.Add(1, "</ExcelWorkbook>");
    l.Add(1, "<Styles>");

    // Only this style sets a font apart from the red bold one below; the other styles set none of
    // their own.
    l.Add(2, "<Style ss:ID=\"Default\" ss:Name=\"Normal\">");
    l.Add(3, "<Alignment ss:Vertical=\"Bottom\"/>");
    l.Add(3, "<Borders/>");
    l.Add(3, "<Font ss:FontName=\"Arial Cyr\" x:CharSet=\"204\"/>");
    l.Add(3, "<Interior/>");
    l.Add(3, "<NumberFormat/>");
    l.Add(3, "<Protection/>");
    l.Add(2, "</Style>");

    // The battery caption's style, which merges down over both header rows.
    BorderedStyle(l, "m51448836", kCentredWrapping);

    // The merged cell of an interrupted test: red bold text on the left.
    l.Add(2, "<Style ss:ID=\"m51448846\">");
    l.Add(3, "<Alignment ss:Horizontal=\"Left\" ss:Vertical=\"Bottom\"/>");
    BorderSet(l);
    l.Add(3,
          "<Font ss:FontName=\"Arial Cyr\" x:CharSet=\"204\" ss:Color=\"#FF0000\" ss:Bold=\"1\"/>");
    l.Add(2, "</Style>");

    // The four multi-line captions of columns 5 to 12, then the device number, date and time
    // captions, and s27 for the six resistance sub-captions.
    for (const char* id : {"m51448684", "m51448694", "m51448704", "m51448714"})
        BorderedStyle(l, id, kCentredWrapping);
    BorderedStyle(l, "m51463172", kCentred);
    for (const char* id : {"m51463182", "m51463192", "m51463202", "s27"})
        BorderedStyle(l, id, kCentredWrapping);
    // s38 is the data rows' number cell, with no alignment; s39 is their text cell, right-aligned.
    BorderedStyle(l, "s38", "");
    BorderedStyle(l, "s39", kRight);

    // s40, for the date and time cells, differs from s39 only by its empty NumberFormat.
    l.Add(2, "<Style ss:ID=\"s40\">");
    l.Add(3, kRight);
    BorderSet(l);
    l.Add(3, "<NumberFormat/>");
    l.Add(2, "</Style>");
    l.Add(1, "</Styles>");

    // Thirteen columns: row number, device number, date, time, three quantisation steps, three
    // drifts, the 0 and 1 test, the packet period and the battery.
    l.Add(1, "<Worksheet ss:Name=\"Record\">");
    l.Add(2, "<Table ss:ExpandedColumnCount=\"13\" x:FullColumns=\"1\"");
    l.Add(3, "x:FullRows=\"1\">");
    // Span counts the extra columns, so Span 1 covers columns 2 and 3 and Span 5 covers 5 to 10;
    // column 11 gets no Column element and keeps the default width.
    l.Add(3, "<Column ss:AutoFitWidth=\"0\" ss:Width=\"22.5\"/>");
    l.Add(3, "<Column ss:AutoFitWidth=\"0\" ss:Width=\"52.5\" ss:Span=\"1\"/>");
    l.Add(3, "<Column ss:Index=\"4\" ss:AutoFitWidth=\"0\" ss:Width=\"33.75\"/>");
    l.Add(3, "<Column ss:AutoFitWidth=\"0\" ss:Width=\"32.25\" ss:Span=\"5\"/>");
    l.Add(3, "<Column ss:Index=\"12\" ss:AutoFitWidth=\"0\" ss:Width=\"52.5\"/>");
    l.Add(3, "<Column ss:AutoFitWidth=\"0\" ss:Width=\"26.25\"/>");

    // The single-column captions merge down over both header rows, and the two step and drift
    // captions merge across three columns each, so this row has 13 columns in nine cells.
    l.Add(3, "<Row>");
    HeaderCell(l, "ss:MergeDown=\"1\" ss:StyleID=\"m51463172\"", "№");
    HeaderCell(l, "ss:MergeDown=\"1\" ss:StyleID=\"m51463182\"", "Номер прибора");
    HeaderCell(l, "ss:MergeDown=\"1\" ss:StyleID=\"m51463192\"", "Дата");
    HeaderCell(l, "ss:MergeDown=\"1\" ss:StyleID=\"m51463202\"", "Время");
    HeaderCell(l, "ss:MergeAcross=\"2\" ss:StyleID=\"m51448684\"", "Шаг квантования, %");
    HeaderCell(l, "ss:MergeAcross=\"2\" ss:StyleID=\"m51448694\"", "Дрейф, %/сек");
    HeaderCell(l, "ss:MergeDown=\"1\" ss:StyleID=\"m51448704\"", "Тест 0 и 1 (к-во 0/   к-во 1)");
    HeaderCell(l, "ss:MergeDown=\"1\" ss:StyleID=\"m51448714\"", "Период тестовых посылок, с");
    HeaderCell(l, "ss:MergeDown=\"1\" ss:StyleID=\"m51448836\"", "Бат. (Да/ Нет)");
    l.Add(3, "</Row>");
    l.Add(3, "<Row ss:AutoFitHeight=\"0\" ss:Height=\"25.5\">");
    // Index 5 skips the four columns that the merged cells above already cover; the next five
    // cells take columns 6 to 10 in turn.
    HeaderCell(l, "ss:Index=\"5\" ss:StyleID=\"s27\"", "5 кОм");
    HeaderCell(l, "ss:StyleID=\"s27\"", "250 кОм");
    HeaderCell(l, "ss:StyleID=\"s27\"", "10 Мом");
    HeaderCell(l, "ss:StyleID=\"s27\"", "5 кОм");
    HeaderCell(l, "ss:StyleID=\"s27\"", "250 кОм");
    HeaderCell(l, "ss:StyleID=\"s27\"", "10 Мом");
    l.Add(3, "</Row>");
    return l.Text();
}

// Closes, after the data rows, what BuildHeader left open: the table, then the worksheet with its
// page, print and pane settings, then the workbook.
std::string BuildFooter() {
    Lines l;
    l.Add(2, "</Table>");
    l.Add(2, "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">");
    l.Add(3, "<PageSetup>");
    l.Add(4, "<Header x:Margin=\"0.24\"/>");
    l.Add(4, "<Footer x:Margin=\"0.26\"/>");
    l.Add(4, "<PageMargins x:Bottom=\"0.41\" x:Left=\"0.81\" x:Right=\"0.33\" x:Top=\"0.41\"/>");
    l.Add(3, "</PageSetup>");
    l.Add(3, "<Print>");
    l.Add(4, "<ValidPrinterInfo/>");
    l.Add(4, "<PaperSizeIndex>9</PaperSizeIndex>");
    l.Add(4, "<HorizontalResolution>600</HorizontalResolution>");
    l.Add(4, "<VerticalResolution>600</VerticalResolution>");
    l.Add(3, "</Print>");
    l.Add(3, "<PageBreakZoom>60</PageBreakZoom>");
    l.Add(3, "<Selected/>");
    l.Add(3, "<Panes>");
    l.Add(4, "<Pane>");
    l.Add(5, "<Number>3</Number>");
    l.Add(5, "<RangeSelection>R6C5:R6C13</RangeSelection>");
    l.Add(4, "</Pane>");
    l.Add(3, "</Panes>");
    l.Add(3, "<ProtectObjects>False</ProtectObjects>");
    l.Add(3, "<ProtectScenarios>False</ProtectScenarios>");
    l.Add(2, "</WorksheetOptions>");
    l.Add(1, "</Worksheet>");
    l.Add(0, "</Workbook>");
    return l.Text();
}

}  // namespace

// Concurrent first calls still build the text only once, as the language guarantees for local
// statics, and the returned reference stays valid for the rest of the program.
const std::string& WorkbookHead() {
    static const std::string head = BuildHeader();
    return head;
}

const std::string& WorkbookTail() {
    static const std::string tail = BuildFooter();
    return tail;
}

// A workbook needs the head before any row and the footer after the last one.
void WriteWorkbookHeader(platform::OutputFile& F) {
    F.Write(WorkbookHead());
}

void WriteWorkbookFooter(platform::OutputFile& F) {
    F.Write(WorkbookTail());
}

}  // namespace records
