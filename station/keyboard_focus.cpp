#include "station/keyboard_focus.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace station {

namespace {

// Waits from the window's showing for its first exposure: only a window on the
// screen can take the keyboard.
class KeyboardOnShow : public QObject {
  public:
    explicit KeyboardOnShow(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            QWindow* handle = window_->windowHandle();
            if (handle != nullptr && handle->isExposed()) {
                TakeKeyboard(window_);
            } else if (handle != nullptr) {
                handle->installEventFilter(this);
                waiting_ = true;
            }
        } else if (waiting_ && event->type() == QEvent::Expose &&
                   watched == window_->windowHandle() && window_->windowHandle()->isExposed()) {
            waiting_ = false;
            watched->removeEventFilter(this);
            TakeKeyboard(window_);
        }
        return false;
    }

  private:
    QWidget* window_;
    bool waiting_ = false;
};

}  // namespace

void TakeKeyboard(QWidget* window) {
    if (!window->isVisible()) return;
    window->raise();
    window->activateWindow();
    // A window with no focus widget yet gets the one its own focus chain gives,
    // a box its default button.
    if (QWidget* focus = window->focusWidget()) focus->setFocus(Qt::ActiveWindowFocusReason);
}

void TakeKeyboardWhenShown(QWidget* window) {
    new KeyboardOnShow(window);
}

}  // namespace station
