/*
 * Writes and reads the calibration file. Writing builds ten CR LF lines, each a value followed by
 * a remark after "!", converts the text to the ANSI code page and replaces the file whole. Reading
 * skips two lines, then parses each further line with IniLineToFloat, which keeps what comes
 * before "!", drops blanks and tabs and unifies the decimal separator. Values are taken by
 * position, so the line order written by CalibrationFileText and read by ReadCalibrationFile must
 * stay the same.
 */
#include "calibration/calibration_file.h"

#include <limits>
#include <string>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/numbers.h"

namespace calibration {

namespace {

std::string Fixed(double value, int width, const platform::RegionalSettings& rs) {
    return platform::FormatFixed(value, width, 3, rs);
}

}  // namespace

std::string CalibrationFileText(const TCalibrationData& data,
                                const platform::RegionalSettings& rs) {
    const std::string end = "\r\n";
    std::string text;
    text += std::to_string(data.ComPort) + "\t\t! Номер СОМ порта" + end;
    // The reserved line is always written as 0; the Reserved field is not written.
    text += "0\t\t! резерв" + end;
    text += Fixed(data.R5kMax, 6, rs) + "\t\t! резистор диапазона 5 к максим" + end;
    text += Fixed(data.R5kMin, 6, rs) + "\t\t! резистор диапазона 5 к миним" + end;
    text += Fixed(data.R250kMax, 6, rs) + "\t\t! резистор диапазона 250 к максим" + end;
    text += Fixed(data.R250kMin, 6, rs) + "\t\t! резистор диапазона 250 к миним" + end;
    text += Fixed(data.R12mMax, 6, rs) + "\t! резистор диапазона 12 M максим" + end;
    text += Fixed(data.R12mMin, 6, rs) + "\t! резистор диапазона 12 M миним" + end;
    text += Fixed(data.SRD_ST, 1, rs) + "\t\t! шаг квантов контрольн ALVIR-Н" + end;
    text += std::to_string(data.TesterNum) + "\t! заводской номер тестера" + end;
    return text;
}

void WriteCalibrationFile(const std::string& dataFolder, const TCalibrationData& data,
                          const platform::RegionalSettings& rs) {
    platform::ReplaceFile(dataFolder + kCalibrationFileName,
                          platform::Utf8ToCp1251(CalibrationFileText(data, rs)));
}

double IniLineToFloat(std::string_view line, const platform::RegionalSettings& rs) {
    std::string number;
    for (const char c : line) {
        if (c == '!') break;
        if (c == ' ' || c == '\t') continue;
        number += c;
    }
    for (char& c : number) {
        // Example: with a decimal comma in the settings, "12.345" becomes "12,345", so either
        // separator in the file converts.
        if (c == ',' || c == '.') c = rs.decimalSeparator;
    }
    // Blanks are gone already, so the runtime's conversion sees the number alone.
    return platform::StrToFloat(number, rs);
}

void ReadCalibrationFile(const std::filesystem::path& file, const platform::RegionalSettings& rs,
                         CalibrationPart part, TCalibrationData& data) {
    IniFileReader reader(file);
    reader.ReadLine();
    reader.ReadLine();
    for (double* value :
         {&data.R5kMax, &data.R5kMin, &data.R250kMax, &data.R250kMin, &data.R12mMax, &data.R12mMin})
        *value = IniLineToFloat(reader.ReadLine(), rs);
    if (part == CalibrationPart::Resistances) return;
    data.SRD_ST = IniLineToFloat(reader.ReadLine(), rs);
    // The tester number is read as a float and rounded half to even, so 2.5 gives 2 and 3.5 gives
    // 4, before its 32-bit range is checked.
    const long long number = platform::RoundHalfEven(IniLineToFloat(reader.ReadLine(), rs));
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        throw platform::MathError("EInvalidOp", "Invalid floating point operation");
    data.TesterNum = static_cast<std::int32_t>(number);
}

std::string IniFileReader::ReadLine() {
    std::string line;
    in_.ReadTextLine(line);  // empty past the end
    return line;
}

}  // namespace calibration
