#pragma once

struct xcb_connection_t;

namespace station {

class TCloseOnSignal;
class TDeveloperClassForm;

// The window's messages, processed wherever the engine asks for them during a
// test. Closing signals are taken here first, also once the toolkit no longer
// runs. Where the X display has gone, the toolkit ends the program at its next
// look for messages, in the middle of a test with the unit powered. The pump
// then stops looking and ends the station for good, as a closing signal does:
// the test breaks off, switches the unit off and is filed without waiting for
// anything, and the toolkit's end comes when the test's handler has returned to
// the message loop.
class TWindowMessagePump {
  public:
    TWindowMessagePump(TDeveloperClassForm& window, TCloseOnSignal& closeOnSignal);
    void operator()();

  private:
    TDeveloperClassForm* window_;
    TCloseOnSignal* closeOnSignal_;
    xcb_connection_t* display_ = nullptr;  // none on other platforms
    bool displayLost_ = false;
};

}  // namespace station
