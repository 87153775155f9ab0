/*
 * Tests ResControl's command exchanges, port opening and register operations on a virtual clock
 * with scripted ports, so every timing is checked to the exact tick. LinkTest installs Open as the
 * port opener: it records each COM number asked for and hands out the channel set up by AddPort,
 * or null for any other number. Connect opens COM1 as a console; looping tests call ResetPort
 * first, so the port of the previous case is dropped before a new one is scripted. The SendCommand
 * tests fix how long an exchange waits, which bytes count as its answer and when the line is
 * purged; the register tests fix the exact frames sent and the caller's variables after each
 * operation.
 */
#include "link/res_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "tests/link/link_timing.h"
#include "tests/support/scripted_channel.h"

namespace {

using linktiming::kAfterAnswerTicks;
using platform::PurgeAll;
using platform::PurgeRxAbort;
using platform::PurgeRxClear;
using platform::PurgeTxAbort;
using platform::PurgeTxClear;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::ScriptedChannel;

// A console answers this frame with 1.
const Bytes kProbe = {27, 1, 255};

// Ports on the virtual clock: each COM number maps to a scripted channel that the
// link owns once it opens it; the fixture keeps a pointer to look at it.
class LinkTest : public ::testing::Test {
  protected:
    // Every number asked for is recorded, even one without a port, so the search tests can check
    // the order of attempts; null stands for a port that cannot be opened.
    std::unique_ptr<platform::ByteChannel> Open(int number) {
        opened_.push_back(number);
        auto it = ports_.find(number);
        if (it == ports_.end()) return nullptr;
        return testsupport::Borrow(it->second);
    }

    // A later call for the same number replaces the earlier port, so a looping test gets a fresh
    // channel each round.
    ScriptedChannel& AddPort(int number) {
        auto channel = std::make_shared<ScriptedChannel>(clock_);
        ports_[number] = channel;
        return *channel;
    }

    // A console on COM1 that has answered the probe; frames after it answer 0.
    ScriptedChannel& Connect() {
        ScriptedChannel& port = AddPort(1);
        port.Expect(kProbe, {1});
        // Index 0 opens COM1: the index is the port number minus one.
        EXPECT_TRUE(ResControl::OpenTesterPort(0));
        port.AnswerEveryFrame(0);
        return port;
    }

    // Only the frames written from index first on, so a test sees what an operation sent after
    // Connect's probe.
    static std::vector<Bytes> After(const ScriptedChannel& port, std::size_t first) {
        return {port.Writes().begin() + static_cast<std::ptrdiff_t>(first), port.Writes().end()};
    }

    // Brackets keep the frame boundaries in the comparison, not just the bytes.
    static std::string Frames(const std::vector<Bytes>& frames) {
        std::string text;
        for (const auto& f : frames) text += "[" + Hex(f) + "]";
        return text;
    }

    // Declared before useClock_, which makes it the clock the link reads; ports_ and opened_ come
    // before opener_, whose lambda uses them, and opener_ is destroyed first, dropping the open
    // port while the channels still exist.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock useClock_{clock_};
    std::map<int, std::shared_ptr<ScriptedChannel>> ports_;
    std::vector<int> opened_;
    ResControl::ScopedPortOpener opener_{[this](int number) { return Open(number); }};
};

// ---- SendCommand -----------------------------------------------------------

TEST_F(LinkTest, AnswerInTimeIsReturned) {
    ScriptedChannel& port = Connect();
    // The answer comes 12 ticks after the frame; the exchange then waits kAfterAnswerTicks more
    // for a possible second answer, hence 12 + kAfterAnswerTicks in total.
    port.Expect({27, 5, 0}, {0x5a}, 12);
    const std::uint32_t start = clock_.Ticks();
    std::uint8_t answer = 0;
    EXPECT_TRUE(ResControl::SendCommand(5, 0, answer));
    EXPECT_EQ(answer, 0x5a);
    EXPECT_EQ(clock_.Ticks() - start, 12u + kAfterAnswerTicks);
    EXPECT_TRUE(port.Purges().empty());
}

TEST_F(LinkTest, SilentConsoleCostsOneTickMoreThan250msAndKeepsTheAnswerByte) {
    ScriptedChannel& port = Connect();
    port.Expect({27, 6, 0});
    const std::uint32_t start = clock_.Ticks();
    const int waitsBefore = port.Waits();
    std::uint8_t answer = 0xab;
    EXPECT_FALSE(ResControl::SendCommand(6, 0, answer));
    EXPECT_EQ(answer, 0xab);
    // The wait gives up one tick after 250, then purges everything once.
    EXPECT_EQ(clock_.Ticks() - start, 251u);
    EXPECT_EQ(port.Purges(), std::vector<unsigned>{PurgeAll});
    // The wait blocks on the channel instead of polling it.
    EXPECT_LE(port.Waits() - waitsBefore, 1);
}

TEST_F(LinkTest, ByteArrivingDuringTheLastPollStillCounts) {
    ScriptedChannel& port = Connect();
    // A byte at tick 251, the last moment of the wait, is still taken as the answer.
    port.Expect({27, 5, 0}, {0x42}, 251);
    std::uint8_t answer = 0;
    EXPECT_TRUE(ResControl::SendCommand(5, 0, answer));
    EXPECT_EQ(answer, 0x42);
    EXPECT_TRUE(port.Purges().empty());
}

TEST_F(LinkTest, LateAnswerIsDiscardedBeforeTheNextCommand) {
    ScriptedChannel& port = Connect();
    // At 252 the wait has already given up and purged, so the byte stays on the line.
    port.Expect({27, 5, 0}, {0x42}, 252);  // just after the wait gave up
    port.Expect({27, 6, 0}, {0x0c});
    std::uint8_t answer = 0x99;
    EXPECT_FALSE(ResControl::SendCommand(5, 0, answer));
    EXPECT_EQ(answer, 0x99);
    clock_.Advance(10);

    const std::uint32_t start = clock_.Ticks();
    EXPECT_TRUE(ResControl::SendCommand(6, 0, answer));
    EXPECT_EQ(answer, 0x0c) << "the status, not the stale byte";
    // An Expect without a delay answers 7 ticks after its frame, as the totals here show.
    EXPECT_EQ(clock_.Ticks() - start, 7u + kAfterAnswerTicks);
    // The stale 0x42 is cleared by a receive purge before the next frame, after the PurgeAll of
    // the failed wait.
    EXPECT_EQ(port.Purges(), (std::vector<unsigned>{PurgeAll, PurgeRxClear}));
}

TEST_F(LinkTest, SecondByteOfADoubleAnswerNeverAnswersALaterCommand) {
    // The second answer comes with the first (as a pseudo-terminal hands both over),
    // one byte time after it, or as late as it is awaited: each time it is taken off
    // the line in its own exchange, and the next commands, back to back as the
    // register operations send them, get their own answers.
    for (const std::uint32_t strayAfter : {0u, 2u, 5u, ResControl::kSecondAnswerMs}) {
        SCOPED_TRACE(strayAfter);
        // Drops the port of the previous round so Connect can open a fresh COM1.
        ResControl::ResetPort();
        ScriptedChannel& port = Connect();
        port.Expect({27, 3, 99}, {0x01}, 9);
        port.Expect({27, 2, 0}, {0x01}, 9);
        port.Expect({27, 5, 0}, {0x3c}, 9);
        port.Expect({27, 6, 0}, {0xfb}, 9);
        const std::uint32_t start = clock_.Ticks();
        // The stray copy of the first answer comes strayAfter ticks after it; the first exchange
        // must absorb it, even at kSecondAnswerMs, since its wait ends only after more than that.
        port.ArriveAt(start + 9 + strayAfter, {0x01});

        std::uint8_t answer = 0;
        ASSERT_TRUE(ResControl::SendCommand(3, 99, answer));
        // The first exchange ends kAfterAnswerTicks after its last byte, the stray one: with
        // strayAfter 5 it takes 9 + 5 + kAfterAnswerTicks.
        const std::uint32_t first = 9 + strayAfter + kAfterAnswerTicks;
        EXPECT_EQ(clock_.Ticks() - start, first);
        ASSERT_TRUE(ResControl::SendCommand(2, 0, answer));
        EXPECT_EQ(clock_.Ticks() - start, first + 9 + kAfterAnswerTicks)
            << "its own answer, not the stray byte";
        ASSERT_TRUE(ResControl::SendCommand(5, 0, answer));
        EXPECT_EQ(answer, 0x3c);
        ASSERT_TRUE(ResControl::SendCommand(6, 0, answer));
        EXPECT_EQ(answer, 0xfb);
        // Each later exchange costs exactly 9 ticks to its answer plus kAfterAnswerTicks.
        EXPECT_EQ(clock_.Ticks() - start, first + 3 * (9 + kAfterAnswerTicks));
        // Not left for the purge before the next frame.
        EXPECT_TRUE(port.Purges().empty());
    }
}

// A peer without line time is still understood: the first byte after the frame
// is the answer, however soon it comes.
TEST_F(LinkTest, ByteArrivingAtOnceIsTheAnswer) {
    // Delay 0 gives an answer that is already there when the frame has gone out.
    for (const std::uint32_t delay : {0u, 1u, 5u}) {
        SCOPED_TRACE(delay);
        ResControl::ResetPort();
        ScriptedChannel& port = Connect();
        port.Expect({27, 6, 0}, {0x55}, delay);
        port.Expect({27, 5, 0}, {0x3c}, delay);
        const std::uint32_t start = clock_.Ticks();
        std::uint8_t answer = 0xab;
        EXPECT_TRUE(ResControl::SendCommand(6, 0, answer));
        EXPECT_EQ(answer, 0x55);
        EXPECT_EQ(clock_.Ticks() - start, delay + kAfterAnswerTicks);
        EXPECT_TRUE(ResControl::SendCommand(5, 0, answer));
        EXPECT_EQ(answer, 0x3c);
        EXPECT_TRUE(port.Purges().empty());
    }
}

// Three exchanges back to back, each with its own answer or none, and bytes the
// console did not send for them: every exchange gets its own answer or counts as
// unanswered; none takes a byte of another.
TEST_F(LinkTest, NoExchangeTakesAByteOfAnother) {
    using Answer = std::optional<std::uint8_t>;
    // Every extra byte's tick is measured from the moment the first frame went out.
    constexpr std::uint32_t kOwn = 9;  // each answer this long after its frame
    // The first tick after the answer wait, where a silent exchange gives up.
    constexpr std::uint32_t kSilent = ResControl::kAnswerWaitMs + 1;
    struct Extra {
        std::uint32_t tick;  // after the first frame went out
        std::uint8_t byte;
    };
    struct Case {
        const char* name;
        Answer own1, own2;  // the console's answers; none: it stays silent
        std::vector<Extra> extra;
        Answer got1, got2;
    };
    // Reading of the cases: a second equal byte within the first exchange's wait is absorbed; one
    // that lands in the next exchange before or after its answer makes two different bytes there,
    // which fail it unless they are equal; a differing byte before or right after an answer fails
    // that exchange; a byte after a silent exchange fails the next one; an exchange takes at most
    // three equal bytes, so a fourth fails it.
    const std::vector<Case> cases = {
        {"second answer 13 ms late, still awaited", 0x5a, 0x3c, {{kOwn + 13, 0x5a}}, 0x5a, 0x3c},
        {"second answer 16 ms late, before the next answer",
         0x5a,
         0x3c,
         {{kOwn + 16, 0x5a}},
         0x5a,
         std::nullopt},
        {"second answer 30 ms late, after the next answer",
         0x5a,
         0x3c,
         {{kOwn + 30, 0x5a}},
         0x5a,
         std::nullopt},
        {"second answer 30 ms late, alike the next answer",
         0x5a,
         0x5a,
         {{kOwn + 30, 0x5a}},
         0x5a,
         0x5a},
        {"stray byte before the answer", 0x5a, 0x3c, {{3, 0xee}}, std::nullopt, 0x3c},
        {"stray byte right after the answer", 0x5a, 0x3c, {{kOwn + 1, 0xee}}, std::nullopt, 0x3c},
        {"late answer of a silent exchange before the next answer",
         std::nullopt,
         0x3c,
         {{kSilent + 2, 0x42}},
         std::nullopt,
         std::nullopt},
        {"late answer alone in an exchange whose own answer never comes",
         std::nullopt,
         std::nullopt,
         {{kSilent + 5, 0x42}},
         std::nullopt,
         std::nullopt},
        {"double answer at once", 0x5a, 0x3c, {{kOwn, 0x5a}}, 0x5a, 0x3c},
        {"double answer a byte time later",
         0x5a,
         0x3c,
         {{kOwn + sim::kByteTimeTicks, 0x5a}},
         0x5a,
         0x3c},
        {"answered three times alike", 0x5a, 0x3c, {{kOwn, 0x5a}, {kOwn + 4, 0x5a}}, 0x5a, 0x3c},
        {"one byte more than an exchange may bring",
         0x5a,
         0x3c,
         {{kOwn, 0x5a}, {kOwn + 1, 0x5a}, {kOwn + 2, 0x5a}},
         std::nullopt,
         0x3c},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResControl::ResetPort();
        ScriptedChannel& port = Connect();
        // None gives an empty answer, so that exchange stays silent.
        const auto answers = [](Answer a) { return a ? Bytes{*a} : Bytes{}; };
        port.Expect({27, 6, 0}, answers(c.own1), kOwn);
        port.Expect({27, 5, 0}, answers(c.own2), kOwn);
        port.Expect({27, 6, 0}, {0x0c}, kOwn);
        const std::uint32_t start = clock_.Ticks();
        // Extra bytes come in on the line at their ticks, apart from any frame.
        for (const Extra& e : c.extra) port.ArriveAt(start + e.tick, {e.byte});

        std::uint8_t answer = 0xab;
        // The exchange succeeds exactly when the case expects a byte, and the answer byte keeps
        // 0xab otherwise.
        EXPECT_EQ(ResControl::SendCommand(6, 0, answer), c.got1.has_value());
        EXPECT_EQ(answer, c.got1.value_or(0xab));
        answer = 0xab;
        EXPECT_EQ(ResControl::SendCommand(5, 0, answer), c.got2.has_value());
        EXPECT_EQ(answer, c.got2.value_or(0xab));
        // Nothing of the two is left to answer the next frame.
        answer = 0xab;
        EXPECT_TRUE(ResControl::SendCommand(6, 0, answer));
        EXPECT_EQ(answer, 0x0c);
        // Every expected frame was sent, so no exchange was cut short.
        EXPECT_TRUE(port.ScriptDone());
    }
}

TEST_F(LinkTest, AnExchangeEndsWhenTheLineHasBeenQuietAfterItsLastByte) {
    // Bytes that disagree are read to the end of the exchange, so that none of
    // them is left for the next frame.
    ScriptedChannel& port = Connect();
    const std::uint32_t start = clock_.Ticks();
    port.Expect({27, 6, 0}, {0xee}, 1);
    // Each byte comes within kSecondAnswerMs of the one before, so the exchange keeps reading
    // until kAfterAnswerTicks after the last, 7 + kSecondAnswerMs + kAfterAnswerTicks in all.
    port.ArriveAt(start + 7, {0x5a});
    port.ArriveAt(start + 7 + ResControl::kSecondAnswerMs, {0x5a});
    std::uint8_t answer = 0xab;
    EXPECT_FALSE(ResControl::SendCommand(6, 0, answer));
    EXPECT_EQ(answer, 0xab);
    EXPECT_EQ(clock_.Ticks() - start, 7 + ResControl::kSecondAnswerMs + kAfterAnswerTicks);
    // The disagreeing bytes fail the exchange, which purges once.
    EXPECT_EQ(port.Purges(), std::vector<unsigned>{PurgeAll});
    port.Expect({27, 5, 0}, {0x3c});
    EXPECT_TRUE(ResControl::SendCommand(5, 0, answer));
    EXPECT_EQ(answer, 0x3c);
    // Nothing was left on the line, so the next command adds no purge.
    EXPECT_EQ(port.Purges(), std::vector<unsigned>{PurgeAll});
}

TEST_F(LinkTest, AnswerComingJustAfterTheWaitGaveUpNeverAnswersTheNextCommand) {
    // The late byte arrives after the next frame is out, just before that
    // frame's own answer: which of the two answers it cannot be told.
    ScriptedChannel& port = Connect();
    // The first answer comes one tick after the wait gave up, just after the next frame is out, so
    // it arrives before 0x0c in the second exchange.
    port.Expect({27, 5, 0}, {0x42}, ResControl::kAnswerWaitMs + 2);
    port.Expect({27, 6, 0}, {0x0c}, 9);
    port.Expect({27, 6, 0}, {0x0d}, 9);
    std::uint8_t answer = 0x99;
    EXPECT_FALSE(ResControl::SendCommand(5, 0, answer));
    EXPECT_FALSE(ResControl::SendCommand(6, 0, answer));
    EXPECT_EQ(answer, 0x99);
    // After 20 quiet ticks the third exchange stands alone and gets its own 0x0d.
    clock_.Advance(20);
    EXPECT_TRUE(ResControl::SendCommand(6, 0, answer));
    EXPECT_EQ(answer, 0x0d);
}

TEST_F(LinkTest, ShortWritePurgesAndFailsAtOnce) {
    ScriptedChannel& port = Connect();
    // Only 2 of the 3 bytes are written.
    port.ExpectShortWrite({27, 1, 11}, 2);
    const std::uint32_t start = clock_.Ticks();
    std::uint8_t answer = 7;
    EXPECT_FALSE(ResControl::SendCommand(1, 11, answer));
    EXPECT_EQ(answer, 7);
    // A short write fails without any wait: the clock has not moved.
    EXPECT_EQ(clock_.Ticks(), start);
    EXPECT_EQ(port.Purges(), std::vector<unsigned>{PurgeAll});
}

TEST_F(LinkTest, NoOpenPortFailsAndKeepsTheAnswerByte) {
    // Without Connect no port is open.
    std::uint8_t answer = 3;
    EXPECT_FALSE(ResControl::SendCommand(5, 0, answer));
    EXPECT_EQ(answer, 3);
}

TEST_F(LinkTest, AnswerWaitHoldsAcrossTheWrapOfTheTickCount) {
    // Starts close to the wrap of the 32-bit tick count: from 0xffffffff - 250 the silent wait
    // ends at 0xffffffff, and from 0xffffffff it ends at 250.
    for (const std::uint32_t start : {0xffffff00u, 0xffffffffu - 250u, 0xffffffffu}) {
        SCOPED_TRACE(start);
        ResControl::ResetPort();
        ScriptedChannel& port = Connect();
        // Unsigned subtraction moves the clock forward to start, wrapping if need be.
        clock_.Advance(start - clock_.Ticks());
        port.Expect({27, 6, 0});
        port.Expect({27, 5, 0}, {9}, 200);
        port.Expect({27, 5, 0}, {9}, 200);
        std::uint8_t answer = 0;
        EXPECT_FALSE(ResControl::SendCommand(6, 0, answer));
        EXPECT_EQ(clock_.Ticks() - start, 251u);
        // Right after a silent exchange a lone byte may be its late answer.
        const std::uint32_t second = clock_.Ticks();
        EXPECT_FALSE(ResControl::SendCommand(5, 0, answer));
        // The lone byte at 200 ticks is refused, yet the exchange still waits kAfterAnswerTicks
        // after it.
        EXPECT_EQ(clock_.Ticks() - second, 200u + kAfterAnswerTicks);
        const std::uint32_t third = clock_.Ticks();
        // With a non-silent exchange before it, the same byte at 200 ticks is accepted.
        EXPECT_TRUE(ResControl::SendCommand(5, 0, answer));
        EXPECT_EQ(answer, 9);
        EXPECT_EQ(clock_.Ticks() - third, 200u + kAfterAnswerTicks);
    }
}

// ---- OpenTesterPort and the search ----------------------------------------

TEST_F(LinkTest, ProbeAnsweredWithOneKeepsThePortOpen) {
    ScriptedChannel& port = AddPort(4);
    port.Expect(kProbe, {1});
    port.Expect({27, 6, 0}, {0xf3});
    // Index 3 opens COM4 only, and a probe answered with 1 needs no purge.
    EXPECT_TRUE(ResControl::OpenTesterPort(3));
    EXPECT_EQ(opened_, std::vector<int>{4});
    ASSERT_NE(ResControl::PortHandle(), nullptr);
    EXPECT_TRUE(port.Purges().empty());
    std::uint8_t answer = 0;
    EXPECT_TRUE(ResControl::SendCommand(6, 0, answer));
    EXPECT_EQ(answer, 0xf3);
}

TEST_F(LinkTest, WrongProbeAnswerClosesThePortAfterFourPurgesAndAPause) {
    // Each round's AddPort gives a fresh COM2, and the failed probe leaves no port open, so no
    // ResetPort is needed.
    for (const std::uint8_t reply : {0, 2, 255}) {
        SCOPED_TRACE(int(reply));
        ScriptedChannel& port = AddPort(2);
        port.Expect(kProbe, {reply}, 7);
        const std::uint32_t start = clock_.Ticks();
        EXPECT_FALSE(ResControl::OpenTesterPort(1));
        EXPECT_EQ(ResControl::PortHandle(), nullptr);
        EXPECT_EQ(port.Purges(),
                  (std::vector<unsigned>{PurgeTxClear, PurgeTxAbort, PurgeRxClear, PurgeRxAbort}));
        // Answer at 7, the second-answer wait, then a pause of 100 ticks before the port is
        // closed.
        EXPECT_EQ(clock_.Ticks() - start, 7u + kAfterAnswerTicks + 100u);
    }
}

TEST_F(LinkTest, UnansweredProbeCostsTheWaitAndThePause) {
    ScriptedChannel& port = AddPort(6);
    port.Expect(kProbe);
    const std::uint32_t start = clock_.Ticks();
    EXPECT_FALSE(ResControl::OpenTesterPort(5));
    // The 251-tick silent wait plus the 100-tick pause.
    EXPECT_EQ(clock_.Ticks() - start, 251u + 100u);
    EXPECT_EQ(ResControl::PortHandle(), nullptr);
    // The failed answer wait purges everything, then the probe's four purges follow.
    EXPECT_EQ(port.Purges(), (std::vector<unsigned>{PurgeAll, PurgeTxClear, PurgeTxAbort,
                                                    PurgeRxClear, PurgeRxAbort}));
}

TEST_F(LinkTest, SearchGoesFromCom8DownAndStopsAtTheFirstConsole) {
    // COM8 has no port, so its open fails but is still recorded; COM7 answers 0 and COM6 is
    // silent.
    AddPort(7).Expect(kProbe, {0});
    AddPort(6).Expect(kProbe);
    ScriptedChannel& console = AddPort(5);
    console.Expect(kProbe, {1});
    console.Expect({27, 5, 0}, {0x80});
    ScriptedChannel& lower = AddPort(3);  // a console too, but lower
    lower.AnswerEveryFrame(1);

    EXPECT_TRUE(ResControl::SearchTesterPort());
    EXPECT_EQ(opened_, (std::vector<int>{8, 7, 6, 5}));
    // The search stops at COM5, so COM3 is never written to.
    EXPECT_TRUE(lower.Writes().empty());
    std::uint8_t answer = 0;
    EXPECT_TRUE(ResControl::SendCommand(5, 0, answer));
    EXPECT_EQ(answer, 0x80);
}

TEST_F(LinkTest, SearchWithoutConsoleLeavesNoPort) {
    AddPort(1).Expect(kProbe, {0});
    EXPECT_FALSE(ResControl::SearchTesterPort());
    // With no console every number from 8 down to 1 is tried once.
    EXPECT_EQ(opened_, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(ResControl::PortHandle(), nullptr);
}

// A port may live on what its opener used: each end of a guard drops it, and the
// opener found before comes back.
TEST_F(LinkTest, OpenerGuardsNestAndDropTheOpenPortAtBothEnds) {
    // COM1 is opened through the fixture's opener.
    Connect();
    auto inner = std::make_shared<ScriptedChannel>(clock_);
    inner->Expect(kProbe, {1});
    {
        const ResControl::ScopedPortOpener useInner(
            [&](int) { return testsupport::Borrow(inner); });
        // Entering the inner guard has dropped the COM1 port.
        EXPECT_EQ(ResControl::PortHandle(), nullptr);
        // The inner opener ignores the number and hands out the inner channel; its opens are not
        // recorded in opened_.
        EXPECT_TRUE(ResControl::OpenTesterPort(2));
        EXPECT_NE(ResControl::PortHandle(), nullptr);
    }
    EXPECT_EQ(ResControl::PortHandle(), nullptr);
    // Back on the fixture's opener, index 4 asks for COM5, which has no port.
    EXPECT_FALSE(ResControl::OpenTesterPort(4));
    EXPECT_EQ(opened_, (std::vector<int>{1, 5}));
}

// ---- Registers ------------------------------------------------------------

struct RegisterCase {
    const char* name;
    std::function<void(std::int32_t&, std::int32_t&, std::int32_t&)> operation;
    // First, second and third variable, passed by reference to the operation.
    std::int32_t a, b, c;  // the variables before
    std::vector<Bytes> frames;
    std::int32_t a2, b2, c2;  // the variables after
};

TEST_F(LinkTest, RegisterOperationsSendExactFrames) {
    using namespace ResControl;
    // Each operation is wrapped to the same three-variable form so that one table can hold them
    // all.
    const auto selectResistor = [](std::int32_t& i, std::int32_t& r, std::int32_t& m) {
        SelectResistor(i, r, m);
    };
    const auto selectRange = [](std::int32_t& f, std::int32_t& r, std::int32_t& m) {
        SelectRange(f, r, m);
    };
    const auto bits23 = [](std::int32_t& f, std::int32_t& cb, std::int32_t&) {
        SetControlBits23(f, cb);
    };
    const auto bit0 = [](std::int32_t& f, std::int32_t& cb, std::int32_t&) {
        SetControlBit0(f, cb);
    };
    const auto unitOn = [](std::int32_t&, std::int32_t&, std::int32_t&) {
        SwitchControlUnit(true);
    };
    const auto unitOff = [](std::int32_t&, std::int32_t&, std::int32_t&) {
        SwitchControlUnit(false);
    };

    // SelectResistor clamps the index to 1..4 and writes it back; range 0 sends frame 3 with 64
    // plus the mask, then frame 2 with 3, 2, 1 or 0 for index 1 to 4; ranges 1 and 2 send frame 2
    // with 0 first, then frame 3 with the table value plus the mask, for example 99 + 128 = 227;
    // other ranges send nothing.
    const std::vector<RegisterCase> cases = {
        // index, range, mask
        {"5K base, mask 0", selectResistor, 1, 0, 0, {{27, 3, 64}, {27, 2, 3}}, 1, 0, 0},
        {"5K min, mask 128", selectResistor, 4, 0, 128, {{27, 3, 192}, {27, 2, 0}}, 4, 0, 128},
        {"5K 2 and 3", selectResistor, 2, 0, 0, {{27, 3, 64}, {27, 2, 2}}, 2, 0, 0},
        {"5K 3", selectResistor, 3, 0, 0, {{27, 3, 64}, {27, 2, 1}}, 3, 0, 0},
        {"250K base, mask 128", selectResistor, 1, 1, 128, {{27, 2, 0}, {27, 3, 227}}, 1, 1, 128},
        {"250K 2", selectResistor, 2, 1, 0, {{27, 2, 0}, {27, 3, 98}}, 2, 1, 0},
        {"250K 3", selectResistor, 3, 1, 0, {{27, 2, 0}, {27, 3, 97}}, 3, 1, 0},
        {"250K min", selectResistor, 4, 1, 0, {{27, 2, 0}, {27, 3, 96}}, 4, 1, 0},
        {"12M base", selectResistor, 1, 2, 0, {{27, 2, 0}, {27, 3, 127}}, 1, 2, 0},
        {"12M 2", selectResistor, 2, 2, 128, {{27, 2, 0}, {27, 3, 248}}, 2, 2, 128},
        {"12M 3", selectResistor, 3, 2, 0, {{27, 2, 0}, {27, 3, 116}}, 3, 2, 0},
        {"12M min, mask 0", selectResistor, 4, 2, 0, {{27, 2, 0}, {27, 3, 80}}, 4, 2, 0},
        {"index 7 clamps to 4", selectResistor, 7, 2, 0, {{27, 2, 0}, {27, 3, 80}}, 4, 2, 0},
        {"index 0 clamps to 1", selectResistor, 0, 1, 0, {{27, 2, 0}, {27, 3, 99}}, 1, 1, 0},
        {"index -3 clamps to 1", selectResistor, -3, 0, 0, {{27, 3, 64}, {27, 2, 3}}, 1, 0, 0},
        {"range 3 sends nothing, still clamps", selectResistor, 9, 3, 0, {}, 4, 3, 0},
        {"range -1 sends nothing", selectResistor, 0, -1, 128, {}, 1, -1, 128},
        // flag, range, mask
        {"switch-off setting", selectRange, 0, 0, 0, {{27, 3, 192}, {27, 2, 3}}, 1, 0, 128},
        {"measuring 12M", selectRange, 1, 2, 128, {{27, 2, 0}, {27, 3, 127}}, 1, 2, 0},
        {"flag 5 counts as set", selectRange, 5, 1, 128, {{27, 2, 0}, {27, 3, 99}}, 1, 1, 0},
        // flag, control byte
        {"bits 2-3, flag 0 on 255", bits23, 0, 255, 0, {{27, 1, 11}}, 0, 11, 0},
        {"bits 2-3, flag 1 on 15", bits23, 1, 15, 0, {{27, 1, 7}}, 1, 7, 0},
        {"bit 0, flag 0 on 255", bit0, 0, 255, 0, {{27, 1, 14}}, 0, 14, 0},
        {"bit 0, flag 1 on 11", bit0, 1, 11, 0, {{27, 1, 11}}, 1, 11, 0},
        {"bit 0, flag 1 on 15", bit0, 1, 15, 0, {{27, 1, 15}}, 1, 15, 0},
        {"bit 0, flag 1 on 300 sends the low byte", bit0, 1, 300, 0, {{27, 1, 45}}, 1, 301, 0},
        {"control unit on", unitOn, 0, 0, 0, {{27, 7, 0}, {27, 6, 0}}, 0, 0, 0},
        {"control unit off", unitOff, 0, 0, 0, {{27, 7, 128}, {27, 6, 0}}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's port so each case starts from a fresh console.
        ResControl::ResetPort();
        ScriptedChannel& port = Connect();
        const std::size_t before = port.Writes().size();
        // Copies, so the case keeps its before values to compare with.
        std::int32_t a = c.a, b = c.b, m = c.c;
        c.operation(a, b, m);
        EXPECT_EQ(Frames(After(port, before)), Frames(c.frames));
        EXPECT_EQ(a, c.a2);
        EXPECT_EQ(b, c.b2);
        EXPECT_EQ(m, c.c2);
    }
}

TEST_F(LinkTest, CallersSequenceFromFifteenGivesEleven) {
    ScriptedChannel& port = Connect();
    const std::size_t before = port.Writes().size();
    std::int32_t control = 15, one = 1, zero = 0;
    // Setting bit 0 on 15 leaves 15; clearing with bits 2-3 then gives 11; bit 0 again leaves 11.
    ResControl::SetControlBit0(one, control);
    EXPECT_EQ(control, 15);
    ResControl::SetControlBits23(zero, control);
    EXPECT_EQ(control, 11);
    ResControl::SetControlBit0(one, control);
    EXPECT_EQ(control, 11);
    EXPECT_EQ(Frames(After(port, before)), Frames({{27, 1, 15}, {27, 1, 11}, {27, 1, 11}}));
}

TEST_F(LinkTest, RegistersIgnoreASilentConsoleAndGoOn) {
    ScriptedChannel& port = AddPort(1);
    port.Expect(kProbe, {1});
    ASSERT_TRUE(ResControl::OpenTesterPort(0));
    const std::uint32_t start = clock_.Ticks();
    std::int32_t index = 1, range = 2, mask = 0;
    // Without AnswerEveryFrame the console stays silent, yet both frames go out, each costing the
    // 251-tick wait.
    ResControl::SelectResistor(index, range, mask);
    EXPECT_EQ(clock_.Ticks() - start, 2u * 251u);
    // The probe and the two register frames.
    EXPECT_EQ(port.Writes().size(), 3u);
}

}  // namespace
