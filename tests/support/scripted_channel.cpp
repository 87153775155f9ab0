#include "tests/support/scripted_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace testsupport {

std::string HexOf(std::string_view bytes) {
    return Hex(Bytes(bytes.begin(), bytes.end()));
}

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
    EXPECT_TRUE(script_.empty()) << "scripted frames never written, next: "
                                 << (script_.empty() ? "" : Hex(script_.front().frame));
}

ScriptedChannel& ScriptedChannel::Expect(Bytes frame, Bytes answer, std::uint32_t delayMs) {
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
    Schedule(tick, bytes);
}

void ScriptedChannel::Schedule(std::uint32_t at, const Bytes& bytes) {
    for (std::uint8_t b : bytes) {
        // Keep arrival order; ticks compare as a wrapping difference.
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
            return platform::TicksUntil(at, p.at) > 0;
        });
        pending_.insert(it, Pending{at, b});
    }
}

std::size_t ScriptedChannel::Write(const std::uint8_t* data, std::size_t size) {
    Bytes frame(data, data + size);
    writes_.push_back(frame);
    if (!script_.empty()) {
        Step step = script_.front();
        script_.pop_front();
        EXPECT_EQ(Hex(step.frame), Hex(frame)) << "write number " << writes_.size();
        if (!step.answer.empty()) Schedule(clock_.Ticks() + step.delayMs, step.answer);
        return std::min(step.written, size);
    }
    if (answerAll_) Schedule(clock_.Ticks() + defaultDelay_, {defaultAnswer_});
    return size;
}

std::size_t ScriptedChannel::InputCount() {
    const std::uint32_t now = clock_.Ticks();
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(),
                      [&](const Pending& p) { return platform::TickReached(now, p.at); }));
}

std::size_t ScriptedChannel::Read(std::uint8_t* data, std::size_t size) {
    std::size_t n = 0;
    const std::uint32_t now = clock_.Ticks();
    while (n < size && !pending_.empty() && platform::TickReached(now, pending_.front().at)) {
        data[n++] = pending_.front().byte;
        pending_.pop_front();
    }
    return n;
}

void ScriptedChannel::WaitInput(std::uint32_t deadline) {
    ++waits_;
    std::uint32_t until = deadline;
    if (!pending_.empty() && platform::TicksUntil(pending_.front().at, deadline) > 0)
        until = pending_.front().at;
    clock_.SleepUntil(until);
}

bool ScriptedChannel::Purge(unsigned flags) {
    purges_.push_back(flags);
    if (flags & (platform::PurgeRxClear | platform::PurgeRxAbort)) {
        // Only what has arrived is discarded; a late byte still comes in afterwards.
        const std::uint32_t now = clock_.Ticks();
        pending_.erase(
            std::remove_if(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return platform::TickReached(now, p.at); }),
            pending_.end());
    }
    return true;
}

namespace {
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
