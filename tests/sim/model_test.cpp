// The simulated unit against the engine's way of reading it: frames on a 249 ms
// schedule, sweeps of 8, 8, 8 and 16 frames, packets, fixture power.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "link/res_control.h"
#include "platform/clock.h"
#include "sim/console.h"
#include "sim/sim_channel.h"
#include "tests/link/link_timing.h"

namespace {

using sim::BenchConfig;

constexpr std::uint32_t kFramePace = 249;
using linktiming::kSimExchangeTicks;

// The Delta R reading of a receiver byte as the engine sums it (15 counts as 16).
int Summed(std::uint8_t byte) {
    const int reading = 15 - ((byte >> 2) & 31);
    return reading == 15 ? 16 : reading;
}
bool TestBit(std::uint8_t byte) {
    return (byte & 2) != 0;
}
bool Bit0(std::uint8_t byte) {
    return (byte & 1) != 0;
}

double Span(const sim::Calibration& c, int range) {
    return 100.0 * std::log(c.max[range] / c.min[range]);
}

struct Frame {
    std::uint8_t byte;
    std::uint8_t status;
    std::uint32_t tick;
};

class BenchTest : public ::testing::Test {
  protected:
    // Close to the wrap of the tick count: every run below crosses it.
    platform::VirtualClock clock{0xFFFFF000u};
    platform::ScopedClock useClock{clock};
    std::unique_ptr<sim::Console> console;
    // After the console: the port it drops lives on the console.
    std::optional<ResControl::ScopedPortOpener> opener;
    std::uint32_t timer = 0;
    int sweepMask = 0;  // 128 in a self-test: the fixture stays unpowered

    void Start(const BenchConfig& config) {
        opener.reset();
        console = std::make_unique<sim::Console>(config);
        opener.emplace(sim::PortOpenerFor(*console, clock, 1));
        ASSERT_TRUE(ResControl::OpenTesterPort(0));
    }

    std::uint8_t Send(std::uint8_t command, std::uint8_t value) {
        std::uint8_t answer = 0xEE;
        EXPECT_TRUE(ResControl::SendCommand(command, value, answer));
        return answer;
    }
    std::uint8_t Status() { return Send(6, 0); }
    bool Heard() { return (Status() & 4) == 0; }
    bool Interference() { return (Status() & 8) == 0; }

    void Select(int range, int index, int mask = 0) {
        std::int32_t i = index, r = range, m = mask;
        ResControl::SelectResistor(i, r, m);
    }
    // Fixture power through the second register's bit 7, as the run switches it.
    void PowerFixture(bool on, int range = sim::Range12M) {
        std::int32_t flag = on ? 1 : 0, r = range, mask = 0;
        ResControl::SelectRange(flag, r, mask);
    }
    // Reads the status until the unit is heard (or not); the tick when it changed.
    std::uint32_t WaitHeard(bool heard) {
        for (int i = 0; i < 10000; ++i) {
            if (Heard() == heard) return clock.Ticks();
        }
        ADD_FAILURE() << "the unit never became " << (heard ? "heard" : "silent");
        return clock.Ticks();
    }

    void StartSchedule() { timer = clock.Ticks(); }
    // One frame as the engine reads it: ask until ready, wait for the tick, read the status.
    Frame ReadFrame() {
        std::uint8_t byte = 0;
        int asks = 0;
        do {
            byte = Send(5, 0);
        } while ((byte & 0x80) && ++asks < 1000);
        EXPECT_LT(asks, 1000) << "receiver never ready";
        const std::uint32_t arrived = clock.Ticks();
        timer += kFramePace;
        clock.SleepUntil(timer);
        return {byte, Status(), arrived};
    }
    long ReadSum(int frames) {
        long sum = 0;
        for (int i = 0; i < frames; ++i) sum += Summed(ReadFrame().byte);
        return sum;
    }
    // The rest of a test packet whose first frame was just read: false when a frame
    // without the test bit cuts it short.
    bool ReadPacketRest() {
        for (int i = 0; i < 3; ++i) {
            if (!TestBit(ReadFrame().byte)) return false;
        }
        return true;
    }
    // Resistors 2, 3, 4, 4 (up) or 3, 2, 1, 1 (down) for 8, 8, 8, 16 frames. The first
    // frame after a switch is summed whatever it is; a packet later zeroes the sum.
    long Sweep(int range, bool up) {
        int index = up ? 1 : 4;
        long sum = 0;
        for (int step = 0; step < 4; ++step) {
            index = up ? std::min(index + 1, 4) : std::max(index - 1, 1);
            Select(range, index, sweepMask);
            sum += Summed(ReadFrame().byte);
            for (int i = 1; i < (step == 3 ? 16 : 8); ++i) {
                const std::uint8_t byte = ReadFrame().byte;
                if (TestBit(byte)) {
                    ReadPacketRest();
                    return 0;
                }
                sum += Summed(byte);
            }
        }
        return sum;
    }
    // The engine's way through a range: settle on resistor 1 (packet frames not
    // counted), both sweeps, and after a packet in one of them re-settle 8 frames
    // and sweep again. None when it ends without sums.
    std::optional<std::pair<long, long>> Measure(int range) {
        Select(range, 1, sweepMask);
        for (int i = 0; i < (range == sim::Range250K ? 20 : 40); ++i) {
            if (TestBit(ReadFrame().byte)) ReadPacketRest();
        }
        for (;;) {
            const long up = Sweep(range, true);
            const long down = Sweep(range, false);
            if (up == 0 && down == 0) return std::nullopt;
            if (up != 0 && down != 0) return std::make_pair(up, down);
            Select(range, 1, sweepMask);
            for (int i = 0; i < 8; ++i) {
                if (TestBit(ReadFrame().byte)) {
                    ReadPacketRest();
                    return std::nullopt;
                }
            }
        }
    }
    // A device test's measuring part: switch-on at 12 M, 5 K, one second, then the
    // ranges 250 K, 12 M and 5 K, each after a range switch the unit saturates
    // through. Checks that the engine's arithmetic gets the unit's step and drift.
    void MeasureLikeADeviceTest(const BenchConfig& config) {
        PowerFixture(true);
        WaitHeard(true);
        Select(sim::Range5K, 1);
        clock.Sleep(1000);
        StartSchedule();
        for (const int range : {sim::Range250K, sim::Range12M, sim::Range5K}) {
            SCOPED_TRACE(::testing::Message() << "range " << range);
            const double q = config.unit.quantStep[range];
            const double drift = config.unit.drift[range];
            const double span = Span(config.calibration, range);
            const auto sums = Measure(range);
            if (!sums) {
                // A packet right at the start of the up sweep leaves the down sweep
                // going from resistor 1 to resistor 1: a unit without drift sums 0
                // there, and the engine has nothing to compute, as with a real unit.
                EXPECT_EQ(drift, 0.0) << "no sums";
                continue;
            }
            const auto [up, down] = *sums;
            // Each sum within one count of the exact change.
            const double perFrame = drift / (16 * q);
            EXPECT_NEAR(up, span / (2 * q) + 40 * perFrame, 1.0);
            EXPECT_NEAR(down, -span / (2 * q) + 40 * perFrame, 1.0);
            // What the engine makes of them.
            const double bb = span / static_cast<double>(up - down);
            const double a4 = static_cast<double>(up + down) * (bb * 2) / 10;
            EXPECT_NEAR(std::nearbyint(bb * 1000) / 1000, q, 0.001 + 1e-9);
            EXPECT_NEAR(a4, drift, 0.2 * q + 1e-9);
        }
    }
};

BenchConfig NoPackets() {
    BenchConfig config;
    config.unit.packetPeriodMs = 0;
    config.unit.switchOnDelayMs = 500;
    config.unit.switchOffDelayMs = 500;
    return config;
}

struct UnitCase {
    double step[3];  // 5 K, 250 K, 12 M
    double drift[3];
    friend std::ostream& operator<<(std::ostream& out, const UnitCase& c) {
        return out << "steps " << c.step[0] << "/" << c.step[1] << "/" << c.step[2] << " drifts "
                   << c.drift[0] << "/" << c.drift[1] << "/" << c.drift[2];
    }
};

class SweepTest : public BenchTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(SweepTest, SumsGiveTheConfiguredStepAndDrift) {
    BenchConfig config = NoPackets();
    for (int r = 0; r < 3; ++r) {
        config.unit.quantStep[r] = GetParam().step[r];
        config.unit.drift[r] = GetParam().drift[r];
    }
    Start(config);
    MeasureLikeADeviceTest(config);
}

INSTANTIATE_TEST_SUITE_P(Units, SweepTest,
                         ::testing::Values(UnitCase{{0.2, 0.2, 0.2}, {0, 0, 0}},
                                           UnitCase{{0.14, 0.26, 0.2}, {1.6, -1.6, 0.5}},
                                           UnitCase{{0.26, 0.14, 0.14}, {-3.0, 3.0, 0.0}},
                                           UnitCase{{0.5, 0.31, 0.135}, {0.05, 2.2, -1.1}}));

// A test packet anywhere in the measurement (settling, sweeps, their first frames
// after a switch, across their ends) changes nothing the engine reports: packet
// frames carry no reading and no drift, and the counts they hold back are paid in
// time.
TEST_F(BenchTest, PacketAnywhereLeavesStepAndDrift) {
    const UnitCase units[] = {{{0.26, 0.14, 0.2}, {0.8, 1.6, -2.0}},
                              {{0.14, 0.14, 0.14}, {2.0, -2.0, 2.0}},
                              {{0.2, 0.26, 0.14}, {-1.6, 0.0, 1.6}}};
    for (const UnitCase& unit : units) {
        BenchConfig config = NoPackets();
        for (int r = 0; r < 3; ++r) {
            config.unit.quantStep[r] = unit.step[r];
            config.unit.drift[r] = unit.drift[r];
        }
        config.unit.packetPeriodMs = 600000;  // one packet in the measurement
        for (std::uint32_t first = 2; first <= 360 && !HasFailure(); ++first) {
            SCOPED_TRACE(::testing::Message() << unit << ", packet at unit frame " << first);
            config.unit.firstPacketMs = first * 250;
            Start(config);
            MeasureLikeADeviceTest(config);
        }
    }
}

// A step of exactly 15 counts: 15 would be summed as 16, so it goes out as 14 + 1;
// 16 goes out as the code 15; a fall of 16 as -16.
TEST_F(BenchTest, FifteenIsNeverSent) {
    BenchConfig config = NoPackets();
    const double ratio = std::exp(3 * 2 * 0.2 * 15 / 100.0);  // 15 counts a step
    config.calibration.max[sim::Range250K] = 600.0;
    config.calibration.min[sim::Range250K] = 600.0 / ratio;
    config.calibration.max[sim::Range12M] = 12000.0;  // 16 counts a step
    config.calibration.min[sim::Range12M] = 12000.0 / std::exp(3 * 2 * 0.2 * 16 / 100.0);
    Start(config);
    PowerFixture(true);
    WaitHeard(true);
    Select(sim::Range250K, 1);
    StartSchedule();
    ReadSum(20);

    Select(sim::Range250K, 2);
    EXPECT_EQ(ReadFrame().byte, sim::EncodeFrame(14, false, false));
    EXPECT_EQ(Summed(ReadFrame().byte), 1);
    EXPECT_EQ(Summed(ReadFrame().byte), 0);
    Select(sim::Range250K, 1);
    EXPECT_EQ(Summed(ReadFrame().byte), -15);

    Select(sim::Range12M, 1);
    ReadSum(30);
    Select(sim::Range12M, 2);
    const std::uint8_t up = ReadFrame().byte;
    EXPECT_EQ((up >> 2) & 31, 0) << "16 is sent as the reading 15";
    EXPECT_EQ(Summed(up), 16);
    Select(sim::Range12M, 1);
    const std::uint8_t fall = ReadFrame().byte;
    EXPECT_EQ((fall >> 2) & 31, 31);
    EXPECT_EQ(Summed(fall), -16);
}

// A range switch moves the level by far more than the settling frames could pay:
// the unit saturates, pays out 16 a frame and is settled before the sweep.
TEST_F(BenchTest, RangeSwitchSaturatesAndSettles) {
    Start(NoPackets());
    PowerFixture(true, sim::Range5K);
    WaitHeard(true);
    Select(sim::Range5K, 1);
    StartSchedule();
    ReadSum(4);
    Select(sim::Range12M, 1);  // about -1760 counts at step 0.2
    long paid = 0;
    int fullFrames = 0;
    for (int i = 0; i < 40; ++i) {
        const int reading = Summed(ReadFrame().byte);
        paid += reading;
        if (reading == -16) ++fullFrames;
    }
    EXPECT_NEAR(paid, -sim::Transmitter::kPendingLimit, 1.0);
    EXPECT_GE(fullFrames, static_cast<int>(sim::Transmitter::kPendingLimit / 16) - 1);
    EXPECT_EQ(ReadSum(8), 0) << "settled";
}

struct PacketCase {
    bool batteryOk;
    bool noPacket;
    friend std::ostream& operator<<(std::ostream& out, const PacketCase& c) {
        return out << (c.batteryOk ? "battery good" : "battery low")
                   << (c.noPacket ? ", packets cut" : "");
    }
};

class PacketTest : public BenchTest, public ::testing::WithParamInterface<PacketCase> {};

// Three periods read at the engine's pace: a packet of four test frames every
// 258 unit frames (64.5 s), the battery bit in the second frame only.
TEST_P(PacketTest, PacketEveryPeriod) {
    BenchConfig config;
    config.unit.batteryOk = GetParam().batteryOk;
    config.disturbances.noPacket = GetParam().noPacket;
    config.unit.switchOnDelayMs = 1000;
    Start(config);
    PowerFixture(true);
    const std::uint32_t on = WaitHeard(true);
    StartSchedule();

    std::vector<Frame> frames;
    std::vector<std::uint64_t> numbers;  // unit frame of each read
    for (int i = 0; i < 3 * 258 + 20; ++i) {
        frames.push_back(ReadFrame());
        numbers.push_back(console->Unit().FramesSent());
    }

    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (TestBit(frames[i].byte) && (i == 0 || !TestBit(frames[i - 1].byte))) {
            starts.push_back(i);
        }
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(numbers[starts[0]], 258u) << "the first packet one period after switch-on";
    EXPECT_NEAR(static_cast<double>(frames[starts[0]].tick - on), 64500.0, 260.0);
    const std::size_t length = GetParam().noPacket ? 1 : 4;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "packet " << k);
        if (k > 0) {
            EXPECT_EQ(starts[k] - starts[k - 1], 258u);
        }
        for (std::size_t j = 0; j < length; ++j) {
            const std::uint8_t byte = frames[starts[k] + j].byte;
            EXPECT_TRUE(TestBit(byte));
            EXPECT_EQ(Bit0(byte), j == 1 && !GetParam().batteryOk) << "frame " << j;
        }
        EXPECT_FALSE(TestBit(frames[starts[k] + length].byte));
    }
}

INSTANTIATE_TEST_SUITE_P(Batteries, PacketTest,
                         ::testing::Values(PacketCase{true, false}, PacketCase{false, false},
                                           PacketCase{true, true}));

// Fixture power (bit 7 of the second register) switches the unit on and off after
// its delays; power that comes back in time keeps it on.
TEST_F(BenchTest, FixturePowerSwitchesTheUnitAfterItsDelays) {
    BenchConfig config;
    config.unit.switchOnDelayMs = 3000;
    config.unit.switchOffDelayMs = 2000;
    Start(config);
    EXPECT_FALSE(console->FixturePowered());
    const std::uint32_t powered = clock.Ticks();
    PowerFixture(true);
    EXPECT_TRUE(console->FixturePowered());
    // Register writes that keep the power on do not restart the delay.
    clock.Sleep(1500);
    Select(sim::Range5K, 1);
    Select(sim::Range250K, 3);
    const std::uint32_t on = WaitHeard(true);
    EXPECT_GE(on - powered, 3000u);
    // The power frame is the second of its pair, and the status reads that find the
    // unit heard go back to back: a few exchanges past the delay at most.
    EXPECT_LT(on - powered, 3000u + 4 * kSimExchangeTicks);

    std::int32_t flag = 0, range = sim::Range5K, mask = 0;
    const std::uint32_t unpowered = clock.Ticks();
    ResControl::SelectRange(flag, range, mask);  // the switch-off setting: mask 128
    EXPECT_FALSE(console->FixturePowered());
    const std::uint32_t off = WaitHeard(false);
    EXPECT_GE(off - unpowered, 2000u);
    EXPECT_LT(off - unpowered, 2050u);

    // A short drop of power goes unnoticed.
    PowerFixture(true);
    WaitHeard(true);
    flag = 0;
    ResControl::SelectRange(flag, range, mask);
    clock.Sleep(1000);
    PowerFixture(true);
    clock.Sleep(3000);
    EXPECT_TRUE(Heard());

    // No unit in the fixture: power changes nothing.
    BenchConfig empty;
    empty.unitPresent = false;
    Start(empty);
    PowerFixture(true);
    clock.Sleep(5000);
    EXPECT_FALSE(Heard());
}

// The control unit is heard within the self-test's 250 ms pulse and sends like a
// unit with the reference step; it falls silent when switched off.
TEST_F(BenchTest, ControlUnitPoweredByItsCommand) {
    BenchConfig config;
    config.controlUnit.packetPeriodMs = 0;
    Start(config);
    const std::uint32_t powered = clock.Ticks();
    ResControl::SwitchControlUnit(true);
    EXPECT_TRUE(console->ControlUnitPowered());
    const std::uint32_t heard = WaitHeard(true);
    EXPECT_LT(heard - powered, 250u);
    EXPECT_GE(heard - powered, config.controlUnit.switchOnDelayMs);

    // Self-test resistor setting: mask 128 keeps the fixture off.
    std::int32_t flag = 0, range = sim::Range250K, mask = 0;
    ResControl::SelectRange(flag, range, mask);
    sweepMask = 128;
    StartSchedule();
    const auto sums = Measure(sim::Range250K);
    ASSERT_TRUE(sums.has_value());
    const auto [up, down] = *sums;
    const double span = Span(config.calibration, sim::Range250K);
    EXPECT_NEAR(up, span / 0.4, 1.0);
    EXPECT_NEAR(down, -span / 0.4, 1.0);

    ResControl::SwitchControlUnit(false);
    EXPECT_FALSE(Heard());
    EXPECT_EQ(Send(5, 0) & 0x80, 0x80) << "nothing is heard any more";
}

// Frames come every 250 ms: a receiver asked more often answers "not ready" in
// between; with the always-ready option every request gets a fresh frame.
TEST_F(BenchTest, ReceiverReadiness) {
    for (const bool alwaysReady : {false, true}) {
        SCOPED_TRACE(alwaysReady ? "always ready" : "every 250 ms");
        BenchConfig config = NoPackets();
        config.alwaysReady = alwaysReady;
        Start(config);
        PowerFixture(true);
        WaitHeard(true);
        clock.Sleep(300);
        // Asked every 100 ms for 2.5 s.
        int ready = 0;
        const std::uint32_t start = clock.Ticks();
        for (std::uint32_t ask = 0; ask < 25; ++ask) {
            clock.SleepUntil(start + 100 * ask);
            if ((Send(5, 0) & 0x80) == 0) ++ready;
        }
        EXPECT_EQ(ready, alwaysReady ? 25 : 10);
        ResControl::ResetPort();
    }
}

// Scripted trouble on the receiver side: other units near the bench at the start,
// interference and lost contact on chosen frames.
TEST_F(BenchTest, ScriptedReception) {
    BenchConfig config = NoPackets();
    config.disturbances.othersMs = 4000;
    config.disturbances.interference = {{10, 12}};
    config.disturbances.lostContact = {{20, 21}, {30, 30}};
    Start(config);  // the probe is the console's first frame
    EXPECT_TRUE(Heard()) << "other units";
    clock.Sleep(3900);
    EXPECT_TRUE(Heard());
    clock.Sleep(150);
    EXPECT_FALSE(Heard()) << "the zone is quiet after the others' time";

    PowerFixture(true);
    WaitHeard(true);
    StartSchedule();
    for (std::uint64_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(::testing::Message() << "frame " << n);
        const Frame frame = ReadFrame();
        EXPECT_EQ(console->Unit().FramesSent(), n) << "one read per unit frame";
        const bool interference = n >= 10 && n <= 12;
        const bool lost = (n >= 20 && n <= 21) || n == 30;
        EXPECT_EQ((frame.status & 8) == 0, interference);
        EXPECT_EQ((frame.status & 4) == 0, true);
        EXPECT_EQ(Bit0(frame.byte), lost);
    }

    // Switched off and on again, the unit counts its frames from 1 again.
    std::int32_t flag = 0, range = sim::Range5K, mask = 0;
    ResControl::SelectRange(flag, range, mask);
    WaitHeard(false);
    PowerFixture(true);
    WaitHeard(true);
    StartSchedule();
    for (std::uint64_t n = 1; n <= 12; ++n) {
        SCOPED_TRACE(::testing::Message() << "frame " << n << " after the second switch-on");
        const Frame frame = ReadFrame();
        EXPECT_EQ((frame.status & 8) == 0, n >= 10);
    }
}

// The receiver hears one transmitter: the control unit when it is on, else the unit.
// A frame waiting from the one it heard before is gone when the other takes over,
// and the interference of a frame shows only with the frame handed over.
TEST_F(BenchTest, ReceiverHearsOneTransmitter) {
    BenchConfig config = NoPackets();
    config.unit.SetDrift(3.2);  // 1 count a frame at step 0.2: a unit frame reads 1
    config.controlUnit.packetPeriodMs = 0;
    config.disturbances.interference = {{3, 3}};
    Start(config);
    PowerFixture(true);
    WaitHeard(true);
    StartSchedule();
    ReadFrame();
    ReadFrame();
    EXPECT_EQ(Summed(ReadFrame().byte), 1) << "the unit's third frame";

    // A fresh unit frame waits when the control unit comes on; it is not handed out.
    clock.Sleep(300);
    ResControl::SwitchControlUnit(true);
    clock.Sleep(config.controlUnit.switchOnDelayMs);
    EXPECT_EQ(Send(5, 0), sim::Console::kNotReady);
    EXPECT_FALSE(Interference()) << "the unit's frame 3 is no longer what is heard";
    StartSchedule();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(::testing::Message() << "control unit frame " << n);
        const Frame frame = ReadFrame();
        EXPECT_EQ(console->ControlUnit().FramesSent(), static_cast<std::uint64_t>(n));
        EXPECT_EQ(Summed(frame.byte), 0) << "the control unit has no drift";
        EXPECT_EQ((frame.status & 8) == 0, n == 3);
    }
    // The next frame is emitted but not yet read: the status still shows the frame
    // handed over last.
    clock.Sleep(260);
    EXPECT_TRUE(Interference());
    ResControl::SwitchControlUnit(false);
    EXPECT_EQ(Summed(ReadFrame().byte), 1) << "the unit again";
}

}  // namespace
