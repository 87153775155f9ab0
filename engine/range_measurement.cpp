// One resistance range: settle on the base resistor, sweep to the minimal one and
// back, and derive the quantisation step and the drift from the two sums.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/tester.h"
#include "link/res_control.h"

namespace engine {

namespace {

constexpr int kSettleFrames250K = 20;
constexpr int kSettleFrames = 40;
constexpr int kResettleFrames = 8;
constexpr int kSweepSteps = 4;
// Frames after the first one of each step; the last step is twice as long.
constexpr int kStepFrames = 7;
constexpr int kLastStepFrames = 15;

// A reading of 15 stands for +16.
int Summed(std::int32_t reading) {
    return reading == 15 ? 16 : reading;
}

void Select(std::int32_t index, std::int32_t range, std::int32_t mask) {
    ResControl::SelectResistor(index, range, mask);
}

}  // namespace

bool ComputeRangeValues(double span, double sumUp, double sumDown, RangeValues& values) {
    values.BBA = sumUp - sumDown;
    if (values.BBA == 0) return false;
    // Extended precision within each step, rounded to a double when stored.
    values.BB = static_cast<double>(static_cast<long double>(span) / values.BBA);
    values.A4 = static_cast<double>((static_cast<long double>(sumUp) + sumDown) *
                                    (static_cast<long double>(values.BB) * 2) / 10);
    return true;
}

bool TTester::Sweep(bool up, double& sum, std::int32_t range, std::int32_t mask) {
    AddLog((up ? "Step IDIP=" : "StepM IDIP=") + std::to_string(range));
    sum = 0;
    std::int32_t index = up ? 1 : 4;
    for (int step = 0; step < kSweepSteps; ++step) {
        index = up ? std::min(index + 1, 4) : std::max(index - 1, 1);
        Select(index, range, mask);
        // The first frame after a switch counts whatever it carries.
        ReadReceiver();
        if (frameHasReading_) sum += Summed(frame_.L4);
        const int frames = step == kSweepSteps - 1 ? kLastStepFrames : kStepFrames;
        for (int i = 0; i < frames; ++i) {
            ReadReceiver();
            if (frame_.L5 == 1) {
                sum = 0;
                ReadTestPacket();
                return false;
            }
            if (frameHasReading_) sum += Summed(frame_.L4);
            if (NeedBreakTest) return false;
        }
    }
    AddLog((up ? "Step BB=" : "StepM BB=") + std::to_string(std::llround(sum)));
    return true;
}

bool TTester::MeasureRange(std::int32_t range, std::int32_t mask, double span) {
    struct MeasuringScope {
        bool& measuring;
        explicit MeasuringScope(bool& m) : measuring(m) { measuring = true; }
        ~MeasuringScope() { measuring = false; }
    } scope(measuring_);
    rangeFault_ = false;
    // Frames before the range are not summed: only gaps within it count.
    lastFrameTaken_.reset();
    return MeasureRangeSweeps(range, mask, span);
}

bool TTester::MeasureRangeSweeps(std::int32_t range, std::int32_t mask, double span) {
    Select(1, range, mask);
    const int settle = range == 1 ? kSettleFrames250K : kSettleFrames;
    for (int i = 0; i < settle; ++i) {
        ReadReceiver();
        if (NeedBreakTest) return false;
        if (frame_.L5 == 1) ReadTestPacket();
    }
    BB1 = 0;
    BB2 = 0;
    for (;;) {
        Sweep(true, BB1, range, mask);
        Sweep(false, BB2, range, mask);
        // Sums the console spoiled are neither repeated nor used.
        if (rangeFault_) return false;
        if (BB1 == 0 && BB2 == 0) return false;
        if (BB1 != 0 && BB2 != 0) break;
        // A packet cut one sweep short: settle again and repeat both.
        Select(1, range, mask);
        // These frames do not look at a break request: one cuts both sweeps to
        // two frames each, which gives two sums.
        for (int i = 0; i < kResettleFrames; ++i) {
            ReadReceiver();
            if (frame_.L5 == 1) {
                ReadTestPacket();
                return false;
            }
        }
    }
    RangeValues values;
    const bool computed = ComputeRangeValues(span, BB1, BB2, values);
    BBA = values.BBA;
    if (!computed) {
        NeedBreakTest = true;
        return false;
    }
    BB = values.BB;
    A4 = values.A4;
    return true;
}

}  // namespace engine
