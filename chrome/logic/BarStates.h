#pragma once
// The menu bar's states and its popup loop as decisions without a window:
// which title is raised, pressed or open, when the open popup must close and
// which title opens next. The Qt bar feeds it pointer and key input and acts
// on its answers (close the popup, open the active title's popup, repaint).
//
// The popup loop runs in turns: BeginPopupLoop, then StartTurn before each
// popup opens; a turn whose popup closed without a reopen request ends the
// loop (StartTurn answers false and the bar is idle again).
//
// Thread rules: GUI thread only.

#include "chrome/logic/BarLayout.h"

namespace nw::bar {

enum BarState { BarIdle = 0, BarButton = 1, BarPopup = 2, BarHot = 3 };

// What the popup's message filter saw.
enum class MenuInput { MouseMove, KeyLeft, KeyRight, KeyUp, KeyDown, LButtonDown, Other };

struct FilterAnswer {
    bool consumed = false;
    bool closePopup = false;
};

class BarStates {
public:
    explicit BarStates(BarLayout &layout) : m_layout(layout) {}

    BarState state() const { return m_nBarState; }
    int activeItem() const { return m_nActiveItem; }
    bool reopen() const { return m_bReopen; }
    bool rightMovesOn() const { return m_bRightMovesOn; }
    bool leftMovesOn() const { return m_bLeftMovesOn; }
    bool loopRunning() const { return m_bLoop; }

    void SetBarState(BarState state, int index);

    // Pointer and focus on the bar while no popup is open.
    void OnMouseMove(Point pt, bool frameActive);
    // The item whose popup loop must run, or -1 (the press belongs to the
    // bar's dragging).
    int OnLButtonDown(Point pt) const;
    void OnMouseLeave();
    void OnKillFocus();

    void BeginPopupLoop(int index);
    bool StartTurn();
    // The popup closed after a press on its own title, or the loop ended.
    void EndPopupLoop();

    // A message of the popup's modal loop, with the point in bar client
    // coordinates. horizontalBar: the bar lies along a top or bottom edge or
    // floats. popup: the open popup's rectangle in bar client coordinates;
    // the pointer inside it belongs to the popup, whatever title lies under
    // it (on wrapped rows the popup covers the next row of titles).
    //
    // The arrow keys along the bar step between titles: Left and Right on a
    // horizontal bar, Up and Down on a side one; the others stay the
    // popup's.
    FilterAnswer FilterMenuMessage(MenuInput input, Point pt, bool horizontalBar,
                                   const Rect &popup = {});
    int StepToButton(int index, bool backwards) const;
    // The highlighted popup entry changed while a popup is open.
    void NoteMenuSelection(bool hasSubmenu);

private:
    bool openable(int index) const;

    BarLayout &m_layout;
    BarState m_nBarState = BarIdle;
    int m_nActiveItem = -1;
    bool m_bReopen = false;
    bool m_bLoop = false;
    Point m_ptLastMenuMouse{-1, -1};
    bool m_bRightMovesOn = true;
    bool m_bLeftMovesOn = true;
};

} // namespace nw::bar
