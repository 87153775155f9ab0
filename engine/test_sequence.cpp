// The measuring run that the device test and the self-test share.
#include <string>

#include "engine/bench_guard.h"
#include "engine/tester.h"
#include "engine/texts.h"
#include "link/res_control.h"
#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/numbers.h"

namespace engine {

namespace {

const char* const kQuietZoneText =
    "В зоне тестера работающий ALVIR-Н. Выключить все работающие ALVIR-Н";
const char* const kSwitchOnSystem = "Вставьте ALVIR-Н в узел крепления и включите его.";
const char* const kSwitchOnStandAlone =
    "Вставьте ALVIR-Н в узел крепления.\n\r"
    "Для ALVIR-Н с кнопкой включения - включите ALVIR-Н.\n\r"
    "Для ALVIR-Н без кнопки включения - ожидайте автоматического включения,\n\r"
    "тумблер на узле крепления должен быть в среднем положении.";
const char* const kSwitchingOn = "Включение\n\rALVIR-Н";
const char* const kSwitchingOff = "Выключение\n\rALVIR-Н";
const char* const kPressEnter = "Нажмите ENTER для продолжения...";
const char* const kSelfTestSubject = "самотестирование";
const char* const kDeviceTestSubject = "испытание ALVIR-Н №";
const char* const kClosingSystem =
    "Проверка закончена.\n\rВыключите ALVIR-Н и выньте его из узла крепления.";
const char* const kClosingStandAlone =
    "Проверка закончена.\n\r"
    "Для ALVIR-Н с кнопкой включения - выключите ALVIR-Н.\n\r"
    "Для ALVIR-Н без кнопки включения - ждите 15-20 сек. для автоматического выключения "
    "ALVIR-Н.";

// Pause after the fixture is powered for a device and before its reception is awaited.
constexpr std::uint32_t kSwitchOnPauseMs = 250;
constexpr std::uint32_t kPulseMs = 250;
// The settling tick, counted on a restarted schedule, before the control bits are set.
constexpr std::uint32_t kSettlingMs = 1000;
// Progress value sent once packet timing completes; during the run progress is TestTime cut to 16
// bits.
constexpr std::uint16_t kRunComplete = 65535;

}  // namespace

double StepValue(double bb) {
    const long double step = platform::RoundHalfEven(static_cast<long double>(bb) * 1000) / 1000.0L;
    return step < 0 ? 0.0 : static_cast<double>(step);
}

// Same rounding as StepValue, but the sign is kept, since drift limits lie on both sides of zero.
double DriftValue(double a4) {
    return static_cast<double>(platform::RoundHalfEven(static_cast<long double>(a4) * 1000) /
                               1000.0L);
}

std::int32_t TestPeriodSeconds(std::uint32_t elapsedMs) {
    return static_cast<std::int32_t>(platform::RoundHalfEven(elapsedMs / 1000.0L));
}

// BB and A4 are read as they stand, so this belongs right after the range's MeasureRange.
void TTester::StoreRange(bool measured, RealValue& step, RealValue& drift) {
    // A range that produced no new measurement stays not measured: a unit must
    // never pass on a value of another range or of an earlier test.
    step = measured ? RealValue(StepValue(BB)) : std::nullopt;
    drift = measured ? RealValue(DriftValue(A4)) : std::nullopt;
}

void TTester::SwitchOffDevice(BenchGuard& bench) {
    Status(StatusDevice, kSwitchingOff, clSwitching);
    bench.SwitchOffFixture();
    Status(StatusInstruction, Stendo ? kClosingStandAlone : kClosingSystem, clBlue);
}

void TTester::WaitForSilence() {
    // A break request counts as silence here.
    WaitWhileHeard(true);
}

// Polls status until reception differs from heard: true waits for silence, false waits until the
// unit is heard. Messages are pumped each pass so a break can arrive; false means a break, seen
// after at least one status read.
bool TTester::WaitWhileHeard(bool heard) {
    bool reception = false;
    bool interference = false;
    do {
        platform::ProcessMessages();
        ReadStatus(reception, interference);
        if (NeedBreakTest) return false;
    } while (reception == heard);
    return true;
}

// Rebuilds the control value from 15 on each call, so bits from an earlier call do not carry over.
void TTester::PowerFixture(RunRegisters& regs, std::int32_t range) {
    regs.control = 15;
    std::int32_t flag = 1;
    ResControl::SelectRange(flag, range, regs.mask);
    ResControl::SetControlBits23(0, regs.control);
    ResControl::SetControlBit0(1, regs.control);
}

// Runs the three phases in order, each only if the one before completed; any other ending goes to
// EndBrokenRun. A completed self-test returns before the device is switched off, while a device
// run switches it off and waits until it is no longer heard.
void TTester::RunTest(BenchGuard& bench) {
    const bool self = LastTestRes.SelfTest;
    OpenLog();
    AddLog(self ? texts::kSelfTestStart : texts::kDeviceTestStart);
    std::uint8_t answer = 0;
    ResControl::SendCommand(ResControl::CmdReceiverFrame, 0, answer);
    // Counters reset here, since WaitTick breaks the run once either passes its limit.
    InitTestResult(LastTestRes);
    ErrorsCount = 0;
    ErrorsCount1 = 0;
    // The link owns the port; purge the one it holds now.
    if (platform::ByteChannel* port = ResControl::PortHandle(); hCom != nullptr && port != nullptr)
        port->Purge(platform::PurgeAll);
    // A break request made before this point is dropped.
    DropBreakRequest();
    TestTime = 0;
    Test2Done = false;

    RunRegisters regs;
    std::int32_t flag = 0;
    std::int32_t range = 1;
    ResControl::SelectRange(flag, range, regs.mask);
    ResControl::SwitchControlUnit(false);

    RunEnding ending = SwitchOn(regs);
    if (ending == RunEnding::Complete) ending = MeasureRanges(regs);
    if (ending == RunEnding::Complete) ending = TimeTestPackets();
    if (ending == RunEnding::Complete) {
        bench.SwitchOffControlUnit();
        if (OnProgress) OnProgress(*this, kRunComplete);
        if (self) return;
        SwitchOffDevice(bench);
        WaitForSilence();
        Status(StatusDevice, "", clGreen);
        return;
    }
    EndBrokenRun(ending, bench);
}

// Waits for a quiet zone, brings the unit up and waits until it is heard, then restarts the tick
// schedule. A break during a wait ends with WaitBroken, during pulsing with PulsingBroken.
TTester::RunEnding TTester::SwitchOn(RunRegisters& regs) {
    const bool self = LastTestRes.SelfTest;
    // Quiet zone: no working unit may be heard near the bench.
    Status(StatusInstruction, kQuietZoneText, clBlue);
    if (!WaitWhileHeard(true)) return RunEnding::WaitBroken;
    Status(StatusInstruction, "", clBlue);

    bool reception = false;
    bool interference = false;
    ResControl::SwitchControlUnit(self);
    ReadStatus(reception, interference);
    WaitTick(0);
    if (self) {
        // The control unit is pulsed off and on until it is heard.
        while (!reception) {
            platform::ProcessMessages();
            ResControl::SwitchControlUnit(false);
            WaitTick(kPulseMs);
            ResControl::SwitchControlUnit(true);
            WaitTick(kPulseMs);
            ReadStatus(reception, interference);
            if (NeedBreakTest) return RunEnding::PulsingBroken;
        }
    } else {
        ResControl::SwitchControlUnit(false);
        Status(StatusInstruction, Stendo ? kSwitchOnStandAlone : kSwitchOnSystem, clBlue);
        Status(StatusDevice, kSwitchingOn, clSwitching);
        PowerFixture(regs, 2);
        platform::TheClock().Sleep(kSwitchOnPauseMs);
    }
    // Waits until the unit is heard; for a device the fixture is then powered with range 0.
    if (!WaitWhileHeard(false)) return RunEnding::WaitBroken;
    if (!self) PowerFixture(regs, 0);
    Status(StatusDevice, texts::kUnitOn, clGreen);
    // Only a device test in the system setup waits for ENTER; without a handler set it goes on at
    // once.
    if (!self && !Stendo) {
        Status(StatusInstruction, kPressEnter, clBlue);
        if (OnWaitEnter) OnWaitEnter();
    }
    Status(StatusInstruction, "", clBlue);
    // Restarts the schedule after the unbounded waits, so the settling tick lasts a full second
    // instead of returning at once for a late caller.
    WaitTick(0);
    WaitTick(kSettlingMs);
    ResControl::SetControlBits23(0, regs.control);
    ResControl::SetControlBit0(1, regs.control);
    const std::string subject = self ? kSelfTestSubject : kDeviceTestSubject + NCHNum;
    Status(StatusInstruction,
           "Система производит " + subject + ". Ждите...\n\rДля прерывания нажмите ESC", clNavy);
    return RunEnding::Complete;
}

// Each range selects resistor 1 and is measured, stored and shown; a break is checked only after
// storing, so the range in hand when the break came is still recorded or cleared.
TTester::RunEnding TTester::MeasureRanges(RunRegisters& regs) {
    // The order of measuring, and how a run broken off after each range ends.
    const struct {
        std::int32_t range;
        RunEnding ending;
    } ranges[3] = {
        {calibration::kRange250K, RunEnding::Broken250K},
        {calibration::kRange12M, RunEnding::Broken12M},
        {calibration::kRange5K, RunEnding::Broken5K},
    };
    for (const auto& r : ranges) {
        std::int32_t resistor = 1;
        std::int32_t range = r.range;
        ResControl::SelectResistor(resistor, range, regs.mask);
        const bool measured = MeasureRange(r.range, regs.mask, RangeSpan(r.range));
        const RangeFields& fields = FieldsOfRange(r.range);
        StoreRange(measured, LastTestRes.*fields.step, LastTestRes.*fields.drift);
        DisplayRes();
        if (NeedBreakTest) return r.ending;
    }
    return RunEnding::Complete;
}

// First phase reads frames until ReadTestPacket takes a full packet and sets Test2Time; the second
// reads until the next frame with the test bit set and takes the period. A break ends either phase
// after the frame in hand.
TTester::RunEnding TTester::TimeTestPackets() {
    while (!Test2Done) {
        ReadReceiver();
        if (NeedBreakTest) return RunEnding::PacketsBroken;
        if (frame_.L5 == 1) ReadTestPacket();
    }
    DisplayRes();
    while (Test2Done) {
        ReadReceiver();
        if (NeedBreakTest) return RunEnding::PacketsBroken;
        if (frame_.L5 == 1) {
            // The period runs to the first frame of the next packet.
            LastTestRes.TestPeriod = TestPeriodSeconds(platform::TheClock().Ticks() - Test2Time);
            Test2Done = false;
        }
    }
    return RunEnding::Complete;
}

void TTester::EndBrokenRun(RunEnding ending, BenchGuard& bench) {
    const bool self = LastTestRes.SelfTest;
    switch (ending) {
        case RunEnding::WaitBroken:
            Status(StatusVerdict, texts::kBroken, clRed);
            if (self) return;
            SwitchOffDevice(bench);
            // A further break request also ends this wait, so that the operator
            // can always leave it; the flag stays set as the break left it.
            DropBreakRequest();
            WaitForSilence();
            // Set again after the wait, so the run ends with the break flag raised.
            NeedBreakTest = true;
            return;
        case RunEnding::Broken250K:
        case RunEnding::Broken12M:
            // After 250 K the flag is cleared, so that the wait for silence lasts
            // until the unit is off or the operator breaks again.
            if (ending == RunEnding::Broken250K) DropBreakRequest();
            // After 12 M the flag is still set, so the wait for silence below ends after one
            // status read.
            Status(StatusVerdict, texts::kBroken, clRed);
            if (self) return;
            SwitchOffDevice(bench);
            WaitForSilence();
            Status(StatusDevice, "", clGreen);
            return;
        case RunEnding::Broken5K:
            Status(StatusVerdict, texts::kBroken, clRed);
            if (!self) SwitchOffDevice(bench);
            return;
        case RunEnding::PulsingBroken:
            Status(StatusVerdict, texts::kBroken, clRed);
            return;
        case RunEnding::PacketsBroken:
            SwitchOffDevice(bench);
            Status(StatusVerdict, texts::kBroken, clRed);
            return;
        case RunEnding::Complete:
            return;
    }
}

}  // namespace engine
