// Receiver frames, test packets and the engine's tick schedule.
#include <string>

#include "engine/tester.h"
#include "engine/texts.h"
#include "link/res_control.h"
#include "platform/clock.h"
#include "platform/message_pump.h"

namespace engine {

namespace {

constexpr std::uint32_t kFrameMs = 249;
// The unit sends a frame every 250 ms and the console holds the latest one. The
// frame before a request was there at the latest when it was taken, so once two
// periods have passed since, the one after it has been overwritten for certain;
// 50 ms short of that covers the phase of the frames against the requests.
// A request up to about 100 ms late leaves a gap of some 360 ms.
constexpr std::uint32_t kUnitFramePeriodMs = 250;
constexpr std::uint32_t kFrameGapLimitMs = 2 * kUnitFramePeriodMs - 50;
// How long a "not ready" receiver is asked again before its frame counts as a
// silent console's: far above the 250 ms between a unit's frames.
constexpr std::uint32_t kNotReadyLimitMs = 2000;
constexpr std::uint32_t kInterferenceLimit = 35;
constexpr std::uint32_t kNoContactLimit = 5;
constexpr std::int32_t kCompletePacketBits = 32;
constexpr std::uint32_t kPacketTimeOffsetMs = 1000;

constexpr std::uint8_t kNotReadyBit = 0x80;
constexpr std::uint8_t kNoReceptionBit = 0x04;
constexpr std::uint8_t kNoInterferenceBit = 0x08;

}  // namespace

ReceiverFrame DecodeReceiverByte(std::uint8_t d) {
    ReceiverFrame f;
    f.L3 = (d >> 7) & 1;
    f.L1 = d & 1;
    f.L2 = (d >> 1) & 1;
    f.L4 = 15 - ((d >> 2) & 31);
    f.L5 = f.L2 != 0 ? 1 : 0;
    return f;
}

std::string FrameLogLine(std::uint8_t d, bool reception, bool interference,
                         const ReceiverFrame& frame) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = "Данные приёмника :";
    line += kHex[d >> 4];
    line += kHex[d & 15];
    line += " Приём:";
    line += reception ? "1" : "0";
    line += " Помеха:";
    line += interference ? "1" : "0";
    line += " Тест :" + std::to_string(frame.L2);
    line += " Дельта R:" + std::to_string(frame.L4);
    return line;
}

bool TTester::ReadStatus(bool& Reception, bool& Interference) {
    // A status read without an answer counts as nothing heard and no interference.
    std::uint8_t status = 0xFF;
    const bool answered = ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, status);
    Reception = (status & kNoReceptionBit) == 0;
    Interference = (status & kNoInterferenceBit) == 0;
    if (LastTestRes.ErrorsBreak == 2) Reception = false;
    return answered;
}

void TTester::ReadReceiver() {
    std::uint8_t d = 0;
    bool answered = false;
    bool stalled = false;
    platform::Clock& clock = platform::TheClock();
    const std::uint32_t asked = clock.Ticks();
    // When the request that got the frame went out: no earlier than the clock read
    // before it, no later than its answer.
    std::uint32_t sent = asked;
    std::uint32_t got = asked;
    for (;;) {
        sent = clock.Ticks();
        answered = ResControl::SendCommand(ResControl::CmdReceiverFrame, 0, d);
        got = clock.Ticks();
        // A request without an answer is not "not ready": the console said nothing.
        if (!answered) {
            d = 0;
            break;
        }
        if ((d & kNotReadyBit) == 0) break;
        if (clock.Ticks() - asked >= kNotReadyLimitMs) {
            // A receiver stuck on "not ready" must not hang the station.
            d = 0;
            stalled = true;
            AddLog(texts::kReceiverNotReady);
            break;
        }
    }
    // A frame made up for a stalled or silent receiver reads as 15: it must
    // never count as the unit's.
    frameHasReading_ = answered && !stalled;
    // The console keeps only its latest frame: got this long after the one
    // before, the frame between the two has been overwritten, wherever the delay
    // fell (before the first request or while "not ready" was asked again). The
    // gap is taken at its widest. A late frame or one without a reading spoils
    // the range already; the count starts anew from the next.
    const bool late =
        frameHasReading_ && lastFrameTaken_ && got - *lastFrameTaken_ > kFrameGapLimitMs;
    if (frameHasReading_ && !late) {
        lastFrameTaken_ = sent;
    } else {
        lastFrameTaken_.reset();
    }
    WaitTick(kFrameMs);
    frame_ = DecodeReceiverByte(d);
    ++TestTime;

    bool reception = false;
    bool interference = false;
    const bool statusAnswered = ReadStatus(reception, interference);
    AddLog(FrameLogLine(d, reception, interference, frame_));
    if (measuring_) {
        // Without the console's word on this frame the range cannot be judged:
        // lost contact and interference would go uncounted.
        if (!answered) AddLog(texts::kNoReceiverAnswer);
        if (!statusAnswered) AddLog(texts::kNoConsoleAnswer);
        if (late) AddLog(texts::kFramesLost);
        if (!frameHasReading_ || !statusAnswered || late) rangeFault_ = true;
    }
    if (reception)
        Status(StatusDevice, LastTestRes.SelfTest ? texts::kControlUnitOn : texts::kUnitOn,
               clGreen);
    const bool noContact = frame_.L2 == 0 && frame_.L1 == 1 && reception && !interference;
    if (noContact) {
        ++ErrorsFilter1;
        if (ErrorsFilter1 > 1) {
            Status(StatusDevice, texts::kNoContact, clRed);
            ++ErrorsCount1;
            AddLog(texts::kNoContact);
        }
    } else {
        ErrorsFilter1 = 0;
    }
    if (reception && interference) {
        Status(StatusDevice, texts::kInterference, clRed);
        ++ErrorsCount;
        AddLog(texts::kInterference);
    }
    if (OnProgress) OnProgress(*this, static_cast<std::uint16_t>(TestTime));
    platform::ProcessMessages();
}

void TTester::ReadTestPacket() {
    ReadReceiver();
    if (frame_.L2 == 0) return;
    const bool batteryGood = frame_.L1 == 0;
    ReadReceiver();
    if (frame_.L2 == 0) return;
    ReadReceiver();
    if (frame_.L2 == 0) return;
    T0 = kCompletePacketBits;
    T1 = kCompletePacketBits;
    LastTestRes.BatteryOk = batteryGood ? 1 : 0;
    DisplayRes();
    LastTestRes.ZeroTest = T0;
    LastTestRes.OneTest = T1;
    Test2Done = true;
    Test2Time = platform::TheClock().Ticks() - kPacketTimeOffsetMs;
}

void TTester::WaitTick(std::uint32_t Ms) {
    platform::Clock& clock = platform::TheClock();
    if (Ms == 0) Timer = clock.Ticks();
    // Blocks until the deadline; the tick time then advances by exactly Ms, so a
    // late caller returns at once and the schedule does not shift.
    while (clock.Ticks() - Timer < Ms) clock.SleepUntil(Timer + Ms);
    Timer += Ms;
    if (ErrorsCount > kInterferenceLimit) {
        NeedBreakTest = true;
        LastTestRes.ErrorsBreak = 1;
    }
    if (ErrorsCount1 > kNoContactLimit) {
        NeedBreakTest = true;
        LastTestRes.ErrorsBreak = 2;
    }
}

}  // namespace engine
