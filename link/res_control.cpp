#include "link/res_control.h"

#include <array>
#include <memory>
#include <utility>

#include "platform/clock.h"

namespace ResControl {

namespace {

// The link's module state: the one port handle of the process and how ports open.
struct LinkState {
    platform::PortOpener opener;
    std::unique_ptr<platform::ByteChannel> port;
    // The last exchange went unanswered: its answer may still be on its way.
    bool answerOutstanding = false;
};

LinkState& State() {
    static LinkState state;
    return state;
}

const platform::PortOpener& Opener() {
    auto& opener = State().opener;
    if (!opener) opener = platform::SerialPortOpener();
    return opener;
}

constexpr std::array<std::int32_t, 4> kRange5kCodes = {3, 2, 1, 0};
constexpr std::array<std::int32_t, 4> kRange250kCodes = {99, 98, 97, 96};
constexpr std::array<std::int32_t, 4> kRange12mCodes = {127, 120, 116, 80};

// Bytes waiting before a frame goes out cannot answer it. Returns whether there
// were any.
bool DiscardWaiting(platform::ByteChannel& port) {
    if (port.InputCount() == 0) return false;
    port.Purge(platform::PurgeRxClear);
    return true;
}

// What an exchange heard after its first byte, until the line stayed quiet for
// the second-answer wait: a console that answers twice sends the same byte one
// byte time behind the first. The quiet is counted from the last byte taken,
// never from when the station happens to look.
struct AnswerBytes {
    std::uint8_t first = 0;
    bool agree = true;
    std::size_t count = 1;
};

AnswerBytes TakeAnswer(platform::ByteChannel& port, platform::Clock& clock) {
    AnswerBytes heard;
    port.Read(&heard.first, 1);
    std::uint32_t from = clock.Ticks();
    for (;;) {
        if (port.InputCount() > 0) {
            std::uint8_t more = 0;
            port.Read(&more, 1);
            if (more != heard.first) heard.agree = false;
            // A line that keeps sending is no console answering.
            if (++heard.count > kMaxAnswerBytes) return heard;
            from = clock.Ticks();
            continue;
        }
        if (clock.Ticks() - from > kSecondAnswerMs) return heard;
        port.WaitInput(from + kSecondAnswerMs + 1);
    }
}

// The register operations drop the answer and the result alike.
void Send(std::int32_t command, std::int32_t value) {
    std::uint8_t answer = 0;
    SendCommand(static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(value), answer);
}

}  // namespace

ScopedPortOpener::ScopedPortOpener(platform::PortOpener opener) {
    State().port.reset();
    previous_ = std::exchange(State().opener, std::move(opener));
}

ScopedPortOpener::~ScopedPortOpener() {
    State().port.reset();
    State().opener = std::move(previous_);
}

void ResetPort() {
    State().port.reset();
}

platform::ByteChannel* PortHandle() {
    return State().port.get();
}

bool SendCommand(std::uint8_t command, std::uint8_t value, std::uint8_t& answer) {
    platform::ByteChannel* port = PortHandle();
    if (!port) return false;
    LinkState& state = State();
    // A byte waiting now may be the answer an unanswered exchange missed: it has
    // come, and goes with the rest.
    if (DiscardWaiting(*port)) state.answerOutstanding = false;
    const std::uint8_t frame[3] = {kFrameStart, command, value};
    if (port->Write(frame, sizeof frame) != sizeof frame) {
        port->Purge(platform::PurgeAll);
        return false;
    }
    platform::Clock& clock = platform::TheClock();
    const std::uint32_t start = clock.Ticks();
    std::size_t waiting = 0;
    for (;;) {
        waiting = port->InputCount();
        if (waiting >= 1 || clock.Ticks() - start > kAnswerWaitMs) break;
        // Block instead of polling: wake for a byte or one tick past the limit.
        port->WaitInput(start + kAnswerWaitMs + 1);
    }
    if (waiting == 0) {
        port->Purge(platform::PurgeAll);
        state.answerOutstanding = true;
        return false;
    }
    // The first byte is the answer, however soon it came, but only when every
    // byte of the exchange agrees with it: a byte the console did not send for
    // this frame cannot be told by its timing. Right after an exchange that heard
    // nothing, whatever comes may be that exchange's late answer.
    const AnswerBytes heard = TakeAnswer(*port, clock);
    const bool outstanding = std::exchange(state.answerOutstanding, false);
    if (!heard.agree || heard.count > kMaxAnswerBytes || outstanding) {
        port->Purge(platform::PurgeAll);
        return false;
    }
    answer = heard.first;
    return true;
}

bool OpenTesterPort(std::uint8_t index) {
    LinkState& state = State();
    state.port = Opener()(index + 1);
    state.answerOutstanding = false;
    if (!state.port) return false;
    std::uint8_t answer = 0;
    if (SendCommand(CmdControl, kProbeValue, answer) && answer == kProbeAnswer) return true;
    platform::ByteChannel& port = *state.port;
    port.Purge(platform::PurgeTxClear);
    port.Purge(platform::PurgeTxAbort);
    port.Purge(platform::PurgeRxClear);
    port.Purge(platform::PurgeRxAbort);
    platform::TheClock().Sleep(kFailedProbePauseMs);
    state.port.reset();
    return false;
}

bool SearchTesterPort(std::uint8_t& foundIndex) {
    for (int index = 7; index >= 0; --index) {
        if (OpenTesterPort(static_cast<std::uint8_t>(index))) {
            foundIndex = static_cast<std::uint8_t>(index);
            return true;
        }
    }
    return false;
}

bool SearchTesterPort() {
    std::uint8_t index = 0;
    return SearchTesterPort(index);
}

void SetControlBits23(const std::int32_t& flag, std::int32_t& controlByte) {
    controlByte = (controlByte & 3) | (flag != 0 ? 4 : 8);
    Send(CmdControl, controlByte);
}

void SetControlBit0(const std::int32_t& flag, std::int32_t& controlByte) {
    controlByte = flag != 0 ? (controlByte | 1) : (controlByte & 14);
    Send(CmdControl, controlByte);
}

void SwitchControlUnit(bool on) {
    Send(CmdControlUnitPower, on ? 0 : 128);
    Send(CmdReceiverStatus, 0);
}

void SelectRange(std::int32_t& flag, std::int32_t& range, std::int32_t& mask) {
    mask = flag == 0 ? 128 : 0;
    flag = 1;
    SelectResistor(flag, range, mask);
}

void SelectResistor(std::int32_t& index, std::int32_t& range, std::int32_t& mask) {
    if (index > 4) index = 4;
    if (index < 1) index = 1;
    const std::size_t i = static_cast<std::size_t>(index - 1);
    switch (range) {
        case 0:
            Send(CmdResistor2, mask | 64);
            Send(CmdResistor1, kRange5kCodes[i]);
            break;
        case 1:
            Send(CmdResistor1, 0);
            Send(CmdResistor2, kRange250kCodes[i] | mask);
            break;
        case 2:
            Send(CmdResistor1, 0);
            Send(CmdResistor2, kRange12mCodes[i] | mask);
            break;
        default:
            break;
    }
}

}  // namespace ResControl
