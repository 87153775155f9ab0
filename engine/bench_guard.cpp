#include "engine/bench_guard.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "link/res_control.h"

namespace engine {

namespace {

// An exit handler reaches nothing but what the process holds: the guard of the
// test that runs, if any.
std::atomic<BenchGuard*> held{nullptr};

extern "C" void SwitchOffHeldBench() {
    if (BenchGuard* guard = held.exchange(nullptr)) guard->SwitchOffTheRest();
}

}  // namespace

BenchGuard::BenchGuard() : exceptions_(std::uncaught_exceptions()), outer_(held.exchange(this)) {
    // Handlers cannot be taken back: one for the process, registered once the
    // console port is open, so that the port outlives it.
    static const bool registered = std::atexit(SwitchOffHeldBench) == 0;
    static_cast<void>(registered);
}

BenchGuard::~BenchGuard() {
    held.store(outer_);
    if (std::uncaught_exceptions() > exceptions_) SwitchOffTheRest();
}

void BenchGuard::SwitchOffControlUnit() {
    ResControl::SwitchControlUnit(false);
    controlUnitOff_ = true;
}

void BenchGuard::SwitchOffFixture() {
    std::int32_t flag = 0;
    std::int32_t range = 0;
    std::int32_t mask = 0;
    ResControl::SelectRange(flag, range, mask);
    fixtureOff_ = true;
}

void BenchGuard::SwitchOffTheRest() noexcept {
    try {
        if (!controlUnitOff_) SwitchOffControlUnit();
    } catch (...) {
    }
    try {
        if (!fixtureOff_) SwitchOffFixture();
    } catch (...) {
    }
}

}  // namespace engine
