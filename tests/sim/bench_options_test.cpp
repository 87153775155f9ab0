// benchsim's command line onto the bench it serves.
#include "sim/bench_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "sim/console.h"
#include "tests/support/temp_dir.h"

namespace {

using sim::BenchArguments;
using sim::BenchConfig;

// Parse turns the empty result that ParseBenchArguments gives for help into a logic_error carrying
// what was printed, so a test that expects arguments fails with that text instead of dereferencing
// an empty optional.
BenchArguments Parse(std::vector<std::string> args) {
    std::ostringstream out;
    const auto parsed = sim::ParseBenchArguments(args, out);
    if (!parsed) throw std::logic_error("no arguments: " + out.str());
    return *parsed;
}

// With only the COM folder given, every model field must equal a default-constructed
// BenchConfig's, and the serve part falls to port 1 and no trace file.
TEST(BenchOptions, DefaultsAreTheModelsOwn) {
    const BenchArguments a = Parse({"--com-dir", "/tmp/com"});
    const BenchConfig expected;
    EXPECT_EQ(a.serve.comDir, "/tmp/com");
    EXPECT_EQ(a.serve.port, 1);
    EXPECT_EQ(a.serve.traceFile, "");
    // Steps and calibration are per range, so each of the kRangeCount ranges is compared on its
    // own.
    for (int r = 0; r < sim::kRangeCount; ++r) {
        EXPECT_EQ(a.config.unit.quantStep[r], expected.unit.quantStep[r]);
        EXPECT_EQ(a.config.unit.drift[r], expected.unit.drift[r]);
        EXPECT_EQ(a.config.calibration.max[r], expected.calibration.max[r]);
        EXPECT_EQ(a.config.calibration.min[r], expected.calibration.min[r]);
    }
    // The packet timing is pinned to the literal 64500 ms, not just to the model, so both the
    // period and the first packet sit one 64.5 s period out.
    EXPECT_EQ(a.config.unit.packetPeriodMs, 64500u);
    EXPECT_EQ(a.config.unit.firstPacketMs, 64500u);
    EXPECT_EQ(a.config.unit.switchOnDelayMs, expected.unit.switchOnDelayMs);
    EXPECT_TRUE(a.config.unit.batteryOk);
    EXPECT_TRUE(a.config.unitPresent);
    EXPECT_FALSE(a.config.alwaysReady);
    EXPECT_EQ(a.config.controlUnit.switchOnDelayMs, expected.controlUnit.switchOnDelayMs);
    EXPECT_EQ(a.config.disturbances, sim::Disturbances{});
}

TEST(BenchOptions, EveryOptionReachesItsField) {
    testsupport::TempDir dir;
    // A two-line script whose effects are checked at the end: othersMs 700 and noPacket set.
    testsupport::WriteBytes(dir / "script", "others 700\nno-packet\n");
    const BenchArguments a = Parse({"--com-dir",
                                    "/c",
                                    "--port",
                                    "4",
                                    "--trace",
                                    "t.txt",
                                    "--step",
                                    "0.3",
                                    "--step-12m",
                                    "0.15",
                                    "--drift",
                                    "-1",
                                    "--drift-250k",
                                    "2.5",
                                    "--calibration",
                                    "11,5.5,600,275.7,12480,5590",
                                    "--period-ms",
                                    "65000",
                                    "--first-packet-ms",
                                    "3000",
                                    "--battery-low",
                                    "--on-delay-ms",
                                    "10",
                                    "--off-delay-ms",
                                    "20",
                                    "--no-unit",
                                    "--control-step",
                                    "0.25",
                                    "--control-heard-ms",
                                    "50",
                                    "--always-ready",
                                    "--script",
                                    (dir / "script").string()});
    // Here each per-range option follows its general one: --step 0.3 fills every range, then
    // --step-12m replaces only 12 M, so 5 K and 250 K read 0.3 and 12 M reads 0.15; --drift and
    // --drift-250k combine the same way.
    EXPECT_EQ(a.serve.port, 4);
    EXPECT_EQ(a.serve.traceFile, "t.txt");
    const auto& unit = a.config.unit;
    EXPECT_EQ(unit.quantStep[sim::Range5K], 0.3);
    EXPECT_EQ(unit.quantStep[sim::Range250K], 0.3);
    EXPECT_EQ(unit.quantStep[sim::Range12M], 0.15);
    EXPECT_EQ(unit.drift[sim::Range5K], -1.0);
    EXPECT_EQ(unit.drift[sim::Range250K], 2.5);
    EXPECT_EQ(unit.drift[sim::Range12M], -1.0);
    // The six calibration values are max,min pairs in range order 5 K, 250 K, 12 M: "11,5.5" gives
    // 5 K a max of 11 and a min of 5.5.
    const auto& c = a.config.calibration;
    EXPECT_EQ(c.max[sim::Range5K], 11.0);
    EXPECT_EQ(c.min[sim::Range5K], 5.5);
    EXPECT_EQ(c.max[sim::Range250K], 600.0);
    EXPECT_EQ(c.min[sim::Range250K], 275.7);
    EXPECT_EQ(c.max[sim::Range12M], 12480.0);
    EXPECT_EQ(c.min[sim::Range12M], 5590.0);
    EXPECT_EQ(unit.packetPeriodMs, 65000u);
    EXPECT_EQ(unit.firstPacketMs, 3000u);
    EXPECT_FALSE(unit.batteryOk);
    EXPECT_EQ(unit.switchOnDelayMs, 10u);
    EXPECT_EQ(unit.switchOffDelayMs, 20u);
    EXPECT_FALSE(a.config.unitPresent);
    // --control-step sets the control unit's step on every range, not only on one.
    for (int r = 0; r < sim::kRangeCount; ++r) {
        EXPECT_EQ(a.config.controlUnit.quantStep[r], 0.25);
    }
    // --control-heard-ms lands in the control unit's switch-on delay.
    EXPECT_EQ(a.config.controlUnit.switchOnDelayMs, 50u);
    EXPECT_TRUE(a.config.alwaysReady);
    EXPECT_EQ(a.config.disturbances.othersMs, 700u);
    EXPECT_TRUE(a.config.disturbances.noPacket);
}

// The environment variable is only a fallback: an explicit --com-dir wins over it.
TEST(BenchOptions, ComFolderFromTheEnvironment) {
    testsupport::ScopedEnv env{"TRIVELT_COM_DIR", "/from/env"};
    EXPECT_EQ(Parse({}).serve.comDir, "/from/env");
    EXPECT_EQ(Parse({"--com-dir", "/given"}).serve.comDir, "/given");
}

// Help yields no arguments to serve, and its text must name the options, checked by --calibration.
TEST(BenchOptions, HelpServesNothing) {
    std::ostringstream out;
    EXPECT_FALSE(sim::ParseBenchArguments({"--help"}, out).has_value());
    EXPECT_NE(out.str().find("--calibration"), std::string::npos);
}

// One rejected command line and a fragment that the UsageError message must contain.
struct Refusal {
    std::vector<std::string> args;
    const char* says;
};

TEST(BenchOptions, RefusesWhatItCannotServe) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "bad", "others 1\n\ninterference 5 2\n");
    // Steps must be positive, drifts finite, ports among those accepted (0 and 9 are not), and
    // calibration exactly six numbers; a trailing comma makes a seventh, each max must exceed its
    // min, and a non-number is quoted back.
    const Refusal cases[] = {
        {{"--step", "0"}, "--step"},
        {{"--step-5k", "-0.2"}, "--step-5k"},
        {{"--drift", "inf"}, "--drift"},
        {{"--drift-12m", "nan"}, "--drift-12m"},
        {{"--port", "0"}, "--port"},
        {{"--port", "9"}, "--port"},
        {{"--calibration", "1,2,3"}, "six values"},
        {{"--calibration", "11,5,600,275.7,12480,5590,"}, "six values"},
        {{"--calibration", "11,5,275.7,600,12480,5590"}, "above its minimum"},
        {{"--calibration", "11,5,600,x,12480,5590"}, "\"x\""},
        {{"--wobble"}, "wobble"},
        {{"--script", (dir / "none").string()}, "none"},
        {{"--script", (dir / "bad").string()}, "line 3"},
    };
    // Every case gets a valid --com-dir first, so only its own argument can cause the refusal; an
    // exception other than UsageError escapes and fails the test.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<std::string> args = {"--com-dir", "/c"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::ostringstream out;
        try {
            sim::ParseBenchArguments(args, out);
            ADD_FAILURE() << "accepted";
        } catch (const sim::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // With the variable empty and no --com-dir there is no COM folder to serve, which is itself a
    // usage error.
    testsupport::ScopedEnv noComDir{"TRIVELT_COM_DIR", ""};
    std::ostringstream out;
    EXPECT_THROW(sim::ParseBenchArguments({}, out), sim::UsageError);
}

// What the options cannot see, the model refuses when the bench is built.
TEST(BenchOptions, ModelRefusesPeriodsShorterThanAPacket) {
    // Periods of 250, 750 and 870 ms are refused by the Console constructor; 0, 1000 and 64500 ms
    // build a console.
    for (const std::uint32_t period : {250u, 750u, 870u}) {
        BenchConfig config;
        config.unit.packetPeriodMs = period;
        EXPECT_THROW(sim::Console{config}, std::invalid_argument) << period;
    }
    for (const std::uint32_t period : {0u, 1000u, 64500u}) {
        BenchConfig config;
        config.unit.packetPeriodMs = period;
        EXPECT_NO_THROW(sim::Console{config}) << period;
    }
}

}  // namespace
