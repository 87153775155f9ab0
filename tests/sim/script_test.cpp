// The disturbance script: what it accepts, and which line it blames when it does not.
#include "sim/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "sim/bench_config.h"

namespace sim {

// Readable failure output for whole Disturbances.
void PrintTo(const Disturbances& d, std::ostream* os) {
    // Prints each span list as from..to pairs inside brackets, so an empty list shows as "[ ]" and
    // an accepted single frame like "interference 5" shows as 5..5.
    const auto spans = [os](const char* name, const std::vector<FrameSpan>& list) {
        *os << " " << name << " [";
        for (const auto& s : list) *os << " " << s.from << ".." << s.to;
        *os << " ]";
    };
    *os << "others " << d.othersMs;
    spans("interference", d.interference);
    spans("lost-contact", d.lostContact);
    *os << " no-packet " << d.noPacket << " silent-after ";
    // silentAfter is optional, so printing "none" for absent keeps a failure for "silent-after 0"
    // apart from one where the keyword was never set.
    if (d.silentAfter) {
        *os << *d.silentAfter;
    } else {
        *os << "none";
    }
    spans("double-answer", d.doubleAnswer);
    *os << " not-ready [";
    // Each not-ready entry is a frame and a millisecond count, printed as frame:ms in the order
    // they were parsed.
    for (const auto& s : d.notReady) *os << " " << s.frame << ":" << s.ms;
    *os << " ]";
    spans("status-unanswered", d.statusUnanswered);
}

}  // namespace sim

namespace {

using sim::Disturbances;
using sim::ParseDisturbances;

// Disturbances with a few fields set.
Disturbances With(const std::function<void(Disturbances&)>& set) {
    // Starts from a default-constructed value, so every field the lambda leaves alone must equal
    // what the parser leaves for keywords the script never names.
    Disturbances d;
    set(d);
    return d;
}

struct Accepted {
    const char* name;
    std::string text;
    Disturbances expected;
};

// Relies on operator== for Disturbances and on the PrintTo above, which gtest finds by
// argument-dependent lookup because it sits in namespace sim.
TEST(ScriptTest, AcceptedScripts) {
    // "others 0" expecting {} shows that the default othersMs is 0, while "silent-after 0" must
    // still differ from the default.
    const Accepted cases[] = {
        {"empty", "", {}},
        {"blank lines and comments only", "\n# nothing yet\n\n   \n#others 5\n", {}},
        {"others", "others 1500\n", With([](Disturbances& d) { d.othersMs = 1500; })},
        {"others 0", "others 0", {}},
        {"single frame span", "interference 5", With([](Disturbances& d) {
             d.interference = {{5, 5}};
         })},
        {"span", "interference 3 7\n", With([](Disturbances& d) {
             d.interference = {{3, 7}};
         })},
        {"span of one frame written out", "lost-contact 4 4", With([](Disturbances& d) {
             d.lostContact = {{4, 4}};
         })},
        {"spans accumulate", "lost-contact 2 4\nlost-contact 9\n", With([](Disturbances& d) {
             d.lostContact = {{2, 4}, {9, 9}};
         })},
        {"no-packet", "no-packet\n", With([](Disturbances& d) { d.noPacket = true; })},
        {"silent-after 0 is not absent", "silent-after 0",
         With([](Disturbances& d) { d.silentAfter = 0; })},
        {"silent-after", "silent-after 12\n", With([](Disturbances& d) { d.silentAfter = 12; })},
        {"double-answer", "double-answer 4 6", With([](Disturbances& d) {
             d.doubleAnswer = {{4, 6}};
         })},
        {"not-ready", "not-ready 45 2100\nnot-ready 3 0", With([](Disturbances& d) {
             // Entries stay in script order, 45 before 3, so not-ready lists are not sorted by
             // frame.
             d.notReady = {{45, 2100}, {3, 0}};
         })},
        {"status-unanswered", "status-unanswered 120 139\nstatus-unanswered 7",
         With([](Disturbances& d) {
             d.statusUnanswered = {{120, 139}, {7, 7}};
         })},
        {"comments after the numbers",
         "others 10 # ms\nno-packet # from now on\ndouble-answer 3 # once\n",
         With([](Disturbances& d) {
             // The "#" ends the line even right after a keyword that takes no number or after a
             // single-frame span.
             d.othersMs = 10;
             d.noPacket = true;
             d.doubleAnswer = {{3, 3}};
         })},
        {"every keyword",
         "# a bad day\n"
         "others 250\n"
         "\n"
         "interference 1 2\n"
         "lost-contact 7\n"
         "interference 10 12\n"
         "no-packet\n"
         "silent-after 40\n"
         "double-answer 5\n"
         "double-answer 8 9",
         With([](Disturbances& d) {
             d.othersMs = 250;
             // Two interference lines separated by a lost-contact line still append to the same
             // list in script order.
             d.interference = {{1, 2}, {10, 12}};
             d.lostContact = {{7, 7}};
             d.noPacket = true;
             d.silentAfter = 40;
             d.doubleAnswer = {{5, 5}, {8, 9}};
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseDisturbances(c.text), c.expected);
    }
}

struct Rejected {
    std::string text;
    int line;
};

TEST(ScriptTest, RejectedLinesNameTheirLine) {
    // Frame 0 is refused for spans and not-ready, a span ending before it starts is refused, and
    // 4294967296 is 2^32, one beyond what a 32-bit count holds.
    const Rejected cases[] = {
        {"bogus 3", 1},
        {"others", 1},
        {"others x", 1},
        {"others 5x", 1},
        {"others -5", 1},
        {"others 1 2", 1},
        {"others # 5", 1},
        {"no-packet 3", 1},
        {"interference", 1},
        {"interference 0", 1},
        {"interference 0 4", 1},
        {"interference 5 3", 1},
        {"interference 2 x", 1},
        {"lost-contact -1 2", 1},
        {"lost-contact 1 2 3", 1},
        {"silent-after", 1},
        {"silent-after -1", 1},
        {"silent-after 1 2", 1},
        {"double-answer 0", 1},
        {"double-answer 7 6", 1},
        {"double-answer 1.5", 1},
        {"not-ready 5", 1},
        {"not-ready 0 100", 1},
        {"not-ready 5 100 7", 1},
        {"not-ready 5 4294967296", 1},
        {"status-unanswered", 1},
        {"status-unanswered 9 8", 1},
        {"no-packet\nothers 5\nothers", 3},
        {"# header\n\nbogus", 3},
        {"others 5 # fine\n\n# comment\n\ninterference 4 2 # wrong way round\n", 5},
        {"interference 1\ninterference 2\ninterference 3\ninterference 4\ninterference 5\n"
         "interference 6\ninterference 7\ninterference 8\ninterference 9\ninterference 10\n"
         "interference 11\ninterference 0\n",
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // If the parser returns normally the case fails; an exception of any type other than
            // ScriptError escapes the loop and fails the whole test.
            ParseDisturbances(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScriptError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("line " + std::to_string(c.line) + ": "));
        }
    }
}

}  // namespace
