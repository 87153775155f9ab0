// The simulated console as the link sees it: frames through ResControl on a
// SimChannel and the virtual clock, and the console's own framing on Receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "link/res_control.h"
#include "platform/clock.h"
#include "sim/bench_config.h"
#include "sim/console.h"
#include "sim/sim_channel.h"
#include "tests/link/link_timing.h"
#include "tests/support/scripted_channel.h"

namespace {

using linktiming::kSimExchangeTicks;
using sim::Console;
using testsupport::Bytes;
using testsupport::Hex;
using Selection = Console::Selection;

// A trace frame as (tick, command, value), so that whole traces compare and print.
using Frame = std::tuple<std::uint32_t, int, int>;

// Copies each trace entry's tick, command and value into a tuple, keeping the console's order, so
// a whole trace compares with EXPECT_EQ and a mismatch prints field by field.
std::vector<Frame> Frames(const Console& console) {
    std::vector<Frame> frames;
    for (const auto& f : console.Trace()) frames.emplace_back(f.tick, f.command, f.value);
    return frames;
}

// The registers a frame can change, compared as one; {} is the start state.
struct Registers {
    // The defaults are the console's start registers, so Registers{} is what an untouched or
    // silent console must still report; every case expecting no change compares against it.
    int control = 15;
    int resistor1 = 3;
    int resistor2 = 0xC0;
    bool controlUnit = false;
    // Defaulted equality compares all four fields; with the stream operator below, gtest can print
    // both sides of a failed comparison.
    friend bool operator==(const Registers&, const Registers&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Registers& r) {
        return os << "control " << r.control << ", resistor1 " << r.resistor1 << ", resistor2 "
                  << r.resistor2 << ", control unit " << (r.controlUnit ? "on" : "off");
    }
};

// Reads the console in the same order as the fields of Registers, so the brace initialiser puts
// each getter into its own field.
Registers RegistersOf(const Console& console) {
    return {console.ControlByte(), console.Resistor1(), console.Resistor2(),
            console.ControlUnitPowered()};
}

// Turns an optional selection into text, so expected and actual compare as strings and a mismatch
// reads as a range and index, or "none", on either side.
std::string Describe(const std::optional<Selection>& s) {
    if (!s) return "none";
    return "range " + std::to_string(s->range) + " index " + std::to_string(s->index);
}

// A console on the virtual clock behind the link's port opener. The opener's guard
// closes the link's port before the console goes, and the clock's guard gives the
// process its earlier clock back.
class WireTest : public ::testing::Test {
  protected:
    // Resets the opener before replacing the console, so its guard closes the link's port while
    // the old console still exists; emplace then destroys that console, and the new opener is
    // built last so the port is tied to the new console.
    Console& Install(sim::BenchConfig config = {}, int comPort = 1) {
        opener_.reset();
        console_.emplace(std::move(config));
        opener_.emplace(sim::PortOpenerFor(*console_, clock_, comPort));
        return *console_;
    }

    // Installed on COM1 and opened by the probe, which is console frame 1.
    Console& Connect(sim::BenchConfig config = {}) {
        Install(std::move(config), 1);
        // EXPECT rather than ASSERT, so a failed open is reported and the calling test goes on.
        EXPECT_TRUE(ResControl::OpenTesterPort(0));
        return *console_;
    }

    // The answer of one frame through the link, or none when it failed.
    static std::optional<int> Send(std::uint8_t command, std::uint8_t value) {
        std::uint8_t answer = 0;
        // A failed exchange yields nullopt rather than the zero left in answer, so callers can
        // tell no answer from an answer of 0.
        if (!ResControl::SendCommand(command, value, answer)) return std::nullopt;
        return answer;
    }

    // Members are destroyed in reverse order, opener_ first, then console_, useClock_ and clock_:
    // the port closes before its console goes, and the earlier clock is back before the virtual
    // one is destroyed.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock useClock_{clock_};
    std::optional<Console> console_;
    std::optional<ResControl::ScopedPortOpener> opener_;
};

// ---- The line -------------------------------------------------------------

TEST_F(WireTest, OpenerServesOnlyItsOwnPort) {
    // Built outside the fixture's slots; asking for each port 0 to 9 shows that only number 5
    // yields a channel and every other number gets nullptr.
    Console console{sim::BenchConfig{}};
    const platform::PortOpener opener = sim::PortOpenerFor(console, clock_, 5);
    for (int number = 0; number <= 9; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(opener(number) != nullptr, number == 5);
    }
}

TEST_F(WireTest, SearchFindsTheConsoleOnCom5WithASingleProbe) {
    // Only COM5 is served, so the whole search costs one exchange and traces exactly one frame,
    // the probe {1, 255}, stamped with the starting tick.
    Console& console = Install({}, 5);
    const std::uint32_t start = clock_.Ticks();
    EXPECT_TRUE(ResControl::SearchTesterPort());
    EXPECT_NE(ResControl::PortHandle(), nullptr);
    EXPECT_EQ(Frames(console), (std::vector<Frame>{{start, 1, 255}}));
    EXPECT_EQ(clock_.Ticks() - start, kSimExchangeTicks);
    // Command 1 with value 255 is the probe; unlike other command-1 values it does not overwrite
    // the control byte, which stays at its start value 15.
    EXPECT_EQ(console.ControlByte(), 15) << "the probe leaves the control byte";
    EXPECT_EQ(console.StrayBytes(), 0u);
}

TEST_F(WireTest, OneExchangeTakesTheLineTimeAndTheWaitForASecondAnswer) {
    Console& console = Connect();
    const std::uint32_t start = clock_.Ticks();
    // A status request (command 6) to a quiet console answers 0xFF; the clock moves by exactly one
    // exchange and the trace stamps the frame with the tick it was sent.
    EXPECT_EQ(Send(6, 0), 0xFF);
    EXPECT_EQ(clock_.Ticks(), start + kSimExchangeTicks);
    EXPECT_EQ(Frames(console).back(), Frame(start, 6, 0));
    ASSERT_NE(ResControl::PortHandle(), nullptr);
    // Fifty more ticks would let a second answer byte arrive; none does, so the exchange left
    // nothing on the line.
    clock_.Advance(50);
    EXPECT_EQ(ResControl::PortHandle()->InputCount(), 0u) << "exactly one answer byte";
}

// The channel alone: bytes on the line are not input until they arrive.
class SimChannelTest : public ::testing::Test {
  protected:
    // Doubles the answers of console frames 1 to 3, so the first three frames a test writes bring
    // two bytes each and any later frame one.
    static sim::BenchConfig DoubleAnswers() {
        sim::BenchConfig config;
        config.disturbances.doubleAnswer = {{1, 3}};
        return config;
    }

    // Frames 1 to 3 are answered twice: 9 and 11 ticks after the write.
    void WriteStatusRequest() {
        // A console frame is the start byte 27, then the command and its value; command 6 asks for
        // the status.
        const std::uint8_t frame[] = {27, 6, 0};
        ASSERT_EQ(channel_.Write(frame, sizeof frame), sizeof frame);
    }

    platform::VirtualClock clock_{500};
    // console_ is declared before channel_, so it is constructed first and the channel is built on
    // a live console and clock.
    Console console_{DoubleAnswers()};
    sim::SimChannel channel_{console_, clock_};
};

TEST_F(SimChannelTest, AnswerBytesArriveAfterTheLineAndByteTimes) {
    WriteStatusRequest();
    EXPECT_EQ(channel_.InputCount(), 0u);
    // Written at tick 500, the first answer byte is due at 509, so the wait returns at its
    // deadline 505 with nothing to read.
    channel_.WaitInput(505);
    EXPECT_EQ(clock_.Ticks(), 505u) << "the deadline comes before the answer";
    EXPECT_EQ(channel_.InputCount(), 0u);
    std::uint8_t bytes[4] = {};
    // Each wait jumps the clock to the next arrival, 509 then 511, and a read of up to four bytes
    // returns only the one byte that has arrived.
    for (const std::uint32_t arrival : {509u, 511u}) {
        SCOPED_TRACE(arrival);
        channel_.WaitInput(600);
        EXPECT_EQ(clock_.Ticks(), arrival);
        EXPECT_EQ(channel_.InputCount(), 1u);
        ASSERT_EQ(channel_.Read(bytes, sizeof bytes), 1u) << "only arrived bytes are read";
        EXPECT_EQ(bytes[0], 0xFF);
    }
    // With both bytes read, the wait runs on to its deadline 700.
    channel_.WaitInput(700);
    EXPECT_EQ(clock_.Ticks(), 700u) << "nothing more on the line";

    // Arrival goes by the clock, whoever moves it.
    WriteStatusRequest();
    // Console frame 2, still doubled, was written at 700: its bytes are due at 709 and 711, so
    // plain clock advances to 710 and 711 deliver them without a wait call.
    clock_.Advance(10);
    EXPECT_EQ(channel_.InputCount(), 1u);
    clock_.Advance(1);
    EXPECT_EQ(channel_.InputCount(), 2u);
}

// Bytes left unread do not shorten the line time of a later answer, and a byte
// never overtakes the one before it on the line.
TEST_F(SimChannelTest, LeftoverBytesNeitherHurryNorOvertakeLaterAnswers) {
    // Frame 1 goes out at tick 500; after the advance to 600 both its bytes have arrived and sit
    // unread.
    WriteStatusRequest();  // answers at 509 and 511, left unread
    clock_.Advance(100);
    // Frame 2 is written at 600; its first byte is due at 609, nine ticks later, as on an empty
    // line.
    WriteStatusRequest();
    EXPECT_EQ(channel_.InputCount(), 2u);
    clock_.Advance(8);
    EXPECT_EQ(channel_.InputCount(), 2u) << "the new answer still takes the line time";
    clock_.Advance(1);
    EXPECT_EQ(channel_.InputCount(), 3u);

    std::uint8_t bytes[8] = {};
    // At 611 frame 2's second byte has come too, so the read takes all four: two leftovers and
    // both new bytes.
    clock_.Advance(2);
    EXPECT_EQ(channel_.Read(bytes, sizeof bytes), 4u);
    clock_.Advance(50);
    // Written one tick after a double answer went out: behind both of its bytes.
    WriteStatusRequest();  // the third frame, answered twice
    // Frame 3 answers at first + 9 and first + 11; the probe written one tick later would on its
    // own arrive at first + 10, but it queues behind the second byte and comes one byte time after
    // it, at first + 13.
    const std::uint32_t first = clock_.Ticks();
    clock_.Advance(1);
    const std::uint8_t other[] = {27, 1, 255};
    channel_.Write(other, sizeof other);
    std::vector<std::uint32_t> arrivals;
    // Each pass waits for the next arrival and stamps every byte it reads with the offset from
    // first; the loop stops at three bytes or after 100 ticks.
    while (arrivals.size() < 3 && clock_.Ticks() - first < 100) {
        channel_.WaitInput(first + 100);
        const std::size_t n = channel_.Read(bytes, sizeof bytes);
        for (std::size_t i = 0; i < n; ++i) arrivals.push_back(clock_.Ticks() - first);
    }
    EXPECT_EQ(arrivals, (std::vector<std::uint32_t>{9, 11, 13}));
    // The last read held only the probe's acknowledgement 1, so it came after both status bytes.
    EXPECT_EQ(bytes[0], 1) << "the probe's answer last";
}

TEST_F(SimChannelTest, ReceivePurgeDropsOnlyArrivedBytes) {
    // The three passes write console frames 1 to 3, all doubled, so each has a second byte still
    // on the line when the purge runs.
    for (const unsigned flags : {unsigned(platform::PurgeRxClear), unsigned(platform::PurgeRxAbort),
                                 unsigned(platform::PurgeAll)}) {
        SCOPED_TRACE(flags);
        WriteStatusRequest();
        const std::uint32_t written = clock_.Ticks();
        // Returns at written + 9, when the first of the two bytes is in.
        channel_.WaitInput(written + 100);
        ASSERT_EQ(channel_.InputCount(), 1u);
        EXPECT_TRUE(channel_.Purge(flags));
        EXPECT_EQ(channel_.InputCount(), 0u);
        channel_.WaitInput(written + 100);
        EXPECT_EQ(clock_.Ticks(), written + 11) << "the byte on the line still comes";
        EXPECT_EQ(channel_.InputCount(), 1u);
        // Clears the second byte as well, so the next pass starts with empty input.
        EXPECT_TRUE(channel_.Purge(platform::PurgeAll));
        clock_.Advance(50);
    }
}

// ---- Registers through the link ---------------------------------------------

struct RegisterCase {
    const char* name;
    // Link calls run on a freshly connected console, after its probe frame.
    std::function<void()> calls;
    // The expected selection, or nullopt where the registers match none.
    std::optional<Selection> selected;
    // The cases show bit 7 of resistor 2 switching the fixture off: mask 128, 0x80 | 100 and 0xFF
    // leave it unpowered, while 65, 121 and 0 power it; the start value 0xC0 has bit 7 set.
    bool fixturePowered;
    int controlByte;
    bool controlUnit;
};

// gtest prints each parameter through this overload, so a failing case shows its name rather than
// the bytes of a std::function.
void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.name;
}

// Passes the mask straight through; the cases give 0, or 128 for the unpowered variants.
void Resistor(std::int32_t index, std::int32_t range, std::int32_t mask) {
    ResControl::SelectResistor(index, range, mask);
}
// SelectRange is handed the mask as a variable; its value afterwards is not used.
void Range(std::int32_t flag, std::int32_t range) {
    std::int32_t mask = 0;
    ResControl::SelectRange(flag, range, mask);
}
void Bits23(std::int32_t flag) {
    // Starts from the start control byte 15; per the cases, flag 1 leaves 7 on the console (bit 3
    // cleared) and flag 0 leaves 11 (bit 2 cleared).
    std::int32_t control = 15;
    ResControl::SetControlBits23(flag, control);
}
void Raw(std::uint8_t command, std::uint8_t value) {
    // Result and answer are ignored: only the registers the frame leaves behind are checked.
    std::uint8_t answer = 0;
    ResControl::SendCommand(command, value, answer);
}

class RegisterTest : public WireTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterTest, ConsoleTracksWhatTheLinkSelects) {
    const RegisterCase& c = GetParam();
    // Each case connects afresh, so the registers start from Registers{} and the probe is console
    // frame 1.
    Console& console = Connect();
    c.calls();
    // Compared as text so that a nullopt on either side still prints readably.
    EXPECT_EQ(Describe(console.Selected()), Describe(c.selected));
    EXPECT_EQ(console.FixturePowered(), c.fixturePowered);
    EXPECT_EQ(console.ControlByte(), c.controlByte);
    EXPECT_EQ(console.ControlUnitPowered(), c.controlUnit);
}

const RegisterCase kRegisterCases[] = {
    {"StartState", [] {}, Selection{0, 1}, false, 15, false},
    // SelectResistor(index, range, mask)
    {"Range5kResistor1", [] { Resistor(1, 0, 0); }, Selection{0, 1}, true, 15, false},
    {"Range5kResistor2", [] { Resistor(2, 0, 0); }, Selection{0, 2}, true, 15, false},
    {"Range5kResistor3Unpowered", [] { Resistor(3, 0, 128); }, Selection{0, 3}, false, 15, false},
    {"Range5kResistor4", [] { Resistor(4, 0, 0); }, Selection{0, 4}, true, 15, false},
    {"Range250kResistor1", [] { Resistor(1, 1, 0); }, Selection{1, 1}, true, 15, false},
    {"Range250kResistor2Unpowered", [] { Resistor(2, 1, 128); }, Selection{1, 2}, false, 15, false},
    {"Range250kResistor3", [] { Resistor(3, 1, 0); }, Selection{1, 3}, true, 15, false},
    {"Range250kResistor4", [] { Resistor(4, 1, 0); }, Selection{1, 4}, true, 15, false},
    {"Range12mResistor1", [] { Resistor(1, 2, 0); }, Selection{2, 1}, true, 15, false},
    {"Range12mResistor2", [] { Resistor(2, 2, 0); }, Selection{2, 2}, true, 15, false},
    {"Range12mResistor3Unpowered", [] { Resistor(3, 2, 128); }, Selection{2, 3}, false, 15, false},
    {"Range12mResistor4", [] { Resistor(4, 2, 0); }, Selection{2, 4}, true, 15, false},
    {"From12mBackTo5k",
     [] {
         Resistor(4, 2, 0);
         // After moving from one selection to another the console reports only the last one.
         Resistor(3, 0, 0);
     },
     Selection{0, 3}, true, 15, false},
    {"From5kTo250k",
     [] {
         Resistor(4, 0, 0);
         Resistor(2, 1, 0);
     },
     Selection{1, 2}, true, 15, false},
    // SelectRange(flag, range): flag 0 is the switch-off setting
    {"RangeMeasuring250k", [] { Range(1, 1); }, Selection{1, 1}, true, 15, false},
    {"RangeSwitchedOff12m", [] { Range(0, 2); }, Selection{2, 1}, false, 15, false},
    // Control byte and control unit
    {"ControlBits23Set", [] { Bits23(1); }, Selection{0, 1}, false, 7, false},
    {"ControlBits23Clear", [] { Bits23(0); }, Selection{0, 1}, false, 11, false},
    {"ProbeKeepsTheControlByte",
     [] {
         Bits23(1);
         // The probe after the bit change keeps the control byte at 7.
         Raw(1, 255);
     },
     Selection{0, 1}, false, 7, false},
    {"ControlUnitOn", [] { ResControl::SwitchControlUnit(true); }, Selection{0, 1}, false, 15,
     true},
    {"ControlUnitOnThenOff",
     [] {
         ResControl::SwitchControlUnit(true);
         ResControl::SwitchControlUnit(false);
     },
     Selection{0, 1}, false, 15, false},
    // Register values the link never sends
    {"Range5kWithResistor1OutOfCodes",
     [] {
         // Resistor 2 at 64 with resistor 1 at 4 matches no selection, yet the fixture is powered
         // because bit 7 of 64 is clear.
         Raw(3, 64);
         Raw(2, 4);
     },
     std::nullopt, true, 15, false},
    {"Resistor2NextTo5k", [] { Raw(3, 65); }, std::nullopt, true, 15, false},
    {"Resistor2NextTo250k", [] { Raw(3, 0x80 | 100); }, std::nullopt, false, 15, false},
    {"Resistor2NextTo12m", [] { Raw(3, 121); }, std::nullopt, true, 15, false},
    {"Resistor2Zero", [] { Raw(3, 0); }, std::nullopt, true, 15, false},
    {"Resistor2AllOnes", [] { Raw(3, 0xFF); }, Selection{2, 1}, false, 15, false},
};

// Names each instance after its case, so reports and filters read
// Calls/RegisterTest.ConsoleTracksWhatTheLinkSelects/StartState and so on.
INSTANTIATE_TEST_SUITE_P(Calls, RegisterTest, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> frames;  // each answered 1
    Registers after;
};

TEST_F(WireTest, RegisterCommandsAreAcknowledgedAndSetTheirRegister) {
    // By these cases, command 1 sets the control byte unless its value is 255, 2 sets resistor 1,
    // 3 sets resistor 2, and 7 switches the control unit on when bit 7 of its value is clear and
    // off when it is set, so 127 is on and 128 or 255 off.
    const CommandCase cases[] = {
        {"probe", {{1, 255}}, {}},
        {"control 0", {{1, 0}}, {0, 3, 0xC0, false}},
        {"control 200", {{1, 200}}, {200, 3, 0xC0, false}},
        {"control, then probe", {{1, 9}, {1, 255}}, {9, 3, 0xC0, false}},
        {"resistor 1", {{2, 2}}, {15, 2, 0xC0, false}},
        {"resistor 2", {{3, 99}}, {15, 3, 99, false}},
        {"control unit on", {{7, 0}}, {15, 3, 0xC0, true}},
        {"control unit on, bit 7 clear", {{7, 127}}, {15, 3, 0xC0, true}},
        {"control unit off", {{7, 0}, {7, 128}}, {}},
        {"control unit off, bit 7 set", {{7, 1}, {7, 255}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Connect reinstalls the console, so each case starts from the start registers.
        Console& console = Connect();
        for (const auto& [command, value] : c.frames) {
            EXPECT_EQ(Send(command, value), 1) << "frame " << int(command) << " " << int(value);
        }
        EXPECT_EQ(RegistersOf(console), c.after);
    }
}

TEST_F(WireTest, UnknownCommandsAreTracedButNotAnswered) {
    Console& console = Connect();
    // No command here is one the console knows; 27, the frame's start byte, is traced as a command
    // too.
    for (const int command : {0, 4, 8, 27, 128, 255}) {
        SCOPED_TRACE(command);
        const std::uint32_t start = clock_.Ticks();
        EXPECT_EQ(Send(std::uint8_t(command), 5), std::nullopt);
        // With no answer the link gives up after 251 ticks; the frame is still traced at its send
        // tick and no register moves.
        EXPECT_EQ(clock_.Ticks() - start, 251u);
        EXPECT_EQ(Frames(console).back(), Frame(start, command, 5));
        EXPECT_EQ(RegistersOf(console), Registers{});
    }
    // Right after a silent exchange the link takes no lone byte: it may be the late answer.
    EXPECT_EQ(Send(6, 0), std::nullopt);
    EXPECT_EQ(Send(6, 0), 0xFF) << "no late answer is left on the line";
}

TEST_F(WireTest, TraceOfASequenceFrameByFrame) {
    Console& console = Install({}, 3);
    const std::uint32_t s = clock_.Ticks();
    ASSERT_TRUE(ResControl::SearchTesterPort());
    // Switching the control unit on sends {7, 0} and then a status request {6, 0}, as the expected
    // trace shows.
    ResControl::SwitchControlUnit(true);
    EXPECT_EQ(Send(4, 1), std::nullopt);  // unanswered: the link waits 251 ticks
    // Index 2 in range 1 with mask 0 goes out as resistor 1 then resistor 2, {2, 0} and {3, 98};
    // the bit call then writes control 11.
    Resistor(2, 1, 0);
    Bits23(0);
    EXPECT_TRUE(Send(5, 0).has_value());

    const std::uint32_t x = kSimExchangeTicks;
    // x is one answered exchange; the unanswered frame 4 takes 251 ticks instead, so each later
    // frame is stamped from u = s + 3x + 251.
    const std::uint32_t u = s + 3 * x + 251;
    const std::vector<Frame> expected = {
        {s, 1, 255}, {s + x, 7, 0},  {s + 2 * x, 6, 0},  {s + 3 * x, 4, 1},
        {u, 2, 0},   {u + x, 3, 98}, {u + 2 * x, 1, 11}, {u + 3 * x, 5, 0},
    };
    EXPECT_EQ(Frames(console), expected);
    // No stray bytes: every frame the link wrote reached the console's framing whole.
    EXPECT_EQ(console.StrayBytes(), 0u);
}

// ---- Receiver and status --------------------------------------------------

TEST_F(WireTest, NothingHeardGivesStatusFFAndReceiverNotReady) {
    struct Case {
        const char* name;
        bool unitPresent;
        std::function<void()> setup;
    };
    // Three ways for nothing to be heard: nothing powered, a powered fixture with no unit in it,
    // or a unit in an unpowered fixture.
    const Case cases[] = {
        {"nothing switched on", true, [] {}},
        {"fixture powered without a unit", false,
         [this] {
             Resistor(1, 0, 0);
             // The polls begin 5000 ticks after the fixture is powered, not at once.
             clock_.Advance(5000);
         }},
        {"unit in the fixture, no power", true, [this] { clock_.Advance(5000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BenchConfig config;
        config.unitPresent = c.unitPresent;
        Connect(config);
        c.setup();
        // Three rounds 300 ticks apart: the status stays 0xFF and the receiver keeps answering
        // kNotReady.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Send(6, 0), 0xFF);
            EXPECT_EQ(Send(5, 0), Console::kNotReady);
            clock_.Advance(300);
        }
    }
}

// ---- Disturbances ---------------------------------------------------------

TEST_F(WireTest, DoubleAnswerRepeatsTheAnswerOneByteTimeLater) {
    sim::BenchConfig config;
    config.disturbances.doubleAnswer = {{2, 3}};
    Console console{config};
    // Console and line without the link, so every answer byte is counted as it arrives.
    sim::SimChannel line(console, clock_);
    // Console frames 2 and 3 are answered twice, frames 1 and 4 once.
    const std::uint8_t status[3] = {27, 6, 0};
    // Expected byte counts for console frames 1 to 4, with frames 2 and 3 doubled.
    for (const std::size_t expected : {1u, 2u, 2u, 1u}) {
        const std::uint32_t sent = clock_.Ticks();
        ASSERT_EQ(line.Write(status, 3), 3u);
        // After the line time only the first byte is in; the duplicate comes one byte time later.
        clock_.Advance(sim::kLineTimeTicks);
        EXPECT_EQ(line.InputCount(), 1u);
        clock_.Advance(sim::kByteTimeTicks);
        EXPECT_EQ(line.InputCount(), expected);
        // Zero-initialised, so a single answer leaves bytes[1] at 0.
        std::uint8_t bytes[2] = {};
        ASSERT_EQ(line.Read(bytes, 2), expected);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], expected == 2 ? 0xFF : 0);
        EXPECT_EQ(clock_.Ticks() - sent, sim::kLineTimeTicks + sim::kByteTimeTicks);
    }
}

struct DoubleAnswerCase {
    const char* name;
    // Spans count console frames; the probe is frame 1, so the six sends below are frames 2 to 7.
    std::vector<sim::FrameSpan> spans;
};

TEST_F(WireTest, DoubleAnswerCostsTheLinkNoLaterAnswer) {
    const DoubleAnswerCase cases[] = {
        {"none", {}},
        {"frame 2", {{2, 2}}},
        {"frames 2 to 3", {{2, 3}}},
        {"frame 4", {{4, 4}}},
        {"frames 2 and 4", {{2, 2}, {4, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BenchConfig config;
        config.disturbances.doubleAnswer = c.spans;
        Connect(config);
        Bytes answers;
        for (int i = 0; i < 6; ++i) {
            // Even i sends a status request, odd i a receiver request: frames 2, 4 and 6 are
            // status, 3, 5 and 7 receiver.
            const auto answer = Send(i % 2 == 0 ? 6 : 5, 0);
            ASSERT_TRUE(answer.has_value()) << "frame " << i + 2;
            answers.push_back(std::uint8_t(*answer));
        }
        // Status reads answer quiet, the receiver has no frame: each its own.
        EXPECT_EQ(Hex(answers), Hex({0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80}));
    }
}

TEST_F(WireTest, HeldBackFrameAndUnansweredStatusReadsCountReceiverFrames) {
    sim::BenchConfig config;
    config.alwaysReady = true;
    config.disturbances.notReady = {{3, 600}};
    // The spans here count receiver frames: frame 3 is held back, and the status read after frame
    // 2 goes unanswered.
    config.disturbances.statusUnanswered = {{2, 2}};
    Connect(config);
    ASSERT_TRUE(Send(7, 0).has_value());  // the control unit, heard within 250 ms
    clock_.Advance(300);
    // Ready means an answer came and its bit 7 is clear; 0x80 is the not-ready answer.
    const auto ready = [](std::optional<int> byte) { return byte && (*byte & 0x80) == 0; };
    // The link takes no lone byte right after a silent exchange; a register write
    // the receiver does not see takes that turn.
    const auto afterSilence = [this] { EXPECT_EQ(Send(1, 11), std::nullopt); };

    EXPECT_TRUE(ready(Send(5, 0))) << "frame 1";
    EXPECT_TRUE(Send(6, 0).has_value());
    EXPECT_TRUE(ready(Send(5, 0))) << "frame 2";
    // This status read follows receiver frame 2, so it is the unanswered one.
    EXPECT_EQ(Send(6, 0), std::nullopt) << "after frame 2";
    afterSilence();
    // Frame 3 is "not ready" for 600 ms from its first request, then handed over.
    const std::uint32_t asked = clock_.Ticks();
    EXPECT_EQ(Send(5, 0), 0x80);
    EXPECT_EQ(Send(6, 0), std::nullopt) << "frame 3 is not handed over yet";
    afterSilence();
    // Brings the clock to exactly 580 ticks after frame 3 was first asked for, whatever the
    // exchanges since have cost; 20 ticks more reaches 600.
    clock_.Advance(580 - (clock_.Ticks() - asked));
    EXPECT_EQ(Send(5, 0), 0x80);
    clock_.Advance(20);
    EXPECT_TRUE(ready(Send(5, 0))) << "frame 3";
    // Frame 4 is ready at once: the hold-back covers only frame 3.
    EXPECT_TRUE(ready(Send(5, 0))) << "frame 4";
}

TEST_F(WireTest, AnswersAndActionsStopAfterTheNthFrame) {
    // silentAfter counts console frames with the probe, so n = 1 leaves only the probe answered.
    for (const std::uint64_t n : {1u, 2u, 4u}) {
        SCOPED_TRACE(n);
        sim::BenchConfig config;
        config.disturbances.silentAfter = n;
        Console& console = Connect(config);
        int control = 15;
        // Frames 2 to n + 2 each write their own number as control byte; those up to n are
        // answered and change it, the last two are not and leave it.
        for (std::uint64_t frame = 2; frame <= n + 2; ++frame) {
            const std::uint8_t value = std::uint8_t(frame);
            const bool answered = frame <= n;
            EXPECT_EQ(Send(1, value).has_value(), answered) << "frame " << frame;
            if (answered) control = value;
            EXPECT_EQ(console.ControlByte(), control) << "frame " << frame;
        }
        // Probe plus n + 1 frames: unanswered frames are still traced.
        EXPECT_EQ(console.Trace().size(), n + 2);
    }
}

TEST_F(WireTest, SilentConsoleTracesFramesButLeavesItsRegisters) {
    sim::BenchConfig config;
    config.disturbances.silentAfter = 1;
    Console& console = Connect(config);
    const std::pair<std::uint8_t, std::uint8_t> frames[] = {{1, 7}, {2, 1}, {3, 99},
                                                            {7, 0}, {6, 0}, {5, 0}};
    for (const auto& [command, value] : frames) {
        SCOPED_TRACE(Hex({command, value}));
        const std::uint32_t start = clock_.Ticks();
        // Starting answer at 0x5A shows that a failed SendCommand leaves it untouched.
        std::uint8_t answer = 0x5A;
        EXPECT_FALSE(ResControl::SendCommand(command, value, answer));
        EXPECT_EQ(answer, 0x5A);
        // Each silent frame costs the link's full 251-tick wait.
        EXPECT_EQ(clock_.Ticks() - start, 251u);
        EXPECT_EQ(Frames(console).back(), Frame(start, command, value));
        EXPECT_EQ(RegistersOf(console), Registers{});
    }
    EXPECT_EQ(console.Trace().size(), 1u + std::size(frames));
}

TEST_F(WireTest, SilentFromTheStartIsNotFoundBySearch) {
    sim::BenchConfig config;
    config.disturbances.silentAfter = 0;
    // With silentAfter 0 even the probe goes unanswered, so the search fails and keeps no port,
    // yet the probe is traced.
    Console& console = Install(config, 5);
    const std::uint32_t start = clock_.Ticks();
    EXPECT_FALSE(ResControl::SearchTesterPort());
    EXPECT_EQ(ResControl::PortHandle(), nullptr);
    EXPECT_EQ(Frames(console), (std::vector<Frame>{{start, 1, 255}}));
}

// ---- Framing on Receive -----------------------------------------------------

struct Chunk {
    // Passed to Receive; any frame completed by this chunk is stamped with it.
    std::uint32_t tick;
    Bytes bytes;
    Bytes answers;  // returned by this Receive
};

struct FramingCase {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<Frame> trace;
    // Bytes dropped before a frame start, summed over all chunks.
    std::uint64_t stray;
    Registers after;
};

TEST(ConsoleFramingTest, StrayBytesAreDroppedAndSplitFramesAssembled) {
    // Bytes before a 27 count as stray; once 27 opens a frame the next two bytes are command and
    // value even when one is 27; a frame spread over calls gets the tick of the chunk that
    // completes it; an unknown command is traced unanswered; an unfinished frame leaves no trace.
    const FramingCase cases[] = {
        {"one frame", {{10, {27, 1, 255}, {1}}}, {{10, 1, 255}}, 0, {}},
        {"stray byte first", {{10, {5, 27, 1, 255}, {1}}}, {{10, 1, 255}}, 1, {}},
        {"several strays", {{10, {0, 1, 255, 27, 6, 0}, {0xFF}}}, {{10, 6, 0}}, 3, {}},
        {"stray between frames",
         {{10, {27, 1, 9, 0x55, 27, 2, 1}, {1, 1}}},
         {{10, 1, 9}, {10, 2, 1}},
         1,
         {9, 1, 0xC0, false}},
        {"27 as a value", {{10, {27, 3, 27}, {1}}}, {{10, 3, 27}}, 0, {15, 3, 27, false}},
        {"27 as a command", {{10, {27, 27, 3}, {}}}, {{10, 27, 3}}, 0, {}},
        {"split after the start", {{10, {27}, {}}, {14, {1, 255}, {1}}}, {{14, 1, 255}}, 0, {}},
        {"split byte by byte",
         {{10, {27}, {}}, {11, {3}, {}}, {20, {99}, {1}}},
         {{20, 3, 99}},
         0,
         {15, 3, 99, false}},
        {"frame and a half",
         {{10, {27, 1, 4, 27, 2}, {1}}, {30, {2, 27}, {1}}, {31, {7, 0}, {1}}},
         {{10, 1, 4}, {30, 2, 2}, {31, 7, 0}},
         0,
         {4, 2, 0xC0, true}},
        {"unfinished frame", {{10, {27, 1}, {}}}, {}, 0, {}},
        {"empty call", {{10, {}, {}}}, {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare console with no line or clock: Receive takes each tick from the caller.
        Console console{sim::BenchConfig{}};
        for (const auto& chunk : c.chunks) {
            SCOPED_TRACE(Hex(chunk.bytes));
            EXPECT_EQ(Hex(console.Receive(chunk.bytes.data(), chunk.bytes.size(), chunk.tick)),
                      Hex(chunk.answers));
        }
        EXPECT_EQ(Frames(console), c.trace);
        EXPECT_EQ(console.StrayBytes(), c.stray);
        EXPECT_EQ(RegistersOf(console), c.after);
    }
}

// ---- Determinism ------------------------------------------------------------

// Power on the unit in the fixture and the control unit, then poll the receiver
// and the status every 50 ms for 70 s, past the unit's first test packet.
std::pair<Bytes, std::vector<Frame>> Play(const sim::BenchConfig& config) {
    // Frames go straight to Receive, starting at tick 5000, with no line in between.
    Console console{config};
    Bytes answers;
    std::uint32_t tick = 5000;
    // Wraps each frame in the start byte 27, collects whatever Receive returns, and steps the tick
    // by 50 whether or not there was an answer.
    const auto send = [&](std::uint8_t command, std::uint8_t value) {
        const Bytes frame = {27, command, value};
        const Bytes answer = console.Receive(frame.data(), frame.size(), tick);
        answers.insert(answers.end(), answer.begin(), answer.end());
        tick += 50;
    };
    send(1, 255);
    // Resistor 2 at 64 has bit 7 clear and powers the fixture; resistor 1 gets 3 and command 7
    // with 0 switches the control unit on.
    send(3, 64);
    send(2, 3);
    send(7, 0);
    // 1400 polls at 50 ticks each span 70000 ticks, the 70 s of the comment, alternating receiver
    // and status.
    for (int i = 0; i < 1400; ++i) send(i % 2 == 0 ? 5 : 6, 0);
    return {answers, Frames(console)};
}

TEST(ConsoleDeterminismTest, SameConfigAndFramesGiveTheSameAnswers) {
    sim::BenchConfig config;
    config.disturbances.othersMs = 700;
    config.disturbances.interference = {{3, 9}};
    config.disturbances.lostContact = {{12, 14}};
    config.disturbances.doubleAnswer = {{30, 31}};
    config.unit.SetStep(0.5);
    config.unit.SetDrift(1.5);

    // Two independent plays from the same config must agree byte for byte in answers and frame for
    // frame in traces.
    const auto first = Play(config);
    const auto second = Play(config);
    EXPECT_EQ(Hex(first.first), Hex(second.first));
    EXPECT_EQ(first.second, second.second);
    // The run must have heard the transmitters, or there was nothing to compare.
    EXPECT_TRUE(std::any_of(first.first.begin() + 4, first.first.end(),
                            [](std::uint8_t a) { return a != 0x80 && a != 0xFF; }));
}

}  // namespace
