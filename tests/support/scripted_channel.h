#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_channel.h"
#include "platform/clock.h"
#include "sim/line_channel.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Hex dump for failure messages: "1b 01 ff".
std::string Hex(const Bytes& bytes);
std::string HexOf(std::string_view bytes);

// Two byte strings compared as hex dumps, so that a failure shows every byte.
#define EXPECT_BYTES(actual, expected) \
    EXPECT_EQ(::testsupport::HexOf(actual), ::testsupport::HexOf(expected))

// A byte channel on the virtual clock that plays a script: expect this write, then
// answer with those bytes after a delay. Writes beyond the script are recorded and
// answered with the default answer, if one is set. A write that differs from the
// script fails the test with a hex dump.
class ScriptedChannel : public sim::LineChannel {
  public:
    explicit ScriptedChannel(platform::VirtualClock& clock) : LineChannel(clock) {}
    ~ScriptedChannel() override;

    // The next write must be this frame; the answer bytes arrive delayMs later.
    ScriptedChannel& Expect(Bytes frame, Bytes answer = {}, std::uint32_t delayMs = 7);
    // The next write of this frame only gets `written` bytes out.
    ScriptedChannel& ExpectShortWrite(Bytes frame, std::size_t written);
    // Unscripted writes are answered with this byte after delayMs.
    void AnswerEveryFrame(std::uint8_t answer, std::uint32_t delayMs = 7);
    // Bytes that arrive at a given tick, whatever was written.
    void ArriveAt(std::uint32_t tick, Bytes bytes);

    // Everything written, and every purge with its flags.
    const std::vector<Bytes>& Writes() const { return writes_; }
    const std::vector<unsigned>& Purges() const { return purges_; }
    // Calls of WaitInput: a blocking wait, not a spin.
    int Waits() const { return waits_; }
    bool ScriptDone() const { return script_.empty(); }

    std::size_t Write(const std::uint8_t* data, std::size_t size) override;
    void WaitInput(std::uint32_t deadline) override;
    bool Purge(unsigned flags) override;

  private:
    struct Step {
        Bytes frame;
        Bytes answer;
        std::uint32_t delayMs;
        std::size_t written;
    };
    std::deque<Step> script_;
    std::vector<Bytes> writes_;
    std::vector<unsigned> purges_;
    int waits_ = 0;
    bool answerAll_ = false;
    std::uint8_t defaultAnswer_ = 0;
    std::uint32_t defaultDelay_ = 7;
};

// A byte channel that forwards to a channel the test keeps, so the test can look
// at it after the link has closed its port.
std::unique_ptr<platform::ByteChannel> Borrow(std::shared_ptr<platform::ByteChannel> channel);

}  // namespace testsupport
