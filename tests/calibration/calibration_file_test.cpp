/*
 * Tests the calibration file code: building the ten-line text, writing it into a folder as
 * Windows-1251 bytes, turning one line into a number, reading a file line by line into UTF-8, and
 * reading a calibration into TCalibrationData. The kFileCases table drives the text, writer and
 * round-trip tests, so its data, expected value columns and read-back numbers must agree with one
 * another. The writer tests compare whole folder trees before and after a call, so a stray
 * temporary file or a partial write fails them.
 */
#include "calibration/calibration_file.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/regional.h"
#include "tests/support/conversion_cases.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ConversionCase;
using testsupport::ExpectConversion;
using testsupport::FileSizeLimit;
using testsupport::WithSeparator;
namespace fs = std::filesystem;
using calibration::CalibrationFileText;
using calibration::IniFileReader;
using calibration::IniLineToFloat;
using calibration::TCalibrationData;
using calibration::WriteCalibrationFile;
using platform::RegionalSettings;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// WriteCalibrationFile is given the data folder as a string ending in a slash, and every call here
// builds it that way, including calls for folders that do not exist.
std::string Folder(const fs::path& dir) {
    return dir.string() + "/";
}

// What lies below a folder: each path with its bytes, "<folder>" for a folder.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Keys are full path strings, so two snapshots are equal only if the same entries hold the
        // same bytes; a leftover temporary file or a partial write changes the map.
        entries[entry.path()] = entry.is_directory() ? "<folder>" : ReadBytes(entry.path());
    }
    return entries;
}

// --- Layout of "STENDO.INI" ---

// What follows the value on each line, in UTF-8 as the programs hold it.
const char* const kTailsUtf8[10] = {
    "\t\t! Номер СОМ порта",
    "\t\t! резерв",
    "\t\t! резистор диапазона 5 к максим",
    "\t\t! резистор диапазона 5 к миним",
    "\t\t! резистор диапазона 250 к максим",
    "\t\t! резистор диапазона 250 к миним",
    "\t! резистор диапазона 12 M максим",
    "\t! резистор диапазона 12 M миним",
    "\t\t! шаг квантов контрольн ALVIR-Н",
    "\t! заводской номер тестера",
};

// The same as a Russian station stores it: "СОМ" (D1 CE CC), the "к" (EA) and the
// "Н" of "ALVIR-Н" (CD) are Cyrillic, the "M" of "12 M" (4D) is Latin.
const char* const kTailsCp1251[10] = {
    "\t\t! \xCD\xEE\xEC\xE5\xF0 \xD1\xCE\xCC \xEF\xEE\xF0\xF2\xE0",
    "\t\t! \xF0\xE5\xE7\xE5\xF0\xE2",
    "\t\t! \xF0\xE5\xE7\xE8\xF1\xF2\xEE\xF0 \xE4\xE8\xE0\xEF\xE0\xE7\xEE\xED\xE0 5 \xEA "
    "\xEC\xE0\xEA\xF1\xE8\xEC",
    "\t\t! \xF0\xE5\xE7\xE8\xF1\xF2\xEE\xF0 \xE4\xE8\xE0\xEF\xE0\xE7\xEE\xED\xE0 5 \xEA "
    "\xEC\xE8\xED\xE8\xEC",
    "\t\t! \xF0\xE5\xE7\xE8\xF1\xF2\xEE\xF0 \xE4\xE8\xE0\xEF\xE0\xE7\xEE\xED\xE0 250 \xEA "
    "\xEC\xE0\xEA\xF1\xE8\xEC",
    "\t\t! \xF0\xE5\xE7\xE8\xF1\xF2\xEE\xF0 \xE4\xE8\xE0\xEF\xE0\xE7\xEE\xED\xE0 250 \xEA "
    "\xEC\xE8\xED\xE8\xEC",
    "\t! \xF0\xE5\xE7\xE8\xF1\xF2\xEE\xF0 \xE4\xE8\xE0\xEF\xE0\xE7\xEE\xED\xE0 12 M "
    "\xEC\xE0\xEA\xF1\xE8\xEC",
    "\t! \xF0\xE5\xE7\xE8\xF1\xF2\xEE\xF0 \xE4\xE8\xE0\xEF\xE0\xE7\xEE\xED\xE0 12 M "
    "\xEC\xE8\xED\xE8\xEC",
    "\t\t! \xF8\xE0\xE3 \xEA\xE2\xE0\xED\xF2\xEE\xE2 \xEA\xEE\xED\xF2\xF0\xEE\xEB\xFC\xED "
    "ALVIR-\xCD",
    "\t! \xE7\xE0\xE2\xEE\xE4\xF1\xEA\xEE\xE9 \xED\xEE\xEC\xE5\xF0 \xF2\xE5\xF1\xF2\xE5\xF0\xE0",
};

struct FileCase {
    char separator;
    TCalibrationData data;
    const char* values[10];  // as the lines show them
    // These follow the written text, not the data: 9999.9996 is written as "10000,000" and reads
    // back as 10000.
    double readBack[10];     // what a reader gets from the lines
};

// Both separators are covered, and the third case holds the largest 32-bit TesterNum, 2147483647,
// which must come out unchanged.
const FileCase kFileCases[] = {
    {',',
     {.ComPort = 5,
      .Reserved = 0,
      .R5kMax = 4.7,
      .R5kMin = 2.0625,  // an exact half goes away from zero
      .R250kMax = 4700,
      .R250kMin = -1,
      .R12mMax = 9999.9996,
      .R12mMin = 0.0625,
      .SRD_ST = 0.5,
      .TesterNum = 17},
     {"5", "0", " 4,700", " 2,063", "4700,000", "-1,000", "10000,000", " 0,063", "0,500", "17"},
     {5, 0, 4.7, 2.063, 4700, -1, 10000, 0.063, 0.5, 17}},
    {'.',
     {.ComPort = 1,
      .Reserved = 0,
      .R5kMax = -2.0625,
      .R5kMin = 0,
      .R250kMax = 250,
      .R250kMin = 12.34,
      .R12mMax = 12000,
      .R12mMin = 0.001,
      .SRD_ST = 1234.5,
      .TesterNum = -3},
     {"1", "0", "-2.063", " 0.000", "250.000", "12.340", "12000.000", " 0.001", "1234.500", "-3"},
     {1, 0, -2.063, 0, 250, 12.34, 12000, 0.001, 1234.5, -3}},
    {',',
     {.ComPort = 8,
      .Reserved = 0,
      .R5kMax = 5.1234,
      .R5kMin = 0.4995,  // just below the half, but a half in 18 digits
      .R250kMax = 249.9996,
      .R250kMin = 21.5,
      .R12mMax = 11700.25,
      .R12mMin = 1234.56789,
      .SRD_ST = 0.0015,
      .TesterNum = 2147483647},
     {"8", "0", " 5,123", " 0,500", "250,000", "21,500", "11700,250", "1234,568", "0,002",
      "2147483647"},
     {8, 0, 5.123, 0.5, 250, 21.5, 11700.25, 1234.568, 0.002, 2147483647}},
};

// Each value is joined to its tail, and every line, the tenth included, ends with CR LF; both the
// text and the written bytes must match this layout exactly.
std::string FileOf(const char* const values[10], const char* const tails[10]) {
    std::string text;
    for (int line = 0; line < 10; ++line) text += std::string(values[line]) + tails[line] + "\r\n";
    return text;
}

TEST(CalibrationFileText, TenLinesWithTheirComments) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(std::string("separator ") + c.separator + ", port " + c.values[0]);
        // CalibrationFileText gives the UTF-8 form; only the writer turns the tails into
        // Windows-1251, which the next test compares.
        EXPECT_EQ(CalibrationFileText(c.data, WithSeparator(c.separator)),
                  FileOf(c.values, kTailsUtf8));
    }
}

TEST(WriteCalibrationFile, BytesOfARussianStation) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(std::string("separator ") + c.separator + ", port " + c.values[0]);
        TempDir dir;
        WriteCalibrationFile(Folder(dir.Path()), c.data, WithSeparator(c.separator));
        EXPECT_BYTES(ReadBytes(dir / "STENDO.INI"), FileOf(c.values, kTailsCp1251));
        // A single entry means the writer left no temporary or extra file beside STENDO.INI.
        EXPECT_EQ(Snapshot(dir.Path()).size(), 1u) << "nothing but the file";
    }
}

TEST(WriteCalibrationFile, ReplacesAnExistingFileWhole) {
    TempDir dir;
    const FileCase& first = kFileCases[0];
    const FileCase& second = kFileCases[1];
    // A longer previous file: none of its bytes may survive behind the new lines.
    WriteBytes(dir / "STENDO.INI", std::string(4096, 'x'));
    // After two writes in a row, the file must hold exactly the second case's bytes, with nothing
    // left of the filler or of the first write.
    WriteCalibrationFile(Folder(dir.Path()), first.data, WithSeparator(first.separator));
    WriteCalibrationFile(Folder(dir.Path()), second.data, WithSeparator(second.separator));
    EXPECT_EQ(Snapshot(dir.Path()),
              (std::map<std::string, std::string>{
                  {(dir / "STENDO.INI").string(), FileOf(second.values, kTailsCp1251)}}));
}

// A calibration kept elsewhere and linked into the data folder stays linked.
TEST(WriteCalibrationFile, ReplacesTheFileALinkNames) {
    TempDir dir;
    fs::create_directory(dir / "kept");
    WriteBytes(dir / "kept" / "bench.ini", "old\r\n");
    fs::create_directory(dir / "data");
    // The link target is relative to the data folder and resolves to kept/bench.ini. The writer
    // must write through the link rather than replace it with a regular file.
    fs::create_symlink("../kept/bench.ini", dir / "data" / "STENDO.INI");

    WriteCalibrationFile(Folder(dir / "data"), kFileCases[0].data, WithSeparator(','));
    EXPECT_TRUE(fs::is_symlink(dir / "data" / "STENDO.INI"));
    EXPECT_BYTES(ReadBytes(dir / "kept" / "bench.ini"), FileOf(kFileCases[0].values, kTailsCp1251));
    EXPECT_EQ(Snapshot(dir / "kept").size(), 1u) << "no temporary file left";
}

// Each case prepares a folder where writing must fail. Each then requires an InOutError and a tree
// identical to the snapshot taken just before the call.
TEST(WriteCalibrationFile, FailureRaisesAndLeavesEverythingAsItWas) {
    const struct {
        const char* what;
        std::function<std::string(const fs::path&)> prepare;  // gives the data folder
        bool limitFileSize;
    } cases[] = {
        {"data folder is a regular file",
         [](const fs::path& dir) {
             fs::create_directory(dir / "Trivelt");
             // The folder the writer is given exists only as this regular file.
             WriteBytes(dir / "Trivelt" / "ЛУКАР", "a file, not a folder");
             return Folder(dir / "Trivelt" / "ЛУКАР");
         },
         false},
        {"data folder missing",
         [](const fs::path& dir) { return Folder(dir / "Trivelt" / "ЛУКАР"); }, false},
        {"STENDO.INI is a folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "STENDO.INI");
             WriteBytes(dir / "STENDO.INI" / "inside", "kept");
             return Folder(dir);
         },
         false},
        // Marked read-only: refused even to an administrator, as opening it for
        // writing would be.
        {"previous file is read-only",
         [](const fs::path& dir) {
             WriteBytes(dir / "STENDO.INI", FileOf(kFileCases[1].values, kTailsCp1251));
             // Only read bits remain, so the previous file cannot be opened for writing, and its
             // bytes must still match the snapshot afterwards.
             fs::permissions(dir / "STENDO.INI", fs::perms::owner_read | fs::perms::group_read |
                                                     fs::perms::others_read);
             return Folder(dir);
         },
         false},
        {"previous file, write cut short",
         [](const fs::path& dir) {
             WriteBytes(dir / "STENDO.INI", FileOf(kFileCases[1].values, kTailsCp1251));
             return Folder(dir);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = c.prepare(dir.Path());
        const auto before = Snapshot(dir.Path());
        std::optional<std::string> error;  // checked once the limit is lifted
        try {
            std::optional<FileSizeLimit> limit;
            if (c.limitFileSize) {
                // Sets a file size limit of 8, so the write is cut short partway. The limit is
                // destroyed when the try block ends, whether the write returns or throws, before
                // the snapshot is compared.
                limit.emplace(8);
                ASSERT_TRUE(limit->Ok());
            }
            WriteCalibrationFile(folder, kFileCases[0].data, WithSeparator(','));
        } catch (const platform::InOutError&) {
            error = "EInOutError";
        } catch (const std::exception& e) {
            // Any other exception is kept together with its message, so the failed comparison
            // shows what was raised instead.
            error = std::string("other: ") + e.what();
        }
        EXPECT_EQ(error, "EInOutError");
        EXPECT_EQ(Snapshot(dir.Path()), before) << "no temporary file, no change";
    }
}

// --- Reading a line ---

TEST(IniLineToFloat, Table) {
    // An empty optional marks a line that must not convert. The third column then holds the part
    // before the first "!", with blanks and tabs dropped and commas written as points; nullptr
    // means that text is not checked.
    const std::optional<double> error;
    // Blanks and tabs are dropped anywhere, but CR is not, so "4,700\r" fails. A lone separator
    // with no digits gives 0, while a second separator of either kind fails, as "1.234,5" does.
    const ConversionCase cases[] = {
        // Either separator, whatever the system's own.
        {"4,700\t\t! x", 4.7, nullptr},
        {"4.700\t\t! x", 4.7, nullptr},
        // As "%6.3f" writes them, with blanks in front.
        {" 4,700\t\t! резистор диапазона 5 к максим", 4.7, nullptr},
        {" 0.063\t! резистор диапазона 12 M миним", 0.063, nullptr},
        {"-1,000\t\t! x", -1, nullptr},
        {"17\t! заводской номер тестера", 17, nullptr},
        // No "!": the whole line.
        {"12,5", 12.5, nullptr},
        {"12,5!", 12.5, nullptr},
        // Only the first "!" ends the number.
        {"3!4!", 3, nullptr},
        {"3 ! 4,5.6 abc", 3, nullptr},
        // Blanks and tabs vanish wherever they stand.
        {"1 234", 1234, nullptr},
        {"4, 7", 4.7, nullptr},
        {"\t 1 2 , 5 e 1 \t! x", 125, nullptr},
        {"1e3", 1000, nullptr},
        {"1,5E-2", 0.015, nullptr},
        {"-2,5", -2.5, nullptr},
        {"+,5", 0.5, nullptr},
        {"5.", 5, nullptr},
        {",", 0, nullptr},
        {".", 0, nullptr},
        {"1e", 1, nullptr},
        // Not numbers.
        {"1.234,5", error, "1.234.5"},
        {"1,2,3\t! x", error, "1.2.3"},
        {"", error, ""},
        {"!", error, ""},
        {" \t! 12,5", error, ""},
        {"abc", error, "abc"},
        {"12a\t\t! x", error, "12a"},
        {"0x10", error, "0x10"},
        {"e5", error, "e5"},
        {"--1", error, "--1"},
        {"4,700\r", error, "4.700\r"},
        // Beyond a double.
        {"1e400", error, nullptr},
        {"-1e400", error, nullptr},
    };
    for (const ConversionCase& c : cases) {
        for (char separator : {',', '.'}) {
            // Each line is tried under both regional separators and must give the same result,
            // since ',' and '.' are both accepted as the decimal mark.
            ExpectConversion(c, separator, [](const char* line, const RegionalSettings& rs) {
                return IniLineToFloat(line, rs);
            });
        }
    }
}

// --- Reading the file ---

std::vector<std::string> ReadLines(IniFileReader& reader, int count) {
    std::vector<std::string> lines;
    // ReadLine returns an empty string for each call past the end, so asking for more lines than
    // the file holds is allowed.
    for (int i = 0; i < count; ++i) lines.push_back(reader.ReadLine());
    return lines;
}

// CR, LF and CR LF each end a line, and a last line without an end is still returned. In
// "a\r\r\nb" the first CR ends "a", the CR LF after it ends an empty line, and "b" comes third.
TEST(IniFileReader, EveryLineEndAndEmptyLinesPastTheEnd) {
    const struct {
        const char* bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b", "", ""}},
        {"a\nb\n", {"a", "b", "", ""}},
        {"a\rb\r", {"a", "b", "", ""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d", "", ""}},
        // A CR before a CR ends its line alone.
        {"a\r\r\nb", {"a", "", "b", ""}},
        {"\n\r\n\rx", {"", "", "", "x", ""}},
        {"", {"", "", ""}},
        {"\t 4,700 \t! x\r\n", {"\t 4,700 \t! x", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::HexOf(c.bytes));
        TempDir dir;
        WriteBytes(dir / "STENDO.INI", c.bytes);
        IniFileReader reader(dir / "STENDO.INI");
        // Each expected list runs past the file's last line, so its trailing empty strings check
        // the behaviour at the end of the file.
        EXPECT_EQ(ReadLines(reader, static_cast<int>(c.lines.size())), c.lines);
    }
}

TEST(IniFileReader, WindowsCyrillicBecomesUtf8) {
    TempDir dir;
    // "резистор 5 к", then a byte that Windows-1251 leaves undefined.
    WriteBytes(dir / "config.ini",
               "4,700\t\t! \xF0\xE5\xE7\xE8\xF1\xF2\xEE\xF0 5 \xEA\r\n\x98\r\n");
    IniFileReader reader(dir / "config.ini");
    EXPECT_EQ(reader.ReadLine(), "4,700\t\t! резистор 5 к");
    // The byte with no Windows-1251 meaning becomes a single "?" rather than raising an error.
    EXPECT_EQ(reader.ReadLine(), "?");
}

TEST(IniFileReader, FileThatCannotBeOpenedRaisesAtOnce) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteBytes(dir / "plain", "x");
    for (const fs::path& file :
         {dir / "STENDO.INI", dir / "folder", dir / "plain" / "STENDO.INI"}) {
        EXPECT_THROW(IniFileReader reader(file), platform::InOutError) << file;
    }
}

// A hand-made file with no line ends is not read without end: a line over 64 KB
// is an error of the file, when the reader comes to it.
TEST(IniFileReader, LineLongerThan64KbRaises) {
    TempDir dir;
    WriteBytes(dir / "config.ini", "0,2\r\n" + std::string(65536, ' ') + "1\r\n");
    IniFileReader reader(dir / "config.ini");
    EXPECT_EQ(reader.ReadLine(), "0,2");
    EXPECT_THROW(reader.ReadLine(), platform::InOutError);
}

TEST(IniFileReader, ReadsBackWhatWasWrittenUnderEitherSeparator) {
    for (const FileCase& c : kFileCases) {
        for (char readerSeparator : {',', '.'}) {
            SCOPED_TRACE(std::string("written with ") + c.separator + ", read with " +
                         readerSeparator + ", port " + c.values[0]);
            TempDir dir;
            WriteCalibrationFile(Folder(dir.Path()), c.data, WithSeparator(c.separator));
            IniFileReader reader(dir / "STENDO.INI");
            for (int line = 0; line < 10; ++line) {
                // Under either reader separator the written lines read back to readBack; for
                // example " 2,063" gives 2.063, because IniLineToFloat accepts both marks.
                EXPECT_DOUBLE_EQ(IniLineToFloat(reader.ReadLine(), WithSeparator(readerSeparator)),
                                 c.readBack[line])
                    << "line " << line + 1;
            }
            // The eleventh read is empty, since the file holds exactly ten lines, each ended by CR
            // LF.
            EXPECT_EQ(reader.ReadLine(), "");
        }
    }
}

// --- Reading the calibration ---

// The values from the third line on, each kept once its line reads, so that an
// error leaves the ones before it; Calcheck's reading ends with the resistances.
TEST(ReadCalibrationFile, ValuesInFileOrderUpToTheFirstError) {
    using calibration::CalibrationPart;
    // Lines one and two are not numbers, yet every case reads past them. "600.0" uses a point
    // under Russian settings and still reads as 600.
    const std::string resistances =
        "x\r\n?\r\n10,994\r\n5,423\r\n600.0\r\n275,7\r\n12480\r\n5590\t! 12 M\r\n";
    // R5kMax, R5kMin, R250kMax, R250kMin, R12mMax, R12mMin, SRD_ST, TesterNum.
    using Values = std::vector<double>;
    const Values read = {10.994, 5.423, 600.0, 275.7, 12480, 5590};
    // Builds the eight expected values: the six resistances, then the given step and tester
    // number.
    const auto with = [&](double step, double number) {
        Values v = read;
        v.push_back(step);
        v.push_back(number);
        return v;
    };
    // A field whose line fails, and every field after it, stays 0. For example, 2147483648 exceeds
    // the 32-bit maximum and raises EInvalidOp with the step already kept. A file that ends after
    // its third line supplies empty lines that fail to convert. With CalibrationPart::Resistances,
    // the line "step" is never parsed.
    const struct {
        const char* name;
        std::string bytes;
        CalibrationPart part;
        Values values;
        const char* errorKind;  // the error's kind; none when the reading ends well
    } cases[] = {
        {"the whole file", resistances + "0,2\r\n2,5\r\n", CalibrationPart::Everything,
         with(0.2, 2), nullptr},
        {"the resistances alone", resistances + "step\r\n", CalibrationPart::Resistances,
         with(0, 0), nullptr},
        {"a step that is no number", resistances + "step\r\n2\r\n", CalibrationPart::Everything,
         with(0, 0), "EConvertError"},
        {"a tester number beyond 32 bits", resistances + "0,2\r\n2147483648\r\n",
         CalibrationPart::Everything, with(0.2, 0), "EInvalidOp"},
        {"the largest tester number", resistances + "0,2\r\n2147483647\r\n",
         CalibrationPart::Everything, with(0.2, 2147483647), nullptr},
        {"a fifth line that is no number",
         "x\r\nx\r\n1\r\n2\r\nz\r\n4\r\n5\r\n6\r\n",
         CalibrationPart::Resistances,
         {1, 2, 0, 0, 0, 0, 0, 0},
         "EConvertError"},
        {"a file that ends early",
         "x\r\nx\r\n1\r\n",
         CalibrationPart::Resistances,
         {1, 0, 0, 0, 0, 0, 0, 0},
         "EConvertError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteBytes(dir / "STENDO.INI", c.bytes);
        // The expectations take every listed field of a fresh TCalibrationData to be 0.
        TCalibrationData data;
        std::string kind;
        try {
            calibration::ReadCalibrationFile(dir / "STENDO.INI", RegionalSettings::Russian(),
                                             c.part, data);
        } catch (const platform::Error& e) {
            kind = e.Kind();
        }
        // When nothing is thrown, kind stays empty, which is what the cases with a null errorKind
        // expect.
        EXPECT_EQ(kind, c.errorKind ? c.errorKind : "");
        const Values got = {
            data.R5kMax,  data.R5kMin,  data.R250kMax, data.R250kMin,
            data.R12mMax, data.R12mMin, data.SRD_ST,   static_cast<double>(data.TesterNum)};
        EXPECT_EQ(got, c.values);
    }
}

TEST(ReadCalibrationFile, MissingFileRaisesTheInputOutputError) {
    TempDir dir;
    TCalibrationData data;
    // Even with the whole calibration requested, a missing file fails with InOutError when it is
    // opened, not with a conversion error.
    EXPECT_THROW(calibration::ReadCalibrationFile(dir / "STENDO.INI", RegionalSettings::Russian(),
                                                  calibration::CalibrationPart::Everything, data),
                 platform::InOutError);
}

}  // namespace
