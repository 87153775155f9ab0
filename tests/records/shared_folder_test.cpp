// Stations sharing one record folder: their filings wait for each other, so no
// record line is lost, and one that cannot get its turn within 2 s fails with
// the input/output error and files nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/test_result.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/regional.h"
#include "records/day_record.h"
#include "records/record_fields.h"
#include "tests/records/records_support.h"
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
