#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bench_config.h"
#include "sim/transmitter.h"

namespace sim {

// One frame as it came in on the line, with the console's tick of its arrival.
struct TraceFrame {
    std::uint32_t tick = 0;
    std::uint8_t command = 0;
    std::uint8_t value = 0;
};

// The tester console as the link sees it on the wire: three-byte frames in, at
// most one answer byte each out. It keeps its registers, the fixture power, the
// control unit's power and the receiver, and traces every frame. Time is the
// caller's 32-bit tick count; the transport adds the line time to the answers.
class Console {
  public:
    static constexpr std::uint8_t kNotReady = 0x80;
    static constexpr std::uint8_t kAcknowledge = 1;

    explicit Console(BenchConfig config);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Bytes from the line at the given tick; returns the answer bytes in order.
    std::vector<std::uint8_t> Receive(const std::uint8_t* data, std::size_t size,
                                      std::uint32_t tick);

    const std::vector<TraceFrame>& Trace() const { return trace_; }
    // Bytes that came where a frame should have started (not 27) and were dropped.
    std::uint64_t StrayBytes() const { return stray_; }

    std::uint8_t ControlByte() const { return control_; }
    std::uint8_t Resistor1() const { return resistor1_; }
    std::uint8_t Resistor2() const { return resistor2_; }
    bool ControlUnitPowered() const { return controlUnitPowered_; }
    // Bit 7 of the second resistor register clear.
    bool FixturePowered() const { return (resistor2_ & 0x80) == 0; }
    // The range and resistor index 1..4 that the registers select, if they select one.
    struct Selection {
        int range;
        int index;
        friend bool operator==(const Selection&, const Selection&) = default;
    };
    std::optional<Selection> Selected() const;

    const Transmitter& Unit() const { return unit_; }
    const Transmitter& ControlUnit() const { return controlUnit_; }
    const BenchConfig& Config() const { return config_; }

  private:
    BenchConfig config_;
    Transmitter unit_;
    Transmitter controlUnit_;
    std::vector<TraceFrame> trace_;
    std::vector<std::uint8_t> partial_;
    std::uint64_t stray_ = 0;

    std::uint8_t control_ = 15;
    std::uint8_t resistor1_ = 3;     // 5 K, resistor 1
    std::uint8_t resistor2_ = 0xC0;  // fixture unpowered
    bool controlUnitPowered_ = false;
    Contacts contacts_;

    std::optional<std::uint32_t> lastTick_;
    std::int64_t now_ = 0;                   // ms since the first frame
    std::optional<ReceivedFrame> latest_;    // last frame the receiver got
    bool fresh_ = false;                     // not yet handed over
    std::optional<ReceivedFrame> handed_;    // last frame handed over
    std::uint64_t framesHanded_ = 0;         // receiver frames handed over
    std::optional<std::int64_t> stallFrom_;  // when the held-back frame was first asked

    void AdvanceTo(std::uint32_t tick);
    void UpdateContacts();
    Transmitter* Heard();
    std::optional<std::uint8_t> Execute(std::uint8_t command, std::uint8_t value);
    std::uint8_t ReceiverByte();
    std::uint8_t NextFrameByte();
    bool HoldsBackNextFrame();
    std::uint8_t StatusByte();
};

}  // namespace sim
