#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/test_log.h"
#include "engine/test_result.h"
#include "platform/byte_channel.h"
#include "platform/regional.h"

namespace engine {

class BenchGuard;
class TTester;

// A colour in the Windows layout: red in the lowest byte, then green, then blue.
using TColor = std::uint32_t;
constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clNavy = RGB(0, 0, 128);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clGreen = RGB(0, 128, 0);
constexpr TColor clSwitching = RGB(0, 128, 192);
constexpr TColor clBlack = RGB(0, 0, 0);

// Positions of the status event.
enum StatusPosition : std::int32_t {
    StatusInstruction = 1,
    StatusVerdict = 2,
    StatusDevice = 3,
};

// The events through which the engine reports to the window; each may be unset.
using TProgressEvent = std::function<void(TTester& sender, std::uint16_t progress)>;
using TDisplayEvent = std::function<bool()>;
using TStatusEvent =
    std::function<void(std::int32_t position, const std::string& text, TColor color)>;
using TDisplayTempResultEvent =
    std::function<void(TTestResult res, TTestResult lr, TTestResult hr)>;

// One frame of the receiver as the engine decodes it.
struct ReceiverFrame {
    std::int32_t L1 = 0;  // contact (ordinary frame) or battery (packet's second frame)
    std::int32_t L2 = 0;  // test bit
    std::int32_t L3 = 0;  // no frame in the byte
    std::int32_t L4 = 0;  // Delta R reading, -16..15
    std::int32_t L5 = 0;  // 1 when the test bit is set
};
ReceiverFrame DecodeReceiverByte(std::uint8_t d);
// The log line of a frame, without its time stamp.
std::string FrameLogLine(std::uint8_t d, bool reception, bool interference,
                         const ReceiverFrame& frame);

// The station's test engine: calibration and settings, the console port, device
// tests and self-tests, the last result with its limits, and the test log.
class TTester {
  public:
    // Reads the calibration and the settings and searches the console. Ini: the
    // calibration was read whole and its range constants formed; Result: the
    // console was found. Raises only from the settings file. The operating mode
    // comes from the marker file in programFolder.
    TTester(bool& Result, bool& Ini, const platform::RegionalSettings& rs,
            const std::filesystem::path& programFolder);
    TTester(bool& Result, bool& Ini, const platform::RegionalSettings& rs);
    virtual ~TTester();
    TTester(const TTester&) = delete;
    TTester& operator=(const TTester&) = delete;

    void BreakTest();
    // The station is closing for good (the system ends it, or its display has
    // gone): the running test breaks off as by BreakTest, and no wait of it, or
    // of a test started later, lasts. No step of a run drops this request.
    void RequestClosing();
    bool ClosingRequested() const { return closing_; }
    bool TestDevice(const std::string& NC);
    bool SelfTest();
    void GetResultsFromLastTest(TTestResult& Results, TTestResult& LRNorms,
                                TTestResult& HRNorms) const;

    void OpenLog();
    void AddLog(const std::string& text);
    void CloseLog() noexcept;

    TProgressEvent OnProgress;
    TDisplayEvent OnDisplay;
    TStatusEvent OnStatus;
    TDisplayTempResultEvent OnDisplayRes;
    TDisplayEvent OnWaitEnter;

    TTestResult LastTestRes{};
    double SRD_ST = 0;
    double SRD_T = 0;
    double DeltaQuantStep = 0;
    double DeltaDrift = 0;
    double RequestSerNum = 0;
    double CreateXML = 0;
    std::int32_t TesterNum = 0;
    std::string NCHNum;
    // The running self-test was asked for by the station, not by the operator.
    bool AutoST = false;

    // The range constant of range 0 (5 K), 1 (250 K) or 2 (12 M).
    double RangeSpan(std::int32_t range) const;
    // Stand-alone mode, as the marker file said when the object was made.
    bool StandAlone() const { return Stendo; }

  private:
    // 100 ln(max / min) of each range.
    double Amp5K = 0;
    double Amp250K = 0;
    double Amp12M = 0;
    bool Stendo = false;
    platform::RegionalSettings rs_;
    TTestResult LastTestLRN{};
    TTestResult LastTestHRN{};
    std::int32_t TestTime = 0;
    std::uint32_t Timer = 0;
    std::uint32_t Test2Time = 0;
    ReceiverFrame frame_;  // L1..L5
    double BB1 = 0, BB2 = 0;
    double BB = 0, A4 = 0, BBA = 0;
    bool NeedBreakTest = false;
    bool closing_ = false;
    std::int32_t T0 = 0, T1 = 0;
    platform::ByteChannel* hCom = nullptr;
    bool Test2Done = false;
    std::uint32_t ErrorsCount = 0;
    std::uint32_t ErrorsCount1 = 0;
    std::int32_t ErrorsFilter1 = 0;
    TestLog LogFile;
    // The last frame's reading came from the console (not made up after a stall
    // or a missing answer).
    bool frameHasReading_ = true;
    // A range is being measured, and a console fault has spoiled it.
    bool measuring_ = false;
    bool rangeFault_ = false;
    // When the request that got the last frame of the range went out.
    std::optional<std::uint32_t> lastFrameTaken_;

    void ReadCalibration(const std::string& dataFolder, bool& Ini, double resistances[6]);
    void ComputeRangeConstants(const double resistances[6], bool& Ini);
    void ReadSettings(const std::string& dataFolder);

    void Status(std::int32_t position, const std::string& text, TColor color);
    void DisplayRes();
    bool Judge();

    // The run, when the console answers a status read; else every value stays
    // not measured.
    void RunIfConsoleAnswers(BenchGuard& bench);
    // The measuring run shared by both kinds of test, in its phases.
    void RunTest(BenchGuard& bench);
    // How a run ended: completely, or broken off at one of its points.
    enum class RunEnding {
        Complete,
        WaitBroken,     // quiet-zone or switch-on wait
        Broken250K,     // after the 250 K range
        Broken12M,      // after the 12 M range
        Broken5K,       // after the 5 K range
        PulsingBroken,  // the self-test's control-unit pulses
        PacketsBroken,  // first-packet or period wait
    };
    // The control byte and the mask of resistor register 3 of one run.
    struct RunRegisters {
        std::int32_t control = 15;
        std::int32_t mask = 0;
    };
    RunEnding SwitchOn(RunRegisters& regs);
    RunEnding MeasureRanges(RunRegisters& regs);
    RunEnding TimeTestPackets();
    void EndBrokenRun(RunEnding ending, BenchGuard& bench);
    // Resistor 1 of a range with the fixture powered, control byte 11.
    void PowerFixture(RunRegisters& regs, std::int32_t range);
    void SwitchOffDevice(BenchGuard& bench);
    // Drops an operator's break request; a closing request stays.
    void DropBreakRequest() { NeedBreakTest = closing_; }
    // Status reads, pumping messages, while the receiver hears a unit (heard
    // true) or hears none; false when a break request came.
    bool WaitWhileHeard(bool heard);
    // The wait for silence after a switch-off; a break request ends it.
    void WaitForSilence();
    void StoreRange(bool measured, RealValue& step, RealValue& drift);

    // Receiver frames, test packets and the tick schedule. ReadStatus: false when
    // the console did not answer (nothing heard, no interference).
    bool ReadStatus(bool& Reception, bool& Interference);
    void ReadReceiver();
    void ReadTestPacket();
    void WaitTick(std::uint32_t Ms);

    // One range: true when it produced a new step and drift in BB and A4. A frame
    // the console did not hand over, or whose status read it left unanswered,
    // leaves the range without a measurement.
    bool MeasureRange(std::int32_t range, std::int32_t mask, double span);
    bool MeasureRangeSweeps(std::int32_t range, std::int32_t mask, double span);
    bool Sweep(bool up, double& sum, std::int32_t range, std::int32_t mask);
};

// The quantisation step and drift of a range from the sums of its two sweeps,
// in extended precision; false when the sums differ by nothing.
struct RangeValues {
    double BBA = 0;
    double BB = 0;
    double A4 = 0;
};
bool ComputeRangeValues(double span, double sumUp, double sumDown, RangeValues& values);
// A step or drift as the result stores it: to three decimals, halves to even;
// a negative step counts as 0.
double StepValue(double bb);
double DriftValue(double a4);
// The period between two test packets in whole seconds, halves to even.
std::int32_t TestPeriodSeconds(std::uint32_t elapsedMs);

}  // namespace engine
