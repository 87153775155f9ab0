/*
 * Runs a piece of work in a forked child and gets the result back through a pipe. The child writes
 * one message, the growth of its peak resident memory in kB, a newline and the work's text, then
 * leaves with _exit. The parent polls the pipe in 20 ms steps, checking the child's resident
 * memory and the deadline before each step, and kills the child when either is exceeded. End of
 * file on the pipe ends the read; the child is always reaped before RunForked returns.
 */
#include "tests/support/forked_work.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// A "Vm..." figure of /proc/<pid>/status in kB; -1 when there is none.
long StatusFigureKb(const std::string& pid, const std::string& name) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 tests for the prefix, and stol skips the blanks after the colon and
        // stops before " kB".
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A failed write leaves the message short, and the parent reads whatever arrived.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void RunChild(int out, const std::function<std::string()>& work,
                           std::optional<uid_t> asUser) {
    std::string text;
    long growth = -1;
    // The supplementary groups go first and the user id last, since once the user id is dropped
    // the group ids can no longer be changed.
    if (asUser && (::setgroups(0, nullptr) != 0 || ::setresgid(*asUser, *asUser, *asUser) != 0 ||
                   ::setresuid(*asUser, *asUser, *asUser) != 0)) {
        text = "cannot become user " + std::to_string(*asUser);
    } else {
        const long before = StatusFigureKb("self", "VmHWM");
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("raised: ") + e.what();
        } catch (...) {
            text = "raised: something";
        }
        // This is the growth of VmHWM, the peak figure, during the work; growth stays -1 when
        // switching user failed.
        growth = StatusFigureKb("self", "VmHWM") - before;
    }
    // _exit skips the destructors and atexit handlers of the copied test process, so nothing of
    // the parent's is flushed or torn down a second time.
    WriteAll(out, std::to_string(growth) + "\n" + text);
    ::_exit(0);
}

}  // namespace

ForkedResult RunForked(const std::function<std::string()>& work, std::optional<uid_t> asUser,
                       std::chrono::milliseconds patience) {
    ForkedResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.text = "no pipe";
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        RunChild(fds[1], work, asUser);
    }
    ::close(fds[1]);
    const std::string pidText = std::to_string(pid);
    const long startRss = StatusFigureKb(pidText, "VmRSS");
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string received;
    bool done = false;
    while (!done) {
        const long rss = StatusFigureKb(pidText, "VmRSS");
        // A missing status gives -1 for startRss, which turns the memory check off.
        if (startRss >= 0 && rss - startRss > kRunawayGrowthKb) {
            result.text = "killed: memory grew by " + std::to_string(rss - startRss) + " kB";
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.text = "killed: no end within the patience";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll loops back to recheck memory and the deadline.
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        // A read of zero (end of file) or an error ends the loop with done set.
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        else
            done = true;
    }
    ::close(fds[0]);
    // done stays false only when the loop broke for memory or for the deadline.
    if (!done) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed child comes back with ended false and the reason already in text.
    if (!done) return result;
    const std::size_t end = received.find('\n');
    if (end == std::string::npos) {
        result.text = "child ended without an answer";
        return result;
    }
    result.ended = true;
    result.peakGrowthKb = std::stol(received.substr(0, end));
    result.text = received.substr(end + 1);
    return result;
}

}  // namespace testsupport
