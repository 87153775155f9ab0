/*
 * Tests the console port search and commands of ResControl over real pseudo-terminals, each linked
 * as a COMn file in a temporary folder that the environment points port paths at. Each Device runs
 * a thread that takes three-byte frames off its line, records them, and answers from a Script
 * after the line time of one exchange at 4800 baud. OtherProcessHolds forks a child that opens and
 * locks a port, so a port held by another process can be shown to be passed over. The fixture
 * installs the real serial opener and uses the real clock, so timing checks use lower bounds from
 * ResControl's constants and loose upper bounds of 2 or 5 seconds.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/res_control.h"
#include "platform/port_opener.h"
#include "platform/serial_port.h"
#include "tests/support/cpu_time.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::Hex;

// The frame the search sends to each port; a device answers it from Script::probe and every other
// frame from Script::other.
const Bytes kProbe = {27, 1, 255};

// How a device on a port answers: the presence probe, and every other frame.
struct Script {
    // The tests treat an answer of 1 as a console; 0 and 2 are wrong answers.
    std::optional<std::uint8_t> probe;  // nullopt: no answer at all
    // nullopt here gives a console that answers the probe but no command.
    std::optional<std::uint8_t> other;
};

// A device at the far end of a pseudo-terminal mapped as COMn: takes three-byte
// frames off the line and answers them by its script.
class Device {
  public:
    // The port file exists before the thread starts reading from it.
    Device(const std::filesystem::path& comDir, int portNumber, Script script) : script_(script) {
        pty_.LinkAs(comDir / ("COM" + std::to_string(portNumber)));
        thread_ = std::thread([this] { Run(); });
    }
    // Joins the thread before the members go away, since Run uses pty_, script_ and frames_.
    ~Device() { Stop(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The frames received so far: "1b 01 ff | 1b 06 00".
    std::string Frames() const {
        std::lock_guard lock(mutex_);
        std::string text;
        // Frames are joined with " | ", with no separator before the first.
        for (const Bytes& frame : frames_) text += (text.empty() ? "" : " | ") + Hex(frame);
        return text;
    }

    // The port disappears, as when the adapter is pulled out.
    void Unplug() {
        // The thread is stopped first so that it never reads from a master that has been closed.
        Stop();
        pty_.CloseMaster();
    }

  private:
    // A second call, from the destructor after Unplug, finds the thread already joined and returns
    // at once.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void Run() {
        Bytes frame;
        while (!stop_) {
            // Asks only for the bytes the frame still lacks, with a short timeout so stop_ is
            // checked between reads.
            const Bytes got = pty_.Receive(3 - frame.size(), 20);
            frame.insert(frame.end(), got.begin(), got.end());
            // A partial frame is kept and completed in later rounds.
            if (frame.size() < 3) continue;
            {
                std::lock_guard lock(mutex_);
                frames_.push_back(frame);
            }
            const auto& answer = frame == kProbe ? script_.probe : script_.other;
            // At 4800 baud the frame and the answer byte take 8.33 ms on the line.
            std::this_thread::sleep_for(std::chrono::microseconds(8333));
            // A nullopt answer sends nothing, so the link sees silence.
            if (answer) pty_.Send({*answer});
            frame.clear();
        }
    }

    Script script_;
    testsupport::PtyPeer pty_;
    // Guards frames_ between the device thread and Frames; mutable so that Frames can stay const.
    mutable std::mutex mutex_;
    std::vector<Bytes> frames_;
    // Atomic because the test thread sets it while Run reads it.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Another program holds the port, as our programs hold one: opened and locked.
// The child uses plain system calls only, since the test has threads running.
class OtherProcessHolds {
  public:
    // The ready pipe carries one byte from the child saying whether open and lock worked; the
    // release pipe keeps the child blocked until the parent's destructor closes the write end and
    // the child's read returns end of file.
    explicit OtherProcessHolds(const std::filesystem::path& port) {
        int ready[2];
        // If a pipe cannot be made, pid_ stays -1 and Holding is false, so the test's assertion
        // fails.
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            // O_NONBLOCK keeps open from waiting on the line, and LOCK_NB makes flock fail at once
            // rather than wait.
            const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            char byte;
            (void)!read(release_[0], &byte, 1);  // until the parent closes its end
            _exit(0);
        }
        // The parent closes its copy of ready's write end, so the read below ends if the child
        // exits without writing.
        close(ready[1]);
        close(release_[0]);
        char ok = 0;
        holding_ = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~OtherProcessHolds() {
        // Closing the write end lets the child's read return, and waitpid then reaps the child.
        close(release_[1]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    OtherProcessHolds(const OtherProcessHolds&) = delete;
    OtherProcessHolds& operator=(const OtherProcessHolds&) = delete;

    bool Holding() const { return holding_; }

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool holding_ = false;
};

class PortSearchTest : public ::testing::Test {
  protected:
    std::unique_ptr<Device> Plug(int portNumber, Script script) {
        return std::make_unique<Device>(dir.Path(), portNumber, script);
    }

    // Whether the port could be opened now, i.e. nobody holds it.
    bool Free(int portNumber) {
        return platform::OpenSerialPort(platform::ComPortPath(portNumber)) != nullptr;
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env{"TRIVELT_COM_DIR", dir.Path().string()};
    platform::Clock& clock = platform::TheClock();
    // Installs the real serial opener for the test; tests end with the guard's destruction.
    ResControl::ScopedPortOpener opener{platform::SerialPortOpener()};
};

// Both devices answer 1, but the search starts at COM8 and stops there, so COM3 never sees a
// frame; the index found is the port number minus one.
TEST_F(PortSearchTest, TakesTheHighestAnsweringPortAndKeepsItOpen) {
    auto com3 = Plug(3, {1, 0x33});
    auto com8 = Plug(8, {1, 0x88});

    std::uint8_t found = 0xFF;
    ASSERT_TRUE(ResControl::SearchTesterPort(found));
    EXPECT_EQ(found, 7) << "index 7 is COM8";
    ASSERT_NE(ResControl::PortHandle(), nullptr);
    EXPECT_EQ(com8->Frames(), Hex(kProbe));
    EXPECT_EQ(com3->Frames(), "") << "the search went on past the first console";
    EXPECT_TRUE(Free(3));
    EXPECT_FALSE(Free(8)) << "the console's port is held";

    std::uint8_t answer = 0;
    // The status command goes out as the frame 1b 06 00 and gets COM8's other answer, 0x88.
    EXPECT_TRUE(ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, answer));
    EXPECT_EQ(answer, 0x88);
    EXPECT_EQ(com8->Frames(), Hex(kProbe) + " | 1b 06 00");
}

struct SkipCase {
    const char* name;
    Script script;  // of the device on COM6
    bool heldElsewhere;
    std::uint32_t minCostMs;  // what skipping it costs the search at least
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

class PortSearchSkipTest : public PortSearchTest, public ::testing::WithParamInterface<SkipCase> {};

// COM6 lies above COM4, so the search meets it first; each case makes COM6 fail in its own way,
// and COM4 must still be found.
TEST_P(PortSearchSkipTest, GoesOnToTheNextLowerPort) {
    const SkipCase& c = GetParam();
    auto com4 = Plug(4, {1, 0x44});
    auto com6 = Plug(6, c.script);
    std::unique_ptr<OtherProcessHolds> holder;
    if (c.heldElsewhere) {
        holder = std::make_unique<OtherProcessHolds>(platform::ComPortPath(6));
        ASSERT_TRUE(holder->Holding());
    }

    const std::uint32_t start = clock.Ticks();
    ASSERT_TRUE(ResControl::SearchTesterPort());
    // The search cost is measured on the real clock in milliseconds, to compare with the case's
    // minCostMs.
    const std::uint32_t cost = clock.Ticks() - start;
    EXPECT_GE(cost, c.minCostMs);
    EXPECT_LT(cost, 5000u);

    // A port held by another process cannot be opened, so it never receives the probe.
    EXPECT_EQ(com6->Frames(), c.heldElsewhere ? "" : Hex(kProbe));
    std::uint8_t answer = 0;
    EXPECT_TRUE(ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, answer));
    EXPECT_EQ(answer, 0x44) << "COM4 is the console";
    if (!c.heldElsewhere) {
        EXPECT_TRUE(Free(6)) << "a skipped port is closed again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortSearchSkipTest,
    ::testing::Values(
        // A wrong answer costs the pause after the failed probe; silence the answer wait too.
        SkipCase{"AnswersZero", {0, 0x66}, false, ResControl::kFailedProbePauseMs},
        SkipCase{"AnswersTwo", {2, 0x66}, false, ResControl::kFailedProbePauseMs},
        SkipCase{"Silent",
                 {std::nullopt, std::nullopt},
                 false,
                 ResControl::kAnswerWaitMs + ResControl::kFailedProbePauseMs},
        SkipCase{"HeldByAnotherProcess", {1, 0x66}, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoConsoleCase {
    const char* name;
    std::vector<std::pair<int, Script>> devices;
};

void PrintTo(const NoConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class PortSearchNoConsoleTest : public PortSearchTest,
                                public ::testing::WithParamInterface<NoConsoleCase> {};

// After a failed search every plugged port must be free again, and a command must fail without
// touching its answer byte.
TEST_P(PortSearchNoConsoleTest, FailsAndLeavesNoPortOpen) {
    std::vector<std::unique_ptr<Device>> devices;
    for (const auto& [port, script] : GetParam().devices) devices.push_back(Plug(port, script));

    const std::uint32_t start = clock.Ticks();
    EXPECT_FALSE(ResControl::SearchTesterPort());
    EXPECT_LT(clock.Ticks() - start, 5000u);
    EXPECT_EQ(ResControl::PortHandle(), nullptr);
    for (const auto& [port, script] : GetParam().devices) {
        EXPECT_TRUE(Free(port)) << "COM" << port << " left open";
    }

    // A sentinel that SendCommand must leave as it is.
    std::uint8_t answer = 0x77;
    EXPECT_FALSE(ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, answer));
    EXPECT_EQ(answer, 0x77);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortSearchNoConsoleTest,
                         ::testing::Values(NoConsoleCase{"NoPorts", {}},
                                           NoConsoleCase{"WrongAnswerAndSilence",
                                                         {{7, {0, 0x77}},
                                                          {2, {std::nullopt, std::nullopt}}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The console answers only the probe; the first command must fail after the answer wait, and the
// second after the port has gone, neither within 2 seconds nor by busy polling.
TEST_F(PortSearchTest, ConsoleThatFallsSilentOrVanishesFailsCommandsWithoutSpinning) {
    auto com1 = Plug(1, {1, std::nullopt});  // answers only the probe
    ASSERT_TRUE(ResControl::SearchTesterPort());

    std::uint8_t answer = 0x5A;
    std::uint32_t start = clock.Ticks();
    const std::int64_t cpuBefore = testsupport::ProcessCpuMicroseconds();
    EXPECT_FALSE(ResControl::SendCommand(ResControl::CmdReceiverFrame, 0, answer));
    const std::int64_t cpu = testsupport::ProcessCpuMicroseconds() - cpuBefore;
    const std::uint32_t wall = clock.Ticks() - start;
    EXPECT_EQ(answer, 0x5A);
    EXPECT_GT(wall, ResControl::kAnswerWaitMs);
    EXPECT_LT(wall, 2000u);
    // CPU time in microseconds must be under half the wall time: a wait of 260 ms allows at most
    // 129999 us of CPU.
    EXPECT_LT(cpu * 2, static_cast<std::int64_t>(wall) * 1000)
        << cpu << " us of CPU time in a wait of " << wall << " ms";

    // After this the line is gone altogether; the command must still fail quickly.
    com1->Unplug();
    start = clock.Ticks();
    EXPECT_FALSE(ResControl::SendCommand(ResControl::CmdReceiverFrame, 0, answer));
    EXPECT_EQ(answer, 0x5A);
    EXPECT_LT(clock.Ticks() - start, 2000u);
}

}  // namespace
