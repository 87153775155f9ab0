#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

// Far beyond what starting, stopping or a console program's whole run takes, even
// on a loaded machine.
constexpr std::chrono::seconds kProcessPatience{20};

// CPU time a process has used so far, from /proc.
std::chrono::milliseconds CpuTime(pid_t pid);

// A file's bytes once they read as expected, or as they stand after the
// patience: a trace's last frame may still be on its way through the terminal.
// A missing file reads as empty.
std::string FileOnceItReads(const std::filesystem::path& file, const std::string& expected);

// One benchsim process, its output in files of the given folder; killed if a test
// ends without stopping it.
class Bench {
  public:
    Bench(const std::filesystem::path& benchsim, const std::filesystem::path& dir,
          const std::vector<std::string>& args);
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

    // The link to a terminal appearing says benchsim is ready; false when it never came.
    bool WaitForLink(const std::filesystem::path& link);
    // The exit code once it has ended; none when it did not end in time or died of a signal.
    std::optional<int> WaitExit();
    std::optional<int> Stop(int signal);

    std::string Errors() const;

  private:
    bool Reap(int options);

    std::filesystem::path errors_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// How to start a program. The environment is the parent's with `environment` laid
// over it (a variable without a value is removed), or `environment` alone.
struct ProgramStart {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::map<std::string, std::optional<std::string>> environment;
    bool inheritEnvironment = true;
    std::filesystem::path workingDirectory;  // empty: the parent's
};

struct ProgramEnd {
    std::string out;
    std::string err;
    std::optional<int> exitCode;  // none: died of a signal or was killed
    bool timedOut = false;        // killed after the patience ran out
};

// A running program with its standard input on a pipe that the test writes, and
// its standard output and error kept in memory files that can be read at any time.
class ChildProcess {
  public:
    explicit ChildProcess(const ProgramStart& start);
    ~ChildProcess();  // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to standard input; false when the program no longer reads it.
    bool Write(std::string_view bytes);
    void CloseInput();

    std::string Out() const;
    std::string Err() const;

    // Whether it still runs (reaps it when it has ended).
    bool Running();
    // Standard output once it has at least `size` bytes, or the program has ended,
    // or the patience has run out.
    std::string WaitForOut(std::size_t size);
    // Whether it has come to wait for input: blocked reading its standard input.
    // False when it ended first or the patience ran out.
    bool WaitsForInput();
    // Whether it still runs once its main thread has waited `waits` more times (a
    // sleep, a wait for input or for the window system): the program's own
    // progress, whatever the load of the machine. False when it ended first or
    // the patience ran out.
    bool RunsOnThrough(int waits, std::chrono::milliseconds patience = kProcessPatience);
    // Waits for the end; kills the program when the patience runs out.
    ProgramEnd Wait(std::chrono::milliseconds patience = kProcessPatience);
    // Sends the signal and waits for the end as Wait does.
    ProgramEnd Stop(int signal);

  private:
    bool Reap(int options);
    // Polls the condition while the program runs: true once it holds, false when
    // the program ended first or the patience ran out.
    bool WhileRunning(const std::function<bool()>& condition, std::chrono::milliseconds patience);

    pid_t pid_ = -1;
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool ended_ = false;
    std::optional<int> exitCode_;
};

// Runs a program to its end with the given bytes on standard input (written from a
// thread of its own, then closed); killed when the patience runs out.
ProgramEnd RunProgram(const ProgramStart& start, const std::string& input,
                      std::chrono::milliseconds patience = kProcessPatience);

// Runs a program that must show `shown` and then stop for a line of input. With
// `pressEnter` the test checks that it comes to wait for its input and gives it an
// empty line; otherwise its input just ends.
ProgramEnd RunWaitingForEnter(const ProgramStart& start, const std::string& shown, bool pressEnter);

// Copies a program into a folder of its own beside an empty stand-alone marker
// "stendo", so that it runs in stand-alone mode; returns the copy's path.
std::filesystem::path InstallStandAlone(const std::filesystem::path& program,
                                        const std::filesystem::path& folder);

// A console program of the system in folders of its test's own: a copy beside the
// stand-alone marker, HOME and XDG folders, a working folder, and a COM folder in
// which benches serve consoles, each tracing to a file of its own.
class ProgramSandbox {
  public:
    ProgramSandbox(const std::filesystem::path& benchsim, const std::filesystem::path& programFile);

    // The program's start in the working folder with the sandbox's folders and the
    // given locale.
    ProgramStart Start(const std::string& locale) const;
    // benchsim serving COMn with no unit in the fixture, ready; throws when its link
    // never came.
    Bench& ServeConsole(int port, const std::vector<std::string>& more = {});
    // benchsim serving COMn as the options say (a unit in the fixture unless they
    // say otherwise), ready; throws when its link never came.
    Bench& ServeBench(int port, const std::vector<std::string>& options);
    // The frames that the console on COMn received, as the trace shows them, once
    // they read as expected or after a long wait.
    std::string TraceOnceItReads(int port, const std::string& expected) const;

    TempDir root;
    const std::filesystem::path comDir = root / "com";
    const std::filesystem::path home = root / "home";
    const std::filesystem::path dataHome = root / "data";
    const std::filesystem::path configHome = root / "config";
    const std::filesystem::path work = root / "work";
    const std::filesystem::path programFolder = root / "program";
    // Where the programs keep the calibration file.
    const std::filesystem::path dataFolder = dataHome / "Trivelt" / "ЛУКАР";
    const std::filesystem::path program;

    std::filesystem::path TraceFile(int port) const;

  private:
    std::filesystem::path benchsim_;
    std::map<int, std::unique_ptr<Bench>> benches_;
};

// Texts of the expectations, written in the test as UTF-8, in the programs' code
// pages: ASCII stays, the letters А to я map, anything else throws.
std::string Cp1251(std::string_view utf8);
std::string Cp866(std::string_view utf8);

// The expected text of a decimal-comma station for another separator: every
// comma becomes it (only the numbers of such texts hold commas).
std::string CommasAs(std::string text, char separator);

// Each line followed by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);

}  // namespace testsupport
