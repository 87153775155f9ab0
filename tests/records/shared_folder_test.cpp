// Stations sharing one record folder: their filings wait for each other, so no
// record line is lost, and one that cannot get its turn within 2 s fails with
// the input/output error and files nothing.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/test_result.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/regional.h"
#include "records/day_record.h"
#include "records/record_fields.h"
#include "tests/records/records_support.h"
#include "tests/support/forked_work.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recordstest::FilesBelow;
using testsupport::ReadBytes;

const platform::LocalDateTime kMorning{2026, 12, 17, 9, 5, 30, 0};

// Real ticks for the lock's wait, one fixed morning for the record lines: the
// writers wait for each other in real time, and midnight cannot split the test.
class RealTicksFixedMorning final : public platform::Clock {
  public:
    std::uint32_t Ticks() override { return real_.Ticks(); }
    void SleepUntil(std::uint32_t deadline) override { real_.SleepUntil(deadline); }
    platform::LocalDateTime Now() override { return kMorning; }

  private:
    platform::RealClock real_;
};

class SharedRecordFolder : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(WorkbookFolder()); }

    std::string RecordFolder() const { return dir_.Path().string() + "/"; }
    std::string WorkbookFolder() const { return RecordFolder() + "Отчёты(XML)/"; }
    fs::path RecordFile() const { return RecordFolder() + records::kRecordFileName; }
    fs::path LockFile() const { return RecordFolder() + records::kRecordLockFileName; }
    fs::path Workbook(const std::string& kind) const {
        return WorkbookFolder() + "17.12.2026 " + kind + ".xml";
    }

    void File(bool passed, const std::string& number) {
        engine::TTestResult res;
        res.UnitOk = passed;
        records::DayRecordSteps(res, number, RecordFolder(), WorkbookFolder(), rs_);
    }

    // The device numbers of the day record file's lines, sorted.
    std::vector<std::string> RecordKeys() const {
        std::vector<std::string> keys;
        for (const std::string& line : records::ReadRecordLines(RecordFile()))
            keys.emplace_back(records::FieldCursor(line).Read());
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // The most filings of one station in a row in the day record (which keeps
    // the order of filing), from the first filing of the later station to the
    // last filing of the station that ended first.
    int LongestRunWhileBothFile() const {
        std::string order;
        for (const std::string& line : records::ReadRecordLines(RecordFile()))
            order += line.substr(0, 1);
        const std::size_t first = std::max(order.find('P'), order.find('F'));
        const std::size_t last = std::min(order.rfind('P'), order.rfind('F'));
        int longest = 0;
        int run = 0;
        for (std::size_t i = first; i <= last && i < order.size(); ++i) {
            run = i > first && order[i] == order[i - 1] ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        return longest;
    }

    // The device numbers of a workbook's rows, sorted.
    std::vector<std::string> WorkbookKeys(const std::string& kind) const {
        std::vector<std::string> keys;
        const std::string xml = ReadBytes(Workbook(kind));
        const std::string cell = "<Cell ss:StyleID=\"s39\"><Data ss:Type=\"String\">";
        for (std::size_t pos = 0; (pos = xml.find("   <Row>\r\n", pos)) != std::string::npos;) {
            pos = xml.find(cell, pos);
            if (pos == std::string::npos) break;
            pos += cell.size();
            keys.push_back(xml.substr(pos, xml.find('<', pos) - pos));
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    testsupport::TempDir dir_;
    platform::VirtualClock clock_{0, kMorning};
    platform::ScopedClock useClock_{clock_};
    platform::RegionalSettings rs_ = platform::RegionalSettings::Russian();
};

// Two processes, one filing passed units and the other failed ones, start their
// filings at the same moment and overlap all along: every line of both is in
// the day record file and in the workbooks.
TEST_F(SharedRecordFolder, TwoProcessesFilingAtOnceKeepEveryLine) {
    constexpr int kFilings = 30;
    constexpr std::uint32_t kPauseMs = 25;
    const struct {
        bool passed;
        const char* prefix;
    } writers[] = {{true, "P"}, {false, "F"}};
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (const auto& writer : writers) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char byte = 0;
            (void)!::read(start[0], &byte, 1);  // until the test lets both go
            RealTicksFixedMorning clock;
            const platform::ScopedClock useClock(clock);
            int failures = 0;
            for (int i = 0; i < kFilings; ++i) {
                try {
                    File(writer.passed, writer.prefix + std::to_string(i));
                } catch (const std::exception&) {
                    ++failures;
                }
                // A station's next filing comes a test later; without a pause the
                // writer that just let go could take the lock again before the
                // other one looks, for longer than the 2 s it waits.
                clock.Sleep(kPauseMs);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a filing failed";
    }

    std::vector<std::string> passed, failed;
    for (int i = 0; i < kFilings; ++i) {
        passed.push_back("P" + std::to_string(i));
        failed.push_back("F" + std::to_string(i));
    }
    std::sort(passed.begin(), passed.end());
    std::sort(failed.begin(), failed.end());
    std::vector<std::string> all;
    std::merge(passed.begin(), passed.end(), failed.begin(), failed.end(), std::back_inserter(all));
    EXPECT_EQ(RecordKeys(), all);
    EXPECT_EQ(WorkbookKeys("годные"), passed);
    EXPECT_EQ(WorkbookKeys("не годные"), failed);
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(WorkbookFolder()), 2);
}

// One station of a test: a forked process that, once let go, files its units
// one after another without a pause, as the given account when there is one,
// and tells how many filings were refused and how long the longest one took.
struct Station {
    bool passed;
    std::string prefix;
    std::optional<uid_t> account;
};

struct StationOutcome {
    int refused = -1;
    double longestMs = 0;
    std::string firstError;
};

class BackToBack {
  public:
    BackToBack() {
        if (::pipe(start_) != 0) throw std::runtime_error("pipe");
    }
    ~BackToBack() {
        CloseStart();
        for (auto& child : children_) ::waitpid(child.pid, nullptr, 0);
    }

    template <typename FileOne>
    void Start(const Station& station, int filings, const FileOne& fileOne) {
        int report[2];
        if (::pipe(report) != 0) throw std::runtime_error("pipe");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start_[1]);
            ::close(report[0]);
            StationOutcome outcome;
            outcome.refused = 0;
            bool ready = true;
            if (station.account) {
                const uid_t id = *station.account;
                ready = ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 &&
                        ::setresuid(id, id, id) == 0;
                // Every file the station makes may be written by the other station's
                // account; the lock file alone is as the test made it.
                ::umask(0);
            }
            char byte = 0;
            (void)!::read(start_[0], &byte, 1);  // until the test lets all go
            RealTicksFixedMorning clock;
            const platform::ScopedClock useClock(clock);
            for (int i = 0; ready && i < filings; ++i) {
                const auto begin = std::chrono::steady_clock::now();
                try {
                    fileOne(station.passed, station.prefix + std::to_string(i));
                } catch (const std::exception& e) {
                    if (outcome.refused++ == 0) outcome.firstError = e.what();
                }
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - begin;
                outcome.longestMs = std::max(outcome.longestMs, took.count());
            }
            const std::string text = (ready ? std::to_string(outcome.refused) : "-1") + " " +
                                     std::to_string(outcome.longestMs) + " " + outcome.firstError;
            (void)!::write(report[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(report[1]);
        children_.push_back({pid, report[0]});
    }

    // Lets every station go and waits for their ends.
    std::vector<StationOutcome> Run() {
        CloseStart();
        std::vector<StationOutcome> outcomes;
        for (auto& child : children_) {
            std::string text;
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(child.report, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            ::close(child.report);
            ::waitpid(child.pid, nullptr, 0);
            StationOutcome outcome;
            std::size_t used = 0;
            if (std::sscanf(text.c_str(), "%d %lf", &outcome.refused, &outcome.longestMs) == 2) {
                used = text.find(' ', text.find(' ') + 1);
                if (used != std::string::npos) outcome.firstError = text.substr(used + 1);
            }
            outcomes.push_back(outcome);
        }
        children_.clear();
        return outcomes;
    }

  private:
    struct Child {
        pid_t pid;
        int report;
    };
    void CloseStart() {
        for (int& fd : start_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    int start_[2] = {-1, -1};
    std::vector<Child> children_;
};

std::vector<std::string> Numbers(const std::string& prefix, int count) {
    std::vector<std::string> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(prefix + std::to_string(i));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::string> Merged(const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
    std::vector<std::string> all;
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
    return all;
}

// Two processes filing back to back into one folder, without the pause of a
// test between filings: each filing waits in the lock's queue and gets its turn
// when the one before it ends, rather than losing to the next filing of the
// process that just let go. None is refused, since each filing takes far less
// than the 2 s wait.
TEST_F(SharedRecordFolder, TwoProcessesFilingBackToBackAreNeverRefused) {
    constexpr int kFilings = 150;
    BackToBack stations;
    for (const Station& station : {Station{true, "P", {}}, Station{false, "F", {}}})
        stations.Start(station, kFilings,
                       [this](bool passed, const std::string& number) { File(passed, number); });
    const std::vector<StationOutcome> outcomes = stations.Run();

    for (const StationOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.refused, 0) << outcome.firstError;
        // Far below the 2 s wait: the longest filing, its wait for the other included.
        std::printf("longest filing, its wait included: %.1f ms\n", outcome.longestMs);
    }
    EXPECT_EQ(RecordKeys(), Merged(Numbers("P", kFilings), Numbers("F", kFilings)));
    EXPECT_EQ(WorkbookKeys("годные"), Numbers("P", kFilings));
    EXPECT_EQ(WorkbookKeys("не годные"), Numbers("F", kFilings));
    // While both stations file, neither files many times in a row: the one that
    // waits goes next (a station that was not waiting yet may come after it).
    EXPECT_LE(LongestRunWhileBothFile(), 4);
}

// Two station accounts share the folder; another account made the lock file
// with umask 022, so that only it may write it. The other station locks the
// same file, opened for reading: they exclude each other and no line is lost.
TEST_F(SharedRecordFolder, TwoAccountsOfWhichOneMayNotWriteTheLockFileLoseNoLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "files as two accounts only when run as root";
    constexpr uid_t kLockOwner = 4242;
    constexpr int kFilings = 60;
    // Both accounts reach the folder and may make files in it.
    fs::permissions(dir_.Path(), fs::perms::all);
    fs::permissions(WorkbookFolder(), fs::perms::all);
    {
        testsupport::WriteBytes(LockFile(), "");
        ASSERT_EQ(::chown(LockFile().c_str(), kLockOwner, kLockOwner), 0);
        fs::permissions(LockFile(), fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
    }

    BackToBack stations;
    for (const Station& station :
         {Station{true, "P", kLockOwner}, Station{false, "F", testsupport::kNobody}})
        stations.Start(station, kFilings,
                       [this](bool passed, const std::string& number) { File(passed, number); });
    const std::vector<StationOutcome> outcomes = stations.Run();

    for (const StationOutcome& outcome : outcomes)
        EXPECT_EQ(outcome.refused, 0) << outcome.firstError;
    EXPECT_EQ(RecordKeys(), Merged(Numbers("P", kFilings), Numbers("F", kFilings)));
    EXPECT_EQ(WorkbookKeys("годные"), Numbers("P", kFilings));
    EXPECT_EQ(WorkbookKeys("не годные"), Numbers("F", kFilings));
    // The lock file is as its owner made it.
    struct stat st {};
    ASSERT_EQ(::stat(LockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kLockOwner);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The temporary files in a folder: what replaces of its files left.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : testsupport::Names(folder))
        if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
    return names;
}

// Filings killed while they replace a workbook and then the day record leave
// temporary files in both folders; the next filing removes them, and nothing
// else.
TEST_F(SharedRecordFolder, TemporariesOfKilledFilingsGoWithTheNextFiling) {
    File(true, "A17");
    for (const fs::path& killedAt : {Workbook("годные"), RecordFile()}) {
        const testsupport::ForkedResult result = testsupport::RunForked([&] {
            const platform::ScopedReplaceFaultHook hook(
                [&](platform::ReplaceStep at, const fs::path& file) {
                    if (at == platform::ReplaceStep::PartWritten && file == killedAt)
                        ::raise(SIGKILL);
                    return 0;
                });
            File(true, "C3");
            return std::string("not killed");
        });
        ASSERT_EQ(result.text, "child ended without an answer");
    }
    ASSERT_EQ(Temporaries(RecordFolder()).size(), 1u);
    // Both workbooks of the day are open at once.
    ASSERT_EQ(Temporaries(WorkbookFolder()).size(), 2u);

    File(false, "B2");

    EXPECT_EQ(Temporaries(RecordFolder()), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(WorkbookFolder()), std::vector<std::string>{});
    EXPECT_EQ(RecordKeys(), (std::vector<std::string>{"A17", "B2", "C3"}));
    EXPECT_EQ(
        FilesBelow(dir_.Path()),
        (std::vector<std::string>{".record.lock", "record.tmp", "Отчёты(XML)/17.12.2026 годные.xml",
                                  "Отчёты(XML)/17.12.2026 не годные.xml"}));
}

// Test time that lets the other writer go once the waiting filing's ticks reach
// the given moment.
class ReleasingClock final : public platform::Clock {
  public:
    ReleasingClock(std::optional<platform::FolderLock>& holder, std::optional<std::uint32_t> at)
        : holder_(holder), at_(at) {}
    std::uint32_t Ticks() override { return ticks_; }
    void SleepUntil(std::uint32_t deadline) override {
        if (platform::TicksUntil(ticks_, deadline) > 0) ticks_ = deadline;
        if (at_ && ticks_ >= *at_) holder_.reset();
    }
    platform::LocalDateTime Now() override { return kMorning; }

  private:
    std::optional<platform::FolderLock>& holder_;
    std::optional<std::uint32_t> at_;
    std::uint32_t ticks_ = 0;
};

// Another writer holds the record folder's lock (another open of the lock file,
// as another process has): the filing waits for it up to 2 s.
TEST_F(SharedRecordFolder, AFilingWaitsForTheLockTwoSecondsThenRaisesAndFilesNothing) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> releasedAt;  // none: held on
    } cases[] = {{"let go after 1.9 s", 1900}, {"held on", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        File(true, "A17");
        const std::vector<std::string> files = FilesBelow(dir_.Path());
        const std::string record = ReadBytes(RecordFile());
        const std::string workbook = ReadBytes(Workbook("годные"));

        std::optional<platform::FolderLock> holder(std::in_place, LockFile());
        ReleasingClock clock(holder, c.releasedAt);
        const platform::ScopedClock useClock(clock);
        std::string error = "no error";
        try {
            File(false, "B2");
        } catch (const platform::InOutError& e) {
            error = e.what();
        }

        if (c.releasedAt) {
            EXPECT_EQ(error, "no error");
            EXPECT_GE(clock.Ticks(), *c.releasedAt);
            EXPECT_EQ(RecordKeys(), (std::vector<std::string>{"A17", "B2"}));
            EXPECT_EQ(WorkbookKeys("не годные"), std::vector<std::string>{"B2"});
        } else {
            EXPECT_EQ(error, "Cannot lock file \"" + LockFile().string() +
                                 "\". Held by another writer for 2000 ms");
            EXPECT_GE(clock.Ticks(), platform::kLockWaitMs);
            EXPECT_LT(clock.Ticks(), platform::kLockWaitMs + 100);
            EXPECT_EQ(FilesBelow(dir_.Path()), files);
            EXPECT_EQ(ReadBytes(RecordFile()), record);
            EXPECT_EQ(ReadBytes(Workbook("годные")), workbook);
        }
        holder.reset();
        fs::remove(RecordFile());
        fs::remove(Workbook("годные"));
        fs::remove(Workbook("не годные"));
    }
}

}  // namespace
