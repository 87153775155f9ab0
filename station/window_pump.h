#pragma once

struct xcb_connection_t;
class QWidget;

namespace station {

// The window's messages, processed wherever the engine asks for them during a
// test. Where the X display has gone, the toolkit ends the program at its next
// look for messages, in the middle of a test with the unit powered. The pump
// then stops looking and closes the window, once, as a closing signal does: the
// test breaks off, switches the unit off and is filed, and the toolkit's end
// comes when the test's handler has returned to the message loop.
class TWindowMessagePump {
  public:
    explicit TWindowMessagePump(QWidget& window);
    void operator()();

  private:
    QWidget* window_;
    xcb_connection_t* display_ = nullptr;  // none on other platforms
    bool displayLost_ = false;
};

}  // namespace station
