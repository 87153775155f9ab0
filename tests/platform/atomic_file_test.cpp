// A file replaced whole: whatever stops the writer, the file is the complete
// old one or the complete new one, and no temporary file stays beside it.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/unique_fd.h"
#include "tests/support/forked_work.h"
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

// --- Rewritten in place ---

// A folder that refuses new files, with a file in it that may be written: as
// root (here and in CI) the work runs as nobody in a folder owned by root;
// otherwise the folder loses its write permission.
class RefusingFolder {
  public:
    RefusingFolder() {
        fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    }
    ~RefusingFolder() {
        fs::permissions(dir_.Path(), fs::perms::owner_write, fs::perm_options::add);
    }

    // A file in the folder that the work may write.
    fs::path File(const std::string& name, const std::string& bytes) const {
        const fs::path file = dir_ / name;
        WriteBytes(file, bytes);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read | fs::perms::others_write);
        return file;
    }
    const fs::path& Path() const { return dir_.Path(); }

    testsupport::ForkedResult Run(const std::function<std::string()>& work) const {
        std::optional<uid_t> user;
        if (::geteuid() == 0) {
            user = testsupport::kNobody;
        } else {
            fs::permissions(dir_.Path(), fs::perms::owner_write, fs::perm_options::remove);
        }
        return testsupport::RunForked(work, user);
    }

  private:
    TempDir dir_;
};

ino_t NodeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The file keeps its old content while the new one gathers, and after a
// replacement that ends without Commit; Commit puts the whole new content in
// the same file, cut to its size.
TEST(AtomicFileInPlace, TheOldContentStaysUntilTheNewOneIsComplete) {
    RefusingFolder folder;
    const std::string old = "the old content, longer than the new one";
    const fs::path file = folder.File("book.xml", old);
    const ino_t node = NodeOf(file);

    const testsupport::ForkedResult result = folder.Run([&] {
        std::string seen;
        {
            platform::AtomicFile replacement(file);
            replacement.Write("new ");
            replacement.Write(std::string(100000, 'x'));
            seen += ReadBytes(file) == old ? "kept while written; " : "changed while written; ";
        }
        seen += ReadBytes(file) == old ? "kept without commit; " : "changed without commit; ";
        platform::AtomicFile replacement(file);
        replacement.Write("new ");
        seen += ReadBytes(file) == old ? "kept before commit; " : "changed before commit; ";
        replacement.Write("content");
        replacement.Commit();
        return seen;
    });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text, "kept while written; kept without commit; kept before commit; ");
    EXPECT_EQ(ReadBytes(file), "new content");
    EXPECT_EQ(NodeOf(file), node) << "not rewritten in place";
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"book.xml"});
}

// Two files replaced together, the second of which cannot be: the first, not
// yet committed, is as it was.
TEST(AtomicFileInPlace, ASecondFileThatFailsLeavesTheFirstAsItWas) {
    RefusingFolder folder;
    const fs::path first = folder.File("passed.xml", "earlier passed");
    const fs::path second = folder.Path() / "failed.xml";
    fs::create_directory(second);

    const testsupport::ForkedResult result = folder.Run([&] {
        try {
            platform::AtomicFile one(first);
            one.Write("new passed");
            platform::AtomicFile two(second);
            return std::string("no error");
        } catch (const std::system_error& e) {
            return e.code() == platform::NotRegularFileCode() ? std::string("refused")
                                                              : std::string(e.what());
        }
    });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text, "refused");
    EXPECT_EQ(ReadBytes(first), "earlier passed");
}

// --- Temporary files that killed writers left ---

TEST(TemporaryFileName, NamesTheTargetThisMachineTheProcessAndARandomNumber) {
    const std::string tag = platform::MachineTag();
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789-_"),
              std::string::npos)
        << tag;
    EXPECT_EQ(platform::TemporaryFileName("record.tmp", 0x1234abcdu),
              ".record.tmp." + tag + "-" + std::to_string(::getpid()) + "-000000001234abcd.tmp");
    // Too long a target is cut; the name still fits a folder.
    const std::string name = platform::TemporaryFileName(std::string(300, 'a'), 1);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with("-0000000000000001.tmp")) << name;
}

// A replace in the folder whose writer is killed at the given step, leaving
// its temporary file.
void KilledWhileReplacing(const fs::path& file, ReplaceStep step) {
    const testsupport::ForkedResult result = testsupport::RunForked([&] {
        const platform::ScopedReplaceFaultHook hook([&](ReplaceStep at, const fs::path&) {
            if (at == step) ::raise(SIGKILL);
            return 0;
        });
        platform::ReplaceFileAtomically(file, "a new content");
        return std::string("not killed");
    });
    ASSERT_EQ(result.text, "child ended without an answer");
}

// The temporary files in the folder beside the others.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : Names(folder))
        if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
    return names;
}

// Each replace removes what the writer killed before it left, so such files
// never pile up, and the next replace in the folder removes the last one.
TEST(AtomicFileLeftovers, KilledWritersTemporariesGoWithTheNextReplaceInTheFolder) {
    TempDir dir;
    WriteBytes(dir / "book.xml", "old");
    std::vector<std::string> left;
    for (const ReplaceStep step :
         {ReplaceStep::TemporaryCreated, ReplaceStep::PartWritten, ReplaceStep::Written}) {
        KilledWhileReplacing(dir / "book.xml", step);
        const std::vector<std::string> now = Temporaries(dir.Path());
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(std::count(left.begin(), left.end(), now.front()), 0) << "not the new one";
        left.push_back(now.front());
    }
    KilledWhileReplacing(dir / "other.xml", ReplaceStep::PartWritten);
    ASSERT_EQ(Temporaries(dir.Path()).size(), 1u);

    platform::ReplaceFileAtomically(dir / "third.pcl", "x");

    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"book.xml", "third.pcl"}));
    EXPECT_EQ(ReadBytes(dir / "book.xml"), "old");
}

// A writer in another process, halfway through its replace: its temporary file
// stays whatever is replaced beside it, and it then ends its replace.
TEST(AtomicFileLeftovers, ALiveWritersTemporaryStays) {
    TempDir dir;
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        int code = 1;
        try {
            platform::AtomicFile replacement(dir / "live.xml");
            replacement.Write("written by the live writer");
            (void)!::write(ready[1], "r", 1);
            char byte = 0;
            (void)!::read(go[0], &byte, 1);  // the test's byte, or its end
            replacement.Commit();
            code = 0;
        } catch (...) {
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ASSERT_GT(pid, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::vector<std::string> live = Temporaries(dir.Path());
    ASSERT_EQ(live.size(), 1u);

    for (int i = 0; i < 3; ++i) platform::ReplaceFileAtomically(dir / "beside.xml", "x");
    const std::vector<std::string> during = Temporaries(dir.Path());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_EQ(during, live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadBytes(dir / "live.xml"), "written by the live writer");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"beside.xml", "live.xml"}));
    for (const int fd : {ready[0], go[1]}) ::close(fd);
}

// Temporary files of another machine's writers, or of an earlier version's
// (which locked nothing): removed only once they have stood untouched for
// kAbandonedTemporaryAge, and never while locked; names that are no temporary
// file of a replace stay whatever their age.
TEST(AtomicFileLeftovers, OthersAreRemovedOnlyOnceOldAndUnlocked) {
    TempDir dir;
    const auto elsewhere = [](const std::string& target) {
        return "." + target + ".other-station_0123abcd-4321-0123456789abcdef.tmp";
    };
    const std::string earlier = ".book.xml.4321.7.tmp";
    const std::string ours = platform::TemporaryFileName("book.xml", 42);
    const struct {
        std::string name;
        bool old;
        bool locked;
        bool removed;
    } cases[] = {
        {elsewhere("book.xml"), false, false, false},
        {elsewhere("book1.xml"), true, false, true},
        {elsewhere("book2.xml"), true, true, false},
        {earlier, false, false, false},
        {".other.xml.4321.8.tmp", true, false, true},
        {ours, false, true, false},
        {platform::TemporaryFileName("x.xml", 43), false, false, true},
        {".notes.tmp", true, false, false},
        {".book.xml.tmp", true, false, false},
        {"book.xml.4321.7.tmp", true, false, false},
        {".book.xml.x.7.tmp", true, false, false},
        {".book.xml.host-12-0123.tmp", true, false, false},
        {".book.xml.host-x-0123456789abcdef.tmp", true, false, false},
        {"record.tmp", true, false, false},
    };
    std::vector<platform::UniqueFd> locks;
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        const fs::path file = dir / c.name;
        WriteBytes(file, "left");
        if (c.old)
            fs::last_write_time(file, fs::last_write_time(file) - platform::kAbandonedTemporaryAge -
                                          std::chrono::minutes(1));
        if (c.locked) {
            locks.emplace_back(::open(file.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back().Get(), LOCK_EX), 0);
        }
        if (!c.removed) kept.push_back(c.name);
    }
    // A link and a folder of a temporary file's name are no files to remove.
    const std::string link = elsewhere("book3.xml");
    ASSERT_EQ(::symlink("book.xml", (dir / link).c_str()), 0);
    fs::create_directory(dir / elsewhere("book4.xml"));
    kept.push_back(link);
    kept.push_back(elsewhere("book4.xml"));
    WriteBytes(dir / "book.xml", "old");
    kept.push_back("book.xml");
    std::sort(kept.begin(), kept.end());

    platform::ReplaceFileAtomically(dir / "book.xml", "new");

    EXPECT_EQ(Names(dir.Path()), kept);
    EXPECT_EQ(ReadBytes(dir / "book.xml"), "new");
}

}  // namespace
