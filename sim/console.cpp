/*
 * Implements the console model. Receive assembles three-byte frames that begin with 27, moves
 * simulated time to the frame's tick, traces the frame and runs Execute, which writes the
 * registers or answers receiver and status requests. The registers pick a reference resistor
 * through Selected, and UpdateContacts stores its calibrated resistance in contacts_, which both
 * transmitters get on each advance. AdvanceTo keeps latest_, fresh_ and handed_ for whichever
 * transmitter is heard, and ReceiverByte hands each frame over once, subject to the script's
 * stalls.
 */
#include "sim/console.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sim {

namespace {

constexpr std::uint8_t kFrameStart = 27;
constexpr std::uint8_t kProbeValue = 255;
constexpr std::uint8_t kStatusQuiet = 0xFF;
constexpr std::uint8_t kStatusReception = 0x04;
constexpr std::uint8_t kStatusInterference = 0x08;

// Codes of resistors 1..4 in the second register (bit 7 masked off).
constexpr std::array<std::uint8_t, 4> kCodes250K = {99, 98, 97, 96};
constexpr std::array<std::uint8_t, 4> kCodes12M = {127, 120, 116, 80};
constexpr std::uint8_t kSecondRegisterFor5K = 64;

// Returns the 1-based position of the code, or 0 when it is absent, so callers can test the result
// as a condition.
int IndexOf(const std::array<std::uint8_t, 4>& codes, std::uint8_t code) {
    const auto it = std::find(codes.begin(), codes.end(), code);
    return it == codes.end() ? 0 : static_cast<int>(it - codes.begin()) + 1;
}

}  // namespace

Console::Console(BenchConfig config)
    : config_(std::move(config)),
      unit_(config_.unit, config_.disturbances, config_.alwaysReady),
      controlUnit_(config_.controlUnit, config_.disturbances, config_.alwaysReady) {
    UpdateContacts();
}

std::optional<Console::Selection> Console::Selected() const {
    const std::uint8_t code = resistor2_ & 0x7F;
    // Resistor register 1 counts down for the 5K range: the default value 3 selects resistor 1, 0
    // selects resistor 4, and anything above 3 selects nothing.
    if (code == kSecondRegisterFor5K) {
        if (resistor1_ > 3) return std::nullopt;
        return Selection{Range5K, 4 - resistor1_};
    }
    if (const int index = IndexOf(kCodes250K, code)) return Selection{Range250K, index};
    if (const int index = IndexOf(kCodes12M, code)) return Selection{Range12M, index};
    return std::nullopt;
}

std::vector<std::uint8_t> Console::Receive(const std::uint8_t* data, std::size_t size,
                                           std::uint32_t tick) {
    std::vector<std::uint8_t> answers;
    for (std::size_t i = 0; i < size; ++i) {
        // Only a lone byte that is not 27 is dropped; once a frame has started, its second and
        // third bytes are taken as they come, even if one is 27.
        if (partial_.empty() && data[i] != kFrameStart) {
            ++stray_;
            continue;
        }
        partial_.push_back(data[i]);
        if (partial_.size() < 3) continue;

        const std::uint8_t command = partial_[1];
        const std::uint8_t value = partial_[2];
        partial_.clear();
        // The frame is traced even when silent-after suppresses its answer; a silenced frame also
        // skips Execute, so it changes no register.
        AdvanceTo(tick);
        trace_.push_back({tick, command, value});
        const std::uint64_t number = trace_.size();
        const auto& script = config_.disturbances;
        if (script.silentAfter && number > *script.silentAfter) continue;
        if (const auto answer = Execute(command, value)) {
            answers.push_back(*answer);
            if (InAnySpan(script.doubleAnswer, number)) answers.push_back(*answer);
        }
    }
    return answers;
}

void Console::AdvanceTo(std::uint32_t tick) {
    // Unsigned subtraction survives the wrap of the 32-bit tick: a last tick of 0xFFFFFFF0 and a
    // new one of 0x10 add 32 ms.
    if (lastTick_) now_ += static_cast<std::uint32_t>(tick - *lastTick_);
    lastTick_ = tick;

    const Transmitter* heardBefore = Heard();
    const std::uint64_t framesBefore = heardBefore ? heardBefore->FramesSent() : 0;
    const auto unitFrame = unit_.Advance(now_, contacts_);
    const auto controlFrame = controlUnit_.Advance(now_, contacts_);
    const Transmitter* heard = Heard();
    // A falling FramesSent count on the same transmitter means it was switched on anew.
    if (heard != heardBefore || (heard && heard->FramesSent() < framesBefore)) {
        // Another transmitter, or the same one switched on anew: old frames are gone.
        latest_.reset();
        handed_.reset();
        fresh_ = false;
    }
    // Both transmitters advance, but only the heard one's frame reaches the receiver.
    const auto& frame = heard == &controlUnit_ ? controlFrame : unitFrame;
    if (heard && frame) {
        latest_ = frame;
        fresh_ = true;
    }
}

void Console::UpdateContacts() {
    // When the registers select nothing, the previous contacts stay in place.
    if (const auto selection = Selected()) {
        contacts_.range = selection->range;
        contacts_.resistanceKOhm =
            ReferenceResistance(config_.calibration, selection->range, selection->index);
    }
}

Transmitter* Console::Heard() {
    // The control unit wins over the unit whenever both are on.
    if (controlUnit_.IsOn()) return &controlUnit_;
    if (config_.unitPresent && unit_.IsOn()) return &unit_;
    return nullptr;
}

std::optional<std::uint8_t> Console::Execute(std::uint8_t command, std::uint8_t value) {
    switch (command) {
        case 1:
            // The probe value 255 is acknowledged but leaves the control register as it was.
            if (value != kProbeValue) control_ = value;
            return kAcknowledge;
        case 2:
            resistor1_ = value;
            UpdateContacts();
            return kAcknowledge;
        case 3:
            resistor2_ = value;
            UpdateContacts();
            // The unit's power follows bit 7 of register 2 only while a unit is present.
            unit_.SetPowered(config_.unitPresent && FixturePowered(), now_);
            return kAcknowledge;
        case 5:
            return ReceiverByte();
        case 6:
            // The span is checked against the number of frames handed over so far, so status
            // requests before the first handover are always answered.
            if (InAnySpan(config_.disturbances.statusUnanswered, framesHanded_))
                return std::nullopt;
            return StatusByte();
        case 7:
            controlUnitPowered_ = (value & 0x80) == 0;
            controlUnit_.SetPowered(controlUnitPowered_, now_);
            return kAcknowledge;
        default:
            return std::nullopt;  // not a command of this console
    }
}

std::uint8_t Console::ReceiverByte() {
    // A stall starts with the first request that would have had a frame.
    const bool available = config_.alwaysReady ? Heard() != nullptr : fresh_;
    if (available && HoldsBackNextFrame()) return kNotReady;
    const std::uint8_t byte = NextFrameByte();
    // Only a byte with bit 7 clear counts as a frame handed over, and it also ends any stall.
    if ((byte & kNotReady) == 0) {
        ++framesHanded_;
        stallFrom_.reset();
    }
    return byte;
}

bool Console::HoldsBackNextFrame() {
    // Example: with "not-ready 3 500", once two frames are handed the next request that has a
    // frame sets stallFrom_, and requests get kNotReady until now_ is 500 ms past it.
    const std::uint64_t next = framesHanded_ + 1;
    for (const Stall& stall : config_.disturbances.notReady) {
        if (stall.frame != next) continue;
        if (!stallFrom_) stallFrom_ = now_;
        if (now_ - *stallFrom_ < static_cast<std::int64_t>(stall.ms)) return true;
    }
    return false;
}

std::uint8_t Console::NextFrameByte() {
    if (config_.alwaysReady) {
        Transmitter* heard = Heard();
        if (!heard) return kNotReady;
        handed_ = heard->SendNow(now_, contacts_);
        return handed_ ? handed_->byte : kNotReady;
    }
    // Without alwaysReady, each received frame is handed over once; later requests get kNotReady
    // until AdvanceTo brings a new one.
    if (!fresh_) return kNotReady;
    fresh_ = false;
    handed_ = latest_;
    return latest_->byte;
}

std::uint8_t Console::StatusByte() {
    // The bits are active low: both begin set in 0xFF and are cleared for reception, which counts
    // while othersMs has not yet passed since the first frame, and for interference.
    const bool others = now_ < static_cast<std::int64_t>(config_.disturbances.othersMs);
    const bool heard = Heard() != nullptr;
    std::uint8_t status = kStatusQuiet;
    if (heard || others) status &= static_cast<std::uint8_t>(~kStatusReception);
    // The interference that came with the frame last handed over.
    if (heard && handed_ && handed_->interference) {
        status &= static_cast<std::uint8_t>(~kStatusInterference);
    }
    return status;
}

}  // namespace sim
