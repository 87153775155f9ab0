/*
 * Starts programs under test and the benchsim helper with posix_spawn, then watches them through
 * waitpid and /proc. Bench sends benchsim's output to files in a folder. ChildProcess feeds
 * standard input through a pipe and keeps output and error in memory files that it reads with
 * pread. Each class reaps its process in one Reap method, which clears the pid and records an exit
 * code only for a normal exit; its destructor kills and reaps whatever still runs. ProgramSandbox
 * builds the folders, the ProgramStart and the benches a test needs, and free functions convert
 * UTF-8 expectations into the programs' single-byte code pages.
 */
#include "tests/support/bench_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The pointers point into the strings, so the strings must outlive the vector and must not be
// resized; the trailing null ends the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Builds NAME=value entries sorted by name: inherited entries without '=' are dropped, a value in
// start.environment replaces one, and a nullopt removes it, so {"LANG", nullopt} strips LANG even
// when the parent has it.
std::vector<std::string> Environment(const ProgramStart& start) {
    std::map<std::string, std::string> variables;
    if (start.inheritEnvironment) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos)
                variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : start.environment) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

// pread leaves the file offset alone, and the child's descriptor shares that offset through dup2,
// so the child keeps appending where it was. A short or failed read ends the loop and the string
// is cut to what arrived; a bad descriptor gives an empty string.
std::string ReadMemoryFile(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return {};
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// A file of the process's entry in /proc; empty once the process has gone.
std::string ProcFile(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the process is blocked reading its standard input: the call it waits in
// and the call's first argument ("running" while it runs).
bool BlockedReadingInput(pid_t pid) {
    std::istringstream call(ProcFile(pid, "syscall"));
    long number = -1;
    std::string fd;
    // The argument is in hex, so it is parsed in base 16; a "running" line fails the extraction
    // into a long and gives false.
    return call >> number >> fd && number == SYS_read &&
           std::stoul(fd, nullptr, 16) == STDIN_FILENO;
}

// Times the main thread has given up the processor of its own accord.
std::optional<long long> VoluntarySwitches(pid_t pid) {
    const std::string status = ProcFile(pid, "status");
    // At a line's start: "nonvoluntary_ctxt_switches" is another count.
    const std::string key = "\nvoluntary_ctxt_switches:";
    const std::size_t at = status.find(key);
    if (at == std::string::npos) return std::nullopt;
    // stoll skips the tab after the colon and stops at the line's end.
    return std::stoll(status.substr(at + key.size()));
}

// A program that stops reading its input must fail our write, not kill the test.
void IgnoreBrokenPipes() {
    static std::once_flag once;
    // Done once per process: with SIGPIPE ignored, a write to a pipe whose reader has gone returns
    // EPIPE, and Write reports false.
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// Polls every 5 ms for up to kProcessPatience, rereading the whole file each time, and returns the
// last read whether it matched or not.
std::string FileOnceItReads(const fs::path& file, const std::string& expected) {
    const auto read = [&] {
        std::error_code ec;
        return fs::exists(file, ec) ? ReadBytes(file) : std::string();
    };
    const auto end = SteadyClock::now() + kProcessPatience;
    std::string bytes = read();
    while (bytes != expected && SteadyClock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bytes = read();
    }
    return bytes;
}

std::chrono::milliseconds CpuTime(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    // Fields after the command name, which may hold blanks: state is field 3, utime 14.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // Sums fields 14 and 15, the user and system ticks; for example, 180 + 70 ticks at 100 ticks a
    // second give 2500 ms.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stoll(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

Bench::Bench(const fs::path& benchsim, const fs::path& dir, const std::vector<std::string>& args)
    : errors_(dir / "stderr") {
    // posix_spawn uses argv[0] as the path as it is, without searching PATH.
    std::vector<std::string> all = {benchsim.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = Pointers(all);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to files truncated at each start; standard input and the
    // environment are the test's own.
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // When spawning fails no process exists, so a pid_ of -1 makes Running false and makes every
    // wait return at once.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Bench::~Bench() {
    if (pid_ > 0) {
        // SIGKILL cannot be caught, and the blocking waitpid then reaps the process so no zombie
        // is left.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Bench::WaitForLink(const fs::path& link) {
    const auto end = SteadyClock::now() + kProcessPatience;
    while (SteadyClock::now() < end && pid_ > 0) {
        std::error_code ec;
        // is_symlink looks at the link itself while is_character_file follows it, so this holds
        // only once the link exists and points at a character device.
        if (fs::is_symlink(link, ec) && fs::is_character_file(link, ec)) return true;
        // A benchsim that exits before making the link is reaped here, which ends the wait early
        // instead of polling for the whole patience.
        if (Reap(WNOHANG)) return false;  // it gave up
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::optional<int> Bench::WaitExit() {
    const auto end = SteadyClock::now() + kProcessPatience;
    // Reap with WNOHANG returns false while benchsim still runs; once it has been reaped, pid_ is
    // -1 and the loop is skipped.
    while (pid_ > 0 && !Reap(WNOHANG)) {
        // On a timeout the process keeps running, and the destructor kills it later.
        if (SteadyClock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    // exitCode_ stays empty when the process died of a signal, since Reap sets it only for a
    // normal exit.
    return exitCode_;
}

std::optional<int> Bench::Stop(int signal) {
    if (pid_ > 0) kill(pid_, signal);
    return WaitExit();
}

std::string Bench::Errors() const {
    return ReadBytes(errors_);
}

bool Bench::Reap(int options) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and -1 on error; both leave the state
    // untouched.
    if (waitpid(pid_, &status, options) != pid_) return false;
    // Clearing pid_ keeps any later kill or waitpid from reaching a reused process id.
    pid_ = -1;
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    return true;
}

ChildProcess::ChildProcess(const ProgramStart& start) {
    IgnoreBrokenPipes();
    int pipeFds[2];
    // O_CLOEXEC keeps the write end out of the child. dup2 clears the flag only on descriptor 0,
    // so the child holds just the read end and sees end of file once the test closes its side.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    input_ = pipeFds[1];
    // Memory files hold everything the program writes, so output never blocks the program however
    // long the test waits before reading it.
    out_ = memfd_create("stdout", MFD_CLOEXEC);
    err_ = memfd_create("stderr", MFD_CLOEXEC);

    std::vector<std::string> args = start.argv;
    std::vector<char*> argv = Pointers(args);
    std::vector<std::string> env = Environment(start);
    std::vector<char*> envp = Pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_, 1);
    posix_spawn_file_actions_adddup2(&actions, err_, 2);
    if (!start.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, start.workingDirectory.c_str());
    // The program gets the usual signal dispositions, not the test's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // The test ignores SIGPIPE, and an ignored disposition would survive exec, so the child gets
    // SIGPIPE back at its default; the empty mask likewise undoes any signals blocked in the
    // calling thread.
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // A failed memfd_create, or an empty argv whose only entry is then the terminating null, is
    // reported as EINVAL without spawning.
    const int failed =
        out_ < 0 || err_ < 0 || argv[0] == nullptr
            ? EINVAL
            : posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its read end in every case, so once the program exits nothing reads the
    // pipe and writes fail with EPIPE.
    close(pipeFds[0]);
    if (failed != 0) {
        pid_ = -1;
        // On failure all three descriptors are closed here, since no destructor runs for a
        // constructor that throws.
        for (int fd : {input_, out_, err_}) {
            if (fd >= 0) close(fd);
        }
        throw std::system_error(failed, std::generic_category(),
                                "cannot start " + (args.empty() ? std::string() : args[0]));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, out_, err_}) {
        if (fd >= 0) close(fd);
    }
}

bool ChildProcess::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (input_ < 0) return false;
        const ssize_t n = write(input_, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried, and a partial write continues with the rest
        // of the bytes.
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed write, EPIPE included, returns false and leaves the remaining bytes
        // unwritten.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ChildProcess::CloseInput() {
    // Closing the only write end gives the program end of file; a second call does nothing.
    if (input_ >= 0) close(input_);
    input_ = -1;
}

std::string ChildProcess::Out() const {
    return ReadMemoryFile(out_);
}

std::string ChildProcess::Err() const {
    return ReadMemoryFile(err_);
}

bool ChildProcess::Running() {
    // Because this reaps, every poll loop that calls Running also records the exit code as soon as
    // the process ends.
    return pid_ > 0 && !Reap(WNOHANG);
}

bool ChildProcess::WhileRunning(const std::function<bool()>& condition,
                                std::chrono::milliseconds patience) {
    const auto end = SteadyClock::now() + patience;
    // Running is checked before each test of the condition, so a program that has ended gives
    // false even if the condition would now hold.
    while (Running()) {
        if (condition()) return true;
        if (SteadyClock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::string ChildProcess::WaitForOut(std::size_t size) {
    // The outcome of the wait is ignored: Out is read once more and returned, whatever stopped the
    // wait.
    WhileRunning([&] { return Out().size() >= size; }, kProcessPatience);
    return Out();
}

bool ChildProcess::WaitsForInput() {
    return WhileRunning([this] { return BlockedReadingInput(pid_); }, kProcessPatience);
}

bool ChildProcess::RunsOnThrough(int waits, std::chrono::milliseconds patience) {
    // The baseline is taken when the call is made; for example, 40 switches then and waits of 3
    // make the condition hold once the count reaches 43. Without a readable status the result is
    // false at once.
    const std::optional<long long> start = VoluntarySwitches(pid_);
    return start && WhileRunning(
                        [&] {
                            const std::optional<long long> now = VoluntarySwitches(pid_);
                            return now && *now - *start >= waits;
                        },
                        patience);
}

ProgramEnd ChildProcess::Stop(int signal) {
    // Only a running program is signalled, so a second Stop does not signal a reused pid.
    if (Running()) kill(pid_, signal);
    return Wait();
}

ProgramEnd ChildProcess::Wait(std::chrono::milliseconds patience) {
    const auto end = SteadyClock::now() + patience;
    bool timedOut = false;
    while (Running()) {
        // Past the patience, the program is killed and reaped with a blocking waitpid; exitCode_
        // then stays empty and timedOut records why.
        if (SteadyClock::now() >= end) {
            kill(pid_, SIGKILL);
            Reap(0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Output and error are read after the end, so they hold everything the program wrote.
    return {Out(), Err(), exitCode_, timedOut};
}

bool ChildProcess::Reap(int options) {
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_) return false;
    pid_ = -1;
    ended_ = true;
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    return true;
}

ProgramEnd RunWaitingForEnter(const ProgramStart& start, const std::string& shown,
                              bool pressEnter) {
    // Without Enter the input is closed at once, so the program's read for the line sees end of
    // file.
    if (!pressEnter) return RunProgram(start, "");
    ChildProcess child(start);
    // EXPECT rather than ASSERT keeps the test going, so after a mismatch the program is still
    // given its line and waited for.
    EXPECT_EQ(child.WaitForOut(shown.size()), shown);
    EXPECT_TRUE(child.WaitsForInput()) << "does not wait for Enter";
    EXPECT_TRUE(child.Write("\n"));
    return child.Wait();
}

ProgramEnd RunProgram(const ProgramStart& start, const std::string& input,
                      std::chrono::milliseconds patience) {
    ChildProcess child(start);
    // Writing from a thread of its own lets Wait's patience run even when the program never reads
    // and the pipe fills; once the program is killed, the blocked write fails with EPIPE and the
    // thread ends.
    std::thread writer([&child, &input] {
        child.Write(input);
        child.CloseInput();
    });
    ProgramEnd end = child.Wait(patience);
    // The join comes only after Wait has ended the program, so the writer cannot block it forever.
    writer.join();
    return end;
}

fs::path InstallStandAlone(const fs::path& program, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path copy = folder / program.filename();
    // An earlier copy is overwritten, and the permissions come out as 0755.
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    WriteBytes(folder / "stendo", "");
    return copy;
}

ProgramSandbox::ProgramSandbox(const fs::path& benchsim, const fs::path& programFile)
    : program(InstallStandAlone(programFile, programFolder)), benchsim_(benchsim) {
    // programFolder is absent from this list because InstallStandAlone has already created it.
    for (const fs::path& folder : {comDir, home, dataHome, configHome, work})
        fs::create_directories(folder);
}

ProgramStart ProgramSandbox::Start(const std::string& locale) const {
    ProgramStart start;
    start.argv = {program.string()};
    // LC_ALL fixes the locale, while LC_NUMERIC and LANG are removed from the inherited
    // environment so the test's own settings do not leak in.
    start.environment = {{"HOME", home.string()},
                         {"XDG_DATA_HOME", dataHome.string()},
                         {"XDG_CONFIG_HOME", configHome.string()},
                         {"TRIVELT_COM_DIR", comDir.string()},
                         {"LC_ALL", locale},
                         {"LC_NUMERIC", std::nullopt},
                         {"LANG", std::nullopt}};
    start.workingDirectory = work;
    return start;
}

Bench& ProgramSandbox::ServeConsole(int port, const std::vector<std::string>& more) {
    // "--no-unit" comes first, with the caller's options after it.
    std::vector<std::string> options = {"--no-unit"};
    options.insert(options.end(), more.begin(), more.end());
    return ServeBench(port, options);
}

Bench& ProgramSandbox::ServeBench(int port, const std::vector<std::string>& options) {
    // Each port gets a folder of its own for benchsim's stdout and stderr, and a trace file of its
    // own beside it.
    const fs::path dir = root / ("bench" + std::to_string(port));
    fs::create_directories(dir);
    std::vector<std::string> args = {"--com-dir", comDir.string(),
                                     "--port",    std::to_string(port),
                                     "--trace",   TraceFile(port).string()};
    args.insert(args.end(), options.begin(), options.end());
    auto bench = std::make_unique<Bench>(benchsim_, dir, args);
    // On a throw the unique_ptr destroys the bench, which kills benchsim; the message carries its
    // standard error.
    if (!bench->WaitForLink(comDir / ("COM" + std::to_string(port))))
        throw std::runtime_error("benchsim on COM" + std::to_string(port) +
                                 " not ready: " + bench->Errors());
    // A bench already on this port is replaced and so killed; the returned reference stays valid
    // while the sandbox keeps the bench.
    auto& slot = benches_[port];
    slot = std::move(bench);
    return *slot;
}

std::string ProgramSandbox::TraceOnceItReads(int port, const std::string& expected) const {
    return FileOnceItReads(TraceFile(port), expected);
}

fs::path ProgramSandbox::TraceFile(int port) const {
    return root / ("trace" + std::to_string(port));
}

namespace {

// The code points of a UTF-8 text; throws on anything but well-formed one- and
// two-byte sequences, which is all that the expectations hold.
std::vector<char32_t> CodePoints(std::string_view utf8) {
    std::vector<char32_t> points;
    // For example, "Б" is 0xD0 0x91, giving (0x10 << 6) | 0x11 = 0x411.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            points.push_back(lead);
        } else if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            points.push_back(char32_t(lead & 0x1F) << 6 |
                             (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        } else {
            // The lead bytes of three- and four-byte sequences, stray continuation bytes and a
            // lead byte at the very end all land here.
            throw std::invalid_argument("not a text of the expectations: " + std::string(utf8));
        }
    }
    return points;
}

bool CyrillicLetter(char32_t c) {
    // The range U+0410 to U+044F holds the 64 letters А to я in order; Ё and ё lie outside it and
    // are rejected.
    return c >= U'А' && c <= U'я';
}

}  // namespace

std::string Cp1251(std::string_view utf8) {
    std::string bytes;
    // The letters follow each other from 0xC0, so 'Б' becomes 0xC1 and 'я' becomes 0xFF.
    for (const char32_t c : CodePoints(utf8)) {
        if (c < 0x80)
            bytes += static_cast<char>(c);
        else if (CyrillicLetter(c))
            bytes += static_cast<char>(0xC0 + (c - U'А'));
        else
            throw std::invalid_argument("no Windows-1251 letter for " + std::string(utf8));
    }
    return bytes;
}

std::string Cp866(std::string_view utf8) {
    std::string bytes;
    // Here the letters are split in two runs: А to п from 0x80 to 0xAF, and р to я from 0xE0 to
    // 0xEF.
    for (const char32_t c : CodePoints(utf8)) {
        if (c < 0x80)
            bytes += static_cast<char>(c);
        else if (c >= U'А' && c <= U'п')
            bytes += static_cast<char>(0x80 + (c - U'А'));
        else if (c >= U'р' && c <= U'я')
            bytes += static_cast<char>(0xE0 + (c - U'р'));
        else
            throw std::invalid_argument("no code page 866 letter for " + std::string(utf8));
    }
    return bytes;
}

std::string CommasAs(std::string text, char separator) {
    for (char& c : text) {
        // For example, "12,5" with '.' becomes "12.5"; every comma changes, not only those inside
        // numbers.
        if (c == ',') c = separator;
    }
    return text;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets CR LF, the last one included; an empty list gives an empty text.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace testsupport
