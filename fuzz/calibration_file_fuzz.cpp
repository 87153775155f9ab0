// The calibration file "STENDO.INI" and the settings file "config.ini" as the
// programs read them: IniFileReader splits the lines, IniLineToFloat takes the
// number of each line. A calibration that reads whole is written again and read
// back: the writer and the reader must agree.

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

// The six resistances and the control unit's step, in the file's order.
void SetValues(calibration::TCalibrationData& data, const Values& values) {
    data.R5kMax = values.resistances[0];
    data.R5kMin = values.resistances[1];
    data.R250kMax = values.resistances[2];
    data.R250kMin = values.resistances[3];
    data.R12mMax = values.resistances[4];
    data.R12mMin = values.resistances[5];
    data.SRD_ST = values.step;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = fuzzsupport::ScratchFolder() / "STENDO.INI";
    fuzzsupport::WriteBytes(file, bytes);

    // The reader's lines are the text file's lines, then empty ones.
    const std::vector<std::string> expected = platform::SplitTextLines(bytes);
    const std::vector<std::string> lines =
        ReadLines(file, std::max<std::size_t>(expected.size(), 10) + 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string want = i < expected.size() ? platform::Cp1251ToUtf8(expected[i]) : "";
        FUZZ_CHECK(lines[i] == want, "IniFileReader and SplitTextLines split the file differently",
                   "line " + std::to_string(i + 1) + ": '" + Escaped(lines[i]) + "' against '" +
                       Escaped(want) + "'");
    }
    // The settings file's five lines and every other one go through the same reading.
    for (const std::string& line : lines) CheckedLineValue(line);

    const std::optional<Values> values = CalibrationValues(lines);
    if (!values) return 0;
    const long long testerNumber = platform::RoundHalfEven(values->testerNumber);
    if (testerNumber < INT32_MIN || testerNumber > INT32_MAX) return 0;

    calibration::TCalibrationData written;
    written.ComPort = 1;
    SetValues(written, *values);
    written.TesterNum = static_cast<std::int32_t>(testerNumber);
    const std::string folder = fuzzsupport::ScratchFolder().string() + "/";
    calibration::WriteCalibrationFile(folder, written, kRussian);

    const std::vector<std::string> again = ReadLines(file, 10);
    FUZZ_CHECK(LineValue(again[0], kRussian) == 1.0, "the port line does not read back");
    const std::optional<Values> read = CalibrationValues(again);
    FUZZ_CHECK(read.has_value(), "a written calibration does not read back",
               Escaped(fuzzsupport::ReadBytes(file)));
    for (int i = 0; i < 6; ++i)
        CheckNear(values->resistances[i], read->resistances[i], "a resistance changed on the way");
    CheckNear(values->step, read->step, "the control unit's step changed on the way");
    FUZZ_CHECK(read->testerNumber == static_cast<double>(written.TesterNum),
               "the tester number changed on the way");

    // What was read back writes the very same text.
    calibration::TCalibrationData rewritten = written;
    SetValues(rewritten, *read);
    FUZZ_CHECK(calibration::CalibrationFileText(rewritten, kRussian) ==
                   calibration::CalibrationFileText(written, kRussian),
               "the calibration text is not stable across a write and a read");
    return 0;
}
