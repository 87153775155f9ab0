// Prints the CPU time of whole device tests and self-tests on the virtual clock
// against the in-process simulated bench.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/tester.h"
#include "link/res_control.h"
#include "platform/clock.h"
#include "platform/regional.h"
#include "sim/console.h"
#include "sim/sim_channel.h"
#include "tests/support/cpu_time.h"

namespace {

double CpuMs() {
    return testsupport::ProcessCpuMicroseconds() / 1000.0;
}

struct Figures {
    std::vector<double> cpuMs;
    // Holds only the last run's virtual time, because each run overwrites it.
    double virtualMs = 0;
};

// Figures is taken by value, so the sort leaves the caller's order alone.
void Print(const char* what, Figures f) {
    std::sort(f.cpuMs.begin(), f.cpuMs.end());
    // With an even count this is the upper middle: for 20 runs, index 10 of the sorted 0 to 19.
    // runs is at least 1, so the vector is never empty.
    const double median = f.cpuMs[f.cpuMs.size() / 2];
    std::printf(
        "%-12s runs %zu  virtual time per run %.1f s  CPU per run: median %.2f ms, max %.2f ms\n",
        what, f.cpuMs.size(), f.virtualMs / 1000.0, median, f.cpuMs.back());
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives atoi 0, which is raised to 1; with no argument, 20 runs are
    // made.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // The process id keeps concurrent benchmarks from sharing a folder.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("engine-benchmark-" + std::to_string(getpid()));
    // The tester's data files, among them its log, land under home/data.
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    platform::VirtualClock clock;
    const platform::ScopedClock useClock(clock);
    sim::BenchConfig config;
    sim::Console console(config);
    // The clock, console and opener are declared before the tester, so they outlive it and stay in
    // place for all its runs.
    const ResControl::ScopedPortOpener opener(sim::PortOpenerFor(console, clock, 1));
    Figures device, self;
    {
        bool found = false;
        bool ini = false;
        engine::TTester tester(found, ini, platform::RegionalSettings::Russian(), home / "program");
        if (!found) {
            std::fprintf(stderr, "engine_benchmark: no simulated console\n");
            return 1;
        }
        // No-op callbacks; OnWaitEnter returns at once, so no run waits for an operator.
        tester.OnStatus = [](std::int32_t, const std::string&, engine::TColor) {};
        tester.OnDisplayRes = [](engine::TTestResult, engine::TTestResult, engine::TTestResult) {};
        tester.OnWaitEnter = [] { return true; };
        tester.OnProgress = [](engine::TTester&, std::uint16_t) {};
        int failed = 0;
        for (int i = 0; i < runs; ++i) {
            for (bool selfTest : {false, true}) {
                // Each run is measured twice: in virtual milliseconds from the clock's ticks and
                // in real process CPU time.
                const std::uint32_t start = clock.Ticks();
                const double cpu = CpuMs();
                const bool ok = selfTest ? tester.SelfTest() : tester.TestDevice("0001");
                // Closed after each run, so its cost counts in that run's CPU time.
                tester.CloseLog();
                Figures& f = selfTest ? self : device;
                f.cpuMs.push_back(CpuMs() - cpu);
                f.virtualMs = clock.Ticks() - start;
                failed += ok ? 0 : 1;
            }
        }
        Print("device test", device);
        Print("self-test", self);
        if (failed != 0) std::printf("runs that did not pass: %d\n", failed);
    }
    std::filesystem::remove_all(home);
    return 0;
}
