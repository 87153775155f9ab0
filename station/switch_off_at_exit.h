#pragma once

namespace station {

// While it lives, the end of the process by exit() switches the control unit and
// the fixture off on the way out. The toolkit ends the program so when the X
// display has gone, from wherever it happens to look for messages (a test
// waiting for Enter, a box), and nothing else of the program runs after it.
// Made once the console port is open, so that the port outlives the handler;
// the program's own end disarms it first.
class TSwitchOffAtExit {
  public:
    TSwitchOffAtExit();
    ~TSwitchOffAtExit();
    TSwitchOffAtExit(const TSwitchOffAtExit&) = delete;
    TSwitchOffAtExit& operator=(const TSwitchOffAtExit&) = delete;
};

}  // namespace station
