#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// What a piece of work done in a forked child gave back.
struct ForkedResult {
    bool ended = false;      // false: killed, after the patience or for its memory
    std::string text;        // what the work returned, or why it was killed
    long peakGrowthKb = -1;  // growth of the child's peak resident memory during the work
};

// How far a child's memory may grow before it is killed as a runaway.
constexpr long kRunawayGrowthKb = 256 * 1024;

// Runs the work in a forked child, so that a wait that never ends or a read that
// grows without end fails the test instead of taking it along: the child is
// killed when the patience runs out or its memory grows past kRunawayGrowthKb.
// With `asUser` the child first becomes that user, group included, so that
// permission bits stop it as they stop anyone but root. An exception the work
// raises comes back as "raised: " and its message.
ForkedResult RunForked(const std::function<std::string()>& work,
                       std::optional<uid_t> asUser = std::nullopt,
                       std::chrono::milliseconds patience = std::chrono::seconds(20));

// The user nobody, whom permission bits stop.
constexpr uid_t kNobody = 65534;

}  // namespace testsupport
