#include "chrome/WndProc.h"

#include <QApplication>
#include <QHash>
#include <QWidget>

namespace nw::wnd {

namespace {

// Runs a widget's procedure ahead of Qt's own delivery.
class ProcFilter : public QObject {
public:
    ProcFilter(HWND hwnd, WNDPROC proc) : m_hwnd(hwnd), proc(proc) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_hwnd)
            return false;
        if (event->type() == WndMessageEvent::eventType()) {
            auto *msg = static_cast<WndMessageEvent *>(event);
            const LRESULT r = CallWindowProc(proc, m_hwnd, msg->message, msg->wParam, msg->lParam);
            if (r == kDeliverNormally)
                return false;
            msg->result = r;
            return true;
        }
        const LRESULT r = CallWindowProc(proc, m_hwnd, WM_QTEVENT, event->type(),
                                         reinterpret_cast<LPARAM>(event));
        return r != kDeliverNormally;
    }

    HWND m_hwnd;
    WNDPROC proc;
};

struct Window {
    ProcFilter *filter = nullptr;
    QMetaObject::Connection destroyed;
};

QHash<HWND, Window> &windows() {
    static QHash<HWND, Window> map;
    return map;
}

// The widget whose WM_NCDESTROY is being delivered: it still counts as a
// window although Qt has taken it out of its list.
HWND g_dying = nullptr;

void onDestroyed(HWND hwnd) {
    auto it = windows().find(hwnd);
    if (it == windows().end())
        return;
    const WNDPROC proc = it->filter->proc;
    const HWND outer = g_dying;
    g_dying = hwnd;
    CallWindowProc(proc, hwnd, WM_NCDESTROY, 0, 0);
    g_dying = outer;
    // Whatever the procedures did, the window is gone.
    it = windows().find(hwnd);
    if (it != windows().end()) {
        delete it->filter;
        windows().erase(it);
    }
}

} // namespace

WndMessageEvent::WndMessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
    : QEvent(eventType()), message(message), wParam(wParam), lParam(lParam) {}

QEvent::Type WndMessageEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

LRESULT DefWindowProcQt(HWND, UINT, WPARAM, LPARAM) {
    return kDeliverNormally;
}

bool IsWindow(HWND hwnd) {
    if (!hwnd)
        return false;
    if (hwnd == g_dying)
        return true;
    return QApplication::allWidgets().contains(hwnd);
}

WNDPROC GetWindowProc(HWND hwnd) {
    const auto it = windows().constFind(hwnd);
    return it == windows().cend() ? &DefWindowProcQt : it->filter->proc;
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
    Q_ASSERT(IsWindow(hwnd));
    auto it = windows().find(hwnd);
    const WNDPROC old = it == windows().end() ? &DefWindowProcQt : it->filter->proc;
    if (proc == &DefWindowProcQt || !proc) {
        if (it != windows().end()) {
            if (hwnd != g_dying) {
                hwnd->removeEventFilter(it->filter);
                QObject::disconnect(it->destroyed);
            }
            delete it->filter;
            windows().erase(it);
        }
    } else if (it != windows().end()) {
        it->filter->proc = proc;
    } else {
        Window w;
        w.filter = new ProcFilter(hwnd, proc);
        hwnd->installEventFilter(w.filter);
        w.destroyed = QObject::connect(hwnd, &QObject::destroyed, [hwnd] { onDestroyed(hwnd); });
        windows().insert(hwnd, w);
    }
    return old;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Q_ASSERT(proc);
    return proc(hwnd, message, wParam, lParam);
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hwnd))
        return 0;
    WndMessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(hwnd, &event);
    return event.result;
}

MessageRecord &CurrentMessage() {
    thread_local MessageRecord record;
    return record;
}

} // namespace nw::wnd
