/*
 * Tests the serial port layer against a pseudo-terminal peer. ComPortPath maps a COM number either
 * to a file in the folder named by TRIVELT_COM_DIR or to a /dev/ttyS device. OpenSerialPort gives
 * a ByteChannel, and the tests check its line settings, that every byte passes unchanged, that
 * reads never block, that only one holder may open a port, that purges work, and that waits end at
 * a deadline. The SerialPortTest fixture points TRIVELT_COM_DIR at a temporary folder and has the
 * peer link itself there as COM5 before each test. Waits use 32-bit millisecond ticks compared
 * through TickReached, so deadlines may lie past the tick wrap.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "tests/support/cpu_time.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::ByteChannel;
using testsupport::Bytes;
using testsupport::Hex;

// One case of COM name resolution: the TRIVELT_COM_DIR value to use, the COM number, and the path
// ComPortPath must return for them.
struct ComPathCase {
    const char* name;
    std::optional<std::string> comDir;  // nullopt: variable not set at all
    int port;
    std::string expected;
};

// GoogleTest prints a parameter through this overload in failure output, so a failing case shows
// its short name rather than a dump of its fields.
void PrintTo(const ComPathCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialPortPathTest : public ::testing::TestWithParam<ComPathCase> {};

TEST_P(SerialPortPathTest, ResolvesComNames) {
    const ComPathCase& c = GetParam();
    // ScopedEnv takes a string, so a nullopt case is first set to "" and then removed outright on
    // the next line; EmptyIsUnset instead keeps the variable present but empty, and must still
    // fall back to the device names.
    testsupport::ScopedEnv env("TRIVELT_COM_DIR", c.comDir.value_or(""));
    if (!c.comDir) unsetenv("TRIVELT_COM_DIR");
    EXPECT_EQ(platform::ComPortPath(c.port), std::filesystem::path(c.expected));
}

// With a folder, port n becomes the file COMn inside it (8 gives /srv/bench/com/COM8); without
// one, or with an empty value, it becomes /dev/ttyS(n-1) (1 gives /dev/ttyS0, 8 gives /dev/ttyS7).
// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialPortPathTest,
    ::testing::Values(ComPathCase{"MappedFirst", "/srv/bench/com", 1, "/srv/bench/com/COM1"},
                      ComPathCase{"MappedLast", "/srv/bench/com", 8, "/srv/bench/com/COM8"},
                      ComPathCase{"UnsetFirst", std::nullopt, 1, "/dev/ttyS0"},
                      ComPathCase{"UnsetLast", std::nullopt, 8, "/dev/ttyS7"},
                      ComPathCase{"EmptyIsUnset", "", 3, "/dev/ttyS2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte value, the line discipline's special characters among them.
Bytes AllByteValues() {
    Bytes bytes;
    // The counter is an int because a uint8_t counter could never reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// Each test gets a fresh temporary COM folder with a pseudo-terminal peer linked in it as COM5;
// the test opens that path and plays the far end of the line through the peer's Send and Receive.
class SerialPortTest : public ::testing::Test {
  protected:
    // The link must exist before any test calls Open, which finds the port by its path.
    void SetUp() override { peer.LinkAs(port); }

    std::unique_ptr<ByteChannel> Open() { return platform::OpenSerialPort(port); }

    // Waits, the way the link does, until count bytes are queued or timeoutMs pass.
    std::size_t WaitForInput(ByteChannel& channel, std::size_t count, std::uint32_t timeoutMs) {
        // The deadline is an unsigned tick sum that may wrap past zero, so it is compared through
        // TickReached rather than with a plain less-than.
        const std::uint32_t deadline = clock.Ticks() + timeoutMs;
        // WaitInput may return as soon as any byte arrives, so the loop keeps waiting until count
        // bytes are queued or the deadline is reached.
        while (channel.InputCount() < count && !platform::TickReached(clock.Ticks(), deadline)) {
            channel.WaitInput(deadline);
        }
        // The count is returned even on time-out, so callers compare it with what they expected
        // and see how many arrived.
        return channel.InputCount();
    }

    Bytes ReadAll(ByteChannel& channel, std::size_t count) {
        // The buffer is 16 bytes larger than expected, so a surplus byte on the line would be read
        // and show up in the comparison; the resize trims it to the count Read reports.
        Bytes bytes(count + 16);
        bytes.resize(channel.Read(bytes.data(), bytes.size()));
        return bytes;
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env{"TRIVELT_COM_DIR", dir.Path().string()};
    testsupport::PtyPeer peer;
    platform::RealClock clock;
    std::filesystem::path port = platform::ComPortPath(5);
};

// The settings are read from the peer side after Open. They must be 4800 baud each way, eight data
// bits, no parity, one stop bit and no RTS/CTS, with the receiver on and modem lines ignored.
// There must be no XON/XOFF, no CR/LF translation, no stripping and no parity marking. Input must
// be non-canonical with no echo and no signal characters, and there must be no output processing.
TEST_F(SerialPortTest, ConfiguresRaw4800EightNoneOneWithoutFlowControl) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    const termios tio = peer.LineSettings();
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // VMIN and VTIME of zero make a read return at once with whatever is queued, which the
    // non-blocking Read test relies on.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST_F(SerialPortTest, PassesEveryByteValueUnchangedBothWays) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    const Bytes bytes = AllByteValues();

    // All 256 values go out in one write, and the peer must see them in order within 2000 ms.
    EXPECT_EQ(channel->Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(Hex(peer.Receive(bytes.size(), 2000)), Hex(bytes));

    // The reverse direction: the bytes are read back through the channel only after all 256 are
    // counted as queued.
    ASSERT_TRUE(peer.Send(bytes));
    EXPECT_EQ(WaitForInput(*channel, bytes.size(), 2000), bytes.size());
    EXPECT_EQ(Hex(ReadAll(*channel, bytes.size())), Hex(bytes));
    // After everything is read, nothing may remain queued.
    EXPECT_EQ(channel->InputCount(), 0u);
    // Nothing is echoed back to the sender.
    EXPECT_TRUE(peer.Receive(1, 100).empty());
}

// Another holder of the line (a device server keeps its side open) leaves bytes
// queued; the next program to open the port must not take them as its answers.
TEST_F(SerialPortTest, OpensWithAnEmptyInputQueue) {
    // A second descriptor on the slave side plays the other holder; O_NONBLOCK keeps the open from
    // waiting, and O_NOCTTY keeps the test process from taking the line as its terminal.
    const int other = open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // Raw mode is set on that descriptor because in canonical mode two bytes without a line end
    // form no finished line, and FIONREAD would not count them.
    termios raw{};
    ASSERT_EQ(tcgetattr(other, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &raw), 0);
    ASSERT_TRUE(peer.Send({0x01, 0xFF}));
    int queued = 0;
    // Polls every 5 ms for at most 200 rounds, about one second, until both bytes sit in the
    // slave's input queue.
    for (int i = 0; i < 200 && queued < 2; ++i) {
        ioctl(other, FIONREAD, &queued);
        if (queued < 2) usleep(5000);
    }
    // Only with the bytes proven queued does the empty count after Open show that opening
    // discarded them.
    ASSERT_EQ(queued, 2);

    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->InputCount(), 0u);
    // A byte sent after the open must still arrive, so the discard happens only at open time.
    ASSERT_TRUE(peer.Send({0x42}));
    EXPECT_EQ(WaitForInput(*channel, 1, 2000), 1u);
    EXPECT_EQ(Hex(ReadAll(*channel, 1)), "42");
    // The other holder keeps its side open through the whole test, as a device server would.
    close(other);
}

TEST_F(SerialPortTest, ReadTakesAtMostWhatIsAskedAndNeverBlocks) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    std::uint8_t buffer[8] = {};
    const std::uint32_t start = clock.Ticks();
    // With nothing queued, Read returns 0 instead of blocking; the 500 ms bound catches a read
    // that waits.
    EXPECT_EQ(channel->Read(buffer, sizeof buffer), 0u);
    EXPECT_LT(clock.Ticks() - start, 500u);

    ASSERT_TRUE(peer.Send({0x1B, 0x01, 0xFF}));
    ASSERT_EQ(WaitForInput(*channel, 3, 2000), 3u);
    // A read of one byte takes only the oldest byte and leaves the other two queued.
    ASSERT_EQ(channel->Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 0x1B);
    EXPECT_EQ(channel->InputCount(), 2u);
    ASSERT_EQ(channel->Read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(Hex(Bytes(buffer, buffer + 2)), "01 ff");
}

// One way of leaving a path that OpenSerialPort must refuse.
struct OpenFailureCase {
    const char* name;
    // Puts something that is not an available serial line at the path.
    void (*make)(const std::filesystem::path& path);
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialPortOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(SerialPortOpenFailureTest, GivesNoChannel) {
    // Each case builds its own temporary folder, so no case sees another's files.
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "COM2";
    GetParam().make(path);
    platform::RealClock clock;
    // The path is passed directly, without the COM name mapping, so only what stands at the path
    // decides.
    EXPECT_EQ(platform::OpenSerialPort(path), nullptr);
}

// The four cases are nothing at the path, a symlink to a name that does not exist, a regular file
// holding one byte, and a directory.
INSTANTIATE_TEST_SUITE_P(Cases, SerialPortOpenFailureTest,
                         ::testing::Values(OpenFailureCase{"Missing",
                                                           [](const std::filesystem::path&) {}},
                                           OpenFailureCase{"DanglingLink",
                                                           [](const std::filesystem::path& p) {
                                                               std::filesystem::create_symlink(
                                                                   p.parent_path() / "gone", p);
                                                           }},
                                           OpenFailureCase{"RegularFile",
                                                           [](const std::filesystem::path& p) {
                                                               testsupport::WriteBytes(p, "x");
                                                           }},
                                           OpenFailureCase{"Directory",
                                                           [](const std::filesystem::path& p) {
                                                               std::filesystem::create_directory(p);
                                                           }}),
                         [](const auto& info) { return std::string(info.param.name); });

// While one channel holds the port, a second open fails both through the COM link and through the
// pty's own device name, so the refusal follows the line rather than the path used.
TEST_F(SerialPortTest, PortInUseRefusesASecondOpenUntilReleased) {
    auto holder = Open();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(platform::OpenSerialPort(peer.SlavePath()), nullptr) << "by its own name";

    // The refused opener did not disturb the holder.
    const Bytes frame = {0x1B, 0x06, 0x00};
    // The refused attempts must leave the holder working both ways.
    EXPECT_EQ(holder->Write(frame.data(), frame.size()), frame.size());
    EXPECT_EQ(Hex(peer.Receive(frame.size(), 2000)), Hex(frame));
    ASSERT_TRUE(peer.Send({0x42}));
    EXPECT_EQ(WaitForInput(*holder, 1, 2000), 1u);

    // Destroying the holder releases the port, and the next open succeeds and can write.
    holder.reset();
    auto next = Open();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Write(frame.data(), frame.size()), frame.size());
    EXPECT_EQ(Hex(peer.Receive(frame.size(), 2000)), Hex(frame));
}

TEST_F(SerialPortTest, WaitInputWakesWhenAByteArrives) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    const std::uint32_t start = clock.Ticks();
    // The byte is sent from another thread 50 ms after the wait starts, while the main thread sits
    // in WaitInput.
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Send({0x01});
    });
    // The deadline is 3000 ms ahead, so a return well before it can only come from the byte.
    channel->WaitInput(start + 3000);
    const std::uint32_t elapsed = clock.Ticks() - start;
    // Joined only after the elapsed time is taken, so the join does not add to it.
    sender.join();
    EXPECT_EQ(channel->InputCount(), 1u);
    // 45 rather than 50 ms leaves room for timer granularity.
    EXPECT_GE(elapsed, 45u) << "returned before the byte was sent";
    EXPECT_LT(elapsed, 2000u);
}

TEST_F(SerialPortTest, WaitInputOnASilentLineBlocksUntilTheDeadline) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    const std::uint32_t start = clock.Ticks();
    const std::uint32_t deadline = start + 300;
    // CPU time is measured around the wait to tell sleeping from polling.
    const std::int64_t cpuBefore = testsupport::ProcessCpuMicroseconds();
    channel->WaitInput(deadline);
    const std::int64_t cpu = testsupport::ProcessCpuMicroseconds() - cpuBefore;
    EXPECT_TRUE(platform::TickReached(clock.Ticks(), deadline));
    EXPECT_LT(clock.Ticks() - start, 2000u);
    // Less than 150 ms of CPU time in a 300 ms wait, under half of it, rules out a busy loop.
    EXPECT_LT(cpu, 150000) << "microseconds of CPU time in a 300 ms wait";
}

TEST_F(SerialPortTest, WaitInputReturnsAtOnceWhenTheDeadlineHasPassed) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    // Each value puts the deadline that many ms in the past through unsigned wrap-around;
    // 0x7FFFFFFF, half the 32-bit tick range, is the largest tried and must still count as
    // reached.
    for (const std::uint32_t back : {0u, 1u, 100000u, 0x7FFFFFFFu}) {
        const std::uint32_t start = clock.Ticks();
        channel->WaitInput(start - back);
        EXPECT_LT(clock.Ticks() - start, 200u) << "deadline " << back << " ms ago";
    }
}

TEST_F(SerialPortTest, WaitInputCountsTheDeadlineAcrossTheTickWrap) {
    // 50 ms before the tick count wraps, a deadline 200 ms ahead lies past zero.
    platform::VirtualClock wrapping(0xFFFFFFFFu - 49);
    // ScopedClock makes the virtual clock the process clock, so the port opened next takes its
    // ticks from it.
    const platform::ScopedClock useClock(wrapping);
    auto channel = platform::OpenSerialPort(port);
    ASSERT_NE(channel, nullptr);
    // Real time is measured with steady_clock, apart from the clock under test.
    const auto start = std::chrono::steady_clock::now();
    channel->WaitInput(wrapping.Ticks() + 200);
    const auto waited = std::chrono::steady_clock::now() - start;
    // At least 180 of the 200 ms must pass, so a wait that took the wrapped deadline as already
    // reached fails here.
    EXPECT_GE(waited, std::chrono::milliseconds(180));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(wrapping.Ticks(), 150u) << "the process clock reaches the deadline";
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheLineStopsTakingBytes) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    // The peer never reads: the line's buffers fill, and then one byte more waits
    // for the write time-out (1000 ms plus 100 ms a byte) and does not go out.
    const std::uint8_t byte = 0x55;
    // Single bytes are written until one is refused, and each write is timed; the cap of 1000000
    // ends the loop if the line never fills.
    std::size_t accepted = 0;
    std::uint32_t lastWrite = 0;
    for (int i = 0; i < 1000000; ++i) {
        const std::uint32_t start = clock.Ticks();
        if (channel->Write(&byte, 1) != 1) {
            lastWrite = clock.Ticks() - start;
            break;
        }
        ++accepted;
    }
    ASSERT_LT(accepted, 1000000u) << "the line never filled";
    // For one byte the time-out comes to 1000 + 100 = 1100 ms, inside these bounds.
    EXPECT_GE(lastWrite, 1000u);
    EXPECT_LT(lastWrite, 5000u);
    // The bytes that went out are all there, and the refused one is not.
    EXPECT_EQ(peer.Receive(accepted, 5000).size(), accepted);
    EXPECT_TRUE(peer.Receive(1, 100).empty());
}

TEST_F(SerialPortTest, VanishedPortFailsWritesAndDoesNotSpin) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    // Closing the peer's master side takes the line away under the open channel.
    peer.CloseMaster();

    const Bytes frame = {0x1B, 0x05, 0x00};
    // The write must report fewer bytes than given, and count, read and purge must all report
    // nothing or failure.
    EXPECT_LT(channel->Write(frame.data(), frame.size()), frame.size());
    EXPECT_EQ(channel->InputCount(), 0u);
    std::uint8_t byte = 0;
    EXPECT_EQ(channel->Read(&byte, 1), 0u);
    EXPECT_FALSE(channel->Purge(platform::PurgeAll));

    // The link's answer wait on it: it must block, not return at once again and again.
    const std::uint32_t start = clock.Ticks();
    const std::uint32_t deadline = start + 300;
    const std::int64_t cpuBefore = testsupport::ProcessCpuMicroseconds();
    // The loop repeats the link's answer wait, counting calls for the failure message.
    int waits = 0;
    while (channel->InputCount() == 0 && !platform::TickReached(clock.Ticks(), deadline)) {
        channel->WaitInput(deadline);
        ++waits;
    }
    const std::int64_t cpu = testsupport::ProcessCpuMicroseconds() - cpuBefore;
    const std::uint32_t wall = clock.Ticks() - start;
    EXPECT_GE(wall, 300u);
    EXPECT_LT(wall, 2000u);
    // CPU microseconds times two below wall milliseconds times 1000 means the process used less
    // than half of the elapsed time; a WaitInput that returned at once on the dead line would spin
    // near one full CPU.
    EXPECT_LT(cpu * 2, static_cast<std::int64_t>(wall) * 1000)
        << cpu << " us of CPU time in " << wall << " ms, " << waits << " waits";
}

// One purge flag set and whether the four queued bytes must survive it.
struct PurgeCase {
    const char* name;
    unsigned flags;
    bool inputKept;
};

void PrintTo(const PurgeCase& c, std::ostream* os) {
    *os << c.name;
}

// Derives from SerialPortTest to get the pty peer and the COM5 link, and adds a parameter.
class SerialPortPurgeTest : public SerialPortTest,
                            public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(SerialPortPurgeTest, DiscardsQueuedInputOnlyForReceiveFlags) {
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    // Four bytes are proven queued before the purge, so a count of zero afterwards is the purge's
    // doing.
    ASSERT_TRUE(peer.Send({0x01, 0x02, 0x03, 0x04}));
    ASSERT_EQ(WaitForInput(*channel, 4, 2000), 4u);

    EXPECT_TRUE(channel->Purge(GetParam().flags));
    EXPECT_EQ(channel->InputCount(), GetParam().inputKept ? 4u : 0u);
    // Reading checks the queue itself, not only the count it reports.
    EXPECT_EQ(ReadAll(*channel, 4).size(), GetParam().inputKept ? 4u : 0u);
}

// The receive-side flags and PurgeAll empty the input queue; the two transmit-side flags must
// leave it.
INSTANTIATE_TEST_SUITE_P(Cases, SerialPortPurgeTest,
                         ::testing::Values(PurgeCase{"RxClear", platform::PurgeRxClear, false},
                                           PurgeCase{"RxAbort", platform::PurgeRxAbort, false},
                                           PurgeCase{"All", platform::PurgeAll, false},
                                           PurgeCase{"TxClear", platform::PurgeTxClear, true},
                                           PurgeCase{"TxAbort", platform::PurgeTxAbort, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
