#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace platform {

namespace {

// The write time-outs of the Windows port settings: a constant plus a time per byte.
constexpr std::uint32_t kWriteTimeoutConstantMs = 1000;
constexpr std::uint32_t kWriteTimeoutPerByteMs = 100;

// Waits up to ms milliseconds for the events; returns the reported events, 0 on time-out.
short PollFor(int fd, short events, std::int32_t ms) {
    pollfd p{fd, events, 0};
    timespec timeout{};
    timeout.tv_sec = ms / 1000;
    timeout.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    const int ready = ppoll(&p, 1, &timeout, nullptr);
    return ready > 0 ? p.revents : 0;
}

class SerialChannel final : public ByteChannel {
  public:
    explicit SerialChannel(int fd) : fd_(fd) {}
    ~SerialChannel() override {
        // The exclusive flag outlives our descriptor on some ttys (a pseudo-terminal's
        // slave stays while its master is open); clear it so that others can open again.
        ioctl(fd_, TIOCNXCL);
        close(fd_);  // also releases the lock
    }
    SerialChannel(const SerialChannel&) = delete;
    SerialChannel& operator=(const SerialChannel&) = delete;

    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        Clock& clock = TheClock();
        const std::uint32_t deadline = clock.Ticks() + kWriteTimeoutConstantMs +
                                       kWriteTimeoutPerByteMs * static_cast<std::uint32_t>(size);
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd_, data + written, size - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) break;  // e.g. EIO: the line is gone
            const std::int32_t remaining = TicksUntil(clock.Ticks(), deadline);
            if (remaining <= 0) break;
            const short revents = PollFor(fd_, POLLOUT, remaining);
            if (!(revents & POLLOUT) || (revents & (POLLERR | POLLHUP | POLLNVAL))) break;
        }
        return written;
    }

    std::size_t InputCount() override {
        int count = 0;
        if (ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
        return static_cast<std::size_t>(count);
    }

    std::size_t Read(std::uint8_t* data, std::size_t size) override {
        for (;;) {
            const ssize_t n = read(fd_, data, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;
        }
    }

    void WaitInput(std::uint32_t deadline) override {
        Clock& clock = TheClock();
        const std::int32_t remaining = TicksUntil(clock.Ticks(), deadline);
        if (remaining <= 0) return;
        const short revents = PollFor(fd_, POLLIN, remaining);
        if (revents == 0) {
            // Timed out: let the process clock reach the deadline too, whatever clock it is.
            clock.SleepUntil(deadline);
            return;
        }
        // A line that has gone away (hung up, unplugged adapter) reports itself ready
        // at once on every poll; the caller's answer loop would spin. Nothing can
        // arrive on it, so the wait just runs to its deadline.
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) && InputCount() == 0) {
            clock.SleepUntil(deadline);
        }
    }

    bool Purge(unsigned flags) override {
        const bool rx = (flags & (PurgeRxClear | PurgeRxAbort)) != 0;
        const bool tx = (flags & (PurgeTxClear | PurgeTxAbort)) != 0;
        if (!rx && !tx) return true;
        const int queue = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
        return tcflush(fd_, queue) == 0;
    }

  private:
    int fd_;
};

bool Configure(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads return at once with what is queued; the link does its own waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B4800) != 0 || cfsetospeed(&tio, B4800) != 0) return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

std::filesystem::path ComPortPath(int portNumber) {
    const char* dir = std::getenv("TRIVELT_COM_DIR");
    if (dir && *dir) return std::filesystem::path(dir) / ("COM" + std::to_string(portNumber));
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::unique_ptr<ByteChannel> OpenSerialPort(const std::filesystem::path& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The lock keeps our own programs apart, also under root, as a port in use does
    // on Windows; TIOCEXCL turns away other programs' opens too (except root's).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    ioctl(fd, TIOCEXCL);
    if (!Configure(fd)) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    // A pseudo-terminal has no modem lines and refuses this; that is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    // A port opens with empty queues: bytes that came while someone else (or nobody)
    // held the line are not this program's.
    tcflush(fd, TCIOFLUSH);
    return std::make_unique<SerialChannel>(fd);
}

}  // namespace platform
