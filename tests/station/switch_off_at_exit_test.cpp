// The toolkit ends the process with exit() when the X display has gone, wherever
// it looks for messages, a test with a powered unit included.
#include "station/switch_off_at_exit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "link/res_control.h"
#include "tests/station/station_fixture.h"

namespace stationtest {
namespace {

// What the child's last exit handler reads: it was registered first.
int reportFd = -1;
const sim::Console* reportConsole = nullptr;

// The values of the last fixture frame (command 3) and control unit frame
// (command 7) the console received, then the child's end: the test program's
// own exit handlers are the parent's business.
void ReportLastFrames() {
    std::string report;
    for (const std::uint8_t command : {3, 7}) {
        const std::vector<sim::TraceFrame>& trace = reportConsole->Trace();
        for (auto frame = trace.rbegin(); frame != trace.rend(); ++frame) {
            if (frame->command != command) continue;
            report += static_cast<char>(frame->value);
            break;
        }
    }
    const ssize_t written = write(reportFd, report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
}

using SwitchOffAtExit = StationTest;

TEST_F(SwitchOffAtExit, AnExitWhileArmedSwitchesTheFixtureAndTheControlUnitOff) {
    const struct {
        const char* name;
        bool armed;
        bool fixturePowered;
        std::uint8_t controlUnit;
    } cases[] = {
        {"exit while armed", true, false, 128},
        {"exit after the program's own end", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(MakeStandAloneForm());
        // The unit powered in the fixture (250 K range) and the control unit on.
        std::int32_t flag = 1;
        std::int32_t range = 1;
        std::int32_t mask = 0;
        ResControl::SelectRange(flag, range, mask);
        ResControl::SwitchControlUnit(true);

        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            reportFd = report[1];
            reportConsole = &*console_;
            std::atexit(ReportLastFrames);
            {
                const station::TSwitchOffAtExit switchOffAtExit;
                if (c.armed) std::exit(1);
            }
            std::exit(1);
        }
        close(report[1]);
        std::string frames;
        char buffer[16];
        for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) frames.append(buffer, n);
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ((static_cast<std::uint8_t>(frames[0]) & 0x80) == 0, c.fixturePowered);
        EXPECT_EQ(static_cast<std::uint8_t>(frames[1]), c.controlUnit);
        form_.reset();
    }
}

}  // namespace
}  // namespace stationtest
