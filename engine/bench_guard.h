#pragma once

namespace engine {

// The one place that leaves the bench safe, as a test executive's hardware
// teardown does. A test holds one guard and switches the control unit and the
// fixture's power off through it where its ending says. Whatever of the two the
// guard has not switched off yet when the test leaves by an error, or when the
// process ends under the test (exit(): the toolkit's end on a lost display), it
// switches off then, the control unit first. A test that ends as it should
// leaves the bench as its ending gives, and nothing is switched off again later.
class BenchGuard {
  public:
    BenchGuard();
    ~BenchGuard();
    BenchGuard(const BenchGuard&) = delete;
    BenchGuard& operator=(const BenchGuard&) = delete;

    void SwitchOffControlUnit();
    // Fixture power off with resistor 1 of the 5 K range selected.
    void SwitchOffFixture();

    // What the guard has not switched off yet, whatever fails on the way: the
    // first error is the one to report.
    void SwitchOffTheRest() noexcept;

  private:
    int exceptions_;
    BenchGuard* outer_;
    bool controlUnitOff_ = false;
    bool fixtureOff_ = false;
};

}  // namespace engine
