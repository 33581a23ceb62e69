#pragma once
// Windows built on a plain QWidget (not a QMainWindow or a QDialog), as
// windows to assistive technology. Qt describes a plain QWidget as a client
// area whatever its window flags, and AT-SPI shows that as a filler: a
// screen reader would not announce such a window as a window, as it does the
// main window and the dialogs.
//
// Thread rules: GUI thread only.

class QWidget;

namespace nw {

// From the window's own constructor (its class is the one named), before
// anything asks for its accessible interface: every window of that class is
// then a window (QAccessible::Window, an AT-SPI frame).
void ExposeAsWindow(QWidget *window);

} // namespace nw
