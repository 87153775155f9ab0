#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/regional.h"
#include "platform/text_file.h"

namespace calibration {

// The ten values of "STENDO.INI", in file order.
struct TCalibrationData {
    std::int32_t ComPort = 0;
    std::int32_t Reserved = 0;
    double R5kMax = 0;
    double R5kMin = 0;
    double R250kMax = 0;
    double R250kMin = 0;
    double R12mMax = 0;
    double R12mMin = 0;
    double SRD_ST = 0;
    std::int32_t TesterNum = 0;
};

constexpr const char* kCalibrationFileName = "STENDO.INI";

// The file's ten lines as text (UTF-8), each ended by CR LF.
std::string CalibrationFileText(const TCalibrationData& data, const platform::RegionalSettings& rs);

// Writes "STENDO.INI" into the data folder in the ANSI code page. The file is
// replaced whole: a failure leaves the previous calibration as it was. Raises
// the input/output error.
void WriteCalibrationFile(const std::string& dataFolder, const TCalibrationData& data,
                          const platform::RegionalSettings& rs);

// The number in front of the first "!" of a calibration or settings line (the
// whole line without one): blanks and tabs dropped, "," and "." both taken as
// the decimal separator. Raises the conversion error when it is not a number.
double IniLineToFloat(std::string_view line, const platform::RegionalSettings& rs);

// Reads a calibration or settings file line by line as text: a line ends at LF,
// CR LF or a lone CR, which are not part of it; past the end every line is
// empty. A missing or unreadable file, one that is not a regular file, and a
// line longer than platform::kMaxLineLength raise the input/output error.
class IniFileReader {
  public:
    explicit IniFileReader(const std::filesystem::path& file) : in_(file) {}
    // The next line, converted from the ANSI code page to UTF-8.
    std::string ReadLine();

  private:
    platform::InputFile in_;
};

// How far a reader of the calibration file goes: Calcheck compares the
// resistances only.
enum class CalibrationPart { Resistances, Everything };

// Reads "STENDO.INI" into `data` from its third line on: the six resistances,
// then with CalibrationPart::Everything the control unit's step and the tester
// number (rounded half to even). The first two lines are not looked at. Each
// value is stored as soon as its line reads, so an error leaves the ones read
// before it in `data`. Raises the input/output error, the conversion error, and
// the invalid operation error for a tester number beyond 32 bits.
void ReadCalibrationFile(const std::filesystem::path& file, const platform::RegionalSettings& rs,
                         CalibrationPart part, TCalibrationData& data);

}  // namespace calibration
