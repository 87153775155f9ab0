#include "station/window_pump.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

namespace station {

TWindowMessagePump::TWindowMessagePump(QWidget& window) : window_(&window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr) display_ = x11->connection();
}

void TWindowMessagePump::operator()() {
    if (displayLost_) return;
    if (display_ != nullptr && xcb_connection_has_error(display_) != 0) {
        // Before the window's closing, which asks for messages itself.
        displayLost_ = true;
        window_->close();
        return;
    }
    QCoreApplication::processEvents();
}

}  // namespace station
