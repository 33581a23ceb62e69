#include "chrome/SubclassWnd.h"

#include <cassert>

namespace nw {

using namespace nw::wnd;

namespace {

// One message being handled by one hook: where it goes on from that hook.
// Taken when the hook is called, so a hook that leaves its chain while it
// handles the message (its own fields are cleared then) can still pass the
// message on; kept up to date when later hooks leave their chains.
struct PassOn {
    const CSubclassWnd *hook;
    HWND hwnd;
    CSubclassWnd *next;
    WNDPROC own;
    PassOn *outer;
};

thread_local PassOn *g_passOn = nullptr;

} // namespace

CSubclassWnd::~CSubclassWnd() {
    if (m_hWndHooked)
        Hook(nullptr);
}

bool CSubclassWnd::Hook(HWND hwnd) {
    if (hwnd) {
        assert(!m_hWndHooked && "the hook is installed already");
        assert(IsWindow(hwnd));
        CHookRegistry::Instance().Register(this, hwnd);
        m_hWndHooked = hwnd;
    } else {
        if (m_hWndHooked) {
            CHookRegistry::Instance().Unregister(this);
            m_pfnSaved = nullptr;
        }
        m_hWndHooked = nullptr;
    }
    return true;
}

LRESULT CSubclassWnd::Deliver(CSubclassWnd *hook, UINT message, WPARAM wParam, LPARAM lParam) {
    PassOn frame{hook, hook->m_hWndHooked, hook->m_pNextHook, hook->m_pfnSaved, g_passOn};
    g_passOn = &frame;
    const LRESULT result = hook->OnMessage(message, wParam, lParam);
    g_passOn = frame.outer;
    return result;
}

LRESULT CSubclassWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWndHooked) {
        if (m_pNextHook)
            return Deliver(m_pNextHook, message, wParam, lParam);
        assert(m_pfnSaved);
        if (m_pfnSaved)
            return CallWindowProc(m_pfnSaved, m_hWndHooked, message, wParam, lParam);
        return DefWindowProcQt(m_hWndHooked, message, wParam, lParam);
    }
    // Out of its chain: the message goes where it would have gone from here
    // when this hook was called; the window, if it has gone meanwhile, gets
    // nothing more.
    for (const PassOn *f = g_passOn; f; f = f->outer) {
        if (f->hook != this)
            continue;
        if (f->next)
            return Deliver(f->next, message, wParam, lParam);
        if (f->own && IsWindow(f->hwnd))
            return CallWindowProc(f->own, f->hwnd, message, wParam, lParam);
        return 0;
    }
    // Not handling any message: there is nothing to pass on to.
    return DefWindowProcQt(nullptr, message, wParam, lParam);
}

void CSubclassWnd::AssertValid() const {
#ifndef NDEBUG
    if (!m_hWndHooked)
        return;
    assert(IsWindow(m_hWndHooked));
    const CSubclassWnd *p = CHookRegistry::Instance().FindFirst(m_hWndHooked);
    while (p && p != this)
        p = p->m_pNextHook;
    assert(p == this && "an installed hook is in its window's chain");
#endif
}

CHookRegistry &CHookRegistry::Instance() {
    static CHookRegistry registry;
    return registry;
}

void CHookRegistry::Register(CSubclassWnd *hook, HWND hwnd) {
    assert(IsWindow(hwnd));
    CSubclassWnd *head = FindFirst(hwnd);
    hook->m_pNextHook = head;
    m_map[hwnd] = hook;
    if (head) {
        hook->m_pfnSaved = head->m_pfnSaved;
    } else {
        hook->m_pfnSaved = SetWindowProc(hwnd, &ChainWndProc);
    }
    assert(hook->m_pfnSaved);
}

void CHookRegistry::Unregister(CSubclassWnd *hook) {
    // Messages in hand that were to reach this hook next go past it.
    for (PassOn *f = g_passOn; f; f = f->outer)
        if (f->next == hook)
            f->next = hook->m_pNextHook;
    const HWND hwnd = hook->m_hWndHooked;
    assert(IsWindow(hwnd));
    const auto it = m_map.find(hwnd);
    assert(it != m_map.end() && "unhooking from a window without a chain");
    if (it == m_map.end())
        return;
    if (it->second == hook) {
        if (hook->m_pNextHook) {
            it->second = hook->m_pNextHook;
        } else {
            m_map.erase(it);
            SetWindowProc(hwnd, hook->m_pfnSaved);
        }
    } else {
        CSubclassWnd *p = it->second;
        while (p->m_pNextHook && p->m_pNextHook != hook)
            p = p->m_pNextHook;
        assert(p->m_pNextHook == hook && "the hook is not in its window's chain");
        if (p->m_pNextHook == hook)
            p->m_pNextHook = hook->m_pNextHook;
    }
    hook->m_pNextHook = nullptr;
}

void CHookRegistry::UnregisterAll(HWND hwnd) {
    while (CSubclassWnd *hook = FindFirst(hwnd))
        hook->Hook(nullptr);
}

CSubclassWnd *CHookRegistry::FindFirst(HWND hwnd) const {
    const auto it = m_map.find(hwnd);
    return it == m_map.end() ? nullptr : it->second;
}

LRESULT ChainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageRecord &current = CurrentMessage();
    const MessageRecord saved = current;
    current.hwnd = hwnd;
    current.message = message;
    current.wParam = wParam;
    current.lParam = lParam;

    CSubclassWnd *first = CHookRegistry::Instance().FindFirst(hwnd);
    assert(first && "the chain's procedure runs only on hooked windows");
    LRESULT result = kDeliverNormally;
    if (message == WM_NCDESTROY) {
        const WNDPROC own = first ? first->m_pfnSaved : &DefWindowProcQt;
        CHookRegistry::Instance().UnregisterAll(hwnd);
        result = CallWindowProc(own, hwnd, message, wParam, lParam);
    } else if (first) {
        result = CSubclassWnd::Deliver(first, message, wParam, lParam);
    }
    current = saved;
    return result;
}

} // namespace nw
