// Files that administrators prepare by hand reach the programs as something other
// than a regular file: a device, a FIFO, a folder, or a link to one. Every reader
// and writer refuses it at once with the input/output error naming it, leaves it
// as it is, and reads nothing from it. Each use runs in a forked child, so that a
// reader that waits for ever or grows without end fails instead of hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/calcheck.h"
#include "calibration/calibration_file.h"
#include "calibration/console_text.h"
#include "calibration/data_folder.h"
#include "engine/test_result.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "records/day_record.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/forked_work.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Names;

// Far beyond the milliseconds a refusal takes; only a reader that waits for ever
// runs into it.
constexpr std::chrono::seconds kPatience{10};
// A refusal reads nothing, so the peak memory hardly moves.
constexpr long kFlatMemoryKb = 64 * 1024;

// What stands at a name, and behind it when it is a link: enough to tell that
// nothing was replaced.
std::string Fingerprint(const fs::path& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return "missing";
    std::ostringstream out;
    out << std::oct << st.st_mode << std::dec << " node " << st.st_ino << " device " << st.st_rdev;
    if (S_ISLNK(st.st_mode)) {
        out << " -> " << fs::read_symlink(name).string();
        struct stat target {};
        if (::stat(name.c_str(), &target) == 0)
            out << " (" << std::oct << target.st_mode << std::dec << " node " << target.st_ino
                << ")";
    }
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
        for (const auto& entry : fs::directory_iterator(name))
            out << " [" << entry.path().filename().string() << "]";
    }
    return out.str();
}

// One kind of thing that is no regular file, made at a name; false when this
// machine does not allow it.
struct Kind {
    const char* name;
    std::function<bool(const fs::path&)> make;
};

bool MakeDevice(const fs::path& name, unsigned minor) {
    if (::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
    // A file system mounted without devices refuses the opening before any rule could.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        fs::remove(name);
        return false;
    }
    ::close(fd);
    return true;
}

bool MakeFolder(const fs::path& name) {
    fs::create_directory(name);
    testsupport::WriteBytes(name / "inside", "kept");
    return true;
}

const std::vector<Kind> kKinds = {
    {"device like /dev/zero", [](const fs::path& p) { return MakeDevice(p, 5); }},
    {"device like /dev/null", [](const fs::path& p) { return MakeDevice(p, 3); }},
    {"link to /dev/zero", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
    {"link to /dev/null", [](const fs::path& p) { return ::symlink("/dev/null", p.c_str()) == 0; }},
    {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
    {"link to a FIFO",
     [](const fs::path& p) {
         const fs::path fifo = p.parent_path() / "elsewhere.fifo";
         return ::mkfifo(fifo.c_str(), 0666) == 0 && ::symlink(fifo.c_str(), p.c_str()) == 0;
     }},
    {"folder", MakeFolder},
    {"link to a folder",
     [](const fs::path& p) {
         const fs::path folder = p.parent_path() / "elsewhere";
         return MakeFolder(folder) && ::symlink(folder.c_str(), p.c_str()) == 0;
     }},
};

// The error a work raised, as the crash report names it.
std::string Outcome(const std::function<void()>& work) {
    try {
        work();
        return "no error";
    } catch (const platform::Error& e) {
        return e.Kind() + ": " + e.what();
    }
}

std::string Refused(const std::string& action, const fs::path& file) {
    return "EInOutError: " + action + " file \"" + file.string() + "\". Not a regular file";
}

class OutsideFiles : public enginetest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Install();
        fs::create_directories(DataFolder());
        fs::create_directories(Work());
    }

    fs::path Work() const { return Home() / "work"; }
    std::string Folder() const { return DataFolder().string() + "/"; }

    // Calcheck in the working folder, its operator pressing Enter at every prompt;
    // the outcome and the frames after the console search.
    std::string RunCalcheck() {
        std::istringstream in("1\n1\n1\n1\n1\n1\n\n");
        std::ostringstream out;
        calibration::ConsoleText console(in, out, false, false, rs_);
        if (::chdir(Work().c_str()) != 0) return "cannot enter " + Work().string();
        const std::size_t probes = console_->Trace().size() + 1;
        const std::string outcome = Outcome([&] { calibration::RunCalcheck(console); });
        return outcome + "; frames after the search: " +
               std::to_string(console_->Trace().size() -
                              std::min(probes, console_->Trace().size()));
    }

    // One use of a file: where the file is, what the use does (in the child), and
    // what it must give when a kind of non-regular file stands at that name.
    struct Use {
        const char* name;
        fs::path file;
        bool calibrationFirst;  // a good "STENDO.INI" beside, so that the use gets to its file
        std::function<std::string()> run;
        std::string expected;
    };

    std::vector<Use> Uses() {
        const fs::path ini = DataFolder() / calibration::kCalibrationFileName;
        const fs::path settings = DataFolder() / "config.ini";
        const fs::path report = Work() / calibration::kReportFileName;
        const fs::path record = DataFolder() / records::kRecordFileName;
        return {
            // The station shows its calibration error box and ends, as for any unread file.
            {"the station reads STENDO.INI", ini, false,
             [this] {
                 MakeTester();
                 return std::string(ini_ ? "read" : "not read") +
                        (result_ ? ", console found" : ", no console");
             },
             "not read, console found"},
            {"the station reads config.ini", settings, true,
             [this] { return Outcome([this] { MakeTester(); }); },
             Refused("Cannot open", settings)},
            {"Calcheck reads STENDO.INI", ini, false, [this] { return RunCalcheck(); },
             Refused("Cannot open", ini) + "; frames after the search: 0"},
            {"Calcheck writes STENDO.IZM", report, true, [this] { return RunCalcheck(); },
             Refused("Cannot create", calibration::kReportFileName) +
                 "; frames after the search: 0"},
            {"Calwrite writes STENDO.INI", ini, false,
             [this] {
                 return Outcome([this] {
                     calibration::WriteCalibrationFile(calibration::GetDataFolder(), {}, rs_);
                 });
             },
             Refused("Cannot create", ini)},
            {"the filing reads record.tmp", record, false,
             [this] {
                 return Outcome([this] {
                     records::DayRecordSteps(engine::TTestResult{}, "A17", Folder(), Folder(), rs_);
                 });
             },
             Refused("Cannot open", record)},
            // A day change whose earlier file could not be deleted starts the file anew.
            {"the filing writes record.tmp anew", record, false,
             [record] {
                 return Outcome(
                     [record] { records::StoreRecord(record, "A17$1$17.12.2026$09:05", false); });
             },
             Refused("Cannot create", record)},
        };
    }
};

// Removes whatever a case left at the name and beside it.
void Clear(const fs::path& name) {
    for (const fs::path& left :
         {name, name.parent_path() / "elsewhere", name.parent_path() / "elsewhere.fifo"})
        fs::remove_all(left);
}

TEST_F(OutsideFiles, EveryReaderAndWriterRefusesWhatIsNoRegularFile) {
    const std::vector<Use> uses = Uses();
    for (const Use& use : uses) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(std::string(use.name) + ", " + kind.name);
            for (const Use& other : uses) Clear(other.file);
            if (use.calibrationFirst) WriteCalibration(5);
            // The lock of earlier filings stands beside the day record file.
            testsupport::WriteBytes(DataFolder() / records::kRecordLockFileName, "");
            if (!kind.make(use.file)) {
                std::cout << "[ NOTE ] " << kind.name << " cannot be made here\n";
                continue;
            }
            const std::string before = Fingerprint(use.file);
            const std::vector<std::string> namesBefore = Names(use.file.parent_path());

            const testsupport::ForkedResult result =
                testsupport::RunForked(use.run, std::nullopt, kPatience);

            if (!result.ended) {
                ADD_FAILURE() << result.text;
                continue;
            }
            EXPECT_EQ(result.text, use.expected);
            EXPECT_LT(result.peakGrowthKb, kFlatMemoryKb);
            EXPECT_EQ(Fingerprint(use.file), before) << "replaced";
            EXPECT_EQ(Names(use.file.parent_path()), namesBefore) << "a file was added or removed";
        }
    }
}

// The registry file: read and written through the same rules, raising the
// registry error that names it.
TEST_F(OutsideFiles, TheRegistryFileRefusesWhatIsNoRegularFile) {
    const fs::path file = Home() / "registry" / "registry.reg";
    fs::create_directories(file.parent_path());
    const platform::Registry registry(file);
    const std::string key = "Software\\Trivelt\\Board";
    const struct {
        const char* name;
        std::function<void()> use;
    } uses[] = {
        {"read", [&] { registry.KeyExists(key); }},
        {"written", [&] { platform::Registry(file).CreateKey(key); }},
    };
    for (const auto& use : uses) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(std::string(use.name) + ", " + kind.name);
            Clear(file);
            if (!kind.make(file)) continue;
            const std::string before = Fingerprint(file);
            const std::vector<std::string> namesBefore = Names(file.parent_path());

            const testsupport::ForkedResult result =
                testsupport::RunForked([&] { return Outcome(use.use); }, std::nullopt, kPatience);

            if (!result.ended) {
                ADD_FAILURE() << result.text;
                continue;
            }
            EXPECT_TRUE(result.text.starts_with("ERegistryException: ")) << result.text;
            EXPECT_NE(result.text.find(file.string()), std::string::npos) << result.text;
            EXPECT_LT(result.peakGrowthKb, kFlatMemoryKb);
            EXPECT_EQ(Fingerprint(file), before) << "replaced";
            EXPECT_EQ(Names(file.parent_path()), namesBefore) << "a file was added or removed";
        }
    }
}

// A folder that refuses new files to the programs, as an administrator's share
// does: as root (here and in CI), the use runs as nobody in a folder owned by
// root; otherwise the folder loses its write permission.
class RefusingFolder {
  public:
    RefusingFolder(const fs::path& home, const fs::path& folder) : folder_(folder) {
        // Every level down to the folder may be passed by the one who runs the use.
        for (fs::path level = folder; level != home.parent_path(); level = level.parent_path())
            fs::permissions(level, fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        if (::geteuid() == 0) {
            user_ = testsupport::kNobody;
        } else {
            fs::permissions(
                folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
    }
    ~RefusingFolder() { fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add); }
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;

    // A file in the folder that the use may write itself.
    void LetWrite(const fs::path& file) const {
        fs::permissions(file, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                 fs::perms::others_exec));
    }
    // A folder below it where the use may create files.
    void LetCreateIn(const fs::path& folder) const { fs::permissions(folder, fs::perms::all); }

    testsupport::ForkedResult Run(const std::function<std::string()>& work) const {
        return testsupport::RunForked(work, user_, kPatience);
    }

  private:
    fs::path folder_;
    std::optional<uid_t> user_;
};

ino_t NodeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(OutsideFiles, CalibrationInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
    const fs::path ini = DataFolder() / calibration::kCalibrationFileName;
    testsupport::WriteBytes(ini, std::string(4096, 'x'));  // longer than the new content
    const ino_t node = NodeOf(ini);
    RefusingFolder refusing(Home(), DataFolder());
    refusing.LetWrite(ini);
    calibration::TCalibrationData data;
    data.ComPort = 3;
    data.R5kMax = 4.7;
    data.R5kMin = 2.35;
    data.TesterNum = 17;

    const testsupport::ForkedResult result = refusing.Run([&] {
        return Outcome(
            [&] { calibration::WriteCalibrationFile(calibration::GetDataFolder(), data, rs_); });
    });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text, "no error");
    EXPECT_EQ(testsupport::ReadBytes(ini),
              platform::Utf8ToCp1251(calibration::CalibrationFileText(data, rs_)));
    EXPECT_EQ(NodeOf(ini), node) << "not rewritten in place";
    EXPECT_EQ(Names(DataFolder()), std::vector<std::string>{calibration::kCalibrationFileName});
}

TEST_F(OutsideFiles, DayRecordInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
    const fs::path record = DataFolder() / records::kRecordFileName;
    const std::string books = Folder() + "Отчёты(XML)/";
    fs::create_directories(books);
    const std::string earlier = "A17$1$17.12.2026$09:01$1$1$1$0$0$0$32/32$64$1$0\r\n";
    testsupport::WriteBytes(record, earlier);
    const ino_t node = NodeOf(record);
    RefusingFolder refusing(Home(), DataFolder());
    refusing.LetWrite(record);
    refusing.LetCreateIn(books);

    const testsupport::ForkedResult result = refusing.Run([&] {
        return Outcome([&] {
            engine::TTestResult failed{};
            records::DayRecordSteps(failed, "B2", Folder(), books, rs_);
        });
    });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text, "no error");
    const std::string bytes = testsupport::ReadBytes(record);
    EXPECT_TRUE(bytes.starts_with(earlier + "B2$0$17.12.2026$09:05$")) << bytes;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2) << bytes;
    EXPECT_EQ(NodeOf(record), node) << "not rewritten in place";
    EXPECT_EQ(Names(DataFolder()),
              (std::vector<std::string>{records::kRecordFileName, "Отчёты(XML)"}));
    EXPECT_EQ(Names(books),
              (std::vector<std::string>{"17.12.2026 годные.xml", "17.12.2026 не годные.xml"}));
}

// Workbooks rewritten in place (their folder refuses new files too), the second
// of which cannot be written: the first keeps its old content, since a file
// rewritten in place changes only once its new content is complete.
TEST_F(OutsideFiles, InPlaceTheFirstWorkbookStaysAsItWasWhenTheSecondFails) {
    const fs::path record = DataFolder() / records::kRecordFileName;
    const std::string books = Folder() + "Отчёты(XML)/";
    fs::create_directories(books);
    testsupport::WriteBytes(record, "A17$1$17.12.2026$09:01$1$1$1$0$0$0$32/32$64$1$0\r\n");
    const fs::path passed = books + "17.12.2026 годные.xml";
    const fs::path failed = books + "17.12.2026 не годные.xml";
    testsupport::WriteBytes(passed, "the earlier passed-devices workbook");
    testsupport::WriteBytes(failed, "the earlier failed-devices workbook");
    const ino_t node = NodeOf(passed);
    RefusingFolder refusingRecords(Home(), DataFolder());
    RefusingFolder refusingBooks(Home(), books);
    refusingRecords.LetWrite(record);
    refusingBooks.LetWrite(passed);
    // Marked read-only: nobody may write it.
    fs::permissions(failed, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const testsupport::ForkedResult result = refusingBooks.Run([&] {
        return Outcome([&] {
            engine::TTestResult failedUnit{};
            records::DayRecordSteps(failedUnit, "B2", Folder(), books, rs_);
        });
    });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text,
              "EInOutError: Cannot create file \"" + failed.string() + "\". Permission denied");
    EXPECT_EQ(testsupport::ReadBytes(passed), "the earlier passed-devices workbook");
    EXPECT_EQ(NodeOf(passed), node);
    EXPECT_EQ(testsupport::ReadBytes(failed), "the earlier failed-devices workbook");
    EXPECT_EQ(Names(books),
              (std::vector<std::string>{"17.12.2026 годные.xml", "17.12.2026 не годные.xml"}));
}

// Without a file to rewrite, the refusing folder stays an error, and nothing is made.
TEST_F(OutsideFiles, NewDayRecordInAFolderThatRefusesNewFilesRaises) {
    const fs::path record = DataFolder() / records::kRecordFileName;
    RefusingFolder refusing(Home(), DataFolder());

    const testsupport::ForkedResult result = refusing.Run([&] {
        return Outcome([&] { records::StoreRecord(record, "A17$1$17.12.2026$09:05", false); });
    });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text,
              "EInOutError: Cannot create file \"" + record.string() + "\". Permission denied");
    EXPECT_EQ(Names(DataFolder()), std::vector<std::string>{});
}

// A report marked read-only stops Calcheck as root too, before any set-up frame.
TEST_F(OutsideFiles, ReadOnlyReportIsRefusedBeforeTheSetUp) {
    WriteCalibration(5);
    const fs::path report = Work() / calibration::kReportFileName;
    testsupport::WriteBytes(report, "an older report\r\n");
    fs::permissions(report, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const testsupport::ForkedResult result =
        testsupport::RunForked([this] { return RunCalcheck(); });

    ASSERT_TRUE(result.ended) << result.text;
    EXPECT_EQ(result.text,
              "EInOutError: Cannot create file \"STENDO.IZM\". Permission denied; frames after "
              "the search: 0");
    EXPECT_EQ(testsupport::ReadBytes(report), "an older report\r\n");
}

}  // namespace
