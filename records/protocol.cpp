/*
 * Builds the text pieces of a test protocol: its file name, its date line, the lines of measured
 * values with their limits, and the verdict lines. Each value line takes its value from Res, and
 * its low and high limits from the same field of LR and HR. NewRecToLog writes the date line, then
 * the value lines, then the verdict lines, each through its Protocol.
 */
#include "records/protocol.h"

#include <iterator>

#include "platform/date_format.h"
#include "platform/numbers.h"

namespace records {

namespace {

// "М" of the 12 M names is Cyrillic, "K" of 250 K and 5 K Latin; in the order of
// the range table.
const char* const kRangeNames[] = {"12 М", "250 K", "5 K"};
// A range added to engine::kRangeFields fails to compile until it is named here too.
static_assert(std::size(kRangeNames) == std::size(engine::kRangeFields));

}  // namespace

std::string ProtocolFileName(const platform::LocalDateTime& now,
                             const platform::RegionalSettings& rs) {
    // The time is joined by "." because ":" is unfit for a name under UnfitForFolderName.
    return platform::FormatDateTime("dd.mm.yy hh.nn", now, rs) + ".pcl";
}

std::string ProtocolDateLine(const platform::LocalDateTime& now,
                             const platform::RegionalSettings& rs) {
    return platform::FormatDateTime("\"Дата проверки \": dd.mm.yy hh:nn", now, rs);
}

std::vector<std::string> ProtocolValueLines(const engine::TTestResult& Res,
                                            const engine::TTestResult& LR,
                                            const engine::TTestResult& HR,
                                            const platform::RegionalSettings& rs) {
    std::vector<std::string> lines;
    const auto line = [&](const std::string& name, const char* tabs, const std::string& value,
                          const std::string& low, const std::string& high) {
        // Each line is the name, its tabs, the value, two tabs, then "low - high".
        lines.push_back(name + tabs + value + "\t\t" + low + " - " + high);
    };
    // A value not measured has no line.
    const auto integer = [&](const std::string& name, const char* tabs,
                             engine::IntValue engine::TTestResult::*field) {
        // Only Res decides whether a line is written; LR and HR are printed whatever they hold.
        if (!(Res.*field)) return;
        const auto text = [](const engine::IntValue& value) {
            return std::to_string(engine::WrittenValue(value));
        };
        line(name, tabs, text(Res.*field), text(LR.*field), text(HR.*field));
    };
    const auto real = [&](const std::string& name, const char* tabs,
                          engine::RealValue engine::TTestResult::*field) {
        if (!(Res.*field)) return;
        const auto text = [&](const engine::RealValue& value) {
            return platform::FormatGeneral(engine::WrittenValue(value), 3, rs);
        };
        line(name, tabs, text(Res.*field), text(LR.*field), text(HR.*field));
    };
    integer("Тест нулей", "\t\t\t", &engine::TTestResult::ZeroTest);
    integer("Тест единиц", "\t\t\t", &engine::TTestResult::OneTest);
    // For each range the drift line comes before the step line, in the table's order, from 12 M
    // down to 5 K.
    for (std::size_t i = 0; i < std::size(engine::kRangeFields); ++i) {
        real(std::string("Дрейф ") + kRangeNames[i], "\t\t\t", engine::kRangeFields[i].drift);
        real(std::string("Шаг квантования ") + kRangeNames[i], "\t\t",
             engine::kRangeFields[i].step);
    }
    integer("Период тестоых посылок", "\t\t", &engine::TTestResult::TestPeriod);
    // BatteryOk 0 gives no line; 1 prints "в норме", any other value "разряжен"; the limit column
    // is always "в норме".
    if (Res.BatteryOk) {
        lines.push_back(std::string("Литиевый элемент\t\t") +
                        (Res.BatteryOk == 1 ? "в норме" : "разряжен") + "\t\tв норме");
    }
    return lines;
}

std::vector<std::string> ProtocolVerdictLines(const engine::TTestResult& Res) {
    std::vector<std::string> lines;
    lines.push_back(Res.UnitOk ? "Заключение : ALVIR-Н соответствует техническим требованиям"
                               : "Заключение : ALVIR-Н не соответствует техническим требованиям");
    // Only ErrorsBreak 1 and 2 add a reason line; other values add none, and the blank line
    // follows in every case.
    if (Res.ErrorsBreak == 1) lines.push_back("             Проверка прервана из-за помех");
    if (Res.ErrorsBreak == 2)
        lines.push_back("             Проверка прервана из-за отсутствия контакта");
    lines.push_back(" ");
    return lines;
}

}  // namespace records
