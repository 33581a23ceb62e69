#pragma once
// A small window-procedure layer on Qt widgets, for objects that watch a
// window they do not own (the hook chain of SubclassWnd).
//
// Every widget has a window procedure. Its own one is DefWindowProcQt: Qt's
// normal delivery of the event (filters, then the widget's event()). A
// procedure set with SetWindowProc sees every event of the widget first, as
// message WM_QTEVENT with the event type in wParam and the QEvent in lParam,
// and messages sent with SendMessage as themselves; it hands them on with
// CallWindowProc, and a result other than kDeliverNormally ends the delivery
// there. When the widget is destroyed its procedure receives WM_NCDESTROY
// last, and the widget's own procedure is back afterwards.
//
// Thread rules: GUI thread only.

#include <QEvent>

#include <cstdint>

class QWidget;

namespace nw::wnd {

using HWND = QWidget *;
using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_USER = 0x0400;
// A Qt event on its way to the widget.
inline constexpr UINT WM_QTEVENT = 0x8001;

// WM_MENUSELECT: wParam low word the entry's command, high word its flags;
// flags 0xFFFF with lParam 0: the menu closed.
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr WPARAM MakeWParam(unsigned low, unsigned high) {
    return (low & 0xFFFFu) | (static_cast<WPARAM>(high & 0xFFFFu) << 16);
}
inline constexpr unsigned LoWord(WPARAM w) {
    return static_cast<unsigned>(w & 0xFFFFu);
}
inline constexpr unsigned HiWord(WPARAM w) {
    return static_cast<unsigned>((w >> 16) & 0xFFFFu);
}

// The result of a procedure that lets Qt deliver the event as usual.
inline constexpr LRESULT kDeliverNormally = INTPTR_MIN;

LRESULT DefWindowProcQt(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// True for a widget that exists (also while its procedure receives
// WM_NCDESTROY).
bool IsWindow(HWND hwnd);
WNDPROC GetWindowProc(HWND hwnd);
// Replaces the widget's procedure; returns the one it had.
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Delivers a message to the widget through its procedure, now; a widget's
// own handling receives it as a WndMessageEvent. Returns the result.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A message sent with SendMessage, as the widget's event() sees it.
class WndMessageEvent : public QEvent {
public:
    WndMessageEvent(UINT message, WPARAM wParam, LPARAM lParam);
    static QEvent::Type eventType();

    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
};

// The message being dispatched on this thread, as the framework records it.
struct MessageRecord {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::int64_t time = 0;
    int ptX = 0;
    int ptY = 0;
};
MessageRecord &CurrentMessage();

} // namespace nw::wnd
