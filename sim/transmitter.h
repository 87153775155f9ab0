#pragma once

#include <cstdint>
#include <optional>

#include "sim/bench_config.h"

namespace sim {

// What the receiver got from one frame of a transmitter.
struct ReceivedFrame {
    std::uint8_t byte = 0;      // the receiver byte, bit 7 clear
    bool interference = false;  // heard together with interference
};

// Where the transmitter's contacts are: a range and its resistance.
struct Contacts {
    int range = Range5K;
    double resistanceKOhm = 0.0;
};

// One transmitter: switches on and off after its delays, and sends a frame every
// 250 ms with the change of resistance since its previous frame in Delta R counts.
// Times are milliseconds on the console's own 64-bit time line.
class Transmitter {
  public:
    static constexpr std::int64_t kFrameIntervalMs = 250;
    // The most a differential input holds back; a range switch saturates it. It
    // holds one step of a sweep (a step up to 100 counts: q from 0.134 up with the
    // default calibration) and pays out at 16 a frame within the engine's shortest
    // settling, the 8 frames after a test packet cut a sweep short.
    static constexpr double kPendingLimit = 100.0;
    static constexpr std::uint64_t kPacketFrames = 4;

    // An on-demand transmitter sends only when asked (SendNow), off the schedule.
    Transmitter(const TransmitterConfig& config, const Disturbances& disturbances,
                bool onDemand = false);

    // Power comes or goes at the given time.
    void SetPowered(bool powered, std::int64_t now);
    // Plays the frames due up to now, each seeing the given contacts; returns
    // the last frame sent, if any.
    std::optional<ReceivedFrame> Advance(std::int64_t now, const Contacts& contacts);
    // A frame sent right now, off the 250 ms schedule (a receiver that is always ready).
    std::optional<ReceivedFrame> SendNow(std::int64_t now, const Contacts& contacts);

    bool IsOn() const { return on_; }
    std::uint64_t FramesSent() const { return frameNumber_; }

  private:
    const TransmitterConfig& config_;
    const Disturbances& disturbances_;
    bool onDemand_;
    bool powered_ = false;
    bool on_ = false;
    std::optional<std::int64_t> changeAt_;  // when on_ flips to powered_
    std::int64_t nextFrameAt_ = 0;
    std::uint64_t frameNumber_ = 0;
    double pending_ = 0.0;
    std::optional<Contacts> last_;  // contacts at the previous frame

    void SwitchOn(std::int64_t at, const Contacts& contacts);
    ReceivedFrame Send(const Contacts& contacts);
    // Position 0..3 within a test packet, or none.
    std::optional<int> PacketPosition(std::uint64_t frame) const;
};

// The receiver byte of a frame: bits 6-2 hold 15 - reading (a reading of +16 is
// sent as 15), bit 1 the test bit, bit 0 contact or battery.
std::uint8_t EncodeFrame(int reading, bool testBit, bool bit0);

}  // namespace sim
