#include "platform/text_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using ::testing::HasSubstr;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// Bytes that a text layer could alter: NUL, CR LF, a lone LF, and high bytes.
const std::string kAwkwardBytes("a\0b\r\nc\n\xff\xc0\x80\x1a", 11);

// Every byte value once, so no byte is lost or translated.
std::string AllByteValues() {
    std::string bytes;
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
    out.Write("");
    out.Write(AllByteValues());
    out.Close();
    EXPECT_EQ(ReadBytes(file), "first\r\n" + kAwkwardBytes + AllByteValues());
}

TEST(OutputFile, CreatesTheFileAtOnce) {
    TempDir dir;
    const fs::path file = dir / "new.txt";
    OutputFile out(file);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    out.Close();
    EXPECT_EQ(ReadBytes(file), "");
}

TEST(OutputFile, EmptiesAnExistingFile) {
    TempDir dir;
    const fs::path file = dir / "old.txt";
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
        throw std::runtime_error("writer fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadBytes(file), "written before\r\n");
}

TEST(OutputFile, CreateErrorsNameTheFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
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
            EXPECT_EQ(e.Kind(), "EInOutError");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing")) << "no folder is created for the file";
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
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
    EXPECT_EQ(ReadFileBytes(file), kAwkwardBytes);
}

TEST(ReadFileBytes, UnreadableNamesRaiseInOutError) {
    TempDir dir;
    fs::create_directory(dir / "folder");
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

// --- SplitTextLines ---

TEST(SplitTextLines, Table) {
    using Lines = std::vector<std::string>;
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
    for (const auto& c : cases) {
        EXPECT_EQ(SplitTextLines(c.text), c.lines) << ::testing::PrintToString(c.text);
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
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.name), c.exists) << c.name;
    }
}

}  // namespace
