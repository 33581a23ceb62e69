#include "chrome/logic/BarStates.h"

#include <cassert>

namespace nw::bar {

bool BarStates::openable(int index) const {
    return index >= 0 && index < m_layout.count() && m_layout.items[index].shown &&
           m_layout.items[index].opensPopup;
}

void BarStates::SetBarState(BarState state, int index) {
    if (m_nActiveItem >= 0 && m_nActiveItem < m_layout.count())
        m_layout.items[m_nActiveItem].m_nItemState = ItemFlat;
    m_nActiveItem = -1;
    m_nBarState = state;
    if (state != BarIdle) {
        assert(index >= 0 && index < m_layout.count());
        m_nActiveItem = index;
        m_layout.items[index].m_nItemState = state == BarPopup ? ItemPressed : ItemRaised;
    }
    m_bRightMovesOn = true;
    m_bLeftMovesOn = true;
}

void BarStates::OnMouseMove(Point pt, bool frameActive) {
    if (!frameActive || m_bLoop)
        return;
    const int hit = m_layout.FindItemAt(pt);
    if (hit < 0) {
        if (m_nBarState != BarIdle)
            SetBarState(BarIdle, -1);
    } else if (hit != m_nActiveItem) {
        SetBarState(BarHot, hit);
    }
}

int BarStates::OnLButtonDown(Point pt) const {
    if (m_bLoop)
        return -1;
    return m_layout.FindItemAt(pt);
}

void BarStates::OnMouseLeave() {
    if (!m_bLoop && m_nBarState == BarHot)
        SetBarState(BarIdle, -1);
}

void BarStates::OnKillFocus() {
    if (!m_bLoop)
        SetBarState(BarIdle, -1);
}

void BarStates::BeginPopupLoop(int index) {
    assert(!m_bLoop && "one popup loop at a time");
    assert(openable(index));
    m_bLoop = true;
    m_nActiveItem = index;
    m_bReopen = true;
}

bool BarStates::StartTurn() {
    if (!m_bLoop)
        return false;
    if (!m_bReopen) {
        EndPopupLoop();
        return false;
    }
    SetBarState(BarPopup, m_nActiveItem);
    m_bReopen = false;
    m_ptLastMenuMouse = {-1, -1};
    return true;
}

void BarStates::EndPopupLoop() {
    m_bLoop = false;
    m_bReopen = false;
    SetBarState(BarIdle, -1);
}

FilterAnswer BarStates::FilterMenuMessage(MenuInput input, Point pt, bool horizontalBar,
                                          const Rect &popup) {
    FilterAnswer answer;
    const bool inPopup = popup.contains(pt);
    switch (input) {
    case MenuInput::MouseMove:
        if (pt == m_ptLastMenuMouse)
            break;
        if (const int hit = inPopup ? -1 : m_layout.FindItemAt(pt);
            hit >= 0 && hit != m_nActiveItem) {
            answer.closePopup = true;
            SetBarState(BarIdle, -1);
            m_nActiveItem = hit;
            m_bReopen = true;
        }
        m_ptLastMenuMouse = pt;
        break;
    case MenuInput::KeyLeft:
    case MenuInput::KeyRight:
    case MenuInput::KeyUp:
    case MenuInput::KeyDown: {
        // Only the arrows that run along the bar step between its titles.
        const bool leftRight = input == MenuInput::KeyLeft || input == MenuInput::KeyRight;
        if (leftRight != horizontalBar)
            break;
        const bool back = input == MenuInput::KeyLeft || input == MenuInput::KeyUp;
        // A highlighted entry with a submenu keeps the right arrow; Up and
        // Down never open submenus.
        if (leftRight && !(back ? m_bLeftMovesOn : m_bRightMovesOn))
            break;
        const int next = StepToButton(m_nActiveItem, back);
        answer.closePopup = true;
        SetBarState(BarIdle, -1);
        m_nActiveItem = next;
        m_bReopen = true;
        answer.consumed = true;
        break;
    }
    case MenuInput::LButtonDown:
        if (!inPopup && m_nActiveItem >= 0 && m_layout.FindItemAt(pt) == m_nActiveItem) {
            answer.closePopup = true;
            answer.consumed = true;
            SetBarState(BarButton, m_nActiveItem);
        }
        break;
    case MenuInput::Other:
        break;
    }
    return answer;
}

int BarStates::StepToButton(int index, bool backwards) const {
    const int n = m_layout.count();
    if (n == 0)
        return -1;
    int i = index;
    for (int step = 0; step < n; ++step) {
        i = backwards ? (i - 1 + n) % n : (i + 1) % n;
        if (openable(i))
            return i;
    }
    return index;
}

void BarStates::NoteMenuSelection(bool hasSubmenu) {
    m_bRightMovesOn = !hasSubmenu;
}

} // namespace nw::bar
