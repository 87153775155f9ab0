// A file replaced whole: whatever stops the writer, the file is the complete
// old one or the complete new one, and no temporary file stays beside it.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ReplaceStep;
using testsupport::Names;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// The disk full at each step: before the rename the old file stays and the
// temporary one is gone; after it the new file stands and the error still shows.
TEST(AtomicFile, AFailureAtEachStepLeavesTheOldOrTheNewFileWhole) {
    const struct {
        ReplaceStep step;
        bool renamed;
    } cases[] = {{ReplaceStep::TemporaryCreated, false},
                 {ReplaceStep::PartWritten, false},
                 {ReplaceStep::Written, false},
                 {ReplaceStep::Renamed, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        TempDir dir;
        const fs::path file = dir / "book.xml";
        WriteBytes(file, "old and longer than the new");
        const platform::ScopedReplaceFaultHook hook([&](ReplaceStep at, const fs::path& target) {
            return at == c.step && target == file ? ENOSPC : 0;
        });
        std::optional<std::error_code> error;
        try {
            platform::AtomicFile replacement(file);
            replacement.Write("new ");
            replacement.Write("content");
            replacement.Commit();
        } catch (const std::system_error& e) {
            error = e.code();
        }
        EXPECT_EQ(error, std::error_code(ENOSPC, std::generic_category()));
        EXPECT_EQ(ReadBytes(file), c.renamed ? "new content" : "old and longer than the new");
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"book.xml"});
    }
}

TEST(AtomicFile, EndedWithoutCommitLeavesTheFileAsItWasOrNoFile) {
    TempDir dir;
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed);
        const fs::path file = dir / "book.xml";
        fs::remove(file);
        if (existed) WriteBytes(file, "old");
        {
            platform::AtomicFile replacement(file);
            replacement.Write("half of the new");
        }
        if (existed) {
            EXPECT_EQ(ReadBytes(file), "old");
        }
        EXPECT_EQ(Names(dir.Path()),
                  existed ? std::vector<std::string>{"book.xml"} : std::vector<std::string>{});
    }
}

// Written in pieces, the file gets them all, in order; the text file's
// replacement names the file in its input/output error.
TEST(AtomicFile, PiecesArriveInOrderAndTextFilesRaiseTheInputOutputError) {
    TempDir dir;
    const fs::path file = dir / "record.tmp";
    platform::ReplacedTextFile replacement(file);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = "line " + std::to_string(i) + "\r\n";
        replacement.Write(piece);
        expected += piece;
    }
    EXPECT_FALSE(fs::exists(file)) << "visible before the commit";
    replacement.Commit();
    EXPECT_EQ(ReadBytes(file), expected);

    try {
        platform::ReplaceFile(dir / "missing" / "record.tmp", "x");
        ADD_FAILURE() << "no error";
    } catch (const platform::InOutError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" +
                                             (dir / "missing" / "record.tmp").string() +
                                             "\". No such file or directory");
    }
}

}  // namespace
