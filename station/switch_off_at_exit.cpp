#include "station/switch_off_at_exit.h"

#include <atomic>
#include <cstdlib>

#include "engine/tester.h"

namespace station {

namespace {

// An exit handler reaches nothing but what the process holds.
std::atomic<bool> armed{false};

extern "C" void SwitchOffOnExit() {
    if (armed.exchange(false)) engine::TTester::SwitchOffBench();
}

}  // namespace

TSwitchOffAtExit::TSwitchOffAtExit() {
    // Handlers cannot be taken back: one for the process, armed and disarmed.
    static const bool registered = std::atexit(SwitchOffOnExit) == 0;
    armed.store(registered);
}

TSwitchOffAtExit::~TSwitchOffAtExit() {
    armed.store(false);
}

}  // namespace station
