#pragma once

class QWidget;

// The operator works the station from the keyboard alone: a window that opens
// for him takes the keyboard, and the main window takes it back when one closes,
// whatever the window manager's focus policy (focus following the pointer, or no
// window manager at all).
namespace station {

// Makes the shown window the active one, on top, with the keyboard on its focus
// widget.
void TakeKeyboard(QWidget* window);

// The window takes the keyboard each time it is shown, once it is on the screen.
void TakeKeyboardWhenShown(QWidget* window);

}  // namespace station
