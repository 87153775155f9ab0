/*
 * Runs a pseudo-terminal pair for tests. The constructor opens and unlocks the master, records the
 * slave's path and makes the master non-blocking, so Send and Receive loop with poll instead of
 * blocking. Receive keeps waiting while no slave is open, so one peer can serve a port that the
 * code under test closes and reopens. CloseMaster sets master_ to -1, which makes the destructor's
 * close a no-op and makes a later Receive return at once.
 */
#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace testsupport {

PtyPeer::PtyPeer() {
    // O_NOCTTY keeps the master from becoming the process's controlling terminal, and O_CLOEXEC
    // keeps it out of child processes.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw std::runtime_error("posix_openpt failed");
    char name[128];
    // The slave can be opened only after both grantpt and unlockpt succeed. On any failure the
    // master is closed, so the throw leaks no descriptor.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        throw std::runtime_error("cannot set up the pseudo-terminal");
    }
    slave_ = name;
    // Non-blocking, so a full master yields EAGAIN, which Send turns into a bounded poll.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPeer::~PtyPeer() {
    CloseMaster();
}

void PtyPeer::LinkAs(const std::filesystem::path& link) const {
    std::filesystem::create_symlink(slave_, link);
}

termios PtyPeer::LineSettings() const {
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) throw std::runtime_error("tcgetattr failed");
    return tio;
}

// Loops until every byte is out. A partial write advances sent, EAGAIN waits up to one second for
// room, and EINTR retries. A zero-byte write or any other error returns false, while empty bytes
// return true.
bool PtyPeer::Send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// May return fewer than count bytes when the deadline passes or the master is closed. Each poll
// gets only the time left, e.g. timeoutMs 100 with 30 ms spent polls for at most 70.
Bytes PtyPeer::Receive(std::size_t count, int timeoutMs) {
    using std::chrono::steady_clock;
    const auto end = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes received;
    while (received.size() < count && master_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        // A timeout or poll error re-enters the loop, where the recomputed time left decides
        // whether to stop.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[256];
        // Bytes beyond count stay in the pty for the next call.
        const std::size_t want = std::min(sizeof buffer, count - received.size());
        const ssize_t n = read(master_, buffer, want);
        if (n > 0) {
            received.insert(received.end(), buffer, buffer + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // No slave open at the moment (EIO, and a hang-up on every poll): the
            // port is closed between two openings, so look again a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return received;
}

void PtyPeer::CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

}  // namespace testsupport
