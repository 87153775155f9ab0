/*
 * One process-wide pump lives in a function-local static; each guard swaps its own in and puts the
 * previous one back, so guards must end in reverse order.
 */
#include "platform/message_pump.h"

#include <utility>

namespace platform {

namespace {
std::function<void()>& Pump() {
    static std::function<void()> pump;
    return pump;
}
}  // namespace

ScopedMessagePump::ScopedMessagePump(std::function<void()> pump)
    : previous_(std::exchange(Pump(), std::move(pump))) {}

ScopedMessagePump::~ScopedMessagePump() {
    Pump() = std::move(previous_);
}

void ProcessMessages() {
    if (Pump()) Pump()();
}

}  // namespace platform
