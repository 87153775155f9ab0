#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_channel.h"
#include "platform/port_opener.h"

// The serial command link to the tester console: one three-byte frame out
// (ESC, command, value), at most one answer byte back.
namespace ResControl {

// Installs how ports are opened for the life of the object (the serial opener
// while none is) and puts back the one installed before, so guards nest. Any
// open port is dropped on both ends: it may live on what the opener used.
class ScopedPortOpener {
  public:
    explicit ScopedPortOpener(platform::PortOpener opener);
    ~ScopedPortOpener();
    ScopedPortOpener(const ScopedPortOpener&) = delete;
    ScopedPortOpener& operator=(const ScopedPortOpener&) = delete;

  private:
    platform::PortOpener previous_;
};

// Closes the open port, if any: back to the state before the first search.
void ResetPort();
// The open console port, or nullptr while none is open.
platform::ByteChannel* PortHandle();

// Sends (27, command, value) and waits more than 250 ms on the tick clock for
// one answer byte; the rules of the answer are in docs/design.md ("The answer").
// On false the answer byte is left as the caller had it.
bool SendCommand(std::uint8_t command, std::uint8_t value, std::uint8_t& answer);

// Opens COM<index + 1>, and probes it with (1, 255): true when the console
// answered 1; the port then stays open. On false no port is open.
bool OpenTesterPort(std::uint8_t index);

// The search that every program performs: COM8 down to COM1, the first port that
// answers the probe stays open and its index (0 for COM1) is given back. False
// when none did.
bool SearchTesterPort(std::uint8_t& foundIndex);
bool SearchTesterPort();

// Control register and resistor registers. The caller owns the variables;
// answers are not looked at.
void SetControlBits23(const std::int32_t& flag, std::int32_t& controlByte);
void SetControlBit0(const std::int32_t& flag, std::int32_t& controlByte);
void SwitchControlUnit(bool on);
void SelectRange(std::int32_t& flag, std::int32_t& range, std::int32_t& mask);
void SelectResistor(std::int32_t& index, std::int32_t& range, std::int32_t& mask);

// Command codes and values the programs send.
enum Command : std::uint8_t {
    CmdControl = 1,
    CmdResistor1 = 2,
    CmdResistor2 = 3,
    CmdReceiverFrame = 5,
    CmdReceiverStatus = 6,
    CmdControlUnitPower = 7,
};
constexpr std::uint8_t kFrameStart = 27;
constexpr std::uint8_t kProbeValue = 255;
constexpr std::uint8_t kProbeAnswer = 1;
// The answer wait: more than this many milliseconds on the tick clock.
constexpr std::uint32_t kAnswerWaitMs = 250;
// How long the line must stay quiet after an answer byte before the exchange
// ends: one byte time at 4800 baud (2.08 ms) and a margin for the line's driver.
constexpr std::uint32_t kSecondAnswerMs = 12;
// The most bytes one exchange may bring, all alike: the answer, the console's
// second answer and a copy an adapter sent again.
constexpr std::size_t kMaxAnswerBytes = 3;
constexpr std::uint32_t kFailedProbePauseMs = 100;

}  // namespace ResControl
