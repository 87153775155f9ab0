// The timed byte line under the simulated console and the scripted channel: the
// order in which bytes arrive, what a reader can take at a tick, and the purge.
#include "sim/timed_byte_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBeforeWrap = 0xFFFFFFF0u;  // 16 ticks before the count wraps

struct Timed {
    std::uint32_t at;
    std::uint8_t byte;
};

// Everything that has arrived by `now`, taken at once.
Bytes TakeAll(sim::TimedByteLine& line, std::uint32_t now) {
    Bytes bytes(64);
    bytes.resize(line.Take(now, bytes.data(), bytes.size()));
    return bytes;
}

struct OrderCase {
    const char* name;
    std::vector<Timed> puts;  // in the order they are put
    std::uint32_t now;
    Bytes arrived;                      // by now, in order
    std::optional<std::uint32_t> next;  // arrival of the first byte left
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class TimedByteLineOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TimedByteLineOrderTest, TakesWhatHasArrivedInOrderOfArrival) {
    const OrderCase& c = GetParam();
    sim::TimedByteLine line;
    for (const Timed& t : c.puts) line.Put(t.at, t.byte);
    EXPECT_EQ(line.Arrived(c.now), c.arrived.size());
    EXPECT_EQ(TakeAll(line, c.now), c.arrived);
    EXPECT_EQ(line.Arrived(c.now), 0u);
    EXPECT_EQ(line.NextArrival(), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Puts, TimedByteLineOrderTest,
    ::testing::Values(
        OrderCase{"Empty", {}, 100, {}, std::nullopt},
        OrderCase{"NothingYet", {{10, 1}}, 9, {}, 10},
        OrderCase{"ArrivesAtItsTick", {{10, 1}}, 10, {1}, std::nullopt},
        OrderCase{"OutOfOrder", {{30, 3}, {10, 1}, {20, 2}}, 30, {1, 2, 3}, std::nullopt},
        // A byte put later for an earlier tick comes first, and does not let the
        // later ones through with it.
        OrderCase{"EarlierPutLast", {{30, 3}, {10, 1}}, 20, {1}, 30},
        // Equal ticks keep the order of the puts, before and after other ticks.
        OrderCase{
            "EqualTicks", {{5, 1}, {5, 2}, {3, 0}, {5, 3}, {7, 5}, {6, 4}}, 5, {0, 1, 2, 3}, 6},
        // The count wraps: 5 comes after 0xFFFFFFF0, not four billion ticks before it.
        OrderCase{"AcrossTheWrap", {{5, 2}, {kBeforeWrap, 1}, {0x20, 3}}, 5, {1, 2}, 0x20},
        OrderCase{
            "BeforeTheWrapNothingAfterIt", {{5, 2}, {kBeforeWrap, 1}}, kBeforeWrap + 15, {1}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimedByteLineTest, PartialReadsTakeFromTheFrontAndLeaveTheRest) {
    sim::TimedByteLine line;
    for (std::uint8_t b = 1; b <= 5; ++b) line.Put(10, b);
    line.Put(20, 6);

    std::uint8_t buffer[8] = {};
    EXPECT_EQ(line.Take(9, buffer, 8), 0u) << "nothing has arrived";
    EXPECT_EQ(line.Take(10, buffer, 0), 0u);
    ASSERT_EQ(line.Take(10, buffer, 2), 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{1, 2}));
    EXPECT_EQ(line.Arrived(10), 3u);
    EXPECT_EQ(TakeAll(line, 10), (Bytes{3, 4, 5}));
    EXPECT_EQ(line.Arrived(19), 0u);
    EXPECT_EQ(TakeAll(line, 25), (Bytes{6}));
    EXPECT_EQ(line.NextArrival(), std::nullopt);
}

TEST(TimedByteLineTest, PurgeDropsOnlyWhatHasArrived) {
    sim::TimedByteLine line;
    line.Put(20, 3);
    line.Put(kBeforeWrap, 1);
    line.Put(15, 2);
    line.Purge(kBeforeWrap - 1);
    EXPECT_EQ(line.NextArrival(), kBeforeWrap) << "nothing had arrived";
    line.Purge(16);
    EXPECT_EQ(line.Arrived(16), 0u);
    EXPECT_EQ(line.NextArrival(), 20u);
    EXPECT_EQ(TakeAll(line, 20), (Bytes{3}));
    line.Purge(100);  // an empty line stays empty
    EXPECT_EQ(line.NextArrival(), std::nullopt);
}

struct SendCase {
    const char* name;
    std::uint32_t at;
    Bytes bytes;
    std::uint32_t spacing;
    std::vector<Timed> before;  // already on the line
    std::vector<Timed> after;   // the whole line afterwards, in order
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class TimedByteLineSendTest : public ::testing::TestWithParam<SendCase> {};

// The line afterwards, one byte at a time at its own arrival tick.
std::vector<Timed> Drain(sim::TimedByteLine& line) {
    std::vector<Timed> taken;
    while (const auto at = line.NextArrival()) {
        std::uint8_t byte = 0;
        if (line.Take(*at, &byte, 1) != 1) break;
        taken.push_back({*at, byte});
    }
    return taken;
}

TEST_P(TimedByteLineSendTest, SpacesTheBytesBehindWhatIsOnTheLine) {
    const SendCase& c = GetParam();
    sim::TimedByteLine line;
    for (const Timed& t : c.before) line.Put(t.at, t.byte);
    line.Send(c.at, c.bytes, c.spacing);
    const std::vector<Timed> taken = Drain(line);
    ASSERT_EQ(taken.size(), c.after.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(taken[i].at, c.after[i].at);
        EXPECT_EQ(taken[i].byte, c.after[i].byte);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sends, TimedByteLineSendTest,
    ::testing::Values(
        SendCase{"Nothing", 100, {}, 2, {{50, 9}}, {{50, 9}}},
        SendCase{"OnAnEmptyLine", 100, {1, 2, 3}, 2, {}, {{100, 1}, {102, 2}, {104, 3}}},
        SendCase{"FarBehindTheLast", 100, {1}, 2, {{90, 9}}, {{90, 9}, {100, 1}}},
        SendCase{"ExactlyOneSpacingBehind", 100, {1}, 2, {{98, 9}}, {{98, 9}, {100, 1}}},
        // A byte never overtakes the one before it, nor comes closer than the spacing.
        SendCase{"TooCloseToTheLast", 100, {1, 2}, 2, {{99, 9}}, {{99, 9}, {101, 1}, {103, 2}}},
        SendCase{"BeforeTheLast", 100, {1}, 2, {{120, 9}}, {{120, 9}, {122, 1}}},
        SendCase{"EqualToTheLast", 100, {1}, 0, {{100, 9}}, {{100, 9}, {100, 1}}},
        SendCase{"AcrossTheWrap",
                 0xFFFFFFFFu,
                 {1, 2, 3},
                 2,
                 {{0xFFFFFFFEu, 9}},
                 {{0xFFFFFFFEu, 9}, {0, 1}, {2, 2}, {4, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimedByteLineTest, AReaderWakesAtTheNextArrivalOrTheDeadline) {
    struct Case {
        std::optional<std::uint32_t> next;
        std::uint32_t deadline;
        std::uint32_t wake;
    };
    const Case cases[] = {
        {std::nullopt, 50, 50},        {40, 50, 40}, {50, 50, 50}, {60, 50, 50},
        {kBeforeWrap, 5, kBeforeWrap},  // the byte comes before the wrapped deadline
        {5, kBeforeWrap, kBeforeWrap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "next " << (c.next ? *c.next : 0) << " deadline " << c.deadline);
        sim::TimedByteLine line;
        if (c.next) line.Put(*c.next, 1);
        EXPECT_EQ(line.WakeTick(c.deadline), c.wake);
    }
}

}  // namespace
