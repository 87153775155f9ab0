/*
 * Runs one round of message handling each time the engine calls the pump during a test. Closing
 * signals are polled first on each call. A lost X display closes the window for good and stops
 * further handling.
 */
#include "station/window_pump.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "station/close_on_signal.h"
#include "station/developer_class_form.h"

namespace station {

TWindowMessagePump::TWindowMessagePump(TDeveloperClassForm& window, TCloseOnSignal& closeOnSignal)
    : window_(&window), closeOnSignal_(&closeOnSignal) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // With no X11 connection, the display check below is skipped.
    if (x11 != nullptr) display_ = x11->connection();
}

void TWindowMessagePump::operator()() {
    closeOnSignal_->Poll();
    // Once the display is lost, later calls only poll signals.
    if (displayLost_) return;
    if (display_ != nullptr && xcb_connection_has_error(display_) != 0) {
        // Before the window's closing, which asks for messages itself.
        displayLost_ = true;
        window_->CloseForGood();
        return;
    }
    QCoreApplication::processEvents();
}

}  // namespace station
