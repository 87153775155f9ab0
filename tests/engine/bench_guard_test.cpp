// Every way out of a test leaves the control unit and the fixture off on the
// wire, each switched off once since it was last on (a complete self-test's
// second switch-off of the control unit is a step of its own), and a test that
// the station closes under, or whose window has gone, ends at once. On the
// virtual clock against the simulated bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/res_control.h"
#include "platform/errors.h"
#include "sim/sim_channel.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/expected_texts.h"

namespace {

using namespace enginetest::expected;
using enginetest::Event;

// Commands and values as the console's trace records them.
constexpr std::uint8_t kCmdResistor1 = 2;
constexpr std::uint8_t kCmdResistor2 = 3;
constexpr std::uint8_t kCmdFrame = 5;
constexpr std::uint8_t kCmdStatus = 6;
constexpr std::uint8_t kCmdControlUnit = 7;
constexpr std::uint8_t kControlUnitOff = 128;
// Resistor 1 of the 5 K range with the fixture unpowered: the fixture's switch-off.
constexpr std::uint8_t kFixtureOffRegister2 = 192;
constexpr std::uint8_t kFixtureOffRegister1 = 3;

constexpr std::uint32_t kUnitDelayMs = 500;
// Long enough that a wait for it shows: others near the bench, a unit slow to
// fall silent once its power has gone.
constexpr std::uint32_t kLongMs = 60000;
// How long a closed test may still take: the second of settling after Enter,
// a frame and the switch-off.
constexpr std::uint32_t kPromptMs = 3000;

enum class Kind { Device, Self };
enum class Bench { Quick, OthersNear, NoUnit, SlowControlUnit, NoPacket, SlowOff };
enum class At {
    Nowhere,            // the test runs to its end
    QuietZone,          // others near the bench
    SwitchOnWait,       // no unit in the fixture
    Pulsing,            // a control unit never heard within a pulse
    EnterWait,          // system mode
    Frame,              // once this many receiver frames were read
    SilenceAfterEnd,    // a complete test, its unit slow to fall silent
    SilenceAfterBreak,  // broken off in the 250 K range, its unit slow to fall silent
};
enum class Way {
    End,
    Esc,
    Error,        // the input/output error of a file, raised by the window
    Exception,    // anything else the window raises
    Signal,       // the station closes for good and keeps processing messages
    DisplayLost,  // the station closes for good and processes no message any more
};

struct WayOutCase {
    const char* name;
    Kind kind;
    bool standAlone;
    Bench bench;
    At at;
    int frame;
    Way way;
    // Switch-offs on the wire from the way out on.
    int controlUnitOffs;
    int fixtureOffs;
};

std::ostream& operator<<(std::ostream& os, const WayOutCase& c) {
    return os << c.name;
}

sim::BenchConfig BenchFor(Bench bench) {
    sim::BenchConfig config;
    config.unit.switchOnDelayMs = kUnitDelayMs;
    config.unit.switchOffDelayMs = kUnitDelayMs;
    switch (bench) {
        case Bench::Quick:
            break;
        case Bench::OthersNear:
            config.disturbances.othersMs = kLongMs;
            break;
        case Bench::NoUnit:
            config.unitPresent = false;
            break;
        case Bench::SlowControlUnit:
            config.controlUnit.switchOnDelayMs = 1000;
            break;
        case Bench::NoPacket:
            config.disturbances.noPacket = true;
            break;
        case Bench::SlowOff:
            config.unit.switchOffDelayMs = kLongMs;
            break;
    }
    return config;
}

class WayOutTest : public ::enginetest::EngineTest {
  protected:
    void Start(sim::BenchConfig config, bool standAlone) {
        Install(std::move(config));
        if (standAlone) MakeStandAlone();
        MakeTester();
        ASSERT_TRUE(result_);
    }

    bool Run(Kind kind) {
        return kind == Kind::Self ? tester_->SelfTest() : tester_->TestDevice("17");
    }

    // Receiver frames read in the run so far.
    int Frames() const {
        const auto progress = EventsOf(Event::Progress);
        for (auto it = progress.rbegin(); it != progress.rend(); ++it)
            if (it->progress != 65535) return it->progress;
        return 0;
    }
    bool LastStatusIs(std::int32_t position, const std::string& text) const {
        const auto shown = StatusAt(position);
        return !shown.empty() && shown.back().text == text;
    }

    // fn at the pump `afterPumps` pumps after the first one after which pred holds.
    void When(std::function<bool()> pred, int afterPumps, std::function<void()> fn) {
        auto pumps = std::make_shared<int>(-1);
        WhenPumped(
            [pred = std::move(pred), pumps, afterPumps] {
                if (*pumps < 0 && pred()) *pumps = 0;
                return *pumps >= 0 && (*pumps)++ >= afterPumps;
            },
            std::move(fn));
    }

    void Take(Way way) {
        wayOutAt_ = console_->Trace().size();
        wayOutTick_ = clock_.Ticks();
        switch (way) {
            case Way::End:
                break;
            case Way::Esc:
                tester_->BreakTest();
                break;
            case Way::Error:
                throw platform::InOutError(
                    "Cannot write file \"Log.txt\". No space left on device");
            case Way::Exception:
                throw std::bad_alloc();
            case Way::Signal:
                tester_->RequestClosing();
                break;
            case Way::DisplayLost:
                tester_->RequestClosing();
                displayLost_ = true;
                break;
        }
    }

    // The window's wait for Enter, where the way out is taken: the operator
    // presses Enter right after Esc; otherwise only the station closing for
    // good ends it.
    void WaitForEnter(Way way) {
        Take(way);
        if (way == Way::Esc) return;
        while (!tester_->ClosingRequested()) platform::ProcessMessages();
    }

    // Switch-offs from the way out on, each counted after the last time its
    // device was switched on: a control-unit frame of 128, a fixture frame pair
    // of resistor 1 of the 5 K range with bit 7 (power off) set.
    int ControlUnitOffs() const {
        const auto& trace = console_->Trace();
        std::size_t from = *wayOutAt_;
        for (std::size_t i = from; i < trace.size(); ++i)
            if (trace[i].command == kCmdControlUnit && trace[i].value != kControlUnitOff) from = i;
        int n = 0;
        for (std::size_t i = from; i < trace.size(); ++i)
            n += trace[i].command == kCmdControlUnit && trace[i].value == kControlUnitOff;
        return n;
    }
    int FixtureOffs() const {
        const auto& trace = console_->Trace();
        std::size_t from = *wayOutAt_;
        for (std::size_t i = from; i < trace.size(); ++i)
            if (trace[i].command == kCmdResistor2 && (trace[i].value & 0x80) == 0) from = i;
        int n = 0;
        for (std::size_t i = from + 1; i < trace.size(); ++i)
            n += trace[i - 1].command == kCmdResistor2 &&
                 trace[i - 1].value == kFixtureOffRegister2 && trace[i].command == kCmdResistor1 &&
                 trace[i].value == kFixtureOffRegister1;
        return n;
    }
    // Where the last receiver frame was asked for.
    std::size_t LastFrameRequest() const {
        const auto& trace = console_->Trace();
        for (std::size_t i = trace.size(); i > 0; --i)
            if (trace[i - 1].command == kCmdFrame) return i - 1;
        return 0;
    }
    std::vector<std::pair<int, int>> TraceTail(std::size_t count) const {
        const auto& trace = console_->Trace();
        std::vector<std::pair<int, int>> tail;
        for (std::size_t i = trace.size() - std::min(count, trace.size()); i < trace.size(); ++i)
            tail.emplace_back(trace[i].command, trace[i].value);
        return tail;
    }

    std::optional<std::size_t> wayOutAt_;
    std::uint32_t wayOutTick_ = 0;
    bool displayLost_ = false;

  private:
    // Once the display has gone the window's pump does nothing: no key, no hook.
    platform::ScopedMessagePump pump_{[this] {
        if (!displayLost_) RunPumpHooks();
    }};
};

class EveryWayOut : public WayOutTest, public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(EveryWayOut, LeavesTheBenchOffSwitchedOffOnce) {
    const WayOutCase& c = GetParam();
    Start(BenchFor(c.bench), c.standAlone);
    const auto take = [this, way = c.way] { Take(way); };
    switch (c.at) {
        case At::Nowhere:
            break;
        case At::QuietZone:
            When([this] { return LastStatusIs(1, kQuietZone); }, 3, take);
            break;
        case At::SwitchOnWait:
            When([this] { return LastStatusIs(3, kSwitchingOn); }, 3, take);
            break;
        case At::Pulsing:
            When([this] { return LastStatusIs(1, ""); }, 4, take);
            break;
        case At::EnterWait:
            // Elsewhere Enter is pressed as soon as it is asked for.
            onWaitEnter_ = [this, way = c.way] { WaitForEnter(way); };
            break;
        case At::Frame:
            When([this, frame = c.frame] { return Frames() >= frame; }, 0, take);
            break;
        case At::SilenceAfterBreak:
            When([this] { return Frames() >= 30; }, 0, [this] { tester_->BreakTest(); });
            [[fallthrough]];
        case At::SilenceAfterEnd: {
            const std::string closing = c.standAlone ? kClosingStandAlone : kClosingSystem;
            When([this, closing] { return LastStatusIs(1, closing); }, 3, take);
            break;
        }
    }

    const bool raises = c.way == Way::Error || c.way == Way::Exception;
    std::optional<bool> verdict;
    if (raises) {
        EXPECT_ANY_THROW(Run(c.kind));
    } else {
        verdict = Run(c.kind);
    }

    EXPECT_FALSE(console_->ControlUnitPowered());
    EXPECT_FALSE(console_->FixturePowered());
    if (c.way == Way::End) {
        ASSERT_FALSE(wayOutAt_.has_value());
        wayOutAt_ = LastFrameRequest();
    }
    ASSERT_TRUE(wayOutAt_.has_value()) << "the way out was never taken";
    EXPECT_EQ(ControlUnitOffs(), c.controlUnitOffs);
    EXPECT_EQ(FixtureOffs(), c.fixtureOffs);

    if (raises) {
        // The error passes on unchanged: no verdict, nothing shown or filed.
        EXPECT_TRUE(EventsOf(Event::Display).empty());
        // The guard's switch-off is the last thing on the wire: the control unit,
        // then the fixture, each unless the test had switched it off already.
        std::vector<std::pair<int, int>> teardown;
        if (c.controlUnitOffs == 1)
            teardown.insert(teardown.end(), {{kCmdControlUnit, kControlUnitOff}, {kCmdStatus, 0}});
        if (c.fixtureOffs == 1)
            teardown.insert(teardown.end(), {{kCmdResistor2, kFixtureOffRegister2},
                                             {kCmdResistor1, kFixtureOffRegister1}});
        if (teardown.empty()) teardown = {{kCmdStatus, 0}};  // the wait's last read
        EXPECT_EQ(TraceTail(teardown.size()), teardown);
        return;
    }
    ASSERT_EQ(EventsOf(Event::Display).size(), 1u);
    // A closed station cuts short the wait for silence after a complete test,
    // which stays complete.
    const bool broken = c.way != Way::End && c.at != At::SilenceAfterEnd;
    EXPECT_EQ(*verdict, !broken);
    EXPECT_EQ(tester_->LastTestRes.ErrorsBreak, 0);
    if (broken) {
        // Broken off: what a break shows and files.
        ASSERT_EQ(StatusAt(2).size(), 1u);
        EXPECT_EQ(StatusAt(2)[0].text, kBroken);
    } else {
        EXPECT_TRUE(StatusAt(2).empty());
    }
    if (c.way == Way::Signal || c.way == Way::DisplayLost) {
        EXPECT_TRUE(tester_->ClosingRequested());
        // No wait holds a station that closes: not others near the bench, nor a
        // unit that takes its time to fall silent, nor one that never comes.
        EXPECT_LE(clock_.Ticks() - wayOutTick_, kPromptMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EveryWayOut,
    ::testing::Values(
        // Complete tests: the device test switches both off at its end; the
        // self-test switches the control unit off at the end of its run and again
        // after it, and never powered the fixture.
        WayOutCase{"End_Device", Kind::Device, true, Bench::Quick, At::Nowhere, 0, Way::End, 1, 1},
        WayOutCase{"End_DeviceSystem", Kind::Device, false, Bench::Quick, At::Nowhere, 0, Way::End,
                   1, 1},
        WayOutCase{"End_Self", Kind::Self, true, Bench::Quick, At::Nowhere, 0, Way::End, 2, 0},
        // Each break. A device test's control unit is never on; a self-test's is
        // switched off after its run.
        WayOutCase{"Esc_DeviceQuietZone", Kind::Device, true, Bench::OthersNear, At::QuietZone, 0,
                   Way::Esc, 0, 1},
        WayOutCase{"Esc_DeviceSwitchOnWait", Kind::Device, true, Bench::NoUnit, At::SwitchOnWait, 0,
                   Way::Esc, 0, 1},
        WayOutCase{"Esc_DeviceEnterWait", Kind::Device, false, Bench::Quick, At::EnterWait, 0,
                   Way::Esc, 0, 1},
        WayOutCase{"Esc_Device250K", Kind::Device, true, Bench::Quick, At::Frame, 30, Way::Esc, 0,
                   1},
        WayOutCase{"Esc_Device12M", Kind::Device, false, Bench::Quick, At::Frame, 150, Way::Esc, 0,
                   1},
        WayOutCase{"Esc_Device5K", Kind::Device, true, Bench::Quick, At::Frame, 250, Way::Esc, 0,
                   1},
        WayOutCase{"Esc_DeviceFirstPacketWait", Kind::Device, true, Bench::NoPacket, At::Frame, 360,
                   Way::Esc, 0, 1},
        WayOutCase{"Esc_DevicePeriodWait", Kind::Device, false, Bench::Quick, At::Frame, 400,
                   Way::Esc, 0, 1},
        WayOutCase{"Esc_SelfQuietZone", Kind::Self, true, Bench::OthersNear, At::QuietZone, 0,
                   Way::Esc, 1, 0},
        WayOutCase{"Esc_SelfPulsing", Kind::Self, true, Bench::SlowControlUnit, At::Pulsing, 0,
                   Way::Esc, 1, 0},
        WayOutCase{"Esc_Self250K", Kind::Self, true, Bench::Quick, At::Frame, 30, Way::Esc, 1, 0},
        WayOutCase{"Esc_SelfFirstPacketWait", Kind::Self, true, Bench::NoPacket, At::Frame, 360,
                   Way::Esc, 1, 1},
        // An error at each step: the guard switches off what the test had not.
        WayOutCase{"Error_DeviceQuietZone", Kind::Device, true, Bench::OthersNear, At::QuietZone, 0,
                   Way::Error, 1, 1},
        WayOutCase{"Error_DeviceSwitchOnWait", Kind::Device, true, Bench::NoUnit, At::SwitchOnWait,
                   0, Way::Error, 1, 1},
        WayOutCase{"Error_DeviceEnterWait", Kind::Device, false, Bench::Quick, At::EnterWait, 0,
                   Way::Error, 1, 1},
        WayOutCase{"Error_Device250K", Kind::Device, true, Bench::Quick, At::Frame, 30, Way::Error,
                   1, 1},
        WayOutCase{"Error_Device12M", Kind::Device, true, Bench::Quick, At::Frame, 150, Way::Error,
                   1, 1},
        WayOutCase{"Error_Device5K", Kind::Device, false, Bench::Quick, At::Frame, 250, Way::Error,
                   1, 1},
        WayOutCase{"Error_DeviceFirstPacketWait", Kind::Device, true, Bench::NoPacket, At::Frame,
                   360, Way::Error, 1, 1},
        WayOutCase{"Error_DevicePeriodWait", Kind::Device, true, Bench::Quick, At::Frame, 400,
                   Way::Error, 1, 1},
        WayOutCase{"Error_DeviceSilenceAfterEnd", Kind::Device, true, Bench::SlowOff,
                   At::SilenceAfterEnd, 0, Way::Error, 0, 0},
        WayOutCase{"Error_DeviceSilenceAfterBreak", Kind::Device, true, Bench::SlowOff,
                   At::SilenceAfterBreak, 0, Way::Error, 1, 0},
        WayOutCase{"Error_SelfQuietZone", Kind::Self, true, Bench::OthersNear, At::QuietZone, 0,
                   Way::Error, 1, 1},
        WayOutCase{"Error_SelfPulsing", Kind::Self, true, Bench::SlowControlUnit, At::Pulsing, 0,
                   Way::Error, 1, 1},
        WayOutCase{"Error_Self12M", Kind::Self, true, Bench::Quick, At::Frame, 150, Way::Error, 1,
                   1},
        WayOutCase{"Error_SelfPeriodWait", Kind::Self, true, Bench::Quick, At::Frame, 400,
                   Way::Error, 1, 1},
        WayOutCase{"Exception_Device12M", Kind::Device, false, Bench::Quick, At::Frame, 150,
                   Way::Exception, 1, 1},
        WayOutCase{"Exception_SelfPulsing", Kind::Self, true, Bench::SlowControlUnit, At::Pulsing,
                   0, Way::Exception, 1, 1},
        // A closing signal at each wait: broken off as by Esc, and no wait lasts.
        WayOutCase{"Signal_DeviceQuietZone", Kind::Device, true, Bench::OthersNear, At::QuietZone,
                   0, Way::Signal, 0, 1},
        WayOutCase{"Signal_DeviceSwitchOnWait", Kind::Device, false, Bench::NoUnit,
                   At::SwitchOnWait, 0, Way::Signal, 0, 1},
        WayOutCase{"Signal_DeviceEnterWait", Kind::Device, false, Bench::SlowOff, At::EnterWait, 0,
                   Way::Signal, 0, 1},
        WayOutCase{"Signal_Device250K", Kind::Device, true, Bench::SlowOff, At::Frame, 30,
                   Way::Signal, 0, 1},
        WayOutCase{"Signal_DeviceFirstPacketWait", Kind::Device, true, Bench::NoPacket, At::Frame,
                   360, Way::Signal, 0, 1},
        WayOutCase{"Signal_DeviceSilenceAfterEnd", Kind::Device, true, Bench::SlowOff,
                   At::SilenceAfterEnd, 0, Way::Signal, 0, 0},
        WayOutCase{"Signal_DeviceSilenceAfterBreak", Kind::Device, true, Bench::SlowOff,
                   At::SilenceAfterBreak, 0, Way::Signal, 0, 0},
        WayOutCase{"Signal_SelfQuietZone", Kind::Self, true, Bench::OthersNear, At::QuietZone, 0,
                   Way::Signal, 1, 0},
        WayOutCase{"Signal_SelfPulsing", Kind::Self, true, Bench::SlowControlUnit, At::Pulsing, 0,
                   Way::Signal, 1, 0},
        // The display gone: nothing reaches the test any more, yet it ends.
        WayOutCase{"DisplayLost_DeviceQuietZone", Kind::Device, true, Bench::OthersNear,
                   At::QuietZone, 0, Way::DisplayLost, 0, 1},
        WayOutCase{"DisplayLost_DeviceEnterWait", Kind::Device, false, Bench::SlowOff,
                   At::EnterWait, 0, Way::DisplayLost, 0, 1},
        WayOutCase{"DisplayLost_Device5K", Kind::Device, false, Bench::SlowOff, At::Frame, 250,
                   Way::DisplayLost, 0, 1},
        WayOutCase{"DisplayLost_DeviceSilenceAfterBreak", Kind::Device, true, Bench::SlowOff,
                   At::SilenceAfterBreak, 0, Way::DisplayLost, 0, 0},
        WayOutCase{"DisplayLost_SelfPulsing", Kind::Self, true, Bench::SlowControlUnit, At::Pulsing,
                   0, Way::DisplayLost, 1, 0}),
    [](const ::testing::TestParamInfo<WayOutCase>& info) { return std::string(info.param.name); });

// A closing request stays through the start of the next test, which a break
// request made before it does not: the test breaks off at its first wait.
TEST_F(WayOutTest, AClosingRequestBeforeATestBreaksItOffAtItsFirstWait) {
    for (const Kind kind : {Kind::Device, Kind::Self}) {
        SCOPED_TRACE(kind == Kind::Self ? "self-test" : "device test");
        events_.clear();
        Start(BenchFor(Bench::OthersNear), true);
        tester_->RequestClosing();
        const std::uint32_t start = clock_.Ticks();

        EXPECT_FALSE(Run(kind));

        EXPECT_LE(clock_.Ticks() - start, kPromptMs);
        ASSERT_EQ(StatusAt(2).size(), 1u);
        EXPECT_EQ(StatusAt(2)[0].text, kBroken);
        EXPECT_EQ(Frames(), 0);
        EXPECT_FALSE(console_->ControlUnitPowered());
        EXPECT_FALSE(console_->FixturePowered());
        tester_.reset();
    }
}

// ---------------------------------------------------------------------------
// The process ends under a test: the toolkit's exit() on a lost display.

// The frames sent once the process has begun to end, on standard error.
std::atomic<bool> reportFrames{false};

class ReportingLine final : public platform::ByteChannel {
  public:
    explicit ReportingLine(std::unique_ptr<platform::ByteChannel> inner)
        : inner_(std::move(inner)) {}

    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        if (reportFrames.load()) {
            std::string line;
            char hex[4];
            for (std::size_t i = 0; i < size; ++i) {
                std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", data[i]);
                line += hex;
            }
            line += '\n';
            const ssize_t written = ::write(2, line.data(), line.size());
            static_cast<void>(written);
        }
        return inner_->Write(data, size);
    }
    std::size_t InputCount() override { return inner_->InputCount(); }
    std::size_t Read(std::uint8_t* data, std::size_t size) override {
        return inner_->Read(data, size);
    }
    void WaitInput(std::uint32_t deadline) override { inner_->WaitInput(deadline); }
    bool Purge(unsigned flags) override { return inner_->Purge(flags); }

  private:
    std::unique_ptr<platform::ByteChannel> inner_;
};

// Registered before any guard of the process, so it runs after the guard's.
void ReportTheEnd() {
    const ssize_t written = ::write(2, "end\n", 4);
    static_cast<void>(written);
}

[[noreturn]] void EndTheProcess() {
    reportFrames.store(true);
    const ssize_t written = ::write(2, "exit\n", 5);
    static_cast<void>(written);
    std::exit(1);
}

using ExitUnderATest = WayOutTest;

TEST_F(ExitUnderATest, SwitchesOffWhatTheTestHadNotAndAfterATestNothing) {
    // A fresh process for each: its exit handlers are this test's alone.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    const auto start = [this] {
        std::atexit(ReportTheEnd);
        Install(BenchFor(Bench::Quick));
        OpenPortsWith([this](int port) -> std::unique_ptr<platform::ByteChannel> {
            if (port != 2) return nullptr;
            return std::make_unique<ReportingLine>(
                std::make_unique<sim::SimChannel>(*console_, clock_));
        });
        MakeStandAlone();
        MakeTester();
    };

    // In the 250 K range: the fixture powered, the control unit off as the
    // device test keeps it; the switch-off sends both, once.
    EXPECT_EXIT(
        {
            start();
            When([this] { return Frames() >= 30; }, 0, [] { EndTheProcess(); });
            tester_->TestDevice("17");
        },
        ::testing::ExitedWithCode(1), "exit\n1b 07 80\n1b 06 00\n1b 03 c0\n1b 02 03\nend\n");

    // After the test the bench is the operator's: powered by hand, it stays so.
    EXPECT_EXIT(
        {
            start();
            tester_->TestDevice("17");
            std::int32_t flag = 1;
            std::int32_t range = 1;
            std::int32_t mask = 0;
            ResControl::SelectRange(flag, range, mask);
            ResControl::SwitchControlUnit(true);
            EndTheProcess();
        },
        ::testing::ExitedWithCode(1), "exit\nend\n");
}

}  // namespace
