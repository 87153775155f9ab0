/*
 * Turns benchsim's command line into serve options and a bench configuration. DefineOptions binds
 * CLI11 options to ServeOptions and to a private Options record. ParseBenchArguments parses the
 * arguments and takes the COM folder from TRIVELT_COM_DIR when none is given. MakeConfig then
 * turns Options into a BenchConfig, reading the calibration text and the disturbance script on the
 * way. Every failure, CLI11 parse errors and script errors included, comes out as UsageError, so
 * the caller handles one exception type; a request for help returns no arguments instead.
 */
#include "sim/bench_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/numbers.h"
#include "sim/script.h"

namespace sim {

namespace {

// Raw option values before they are turned into a config. A std::optional marks a value the user
// may leave out, so MakeConfig keeps the BenchConfig default for it. periodMs and controlStep
// carry defaults that the help shows and that are always applied.
struct Options {
    std::string scriptFile;
    std::optional<double> step, stepByRange[kRangeCount];
    std::optional<double> drift, driftByRange[kRangeCount];
    std::uint32_t periodMs = 64500;
    std::optional<std::uint32_t> firstPacketMs;
    bool batteryLow = false;
    std::optional<std::uint32_t> onDelayMs, offDelayMs;
    bool noUnit = false;
    double controlStep = 0.2;
    std::optional<std::uint32_t> controlHeardMs;
    std::string calibration;
    bool alwaysReady = false;
};

// Accepts only text that platform::ParseFloat reads with '.' as the decimal point and that is
// neither infinite nor NaN. CLI11 takes an empty returned string as success and any other string
// as the error message.
const CLI::Validator kFinite(
    [](const std::string& text) {
        const auto value = platform::ParseFloat(text, '.');
        return value && std::isfinite(static_cast<double>(*value)) ? std::string()
                                                                   : "not a finite number";
    },
    "NUMBER");

// Six kilo-ohm values in the calibration file's order: max and min of 5K, 250K, 12M.
Calibration ParseCalibration(const std::string& text) {
    std::vector<double> values;
    std::stringstream in(text);
    std::string item;
    // getline yields no empty item after a trailing comma, so "1,2,3,4,5,6," gives six values and
    // is caught only by the text.back() check below.
    while (std::getline(in, item, ',')) {
        const auto value = platform::ParseFloat(item, '.');
        // The negated comparison also rejects NaN, because NaN > 0 is false.
        if (!value || !(*value > 0) || !std::isfinite(static_cast<double>(*value))) {
            throw UsageError("--calibration: \"" + item + "\" is not a positive number");
        }
        values.push_back(static_cast<double>(*value));
    }
    if (values.size() != 6 || text.back() == ',') {
        throw UsageError("--calibration needs six values: 5K max,min, 250K max,min, 12M max,min");
    }
    Calibration calibration;
    // Values pair up as max, min for each range; range 1 (250K) takes values[2] and values[3].
    for (int range = 0; range < kRangeCount; ++range) {
        calibration.max[range] = values[2 * range];
        calibration.min[range] = values[2 * range + 1];
        // The sweep steps on the logarithm between the two.
        if (calibration.max[range] <= calibration.min[range]) {
            throw UsageError("--calibration: each maximum must lie above its minimum");
        }
    }
    return calibration;
}

// Read as a stream, not by the programs' file reader, which refuses pipes: a test
// may hand the script over as `--script <(...)`.
std::string ReadScript(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file in binary mode, so line endings reach the script parser unchanged.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A folder opens but does not read.
    if (!in.is_open() || in.bad()) throw UsageError(file + ": cannot be read");
    return text;
}

BenchConfig MakeConfig(const Options& o) {
    BenchConfig config;
    TransmitterConfig& unit = config.unit;
    // All-range settings are applied first and per-range ones after, so --step-5k wins over --step
    // for its range whatever their order on the command line.
    if (o.step) unit.SetStep(*o.step);
    if (o.drift) unit.SetDrift(*o.drift);
    for (int range = 0; range < kRangeCount; ++range) {
        if (o.stepByRange[range]) unit.quantStep[range] = *o.stepByRange[range];
        if (o.driftByRange[range]) unit.drift[range] = *o.driftByRange[range];
    }
    unit.packetPeriodMs = o.periodMs;
    // With the default period of 64500 ms (258 frames of 250 ms) and no --first-packet-ms, the
    // first test packet also comes 64500 ms after switch-on.
    unit.firstPacketMs = o.firstPacketMs.value_or(o.periodMs);
    unit.batteryOk = !o.batteryLow;
    if (o.onDelayMs) unit.switchOnDelayMs = *o.onDelayMs;
    if (o.offDelayMs) unit.switchOffDelayMs = *o.offDelayMs;
    config.unitPresent = !o.noUnit;

    config.controlUnit.SetStep(o.controlStep);
    if (o.controlHeardMs) config.controlUnit.switchOnDelayMs = *o.controlHeardMs;

    // Empty means the option was not given, and the BenchConfig's own calibration stays.
    if (!o.calibration.empty()) config.calibration = ParseCalibration(o.calibration);
    config.alwaysReady = o.alwaysReady;

    if (!o.scriptFile.empty()) {
        try {
            config.disturbances = ParseDisturbances(ReadScript(o.scriptFile));
        } catch (const ScriptError& e) {
            throw UsageError(o.scriptFile + ": " + e.what());
        }
    }
    return config;
}

void DefineOptions(CLI::App& app, ServeOptions& serve, Options& o) {
    app.add_option("--com-dir", serve.comDir,
                   "folder of the COMn links (default: $TRIVELT_COM_DIR)")
        ->type_name("DIR");
    app.add_option("--port", serve.port, "serve as COM<N>")
        ->type_name("N")
        ->check(CLI::Range(1, 8));
    app.add_option("--trace", serve.traceFile, "write every frame received to FILE")
        ->type_name("FILE");
    app.add_option("--script", o.scriptFile, "disturbance script")->type_name("FILE");

    // Parallel arrays indexed by range: the option suffixes and the names used in the help texts.
    const char* rangeNames[kRangeCount] = {"5k", "250k", "12m"};
    const char* rangeTitles[kRangeCount] = {"5K", "250K", "12M"};
    app.add_option("--step", o.step, "unit's quantisation step, per cent, all ranges")
        ->check(CLI::PositiveNumber & kFinite);
    app.add_option("--drift", o.drift, "unit's drift, all ranges")->check(kFinite);
    for (int range = 0; range < kRangeCount; ++range) {
        const std::string name = rangeNames[range];
        app.add_option("--step-" + name, o.stepByRange[range],
                       std::string("step of the ") + rangeTitles[range] + " range")
            ->check(CLI::PositiveNumber & kFinite);
        app.add_option("--drift-" + name, o.driftByRange[range],
                       std::string("drift of the ") + rangeTitles[range] + " range")
            ->check(kFinite);
    }
    app.add_option("--period-ms", o.periodMs,
                   "test packet period, whole frames of 250 ms, at least 4 (0: no test packets)")
        ->capture_default_str();
    app.add_option("--first-packet-ms", o.firstPacketMs,
                   "first test packet after switch-on (default: the period)");
    app.add_flag("--battery-low", o.batteryLow, "the unit reports a low battery");
    app.add_option("--on-delay-ms", o.onDelayMs, "unit's switch-on delay after fixture power");
    app.add_option("--off-delay-ms", o.offDelayMs, "unit's switch-off delay after power goes");
    app.add_flag("--no-unit", o.noUnit, "no unit in the fixture");
    app.add_option("--control-step", o.controlStep, "control unit's quantisation step, per cent")
        ->check(CLI::PositiveNumber & kFinite)
        ->capture_default_str();
    app.add_option("--control-heard-ms", o.controlHeardMs, "control unit's switch-on delay");
    app.add_option("--calibration", o.calibration,
                   "six kOhm values: 5K max,min, 250K max,min, 12M max,min")
        ->type_name("A,B,C,D,E,F");
    app.add_flag("--always-ready", o.alwaysReady, "every receiver request gets a fresh frame");
}

}  // namespace

std::optional<BenchArguments> ParseBenchArguments(const std::vector<std::string>& args,
                                                  std::ostream& out) {
    CLI::App app{"Serves a simulated tester console on a pseudo-terminal as COM<N>.", "benchsim"};
    BenchArguments result;
    Options options;
    DefineOptions(app, result.serve, options);
    app.add_option("--write-calibration", result.calibrationFile,
                   "write the calibration file that fits this bench to FILE and end")
        ->type_name("FILE");
    // CLI11 consumes the vector from its back, which is why it gets the arguments in reverse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them so
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    // Only serving needs the COM folder; writing the calibration file works without it.
    if (result.serve.comDir.empty() && result.calibrationFile.empty()) {
        const char* env = std::getenv("TRIVELT_COM_DIR");
        if (!env || !*env) throw UsageError("no --com-dir given and TRIVELT_COM_DIR is not set");
        result.serve.comDir = env;
    }
    // Runs after parsing and the help check, so a request for help never reads the script or the
    // calibration.
    result.config = MakeConfig(options);
    return result;
}

}  // namespace sim
