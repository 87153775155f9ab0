#include "sim/transmitter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

namespace {

std::uint64_t WholeFrames(std::uint32_t ms) {
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(ms) / Transmitter::kFrameIntervalMs));
}

}  // namespace

std::uint8_t EncodeFrame(int reading, bool testBit, bool bit0) {
    const int code = reading >= 16 ? 15 : std::clamp(reading, -16, 15);
    const int v = 15 - code;
    return static_cast<std::uint8_t>((v << 2) | (testBit ? 2 : 0) | (bit0 ? 1 : 0));
}

Transmitter::Transmitter(const TransmitterConfig& config, const Disturbances& disturbances,
                         bool onDemand)
    : config_(config), disturbances_(disturbances), onDemand_(onDemand) {
    for (int range = 0; range < kRangeCount; ++range) {
        if (!(config.quantStep[range] > 0.0 && std::isfinite(config.quantStep[range]))) {
            throw std::invalid_argument("the quantisation step must be a positive number");
        }
        if (!std::isfinite(config.drift[range])) {
            throw std::invalid_argument("the drift must be a finite number");
        }
    }
    const std::uint64_t period = WholeFrames(config.packetPeriodMs);
    if (period != 0 && period < kPacketFrames) {
        throw std::invalid_argument("a test packet period must hold at least four frames");
    }
}

void Transmitter::SetPowered(bool powered, std::int64_t now) {
    if (powered == powered_) return;
    powered_ = powered;
    if (on_ == powered) {
        changeAt_.reset();  // power came back before the unit noticed it had gone
    } else {
        changeAt_ = now + (powered ? config_.switchOnDelayMs : config_.switchOffDelayMs);
    }
}

std::optional<ReceivedFrame> Transmitter::Advance(std::int64_t now, const Contacts& contacts) {
    std::optional<ReceivedFrame> last;
    for (;;) {
        if (!on_) {
            if (!changeAt_ || *changeAt_ > now) break;
            SwitchOn(*changeAt_, contacts);
            changeAt_.reset();
            continue;
        }
        const bool offDue = changeAt_ && *changeAt_ <= now;
        const bool frameDue = !onDemand_ && nextFrameAt_ <= now;
        if (offDue && (!frameDue || *changeAt_ <= nextFrameAt_)) {
            on_ = false;
            changeAt_.reset();
            continue;
        }
        if (!frameDue) break;
        last = Send(contacts);
        nextFrameAt_ += kFrameIntervalMs;
    }
    return last;
}

std::optional<ReceivedFrame> Transmitter::SendNow(std::int64_t now, const Contacts& contacts) {
    Advance(now, contacts);
    if (!on_) return std::nullopt;
    return Send(contacts);
}

void Transmitter::SwitchOn(std::int64_t at, const Contacts& contacts) {
    on_ = true;
    frameNumber_ = 0;
    pending_ = 0.0;
    last_ = contacts;
    nextFrameAt_ = at + kFrameIntervalMs;
}

std::optional<int> Transmitter::PacketPosition(std::uint64_t frame) const {
    const std::uint64_t period = WholeFrames(config_.packetPeriodMs);
    if (period == 0) return std::nullopt;
    const std::uint64_t first = std::max<std::uint64_t>(1, WholeFrames(config_.firstPacketMs));
    if (frame < first) return std::nullopt;
    const std::uint64_t position = (frame - first) % period;
    const std::uint64_t length = disturbances_.noPacket ? 1 : kPacketFrames;
    if (position >= length) return std::nullopt;
    return static_cast<int>(position);
}

ReceivedFrame Transmitter::Send(const Contacts& contacts) {
    ++frameNumber_;
    const auto position = PacketPosition(frameNumber_);
    // One count is a change of 2q in -100 ln R. The drift adds D / 16q on each frame
    // that carries a reading, so that the engine's (sum up + sum down) * 2 * step / 10
    // over its 80 reading frames gives D whatever packets come in between.
    const double step = config_.quantStep[contacts.range];
    double counts = position ? 0.0 : config_.drift[contacts.range] / (16.0 * step);
    if (last_ && last_->resistanceKOhm > 0.0 && contacts.resistanceKOhm > 0.0) {
        counts += 100.0 * std::log(last_->resistanceKOhm / contacts.resistanceKOhm) / (2.0 * step);
    }
    last_ = contacts;
    // A differential input holds back only so much: a range switch saturates it.
    pending_ = std::clamp(pending_ + counts, -kPendingLimit, kPendingLimit);

    ReceivedFrame frame;
    frame.interference = InAnySpan(disturbances_.interference, frameNumber_);
    if (position) {
        // Packet frames carry the test, not a reading; the counts wait.
        const bool batteryLow = *position == 1 && !config_.batteryOk;
        frame.byte = EncodeFrame(0, true, batteryLow);
        return frame;
    }
    long long reading = std::clamp<long long>(std::llround(pending_), -16, 16);
    // A reported 15 is summed as 16, so a true 15 goes out as 14 and 1 waits.
    if (reading == 15) reading = 14;
    pending_ -= static_cast<double>(reading);
    frame.byte = EncodeFrame(static_cast<int>(reading), false,
                             InAnySpan(disturbances_.lostContact, frameNumber_));
    return frame;
}

}  // namespace sim
