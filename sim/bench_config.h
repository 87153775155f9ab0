#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Range numbers as the link passes them.
enum Range : int { Range5K = 0, Range250K = 1, Range12M = 2 };
constexpr int kRangeCount = 3;

// The calibrated values of resistor 1 (maximal) and resistor 4 (minimal) of each
// range, in kilo-ohms; the defaults are the values the station falls back to.
struct Calibration {
    double max[kRangeCount] = {10.994, 600.0, 12480.0};
    double min[kRangeCount] = {5.423, 275.7, 5590.0};
};

// Resistor index 1..4 of a range. Resistors 2 and 3 divide the range into three
// equal steps of the logarithm, as the sweep expects.
double ReferenceResistance(const Calibration& calibration, int range, int index);

// A transmitter heard by the console's receiver: the wearable unit in the fixture
// or the console's own control unit. Set in the engine's terms: a correct engine
// that measures it reports these steps and drifts.
struct TransmitterConfig {
    double quantStep[kRangeCount] = {0.2, 0.2, 0.2};  // per cent, by range number
    double drift[kRangeCount] = {0.0, 0.0, 0.0};      // as the engine reports it
    std::uint32_t packetPeriodMs = 64500;             // rounded to whole frames; 0: none
    std::uint32_t firstPacketMs = 64500;              // after switch-on
    bool batteryOk = true;
    std::uint32_t switchOnDelayMs = 2000;   // after power comes
    std::uint32_t switchOffDelayMs = 2000;  // after power goes

    void SetStep(double step);    // all ranges
    void SetDrift(double drift);  // all ranges
};

// Frames from..to, 1-based and inclusive.
struct FrameSpan {
    std::uint32_t from = 1;
    std::uint32_t to = 1;
    bool Contains(std::uint64_t frame) const { return frame >= from && frame <= to; }
    friend bool operator==(const FrameSpan&, const FrameSpan&) = default;
};
bool InAnySpan(const std::vector<FrameSpan>& spans, std::uint64_t frame);

// A receiver frame held back: its requests are answered "not ready" for ms.
struct Stall {
    std::uint64_t frame = 1;  // receiver frames handed over, counted from 1
    std::uint32_t ms = 0;
    friend bool operator==(const Stall&, const Stall&) = default;
};

// Scripted trouble. Transmitter frames count from 1 at each switch-on of the
// transmitter that is heard; console frames count every frame received.
struct Disturbances {
    std::uint32_t othersMs = 0;                // other working units heard from the first frame on
    std::vector<FrameSpan> interference;       // transmitter frames heard with interference
    std::vector<FrameSpan> lostContact;        // transmitter frames that report lost contact
    bool noPacket = false;                     // test packets stop after their first frame
    std::optional<std::uint64_t> silentAfter;  // console frames answered, then none
    std::vector<FrameSpan> doubleAnswer;       // console frames answered twice
    std::vector<Stall> notReady;               // receiver frames held back
    std::vector<FrameSpan> statusUnanswered;   // status reads after these receiver frames

    friend bool operator==(const Disturbances&, const Disturbances&) = default;
};

struct BenchConfig {
    Calibration calibration;
    bool unitPresent = true;  // a wearable unit sits in the fixture
    TransmitterConfig unit;
    TransmitterConfig controlUnit = ControlUnitDefaults();
    Disturbances disturbances;
    // Every receiver request gets a fresh frame (no "not ready" answers).
    bool alwaysReady = false;

    // Heard well within the self-test's 250 ms pulse; silent at once when off.
    static TransmitterConfig ControlUnitDefaults();
};

// The tester number of the calibration file that benchsim writes for the station.
constexpr int kBenchTesterNumber = 17;

// The lines of "STENDO.INI" that the programs read, for this bench: the six reference
// resistances in kilo-ohms (5K, 250K, 12M, each maximum then minimum), the control
// unit's step and the tester number, with a decimal comma, each ended by CR LF. The
// file's first two lines, which no program reads, are the writer's own.
std::string CalibrationFileValues(const BenchConfig& config, int testerNumber);
// The whole "STENDO.INI" that a station at this bench reads: the console's port and a
// zero on the two unread lines, then the values with kBenchTesterNumber.
std::string BenchCalibrationFile(const BenchConfig& config, int port);

}  // namespace sim
