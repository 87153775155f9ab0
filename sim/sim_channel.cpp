/*
 * Frames written to this channel go to the console at once, and its answer is laid on the incoming
 * line one frame's line time later, byte after byte. When noise is set, the channel also lays
 * repeats of answer bytes and stray bytes drawn from a seeded generator, so a run replays the same
 * way. nextStray_ carries the stray schedule from one write to the next. PortOpenerFor makes
 * channels only for the console's port.
 */
#include "sim/sim_channel.h"

#include <cmath>
#include <vector>

namespace sim {

namespace {

// Strays are laid on the line this far ahead of each write.
constexpr std::uint32_t kStrayHorizonTicks = 1000;

}  // namespace

SimChannel::SimChannel(Console& console, platform::VirtualClock& clock, LineTiming timing,
                       LineNoise noise)
    : LineChannel(clock),
      console_(console),
      timing_(timing),
      noise_(noise),
      random_(noise.seed),
      nextStray_(clock.Ticks()) {}

std::size_t SimChannel::Write(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t now = Clock().Ticks();
    const std::vector<std::uint8_t> answer = console_.Receive(data, size, now);
    // Example: now = 100 with the default timing, so a four-byte answer arrives at 109, 111, 113
    // and 115.
    const std::uint32_t answerAt = now + timing_.frameTicks;
    // Put is used here, not Send: with a stray already queued at 120, Send would push the answer's
    // first byte back to 122.
    if (noise_.repeatShare > 0 || noise_.straysPerSecond > 0) {
        // Noise already on its way must not hold the console's answer back.
        for (std::size_t i = 0; i < answer.size(); ++i)
            Incoming().Put(answerAt + std::uint32_t(i) * timing_.byteTicks, answer[i]);
        AddNoise(now, answerAt, answer);
    } else {
        Incoming().Send(answerAt, answer, timing_.byteTicks);
    }
    // Every byte counts as written; the console took the whole frame.
    return size;
}

void SimChannel::AddNoise(std::uint32_t now, std::uint32_t answerAt,
                          const std::vector<std::uint8_t>& answer) {
    std::uniform_real_distribution<double> share(0.0, 1.0);
    if (noise_.repeatShare > 0) {
        std::uniform_int_distribution<std::uint32_t> delay(noise_.repeatMinTicks,
                                                           noise_.repeatMaxTicks);
        // Each answer byte is repeated with probability repeatShare, at its own arrival plus a
        // delay drawn from repeatMinTicks to repeatMaxTicks inclusive; with the defaults, a byte
        // due at 109 comes again between 122 and 129.
        for (std::size_t i = 0; i < answer.size(); ++i) {
            if (share(random_) >= noise_.repeatShare) continue;
            Incoming().Put(answerAt + std::uint32_t(i) * timing_.byteTicks + delay(random_),
                           answer[i]);
        }
    }
    if (noise_.straysPerSecond > 0) {
        // The rate per tick is straysPerSecond / 1000, taking a tick as a millisecond, so the mean
        // gap is 1000 / straysPerSecond ticks.
        std::exponential_distribution<double> gap(noise_.straysPerSecond / 1000.0);
        std::uniform_int_distribution<int> byte(0, 255);
        // The comparison is wrapping, so the schedule stays kStrayHorizonTicks ahead of now even
        // across the tick counter's overflow.
        while (static_cast<std::int32_t>(nextStray_ - (now + kStrayHorizonTicks)) < 0) {
            // The added 1 makes the schedule advance even when a gap rounds to 0, so two strays
            // never share a tick.
            nextStray_ += 1 + static_cast<std::uint32_t>(std::lround(gap(random_)));
            // Strays whose tick has passed, as after a long quiet spell between writes, are
            // skipped rather than laid in the past.
            if (static_cast<std::int32_t>(nextStray_ - now) > 0)
                Incoming().Put(nextStray_, static_cast<std::uint8_t>(byte(random_)));
        }
    }
}

platform::PortOpener PortOpenerFor(Console& console, platform::VirtualClock& clock, int comPort,
                                   LineTiming timing, LineNoise noise) {
    // console and clock are captured by reference and must outlive every channel opened; each
    // channel seeds its own generator from noise.seed, so each one replays the same noise.
    return [&console, &clock, comPort, timing,
            noise](int port) -> std::unique_ptr<platform::ByteChannel> {
        // Every other port number opens nothing.
        if (port != comPort) return nullptr;
        return std::make_unique<SimChannel>(console, clock, timing, noise);
    };
}

}  // namespace sim
