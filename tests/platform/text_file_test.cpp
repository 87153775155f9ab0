/*
 * Tests the platform's file layer. OutputFile writes bytes as given and creates or empties the
 * file on construction, or appends to it in WriteMode::Append; it holds back at most one block
 * until Flush, Close or destruction. WriteLine and ReadTextLines convert text to and from the ANSI
 * code page with CR LF. ReadFileBytes and InputFile read only regular files, whose lines end in CR
 * LF, LF or a lone CR and hold at most 65536 bytes, split as SplitTextLines splits a string.
 * Failures raise InOutError naming the file; expected bytes are written and read with the raw
 * WriteBytes and ReadBytes helpers.
 */
#include "platform/text_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::FileExists;
using platform::InOutError;
using platform::OutputFile;
using platform::ReadFileBytes;
using platform::SplitTextLines;
using platform::WriteMode;
using ::testing::HasSubstr;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// Bytes that a text layer could alter: NUL, CR LF, a lone LF, and high bytes.
const std::string kAwkwardBytes("a\0b\r\nc\n\xff\xc0\x80\x1a", 11);

// Every byte value once, so no byte is lost or translated.
std::string AllByteValues() {
    std::string bytes;
    // An int counter, since a char counter could not reach 256.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// --- OutputFile ---

TEST(OutputFile, WritesBytesAsGiven) {
    TempDir dir;
    const fs::path file = dir / "out.txt";
    OutputFile out(file);
    out.Write("first\r\n");
    out.Write(kAwkwardBytes);
    // An empty write must add nothing to the file.
    out.Write("");
    out.Write(AllByteValues());
    out.Close();
    // The file must be the exact concatenation, CR LF kept and no byte translated.
    EXPECT_EQ(ReadBytes(file), "first\r\n" + kAwkwardBytes + AllByteValues());
}

TEST(OutputFile, CreatesTheFileAtOnce) {
    TempDir dir;
    const fs::path file = dir / "new.txt";
    OutputFile out(file);
    // Construction alone makes the empty file, before any write or Close.
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    out.Close();
    EXPECT_EQ(ReadBytes(file), "");
}

TEST(OutputFile, EmptiesAnExistingFile) {
    TempDir dir;
    const fs::path file = dir / "old.txt";
    // An earlier content longer than the new one shows truncation: any leftover bytes would trail
    // after "new".
    WriteBytes(file, "a much longer earlier content\r\n");
    OutputFile out(file);
    EXPECT_EQ(fs::file_size(file), 0u) << "emptied when created, before any write";
    out.Write("new");
    out.Close();
    EXPECT_EQ(ReadBytes(file), "new");
}

TEST(OutputFile, LargeWritesArriveWhole) {
    // More than any stream buffer holds, in pieces of odd sizes.
    TempDir dir;
    const fs::path file = dir / "large.bin";
    std::string expected;
    {
        OutputFile out(file);
        for (int i = 0; i < 3000; ++i) {
            // Piece i has i % 997 bytes of value i, so sizes run from 0 to 996, byte values cycle
            // through all 256, and the total is 1489554 bytes, so a misplaced or lost piece shows.
            const std::string piece(static_cast<std::size_t>(i % 997), static_cast<char>(i));
            out.Write(piece);
            expected += piece;
        }
        out.Close();
    }
    EXPECT_EQ(ReadBytes(file), expected);
}

TEST(OutputFile, DestructorClosesAndKeepsWhatWasWritten) {
    TempDir dir;
    const fs::path file = dir / "kept.txt";
    {
        OutputFile out(file);
        out.Write("line 1\r\n");
        out.Write("line 2\r\n");
    }
    EXPECT_EQ(ReadBytes(file), "line 1\r\nline 2\r\n");
}

TEST(OutputFile, ErrorThatEndsTheWriterKeepsTheLinesBefore) {
    TempDir dir;
    const fs::path file = dir / "broken.txt";
    try {
        OutputFile out(file);
        out.Write("written before\r\n");
        // The throw unwinds through OutputFile's destructor, which must still hand the written
        // line to the file.
        throw std::runtime_error("writer fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadBytes(file), "written before\r\n");
}

TEST(OutputFile, CreateErrorsNameTheFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // Both names fail at creation: one because its folder is absent, one because a directory holds
    // the name.
    const fs::path cases[] = {
        dir / "missing" / "out.txt",  // the folder does not exist
        dir / "folder",               // a directory of that name
    };
    for (const fs::path& file : cases) {
        SCOPED_TRACE(file.string());
        try {
            OutputFile out(file);
            ADD_FAILURE() << "no error";
        } catch (const InOutError& e) {
            EXPECT_THAT(e.what(), HasSubstr(file.string()));
            // Kind reports the error's class name as text.
            EXPECT_EQ(e.Kind(), "EInOutError");
        }
    }
    // A failed create must not make the missing folder.
    EXPECT_FALSE(fs::exists(dir / "missing")) << "no folder is created for the file";
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

// What is no regular file is left as it is, and so is a file marked read-only,
// which stops an administrator too.
TEST(OutputFile, RefusesWhatIsNoRegularFileAndReadOnlyFiles) {
    TempDir dir;
    // /dev/null is reached through a link, and a folder both directly and through a link, so the
    // refusal depends on what the name finally points to.
    fs::create_symlink("/dev/null", dir / "null");
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link to folder");
    WriteBytes(dir / "read-only", "kept");
    // The file is left readable by everyone and writable by no one.
    fs::permissions(dir / "read-only",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const struct {
        fs::path file;
        std::string reason;
    } cases[] = {
        {dir / "null", "Not a regular file"},
        {dir / "folder", "Not a regular file"},
        {dir / "link to folder", "Not a regular file"},
        {dir / "read-only", "Permission denied"},
    };
    for (const auto& c : cases) {
        // Both modes are tried, since appending opens an existing file rather than creating one
        // and must refuse the same things.
        for (const WriteMode mode : {WriteMode::Create, WriteMode::Append}) {
            SCOPED_TRACE(c.file.string() + (mode == WriteMode::Append ? ", appending" : ""));
            try {
                OutputFile out(c.file, mode);
                ADD_FAILURE() << "no error";
            } catch (const InOutError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Cannot create file \"" + c.file.string() + "\". " + c.reason);
            }
        }
    }
    // The refusals must leave the links as links, the device as a device, and the read-only file's
    // bytes unchanged.
    EXPECT_TRUE(fs::is_symlink(dir / "null"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(dir / "link to folder"));
    EXPECT_EQ(ReadBytes(dir / "read-only"), "kept");
}

TEST(OutputFile, AppendingKeepsWhatTheFileHoldsAndCreatesAMissingOne) {
    TempDir dir;
    const fs::path file = dir / "crash.log";
    for (const char* line : {"first\n", "second\n"}) {
        // Each round opens, appends one line and closes; the first round finds no file and creates
        // it, and the second must keep "first\n".
        OutputFile out(file, WriteMode::Append);
        out.Write(line);
        out.Close();
    }
    EXPECT_EQ(ReadBytes(file), "first\nsecond\n");
}

// A log read while its program runs (the test log) shows all but its last block.
TEST(OutputFile, HoldsBackAtMostOneBlock) {
    TempDir dir;
    const fs::path file = dir / "Log.txt";
    OutputFile out(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // st_blksize, the file system's preferred I/O size, is the block against which the held-back
    // bytes are measured.
    const auto block = static_cast<std::size_t>(st.st_blksize);
    const std::string line = "09:05:03.007 a line of the test log\r\n";
    std::size_t written = 0;
    // Writing goes on past two blocks; with 4096-byte blocks the 37-byte lines stop after 222
    // lines, at 8214 bytes.
    while (written < 2 * block + 1) {
        out.Write(line);
        written += line.size();
    }
    // The file must already hold all but at most one block: in that example 8214 - 4096 = 4118
    // bytes or more.
    EXPECT_GE(fs::file_size(file) + block, written);
    out.Close();
    // Close writes the rest, so the size is exact.
    EXPECT_EQ(fs::file_size(file), written);
}

// A report read while its program runs, or left by a program ended by a signal,
// holds every line flushed so far.
TEST(OutputFile, FlushHandsTheBufferedBytesToTheFile) {
    TempDir dir;
    const fs::path file = dir / "STENDO.IZM";
    OutputFile out(file);
    out.Write("first\r\n");
    // Flush must hand the bytes over at once, since ReadBytes sees them through a separate open.
    out.Flush();
    EXPECT_EQ(ReadBytes(file), "first\r\n");
    out.Write("second\r\n");
    EXPECT_EQ(ReadBytes(file), "first\r\n") << "held back until flushed";
    out.Flush();
    EXPECT_EQ(ReadBytes(file), "first\r\nsecond\r\n");
    out.Close();
    // After Close there is nothing to flush into, and Flush throws.
    EXPECT_THROW(out.Flush(), platform::InOutError) << "closed";
}

// Text files hold the ANSI code page with CR LF: written and read back, a text
// keeps all but what Windows-1251 lacks, and a byte it leaves undefined reads as "?".
TEST(TextLines, AnsiCodePageAtTheFileBoundary) {
    TempDir dir;
    const fs::path file = dir / "text.txt";
    OutputFile out(file);
    // WriteLine adds CR LF, and the ☺ has no byte in the code page, so it is written as "?".
    out.WriteLine("Приём ☺");
    out.WriteLine("");
    out.Close();
    // The empty line gives only its CR LF.
    EXPECT_EQ(ReadBytes(file), "\xCF\xF0\xE8\xB8\xEC ?\r\n\r\n");
    // Reading back converts to UTF-8 and drops the line ends; the "?" stays.
    EXPECT_EQ(platform::ReadTextLines(file), (std::vector<std::string>{"Приём ?", ""}));
    // A lone CR ends the first line here.
    WriteBytes(file, "\x98\rb\n");
    EXPECT_EQ(platform::ReadTextLines(file), (std::vector<std::string>{"?", "b"}));
}

// --- ReadFileBytes ---

TEST(ReadFileBytes, ReturnsTheExactBytes) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"awkward", kAwkwardBytes},
        {"all", AllByteValues()},
        // Lines as long as a line may be, ended each way.
        {"large", std::string(65536, '\0') + "\r\n" + std::string(65536, 'x') + "\n" +
                      std::string(65536, '\xff') + "\r" + std::string(65533, '\0') + "end"},
    };
    // Each case is written raw, then read back whole; in "large" the last line is 65533 NULs plus
    // "end", exactly 65536 bytes, the longest line allowed.
    for (const auto& c : cases) {
        WriteBytes(dir / c.name, c.bytes);
        EXPECT_EQ(ReadFileBytes(dir / c.name), c.bytes) << c.name;
    }
}

TEST(ReadFileBytes, ReadsWhatOutputFileWrote) {
    TempDir dir;
    const fs::path file = dir / "round.txt";
    OutputFile out(file);
    out.Write(kAwkwardBytes);
    out.Close();
    // Reading what OutputFile wrote must give the same bytes, the NUL and the CR included.
    EXPECT_EQ(ReadFileBytes(file), kAwkwardBytes);
}

TEST(ReadFileBytes, UnreadableNamesRaiseInOutError) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // A missing file, a file in a missing folder and a folder must all raise InOutError naming the
    // path.
    const fs::path cases[] = {
        dir / "missing.txt",
        dir / "missing" / "file.txt",
        dir / "folder",
    };
    for (const fs::path& file : cases) {
        SCOPED_TRACE(file.string());
        try {
            const std::string bytes = ReadFileBytes(file);
            ADD_FAILURE() << "read " << bytes.size() << " bytes";
        } catch (const InOutError& e) {
            EXPECT_THAT(e.what(), HasSubstr(file.string()));
        }
    }
}

// Nothing is read from what is no regular file; the opening itself says so.
TEST(ReadFileBytes, OnlyRegularFilesAreRead) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_symlink("/dev/null", dir / "null");
    fs::create_symlink("/dev/zero", dir / "zero");
    // The device links lead to character devices, and /dev/zero would never end if read as a
    // stream.
    for (const fs::path& file : {dir / "folder", dir / "null", dir / "zero"}) {
        SCOPED_TRACE(file.string());
        try {
            const std::string bytes = ReadFileBytes(file);
            ADD_FAILURE() << "read " << bytes.size() << " bytes";
        } catch (const InOutError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file \"" + file.string() + "\". Not a regular file");
        }
        // InputFile must refuse them already in its constructor.
        EXPECT_THROW(platform::InputFile in(file), InOutError);
    }
}

// 64 KB is the longest line; one byte more is an error of the file, wherever it stands.
TEST(ReadFileBytes, ALineLongerThan64KbIsAnErrorOfTheFile) {
    // 65536 bytes is accepted and 65537 refused, so the limit lies exactly between them.
    const std::string longest(65536, 'x');
    const std::string tooLong(65537, 'x');
    const struct {
        const char* name;
        std::string bytes;
        std::size_t linesBefore;  // lines read by InputFile before the error
    } cases[] = {
        {"alone", tooLong, 0},
        {"first, with CR LF", tooLong + "\r\nb\r\n", 0},
        {"after others", "a\r\n" + longest + "\n" + longest + "\r" + tooLong + "\r\n", 3},
        {"last, ends in CR", "a\n" + tooLong + "\r", 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        WriteBytes(file, c.bytes);
        // ReadFileBytes and the line reader must give the same message.
        const std::string error =
            "Cannot read file \"" + file.string() + "\". Line longer than 65536 bytes";
        try {
            ReadFileBytes(file);
            ADD_FAILURE() << "no error";
        } catch (const InOutError& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
        platform::InputFile in(file);
        std::string line;
        // Lines read before the throw are counted: "a" and the two longest lines, three, in "after
        // others"; only "a" in "last, ends in CR".
        std::size_t lines = 0;
        try {
            while (in.ReadLine(line)) ++lines;
            ADD_FAILURE() << "no error";
        } catch (const InOutError& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
        EXPECT_EQ(lines, c.linesBefore);
    }
}

TEST(InputFile, LinesEndEveryWayAndTheLastNeedsNoEnd) {
    TempDir dir;
    const fs::path file = dir / "lines";
    // The CR LF pair lands across the reader's 64 KB blocks.
    const std::string first(65535, 'a');
    // The 65535 'a's and the CR fill the first 64 KB block, leaving the LF as the first byte of
    // the next; the reader must join the pair into one line end. Then "d\r\r\n" gives "d" and one
    // empty line, and "e" is a last line without an end.
    WriteBytes(file, first + "\r\nb\nc\rd\r\r\ne");
    platform::InputFile in(file);
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{first, "b", "c", "d", "", "e"}));
    // Past the end, ReadLine keeps returning false.
    EXPECT_FALSE(in.ReadLine(line));
}

// --- SplitTextLines ---

TEST(SplitTextLines, Table) {
    using Lines = std::vector<std::string>;
    // CR LF is one line end but LF CR is two; a final line end adds no empty line, and empty text
    // gives no lines at all.
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\n", {""}},
        {"\n\r", {"", ""}},
        {"\r\r", {"", ""}},
        {"\r\n\r\n", {"", ""}},
        {"one line\r\ntwo words\r\n", {"one line", "two words"}},
        // Other bytes, NUL included, belong to the line.
        {std::string("a\0b\tc\r\n\xff", 8), {std::string("a\0b\tc", 5), "\xff"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        // Every case is checked on the string and again through a file holding those bytes, read
        // line by line with InputFile.
        EXPECT_EQ(SplitTextLines(c.text), c.lines);
        // A file's reader splits its lines alike.
        WriteBytes(dir / "lines", c.text);
        platform::InputFile in(dir / "lines");
        Lines read;
        std::string line;
        while (in.ReadLine(line)) read.push_back(line);
        EXPECT_EQ(read, c.lines);
    }
}

// --- FileExists ---

// Anything at the name counts, so that a reader meets it and refuses what is no
// regular file; only a missing name is no file.
TEST(FileExists, OnlyMissingNamesCountAsNoFile) {
    TempDir dir;
    WriteBytes(dir / "file.txt", "x");
    WriteBytes(dir / "empty.txt", "");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file.txt", dir / "link-to-file");
    // A link to a missing name counts as no file, so FileExists follows links to their target.
    fs::create_symlink(dir / "gone.txt", dir / "dangling-link");
    fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
    const struct {
        fs::path name;
        bool exists;
    } cases[] = {
        {dir / "file.txt", true},
        {dir / "empty.txt", true},
        {dir / "link-to-file", true},
        {dir / "missing.txt", false},
        {dir / "missing" / "file.txt", false},
        {dir / "folder", true},
        {dir / "dangling-link", false},
        {dir / "link-to-folder", true},
        {"/dev/null", true},
    };
    // /dev/null counts as a file, though the readers refuse it.
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.name), c.exists) << c.name;
    }
}

}  // namespace
