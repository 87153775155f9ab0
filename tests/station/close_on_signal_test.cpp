// The system's closing signals reach the window as its close button does, and
// more: no wait of a test and no box holds the program.
#include "station/close_on_signal.h"

#include <signal.h>

#include <QProgressBar>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "tests/station/station_fixture.h"
#include "tests/support/temp_dir.h"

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

// Where the test waits when the signal comes.
enum class Waiting { ForEnter, InThePauseBeforeASelfTest, WhileFilingFails };

struct WaitCase {
    const char* name;
    Waiting waiting;
    int signalNumber;
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
    return os << c.name;
}

class ClosingSignalWhileWaiting : public StationTest,
                                  public ::testing::WithParamInterface<WaitCase> {
  protected:
    std::filesystem::path SystemProtocolTree() const {
        return Home() / "data" / "Trivelt" / "drives" / "c" / "DORVAN" / "Протоколы" / "ALVIR-Н" /
               "Протоколы испытаний";
    }
};

TEST_P(ClosingSignalWhileWaiting, EndsTheWaitAsABreakSwitchesOffFilesAndEndsTheProgram) {
    const WaitCase& c = GetParam();
    sim::BenchConfig bench;
    // A unit that takes its time to fall silent once its power has gone.
    bench.unit.switchOffDelayMs = 60000;
    if (c.waiting == Waiting::ForEnter) {
        WriteCalibration(17);
        Install(bench);
        std::filesystem::create_directories(SystemProtocolTree().parent_path().parent_path());
        MakeForm();
        ASSERT_NE(form_->LogManager(), nullptr);
    } else {
        ASSERT_NO_FATAL_FAILURE(MakeStandAloneForm(bench));
    }
    SetLastSelfTest("17.12.2026");
    form_->show();
    ProcessPosted();
    if (c.waiting == Waiting::WhileFilingFails) {
        // A file where the protocol tree's folder must go.
        testsupport::WriteBytes(ProtocolTree(), "");
    }
    const station::TCloseOnSignal closeOnSignal(*form_);
    std::optional<std::uint32_t> signalTick;
    std::size_t framesAtSignal = 0;
    const auto raiseSignal = [&] {
        signalTick = clock_.Ticks();
        framesAtSignal = console_->Trace().size();
        raise(c.signalNumber);
    };
    const auto shows = [this](const char* text) {
        return Text("TestPhaseComment") == QString::fromUtf8(text);
    };
    switch (c.waiting) {
        case Waiting::ForEnter:
            AnswerNumberDialog("A17");
            WhenPumped([&] { return shows("Нажмите ENTER для продолжения..."); }, raiseSignal);
            // Should the wait go on after the signal, the operator ends it, late.
            WhenPumped(
                [&, pumps = 0]() mutable {
                    return signalTick && shows("Нажмите ENTER для продолжения...") &&
                           ++pumps > 1000;
                },
                [this] { Release(Qt::Key_Return); });
            break;
        case Waiting::InThePauseBeforeASelfTest:
            // Raised while the texts are painted, just before the pause.
            WhenPumped([&] { return shows("Система производит самотестирование.\nЖдите..."); },
                       raiseSignal);
            break;
        case Waiting::WhileFilingFails:
            AnswerNumberDialog("A17");
            WhenPumped([this] { return Control<QProgressBar>("ProgressBar")->value() >= 30; },
                       raiseSignal);
            break;
    }

    const bool ended = RunProgramLoopFromKey(
        c.waiting == Waiting::InThePauseBeforeASelfTest ? Qt::Key_F10 : Qt::Key_Return);

    ASSERT_TRUE(signalTick.has_value()) << "the signal was never raised";
    EXPECT_TRUE(ended) << "the program's message loop did not end";
    EXPECT_FALSE(form_->isVisible());
    // No wait held the test: not the pause, not Enter, not the unit still heard
    // after the fixture was switched off.
    EXPECT_LE(clock_.Ticks() - *signalTick, 3000u);
    EXPECT_FALSE(console_->ControlUnitPowered());
    EXPECT_FALSE(console_->FixturePowered());
    if (c.waiting != Waiting::InThePauseBeforeASelfTest) {
        EXPECT_TRUE(console_->Unit().IsOn()) << "the wait for silence was not cut short";
    }
    // Nobody is there to answer a box.
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Text("UnitLabel"), QString::fromUtf8("ALVIR-Н не годен"));
    switch (c.waiting) {
        case Waiting::ForEnter: {
            // Broken off as by Esc after Enter: in the 250 K range.
            const std::vector<std::string> lines = LogTexts();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "ALVIR-Н не годен");
            std::vector<std::string> filed;
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(SystemProtocolTree()))
                if (entry.is_regular_file()) filed.push_back(entry.path().string());
            ASSERT_EQ(filed.size(), 1u);
            EXPECT_NE(filed[0].find("/00000000/A17/"), std::string::npos) << filed[0];
            break;
        }
        case Waiting::InThePauseBeforeASelfTest:
            // The self-test started at once and broke off at its first wait.
            ASSERT_GT(console_->Trace().size(), framesAtSignal);
            EXPECT_LT(console_->Trace()[framesAtSignal].tick - *signalTick, 100u);
            ASSERT_EQ(Protocols().size(), 1u);
            EXPECT_EQ(Protocols()[0].rfind("17/Самотестирование/Ручной запуск/", 0), 0u);
            EXPECT_EQ(LastSelfTest(), "17.12.2026");
            break;
        case Waiting::WhileFilingFails:
            // The error is recorded where the station records its errors.
            EXPECT_NE(
                testsupport::ReadBytes(DataFolder() / "crash.log").find("Stendo: EInOutError: "),
                std::string::npos);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ClosingSignalWhileWaiting,
    ::testing::Values(WaitCase{"ForEnterSIGTERM", Waiting::ForEnter, SIGTERM},
                      WaitCase{"ForEnterSIGHUP", Waiting::ForEnter, SIGHUP},
                      WaitCase{"InThePauseBeforeASelfTest", Waiting::InThePauseBeforeASelfTest,
                               SIGTERM},
                      WaitCase{"WhileFilingFails", Waiting::WhileFilingFails, SIGTERM}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(TermHupInt, ClosingSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace stationtest
