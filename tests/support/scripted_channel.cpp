/*
 * Implements the scripted fake channel and hex helpers. Each Write is recorded and checked against
 * the front step of script_. The step's answer is then queued on Incoming() at Clock().Ticks()
 * plus its delay, or, with the script used up, the AnswerEveryFrame byte is queued if one is set.
 * WaitInput and Purge count or record the call before deferring to sim::LineChannel. Borrow lets
 * an owner of a unique_ptr close the channel while the test keeps its shared copy.
 */
#include "tests/support/scripted_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace testsupport {

std::string HexOf(std::string_view bytes) {
    return Hex(Bytes(bytes.begin(), bytes.end()));
}

// Each byte becomes two lowercase digits, separated by spaces: {0x0a, 0xc8} gives "0a c8", and
// empty input gives an empty string.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b);
        if (!text.empty()) text += ' ';
        text += cell;
    }
    return text;
}

ScriptedChannel::~ScriptedChannel() {
    // Names the first unconsumed frame, so the failure shows which write never came.
    EXPECT_TRUE(script_.empty()) << "scripted frames never written, next: "
                                 << (script_.empty() ? "" : Hex(script_.front().frame));
}

ScriptedChannel& ScriptedChannel::Expect(Bytes frame, Bytes answer, std::uint32_t delayMs) {
    // The size is taken before frame is moved from, so a full step reports the whole frame as
    // written.
    const std::size_t size = frame.size();
    script_.push_back({std::move(frame), std::move(answer), delayMs, size});
    return *this;
}

ScriptedChannel& ScriptedChannel::ExpectShortWrite(Bytes frame, std::size_t written) {
    script_.push_back({std::move(frame), {}, 0, written});
    return *this;
}

void ScriptedChannel::AnswerEveryFrame(std::uint8_t answer, std::uint32_t delayMs) {
    answerAll_ = true;
    defaultAnswer_ = answer;
    defaultDelay_ = delayMs;
}

void ScriptedChannel::ArriveAt(std::uint32_t tick, Bytes bytes) {
    // Every byte of the answer is queued under the same tick.
    for (std::uint8_t b : bytes) Incoming().Put(tick, b);
}

std::size_t ScriptedChannel::Write(const std::uint8_t* data, std::size_t size) {
    Bytes frame(data, data + size);
    writes_.push_back(frame);
    if (!script_.empty()) {
        // Copied before pop_front destroys the front element.
        Step step = script_.front();
        script_.pop_front();
        // The step is consumed even on a mismatch, so later steps still pair with later writes.
        EXPECT_EQ(Hex(step.frame), Hex(frame)) << "write number " << writes_.size();
        if (!step.answer.empty()) ArriveAt(Clock().Ticks() + step.delayMs, step.answer);
        // Caps the scripted count at what was offered, e.g. written 10 with a 4-byte write returns
        // 4.
        return std::min(step.written, size);
    }
    if (answerAll_) ArriveAt(Clock().Ticks() + defaultDelay_, {defaultAnswer_});
    return size;
}

void ScriptedChannel::WaitInput(std::uint32_t deadline) {
    ++waits_;
    LineChannel::WaitInput(deadline);
}

bool ScriptedChannel::Purge(unsigned flags) {
    purges_.push_back(flags);
    return LineChannel::Purge(flags);
}

namespace {
// Forwards every call. Destroying the wrapper drops only its reference, so the test's shared
// channel survives.
class BorrowedChannel final : public platform::ByteChannel {
  public:
    explicit BorrowedChannel(std::shared_ptr<platform::ByteChannel> c) : c_(std::move(c)) {}
    std::size_t Write(const std::uint8_t* d, std::size_t n) override { return c_->Write(d, n); }
    std::size_t InputCount() override { return c_->InputCount(); }
    std::size_t Read(std::uint8_t* d, std::size_t n) override { return c_->Read(d, n); }
    void WaitInput(std::uint32_t deadline) override { c_->WaitInput(deadline); }
    bool Purge(unsigned flags) override { return c_->Purge(flags); }

  private:
    std::shared_ptr<platform::ByteChannel> c_;
};
}  // namespace

std::unique_ptr<platform::ByteChannel> Borrow(std::shared_ptr<platform::ByteChannel> channel) {
    return std::make_unique<BorrowedChannel>(std::move(channel));
}

}  // namespace testsupport
