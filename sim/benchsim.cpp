// benchsim: one simulated tester console on a pseudo-terminal, in real time, reachable
// as COM<n> in the COM folder of the programs under test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text_file.h"
#include "sim/bench_options.h"
#include "sim/console.h"
#include "sim/timed_byte_line.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

namespace {

constexpr int kUsageError = 2;
constexpr int kRuntimeError = 1;

// Line time at 4800 baud 8N1, ten bits a byte: the frame's three bytes and the
// answer byte have to pass before the answer is in; a second answer byte follows.
// The answers' line counts its ticks in microseconds.
constexpr std::uint32_t kAnswerDelayUs = 8333;
constexpr std::uint32_t kByteTimeUs = 2083;

// Ends the loop on these; delivered through a descriptor so that poll wakes up.
int BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

std::optional<Pty> OpenPty(std::string& error) {
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
        ptsname_r(pty.master, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (pty.master >= 0) close(pty.master);
        return std::nullopt;
    }
    pty.slavePath = name;
    // Held for our whole life: when a client closes the port, the master sees no
    // hang-up, and the line settings stay as set here.
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (pty.slave < 0 || tcgetattr(pty.slave, &tio) != 0) {
        error = pty.slavePath + ": " + std::strerror(errno);
        if (pty.slave >= 0) close(pty.slave);
        close(pty.master);
        return std::nullopt;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B4800);
    if (tcsetattr(pty.slave, TCSANOW, &tio) != 0) {
        error = pty.slavePath + ": " + std::strerror(errno);
        close(pty.slave);
        close(pty.master);
        return std::nullopt;
    }
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return pty;
}

// Puts COM<n> in place at once (a new link renamed over any old one), so whoever
// waits for it never sees a half-made link.
bool PublishLink(const fs::path& link, const std::string& target, std::string& error) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    const fs::file_status status = fs::symlink_status(link, ec);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = link.string() + " exists and is not a link";
        return false;
    }
    const fs::path temporary =
        link.parent_path() / ("." + link.filename().string() + "." + std::to_string(getpid()));
    fs::remove(temporary, ec);
    fs::create_symlink(target, temporary, ec);
    if (!ec) fs::rename(temporary, link, ec);
    if (ec) {
        error = link.string() + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// Another benchsim may have taken the name over since; its link stays.
void WithdrawLink(const fs::path& link, const std::string& target) {
    std::error_code ec;
    if (fs::read_symlink(link, ec) == fs::path(target) && !ec) fs::remove(link, ec);
}

class Server {
  public:
    Server(sim::Console& console, const Pty& pty, std::FILE* trace, int signals)
        : console_(console), pty_(pty), trace_(trace), signals_(signals) {}

    void Run() {
        for (;;) {
            SendDue();
            pollfd fds[2] = {{signals_, POLLIN, 0}, {pty_.master, POLLIN, 0}};
            timespec timeout{};
            const timespec* wait = nullptr;
            if (const auto next = line_.NextArrival()) {
                const auto us = std::max<std::int64_t>(platform::TicksUntil(Micros(), *next), 0);
                timeout.tv_sec = static_cast<time_t>(us / 1000000);
                timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
                wait = &timeout;
            }
            if (ppoll(fds, 2, wait, nullptr) < 0 && errno != EINTR) {
                std::perror("benchsim: poll");
                return;
            }
            if (fds[0].revents & POLLIN) {
                // Frames already on the line still go into the trace.
                ReadLine();
                return;
            }
            if (fds[1].revents & POLLIN) {
                ReadLine();
            } else if (fds[1].revents & (POLLHUP | POLLERR)) {
                // Cannot happen while we hold the slave; do not spin if it does.
                pollfd signal{signals_, POLLIN, 0};
                if (poll(&signal, 1, 50) > 0) return;
            }
        }
    }

  private:
    // Microseconds since the start, on the wrapping tick count of the answers' line.
    std::uint32_t Micros() const {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<microseconds>(Clock::now() - start_).count());
    }

    void ReadLine() {
        std::uint8_t buffer[256];
        for (;;) {
            const ssize_t n = read(pty_.master, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const std::uint32_t arrived = Micros();
            const std::uint32_t tick = clock_.Ticks();
            // A byte at a time, so that the answers of each frame are known as its own.
            for (ssize_t i = 0; i < n; ++i) {
                line_.Send(arrived + kAnswerDelayUs, console_.Receive(&buffer[i], 1, tick),
                           kByteTimeUs);
                WriteTrace();
            }
        }
    }

    void SendDue() {
        const std::uint32_t now = Micros();
        std::uint8_t byte = 0;
        while (line_.Take(now, &byte, 1) == 1) {
            ssize_t n;
            do {
                n = write(pty_.master, &byte, 1);
            } while (n < 0 && errno == EINTR);
            // A byte that cannot go out is lost, as on a line nobody listens to.
            if (n != 1 && !writeFailed_) {
                std::fprintf(stderr, "benchsim: an answer byte was lost: %s\n",
                             n < 0 ? std::strerror(errno) : "short write");
                writeFailed_ = true;
            }
        }
    }

    void WriteTrace() {
        const auto& frames = console_.Trace();
        for (; traced_ < frames.size(); ++traced_) {
            if (!trace_) continue;
            std::fprintf(trace_, "1b %02x %02x\n", frames[traced_].command, frames[traced_].value);
            std::fflush(trace_);
        }
    }

    sim::Console& console_;
    const Pty& pty_;
    std::FILE* trace_;
    int signals_;
    platform::RealClock clock_;
    const Clock::time_point start_ = Clock::now();
    sim::TimedByteLine line_;  // the answers on their way
    std::size_t traced_ = 0;
    bool writeFailed_ = false;
};

int WriteCalibration(const sim::BenchArguments& arguments) {
    const std::string text = sim::BenchCalibrationFile(arguments.config, arguments.serve.port);
    try {
        platform::OutputFile file(arguments.calibrationFile);
        file.Write(text);
        file.Close();
    } catch (const platform::InOutError& e) {
        std::cerr << "benchsim: " << e.what() << '\n';
        return kRuntimeError;
    }
    return 0;
}

int Run(int argc, char** argv) {
    std::optional<sim::BenchArguments> arguments;
    std::unique_ptr<sim::Console> console;
    try {
        arguments = sim::ParseBenchArguments({argv + 1, argv + argc}, std::cout);
        if (!arguments) return 0;  // the help was asked for
        console = std::make_unique<sim::Console>(arguments->config);
    } catch (const std::exception& e) {
        // Also what the model itself refuses.
        std::cerr << "benchsim: " << e.what() << '\n';
        return kUsageError;
    }
    const sim::ServeOptions& options = arguments->serve;
    if (!arguments->calibrationFile.empty()) return WriteCalibration(*arguments);

    std::FILE* trace = nullptr;
    if (!options.traceFile.empty()) {
        trace = std::fopen(options.traceFile.c_str(), "w");
        if (!trace) {
            std::cerr << "benchsim: " << options.traceFile << ": " << std::strerror(errno) << '\n';
            return kUsageError;
        }
    }

    // Blocked before the link appears, so that a stop sent at once is not lost.
    const int signals = BlockStopSignals();
    // A closed reader of the trace or of standard output must not end us without
    // taking the link away.
    signal(SIGPIPE, SIG_IGN);
    if (signals < 0) {
        std::perror("benchsim: signalfd");
        return kRuntimeError;
    }
    std::string error;
    const std::optional<Pty> pty = OpenPty(error);
    if (!pty) {
        std::cerr << "benchsim: " << error << '\n';
        return kRuntimeError;
    }
    const fs::path link = fs::path(options.comDir) / ("COM" + std::to_string(options.port));
    if (!PublishLink(link, pty->slavePath, error)) {
        std::cerr << "benchsim: " << error << '\n';
        return kRuntimeError;
    }
    std::cout << "benchsim: COM" << options.port << " is " << pty->slavePath << std::endl;

    Server(*console, *pty, trace, signals).Run();

    WithdrawLink(link, pty->slavePath);
    close(pty->slave);
    close(pty->master);
    if (trace) std::fclose(trace);
    close(signals);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
