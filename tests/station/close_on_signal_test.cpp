// The system's closing signals reach the window as its close button does.
#include "station/close_on_signal.h"

#include <signal.h>

#include <QProgressBar>
#include <algorithm>
#include <optional>

#include "tests/station/station_fixture.h"

namespace stationtest {
namespace {

class ClosingSignal : public StationTest, public ::testing::WithParamInterface<int> {
  protected:
    // The last frame of this command that the console received, if any.
    std::optional<sim::TraceFrame> LastFrame(std::uint8_t command, std::size_t from = 0) const {
        const std::vector<sim::TraceFrame>& trace = console_->Trace();
        for (std::size_t i = trace.size(); i > from; --i) {
            if (trace[i - 1].command == command) return trace[i - 1];
        }
        return std::nullopt;
    }
};

TEST_P(ClosingSignal, DuringATestBreaksItOffSwitchesOffFilesItAndEndsTheProgram) {
    const int signalNumber = GetParam();
    // What the program had before: it is back once the window no longer listens.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(signalNumber, &ignore, &before), 0);

    ASSERT_NO_FATAL_FAILURE(MakeStandAloneForm());
    SetLastSelfTest("17.12.2026");
    form_->show();
    ProcessPosted();
    AnswerNumberDialog("A17");
    std::optional<station::TCloseOnSignal> closeOnSignal(std::in_place, *form_);
    std::size_t framesAtSignal = 0;
    WhenPumped([this] { return Control<QProgressBar>("ProgressBar")->value() >= 30; },
               [&] {
                   framesAtSignal = console_->Trace().size();
                   raise(signalNumber);
               });

    EXPECT_TRUE(RunProgramLoopFromEnter()) << "the program's message loop did not end";
    ASSERT_GT(framesAtSignal, 0u);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н не годен"));
    ASSERT_EQ(Protocols().size(), 1u);
    EXPECT_EQ(LogTexts().back(), "ALVIR-Н не годен");
    // The fixture's power (bit 7 of the second resistor register) and the control
    // unit are off, the fixture switched off after the signal.
    const std::optional<sim::TraceFrame> fixture = LastFrame(3, framesAtSignal);
    ASSERT_TRUE(fixture.has_value());
    EXPECT_EQ(fixture->value & 0x80, 0x80);
    EXPECT_EQ(LastFrame(3)->value, fixture->value);
    ASSERT_TRUE(LastFrame(7).has_value());
    EXPECT_EQ(LastFrame(7)->value, 128);

    closeOnSignal.reset();
    struct sigaction after {};
    ASSERT_EQ(sigaction(signalNumber, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST_P(ClosingSignal, WhileIdleClosesTheWindowAndTellsTheConsoleNothing) {
    ASSERT_NO_FATAL_FAILURE(MakeStandAloneForm());
    SetLastSelfTest("17.12.2026");
    form_->show();
    ProcessPosted();
    const station::TCloseOnSignal closeOnSignal(*form_);
    const std::size_t frames = console_->Trace().size();

    raise(GetParam());
    ProcessPosted();

    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(console_->Trace().size(), frames);
    EXPECT_TRUE(Protocols().empty());
}

INSTANTIATE_TEST_SUITE_P(TermHupInt, ClosingSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace stationtest
