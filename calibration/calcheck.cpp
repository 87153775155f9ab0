/*
 * Runs the calibration check: once the console is found, the six reference resistances are read
 * from the calibration file and the bench is set up for the resistors. Each resistor is then
 * selected in turn, and the operator types its measured value. Each value is compared with the
 * file's value by CalibrationDifference and shown as a line on the console and in the report. The
 * report header appears once, before the first value line. PrepareForResistors must run before the
 * loop: it leaves the 12 M range selected and sets controlByte and mask, which SwitchToRange and
 * SelectReferenceResistor then change in place.
 */
#include "calibration/calcheck.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "calibration/calibration_file.h"
#include "calibration/console_search.h"
#include "calibration/data_folder.h"
#include "calibration/reference_resistors.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/text_file.h"

namespace calibration {

namespace {

// The measurement report: lines in code page 866 with CR LF, each in the file
// as soon as it is shown, so that a run ended early leaves the lines it got.
class Report {
  public:
    Report() : out_(kReportFileName) {}
    void Add(std::string_view text) {
        // The text goes from UTF-8 to Windows-1251 and then to code page 866, as
        // ConsoleText::WriteLine converts it, so the report holds the same bytes a code page 866
        // console gets.
        out_.Write(WinToDos(platform::Utf8ToCp1251(text)) + "\r\n");
        out_.Flush();
    }
    void Close() { out_.Close(); }

  private:
    platform::OutputFile out_;
};

std::string ValueLine(double measured, double fileValue, double difference,
                      const platform::RegionalSettings& rs) {
    return "  " + platform::FormatFixed(measured, 10, 3, rs) + "        " +
           platform::FormatFixed(fileValue, 10, 3, rs) + "      " +
           platform::FormatFixed(difference, 6, 2, rs);
}

}  // namespace

double CalibrationDifference(double fileValue, double measured) {
    // A zero file value is rejected before the division, which would otherwise give an infinity or
    // NaN.
    if (fileValue == 0) throw platform::MathError("EZeroDivide", "Floating point division by zero");
    // Extended precision, so that only a result beyond a double overflows.
    const long double difference =
        (static_cast<long double>(fileValue) - measured) / fileValue * 100;
    // Example: file 100 and measured 98 give (100 - 98) / 100 x 100 = 2; a measurement above the
    // file value gives a negative difference.
    const double result = static_cast<double>(difference);
    if (!std::isfinite(result)) throw platform::MathError("EOverflow", "Floating point overflow");
    return result;
}

int RunCalcheck(ConsoleText& console) {
    std::uint8_t portIndex = 0;
    if (!FindConsole(console, portIndex)) return 0;

    const platform::RegionalSettings& rs = console.Regional();
    TCalibrationData file;
    ReadCalibrationFile(GetDataFolder() + kCalibrationFileName, rs, CalibrationPart::Resistances,
                        file);
    Report report;

    std::int32_t controlByte = 15;
    std::int32_t mask = 0;
    PrepareForResistors(controlByte, mask);

    struct Resistor {
        std::int32_t range;
        std::int32_t index;
        const char* title;  // shown at the first resistor of a range
        double fileValue;
    };
    const Resistor resistors[] = {
        {kRange12M, kBaseResistor, " Диапазон 12 М ", file.R12mMax},
        {kRange12M, kMinimalResistor, nullptr, file.R12mMin},
        {kRange250K, kBaseResistor, " Диапазон 250 K ", file.R250kMax},
        {kRange250K, kMinimalResistor, nullptr, file.R250kMin},
        {kRange5K, kBaseResistor, " Диапазон 5 K ", file.R5kMax},
        {kRange5K, kMinimalResistor, nullptr, file.R5kMin},
    };
    for (const Resistor& r : resistors) {
        // The 12 M range is selected by the set-up already.
        if (r.title && r.range != kRange12M) SwitchToRange(r.range, controlByte, mask);
        if (r.title) console.WriteLine(r.title);
        SelectReferenceResistor(r.index, r.range, mask);
        console.WriteLine(" Введите измеренное значение в кОм");
        const double measured = console.ReadOperatorValue();
        const double difference = CalibrationDifference(r.fileValue, measured);
        // The header is written once, after the first measurement is read and before its value
        // line.
        if (&r == &resistors[0]) {
            const char* header = "  Измерено        файл STENDO.INI     разница %";
            console.WriteLine(header);
            report.Add(header);
        }
        const std::string line = ValueLine(measured, r.fileValue, difference, rs);
        console.WriteLine(line);
        report.Add(line);
    }
    report.Close();

    console.WriteLine("Нажмите <Enter> для выхода");
    console.WaitForEnter();
    return 0;
}

}  // namespace calibration
