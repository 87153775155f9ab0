#include "records/protocol.h"

#include "platform/date_format.h"
#include "platform/numbers.h"

namespace records {

namespace {

struct ValueLine {
    const char* name;
    const char* tabs;                            // after the name
    std::int32_t engine::TTestResult::*integer;  // or a real field
    double engine::TTestResult::*real;
};

// "М" of the 12 M names is Cyrillic, "K" of 250 K and 5 K Latin.
const ValueLine kValueLines[] = {
    {"Тест нулей", "\t\t\t", &engine::TTestResult::ZeroTest, nullptr},
    {"Тест единиц", "\t\t\t", &engine::TTestResult::OneTest, nullptr},
    {"Дрейф 12 М", "\t\t\t", nullptr, &engine::TTestResult::Drift12M},
    {"Шаг квантования 12 М", "\t\t", nullptr, &engine::TTestResult::QuantStep12M},
    {"Дрейф 250 K", "\t\t\t", nullptr, &engine::TTestResult::Drift250K},
    {"Шаг квантования 250 K", "\t\t", nullptr, &engine::TTestResult::QuantStep250K},
    {"Дрейф 5 K", "\t\t\t", nullptr, &engine::TTestResult::Drift5K},
    {"Шаг квантования 5 K", "\t\t", nullptr, &engine::TTestResult::QuantStep5K},
    {"Период тестоых посылок", "\t\t", &engine::TTestResult::TestPeriod, nullptr},
};

}  // namespace

std::string ProtocolFileName(const platform::LocalDateTime& now,
                             const platform::RegionalSettings& rs) {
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
    for (const ValueLine& v : kValueLines) {
        std::string value, low, high;
        if (v.integer != nullptr) {
            if (Res.*v.integer == engine::kNotMeasured) continue;
            value = std::to_string(Res.*v.integer);
            low = std::to_string(LR.*v.integer);
            high = std::to_string(HR.*v.integer);
        } else {
            if (Res.*v.real == engine::kNotMeasuredReal) continue;
            value = platform::FormatGeneral(Res.*v.real, 3, rs);
            low = platform::FormatGeneral(LR.*v.real, 3, rs);
            high = platform::FormatGeneral(HR.*v.real, 3, rs);
        }
        lines.push_back(std::string(v.name) + v.tabs + value + "\t\t" + low + " - " + high);
    }
    if (Res.BatteryOk != engine::kNotMeasured) {
        lines.push_back(std::string("Литиевый элемент\t\t") +
                        (Res.BatteryOk == 1 ? "в норме" : "разряжен") + "\t\tв норме");
    }
    return lines;
}

std::vector<std::string> ProtocolVerdictLines(const engine::TTestResult& Res) {
    std::vector<std::string> lines;
    lines.push_back(Res.UnitOk ? "Заключение : ALVIR-Н соответствует техническим требованиям"
                               : "Заключение : ALVIR-Н не соответствует техническим требованиям");
    if (Res.ErrorsBreak == 1) lines.push_back("             Проверка прервана из-за помех");
    if (Res.ErrorsBreak == 2)
        lines.push_back("             Проверка прервана из-за отсутствия контакта");
    lines.push_back(" ");
    return lines;
}

}  // namespace records
