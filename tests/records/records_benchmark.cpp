// Prints the time to rebuild the day's workbooks from a day record file of many
// lines, beside the time that `cp` takes to copy the same output bytes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/text_file.h"
#include "records/workbooks.h"

namespace {

namespace fs = std::filesystem;

// Returns steady-clock time in milliseconds. The clock's epoch is unspecified, so only the
// difference between two readings means anything.
double Now() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A day of record lines: mostly passed units, some failed, some broken off.
std::string DayRecordFile(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        // The kind cycles through 0..9. Kinds 0-6 write "$1$" and kinds 7-9 write "$0$". The last
        // field is 1 for kind 8, 2 for kind 9 and 0 otherwise. For example, i = 8 gives
        // "A100008$0$...$1".
        const int kind = i % 10;
        std::string line = "A" + std::to_string(100000 + i);
        line += kind < 7 ? "$1$" : "$0$";
        // The hour is 10 + i/600 % 12 (10..21) and the minute is 10 + i % 50 (10..59), with no
        // zero padding. For example, i = 605 gives "11:15".
        line +=
            "17.12.2026$" + std::to_string(10 + i / 600 % 12) + ":" + std::to_string(10 + i % 50);
        line += "$0,2$0,205$0,195$0,01$-0,02$0$32/32$64$1$";
        line += kind == 8 ? "1" : kind == 9 ? "2" : "0";
        text += line + "\r\n";
    }
    return platform::Utf8ToCp1251(text);
}

// Runs cp directly (no shell) and waits for it; its start-up is part of the copy.
bool Copy(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawnp takes char* const[], hence the const_cast. argv[0] is the program name, args
    // stay alive for the whole spawn, and the trailing nullptr ends the list.
    argv.push_back(const_cast<char*>("cp"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Success means cp was reaped, exited normally and returned status 0. A cp killed by a signal
    // counts as a failure.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an odd count this is the middle value. With an even count it is the upper of the two
    // middles: for 4 values it takes index 2.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults are 10000 lines and 11 runs. atoi turns non-numeric text into 0.
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 11;

    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/records-benchmark-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    const fs::path record = dir / "record.tmp";
    const fs::path passed = dir / "17.12.2026 годные.xml";
    const fs::path failed = dir / "17.12.2026 не годные.xml";
    {
        platform::OutputFile f(record);
        f.Write(DayRecordFile(lines));
        f.Close();
    }

    std::vector<double> rebuild, copy, empty;
    fs::create_directory(dir / "copies");
    const std::vector<std::string> copyArgs = {passed.string(), failed.string(),
                                               (dir / "copies").string()};
    { platform::OutputFile e1(dir / "empty1"), e2(dir / "empty2"); }
    const std::vector<std::string> emptyArgs = {
        (dir / "empty1").string(), (dir / "empty2").string(), (dir / "copies").string()};
    for (int i = 0; i < runs; ++i) {
        double start = Now();
        // Each run rebuilds both workbooks from the same record file over the previous run's
        // output. The copy that follows then copies exactly those bytes into "copies".
        records::BuildWorkbooks(record, passed, failed);
        rebuild.push_back(Now() - start);

        start = Now();
        if (!Copy(copyArgs)) return 1;
        copy.push_back(Now() - start);

        start = Now();
        if (!Copy(emptyArgs)) return 1;
        empty.push_back(Now() - start);
    }
    // The size comes from the last run's workbooks, which every run rewrites from the same input.
    const auto bytes = fs::file_size(passed) + fs::file_size(failed);
    const double rebuildMs = Median(rebuild);
    const double copyMs = Median(copy);
    std::printf(
        "workbooks from %d record lines: %.1f MB written; rebuild median %.1f ms, cp of the same "
        "bytes median %.1f ms (of which %.1f ms is cp starting up), ratio %.2f (aim under 3)\n",
        lines, static_cast<double>(bytes) / 1e6, rebuildMs, copyMs, Median(empty),
        rebuildMs / copyMs);
    fs::remove_all(dir);
    return 0;
}
