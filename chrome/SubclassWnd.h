#pragma once
// Hooks that see, and may handle, every message of a window some other
// object owns, without that window's class knowing. The hooks on one window
// form a chain, newest first, with the window's own procedure at the end:
// the first hook installed replaces the window's procedure with ChainWndProc
// and the last one removed puts it back. A hook is installed on at most one
// window; it leaves its chain by Hook(nullptr), by its destruction, or when
// its window is destroyed (the window's own procedure still receives
// WM_NCDESTROY last).
//
// A hook may leave its chain (or take others out) while it handles a
// message; passing that message on afterwards still reaches the hooks that
// were after it and the window's own procedure, in debug and release builds.
//
// Misuse (hooking twice, a handle that is no window, unhooking a hook that is
// not in its window's chain) is a programming error, checked by assertions in
// debug builds only.
//
// Thread rules: GUI thread only; the registry is not locked.

#include "chrome/WndProc.h"

#include <unordered_map>

namespace nw {

class CHookRegistry;

class CSubclassWnd {
public:
    static constexpr const char *kClassName = "CSubclassWnd";

    CSubclassWnd() = default;
    CSubclassWnd(const CSubclassWnd &) = delete;
    CSubclassWnd &operator=(const CSubclassWnd &) = delete;
    virtual ~CSubclassWnd();

    // Installs the hook at the head of hwnd's chain; with nullptr, takes it
    // out of its chain. Always true.
    bool Hook(wnd::HWND hwnd);
    bool IsHooked() const { return m_hWndHooked != nullptr; }
    wnd::HWND hookedWindow() const { return m_hWndHooked; }
    wnd::WNDPROC savedProc() const { return m_pfnSaved; }
    CSubclassWnd *nextHook() const { return m_pNextHook; }

    // Debug builds: an installed hook's window is live and the hook is in
    // that window's chain.
    void AssertValid() const;

protected:
    // Passes the message on: to the next older hook, else to the window's
    // own procedure. Overrides handle what they want and call this for the
    // rest.
    virtual wnd::LRESULT OnMessage(wnd::UINT message, wnd::WPARAM wParam, wnd::LPARAM lParam);

private:
    friend class CHookRegistry;
    friend wnd::LRESULT ChainWndProc(wnd::HWND, wnd::UINT, wnd::WPARAM, wnd::LPARAM);

    // Runs hook's OnMessage, noting where the message goes on from it should
    // the hook leave its chain meanwhile.
    static wnd::LRESULT Deliver(CSubclassWnd *hook, wnd::UINT message, wnd::WPARAM wParam,
                                wnd::LPARAM lParam);

    wnd::HWND m_hWndHooked = nullptr;
    wnd::WNDPROC m_pfnSaved = nullptr;
    CSubclassWnd *m_pNextHook = nullptr;
};

// The process's map from a hooked window to the newest hook of its chain.
// It does not own the hooks.
class CHookRegistry {
public:
    static CHookRegistry &Instance();

    void Register(CSubclassWnd *hook, wnd::HWND hwnd);
    void Unregister(CSubclassWnd *hook);
    void UnregisterAll(wnd::HWND hwnd);
    CSubclassWnd *FindFirst(wnd::HWND hwnd) const;

private:
    std::unordered_map<wnd::HWND, CSubclassWnd *> m_map;
};

// The procedure of every hooked window.
wnd::LRESULT ChainWndProc(wnd::HWND hwnd, wnd::UINT message, wnd::WPARAM wParam,
                          wnd::LPARAM lParam);

} // namespace nw
