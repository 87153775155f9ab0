#pragma once

#include <string>

#include "platform/text_file.h"

namespace records {

// The head and the tail below as text.
const std::string& WorkbookHead();
const std::string& WorkbookTail();

// The fixed head of a workbook of the day: the prologue, the properties, the
// fifteen styles, the table with its columns and the two header rows (183 lines,
// UTF-8, CR LF).
void WriteWorkbookHeader(platform::OutputFile& F);

// The fixed tail: the end of the table, the worksheet options and the closing
// tags (26 lines).
void WriteWorkbookFooter(platform::OutputFile& F);

}  // namespace records
