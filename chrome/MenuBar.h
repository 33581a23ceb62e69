#pragma once
// The main window's menu, drawn as a dockable bar: one flat title button per
// popup, raised under the pointer and pressed while its popup is open. The
// bar docks on any edge of the frame or floats in a small frame of its own
// (Qt's dock machinery is the host: the bar is its dock widget's title bar, so
// a drag on the gripper or between titles moves it); it wraps its titles into
// rows when the frame is narrow and turns them when docked on a side.
//
// The popups are the frame's own QMenus; their entries carry their command id
// in data() and run their commands as the frame wired them. While a popup is
// open the bar sends the frame WM_INITMENUPOPUP as it opens and WM_MENUSELECT
// as entries are highlighted (0xFFFF when it closes), through the frame's
// window procedure, so the frame's own handling shows the prompts; a hook on
// the frame watches those to decide what the right arrow does.
//
// Keyboard: the bar ignores keys until a popup is open, except F10 (in the
// main window, and in the bar's own frame while it floats), which opens the
// first title's popup. With a popup open, the arrows along the bar step
// between titles (Left/Right on a horizontal bar, Up/Down on a side one; the
// popup's entries then move with Tab and Shift+Tab). When the popup loop
// ends, the keyboard is back on the main window's pane that had it.
//
// Assistive technology sees a menu bar whose titles are menu items, each
// holding its popup (MenuBarAccess).
//
// Thread rules: GUI thread only; one popup loop runs at a time in the process.

#include "chrome/SubclassWnd.h"
#include "chrome/logic/BarStates.h"

#include <QFont>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QDockWidget;
class QMenu;
class QPainter;

class CMenuBar;

class CMenuBarHook : public nw::CSubclassWnd {
public:
    void Install(CMenuBar *bar, QWidget *frame);

protected:
    nw::wnd::LRESULT OnMessage(nw::wnd::UINT message, nw::wnd::WPARAM wParam,
                               nw::wnd::LPARAM lParam) override;

private:
    CMenuBar *m_pBar = nullptr;
};

// One title: its text, its popup, and how it draws and opens.
class CMenuTitleButton {
public:
    CMenuTitleButton(QString title, QMenu *popup) : m_strTitle(std::move(title)), m_hPopup(popup) {}

    void Paint(QPainter &p, const nw::bar::BarItem &item, const CMenuBar &bar) const;
    // Opens the popup beside the title's screen rectangle (returns at once).
    void OpenPopup(CMenuBar &bar, const nw::bar::BarItem &item) const;

    QString m_strTitle;
    QMenu *m_hPopup;
};

class CMenuBar : public QWidget {
    Q_OBJECT
public:
    explicit CMenuBar(QWidget *parent = nullptr);
    ~CMenuBar() override;

    // Docks the bar at the top of the frame and hooks the frame.
    bool Create(QMainWindow *frame);
    // The popups, in menu order; their titles are the bar's titles. False for
    // no popups.
    bool LoadMenu(const QList<QMenu *> &popups);

    // Each title as an action whose menu() is its popup.
    QList<QAction *> titles() const;
    QDockWidget *host() const { return m_dock; }
    QMainWindow *owner() const { return m_owner; }

    nw::bar::BarState barState() const { return m_states.state(); }
    int activeItem() const { return m_states.activeItem(); }
    nw::bar::DockEdge dockEdge() const { return m_layout.site.edge; }
    // The rectangle of title i (0 = the first title) in bar coordinates.
    QRect titleRect(int title) const;
    // The popup open now, or null.
    QMenu *openPopup() const;

    // Runs the popup loop for title i (as a click on it does).
    void OpenTitle(int title, bool fromKeyboard = false);
    void NoteMenuSelection(bool hasSubmenu);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Fonts and metrics shared by the titles.
    const QFont &horzFont() const { return m_fontHorz; }
    int textMargin() const { return m_nTextMargin; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class CMenuTitleButton;

    bool BuildItems();
    void ClearItems();
    void CreateMenuFonts();
    void RunPopupLoop(int index);
    void OpenFirstTitle();
    void RestoreFocus();
    void NextTurn();
    void OnPopupClosed();
    void RecalcLayout();
    void RebuildSoon();
    void UpdateSite();
    void PaintGripper(QPainter &p) const;
    void PaintBorders(QPainter &p) const;
    bool horizontal() const;
    void notifyStates();
    // The popup's rectangle in bar coordinates.
    nw::bar::Rect popupRect(const QMenu *popup) const;
    static nw::bar::Point toPoint(const QPoint &p) { return {p.x(), p.y()}; }

    QMainWindow *m_owner = nullptr;
    QDockWidget *m_dock = nullptr;
    QList<QMenu *> m_popups;
    nw::bar::BarLayout m_layout;
    nw::bar::BarStates m_states{m_layout};
    // Parallel to m_layout.items; null for the hidden icon and control items.
    std::vector<std::unique_ptr<CMenuTitleButton>> m_items;
    CMenuBarHook m_frameHook;
    QFont m_fontHorz;
    int m_nTextMargin = 2;
    QSize m_hint;
    // The main window's pane that had the keyboard when the loop began.
    QPointer<QWidget> m_focusBefore;
    bool m_bKeyboardOpen = false;
    bool m_bTurnPending = false;
    bool m_bResizePending = false;
    // Floating, and done with the frame size Qt gave it on unplugging: a new
    // width from now on is the operator's.
    bool m_bFloatSettled = false;
    bool m_bRebuildPending = false;
};
