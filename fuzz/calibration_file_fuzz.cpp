// The calibration file "STENDO.INI" and the settings file "config.ini" as the
// programs read them: the text file reader splits the lines, IniLineToFloat takes
// the number of each line, ReadCalibrationFile the calibration's values. A
// calibration that reads whole is written again and read back: the writer and
// the reader must agree.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/regional.h"
#include "platform/text_file.h"

namespace {

using fuzzsupport::Escaped;

const platform::RegionalSettings kRussian = platform::RegionalSettings::Russian();
const platform::RegionalSettings kPoint{};

std::optional<double> LineValue(const std::string& line, const platform::RegionalSettings& rs) {
    try {
        return calibration::IniLineToFloat(line, rs);
    } catch (const platform::ConvertError&) {
        return std::nullopt;
    }
}

// Both separators are read alike, so the regional one must not matter.
std::optional<double> CheckedLineValue(const std::string& line) {
    const std::optional<double> comma = LineValue(line, kRussian);
    const std::optional<double> point = LineValue(line, kPoint);
    FUZZ_CHECK(comma.has_value() == point.has_value(),
               "a line reads differently by decimal separator", Escaped(line));
    if (!comma) return std::nullopt;
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(*comma) == std::bit_cast<std::uint64_t>(*point),
               "a line gives another value by decimal separator", Escaped(line));
    FUZZ_CHECK(std::isfinite(*comma), "a line reads as a value that is not finite", Escaped(line));
    return comma;
}

// The file's lines as the reader splits them, as bytes.
std::vector<std::string> RawLines(const std::filesystem::path& file) {
    platform::InputFile in(file);
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line)) lines.push_back(line);
    return lines;
}

// The file must be its lines, each followed by its end: CR LF, LF or a lone CR,
// and nothing for the last one only.
void CheckSplit(const std::string& bytes, const std::vector<std::string>& lines) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string where = "line " + std::to_string(i + 1) + ": '" + Escaped(line) + "'";
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "a line holds a line end",
                   where);
        FUZZ_CHECK(bytes.compare(pos, line.size(), line) == 0, "a line is not the file's bytes",
                   where);
        pos += line.size();
        if (bytes.compare(pos, 2, "\r\n") == 0)
            pos += 2;
        else if (pos < bytes.size())
            ++pos;  // the reader stopped at a CR or an LF
        else
            FUZZ_CHECK(i + 1 == lines.size(), "a line without its end is not the last", where);
    }
    FUZZ_CHECK(pos == bytes.size(), "the lines leave the end of the file out",
               Escaped(bytes.substr(pos)));
}

// The lines after the ones in the file are empty; two more are read to see that.
std::vector<std::string> ReadLines(const std::filesystem::path& file, std::size_t count) {
    calibration::IniFileReader reader(file);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(reader.ReadLine());
    return lines;
}

struct Values {
    double resistances[6];
    double step;
    double testerNumber;
};

// Lines 3 to 10, as the engine and Calcheck take them; none when one is no number.
std::optional<Values> CalibrationValues(const std::vector<std::string>& lines) {
    Values v{};
    for (int i = 0; i < 6; ++i) {
        const auto value = CheckedLineValue(lines[2 + i]);
        if (!value) return std::nullopt;
        v.resistances[i] = *value;
    }
    const auto step = CheckedLineValue(lines[8]);
    const auto number = CheckedLineValue(lines[9]);
    if (!step || !number) return std::nullopt;
    v.step = *step;
    v.testerNumber = *number;
    return v;
}

// The file keeps three decimals: reading back what was written loses at most
// half of the last one (and what 18 significant digits lose of a large value).
void CheckNear(double written, double read, const char* what) {
    const double allowed = 0.0005 * (1 + 1e-9) + std::fabs(written) * 1e-15;
    FUZZ_CHECK(std::fabs(written - read) <= allowed, what,
               std::to_string(written) + " read back as " + std::to_string(read));
}

// ReadCalibrationFile as the engine and Calcheck call it; none when it raises.
std::optional<calibration::TCalibrationData> ReadCalibration(const std::filesystem::path& file,
                                                             calibration::CalibrationPart part) {
    calibration::TCalibrationData data;
    try {
        calibration::ReadCalibrationFile(file, kRussian, part, data);
    } catch (const platform::Error&) {
        return std::nullopt;
    }
    return data;
}

// The resistances read are those of lines 3 to 8, bit for bit.
void CheckSameResistances(const calibration::TCalibrationData& data,
                          const std::vector<std::string>& lines) {
    const double read[6] = {data.R5kMax,   data.R5kMin,  data.R250kMax,
                            data.R250kMin, data.R12mMax, data.R12mMin};
    for (int i = 0; i < 6; ++i) {
        const std::optional<double> value = LineValue(lines[2 + i], kRussian);
        FUZZ_CHECK(value.has_value() && std::bit_cast<std::uint64_t>(*value) ==
                                            std::bit_cast<std::uint64_t>(read[i]),
                   "a resistance reads otherwise than its line", Escaped(lines[2 + i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = fuzzsupport::ScratchFolder() / "STENDO.INI";
    fuzzsupport::WriteBytes(file, bytes);

    const std::vector<std::string> raw = RawLines(file);
    CheckSplit(bytes, raw);
    // The calibration reader's lines are those lines as text, then empty ones.
    const std::vector<std::string> lines =
        ReadLines(file, std::max<std::size_t>(raw.size(), 10) + 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string want = i < raw.size() ? platform::Cp1251ToUtf8(raw[i]) : "";
        FUZZ_CHECK(lines[i] == want, "IniFileReader gives another line than the file's",
                   "line " + std::to_string(i + 1) + ": '" + Escaped(lines[i]) + "' against '" +
                       Escaped(want) + "'");
    }
    // The settings file's five lines and every other one go through the same reading.
    for (const std::string& line : lines) CheckedLineValue(line);

    const std::optional<Values> values = CalibrationValues(lines);
    const std::optional<calibration::TCalibrationData> resistances =
        ReadCalibration(file, calibration::CalibrationPart::Resistances);
    const std::optional<calibration::TCalibrationData> calibration =
        ReadCalibration(file, calibration::CalibrationPart::Everything);
    if (resistances) CheckSameResistances(*resistances, lines);
    if (!values) {
        FUZZ_CHECK(!calibration, "the calibration reads although a line is no number");
        return 0;
    }
    FUZZ_CHECK(resistances.has_value(), "the resistances of a readable calibration do not read");
    const long long testerNumber = platform::RoundHalfEven(values->testerNumber);
    if (testerNumber < INT32_MIN || testerNumber > INT32_MAX) {
        FUZZ_CHECK(!calibration, "a tester number beyond 32 bits reads");
        return 0;
    }
    FUZZ_CHECK(calibration.has_value(), "a readable calibration does not read");
    CheckSameResistances(*calibration, lines);
    FUZZ_CHECK(calibration->SRD_ST == values->step, "the control unit's step reads otherwise");
    FUZZ_CHECK(calibration->TesterNum == testerNumber, "the tester number reads otherwise");

    calibration::TCalibrationData written = *calibration;
    written.ComPort = 1;
    const std::string folder = fuzzsupport::ScratchFolder().string() + "/";
    calibration::WriteCalibrationFile(folder, written, kRussian);

    const std::vector<std::string> again = ReadLines(file, 10);
    FUZZ_CHECK(LineValue(again[0], kRussian) == 1.0, "the port line does not read back");
    const std::optional<calibration::TCalibrationData> read =
        ReadCalibration(file, calibration::CalibrationPart::Everything);
    FUZZ_CHECK(read.has_value(), "a written calibration does not read back",
               Escaped(fuzzsupport::ReadBytes(file)));
    const double* const before[7] = {&written.R5kMax,   &written.R5kMin,  &written.R250kMax,
                                     &written.R250kMin, &written.R12mMax, &written.R12mMin,
                                     &written.SRD_ST};
    const double* const after[7] = {&read->R5kMax,   &read->R5kMin,  &read->R250kMax,
                                    &read->R250kMin, &read->R12mMax, &read->R12mMin,
                                    &read->SRD_ST};
    for (int i = 0; i < 6; ++i) CheckNear(*before[i], *after[i], "a resistance changed on the way");
    CheckNear(*before[6], *after[6], "the control unit's step changed on the way");
    FUZZ_CHECK(read->TesterNum == written.TesterNum, "the tester number changed on the way");

    // What was read back writes the very same text.
    calibration::TCalibrationData rewritten = *read;
    rewritten.ComPort = written.ComPort;
    FUZZ_CHECK(calibration::CalibrationFileText(rewritten, kRussian) ==
                   calibration::CalibrationFileText(written, kRussian),
               "the calibration text is not stable across a write and a read");
    return 0;
}
