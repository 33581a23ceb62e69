/*
 * Draws a main window's menu titles in the title bar of a dock and runs their popups as a loop
 * spread over event-loop turns, without a blocking call. LoadMenu takes the popups, BuildItems
 * fills m_items and m_layout.items in step, and RecalcLayout places them for the edge that
 * UpdateSite found. A click or key enters RunPopupLoop; NextTurn shows a popup, eventFilter feeds
 * its input to m_states, and once it hides OnPopupClosed asks for the next turn, until StartTurn
 * declines. Create stores the owner window that receives the popups' messages, so it belongs
 * before the first popup is shown.
 */
#include "chrome/MenuBar.h"
#include "platform/qt/Translation.h"

#include "chrome/MenuBarAccess.h"
#include "chrome/logic/PopupPlacement.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleOption>

#include <functional>
#include <qdrawutil.h>

using namespace nw;
using namespace nw::bar;
using namespace nw::wnd;

// The threshold is warning, so the debug lines from trace stay silent until the category is
// enabled.
Q_LOGGING_CATEGORY(lcMenuBar, "nodewarden.menubar", QtWarningMsg)

namespace {

// The bar whose popup loop runs, and the filter watching its popup's messages.
CMenuBar *g_pTrackingBar = nullptr;
// Both are set in NextTurn and cleared in OnPopupClosed or the destructor. They stay set between a
// popup's hiding and the queued OnPopupClosed, so clicks and OpenTitle are refused in that gap.
QMenu *g_hMenuFilterHook = nullptr;

// The icon takes item 0, so title n is item n + 1; the conversions between the two numberings
// below rest on this.
constexpr int kIconItem = 0;

void trace(const char *text) {
    qCDebug(lcMenuBar, "%s", text);
}

// Rect's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. Going through width and height avoids the difference: left 10, right 30 gives a width of
// 20 and a QRect::right() of 29.
QRect toQRect(const Rect &r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

// The command number travels in the action's data; a null action, or data that does not convert to
// a number, gives 0.
int commandOf(const QAction *action) {
    return action ? action->data().toInt() : 0;
}

// The menu font can change for menus alone; the popups hear of it, the bar
// does not.
class PopupFontWatcher : public QObject {
public:
    // The bar is the QObject parent, so the watcher goes away with it and the callback cannot
    // outlive the bar it captures.
    PopupFontWatcher(CMenuBar *bar, std::function<void()> changed)
        : QObject(bar), m_changed(std::move(changed)) {}
    // Watches without consuming: returning false lets the popup handle its own font change too.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::FontChange)
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

// ---- the hook on the frame ------------------------------------------------

void CMenuBarHook::Install(CMenuBar *bar, QWidget *frame) {
    m_pBar = bar;
    Hook(frame);
}

LRESULT CMenuBarHook::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The message for a closing menu carries 0xFFFF in the high word, which has the MF_POPUP bit
    // set like the others. Without the second test a closing popup would count as a selected entry
    // with a submenu.
    if (message == WM_MENUSELECT && m_pBar && m_pBar->barState() == BarPopup)
        m_pBar->NoteMenuSelection((HiWord(wParam) & MF_POPUP) != 0 && HiWord(wParam) != 0xFFFF);
    else if (message == WM_INITMENUPOPUP)
        trace("CMenuBar::WM_INITMENUPOPUP\n");
    return CSubclassWnd::OnMessage(message, wParam, lParam);
}

// ---- a title ----------------------------------------------------------------

void CMenuTitleButton::Paint(QPainter &p, const BarItem &item, const CMenuBar &bar) const {
    // Paints in the bar's coordinates; the item gives place, state and direction, and the button
    // itself holds just the text and its popup.
    const QRect r = toQRect(item.m_rcItem);
    const QPalette &pal = bar.palette();
    p.fillRect(r, pal.button());
    QPoint shift;
    if (item.m_nItemState == ItemPressed) {
        qDrawShadePanel(&p, r, pal, /*sunken*/ true, 1);
        // A pressed title moves one pixel right and down together with its sunken edge; the shift
        // is applied to both text directions below.
        shift = QPoint(1, 1);
    } else if (item.m_nItemState == ItemRaised) {
        qDrawShadePanel(&p, r, pal, /*sunken*/ false, 1);
    }
    p.setFont(bar.horzFont());
    p.setPen(pal.color(QPalette::ButtonText));
    const int margin = bar.textMargin();
    if (item.m_bHorzItem) {
        const QRect text = r.adjusted(5, margin, -5, -margin).translated(shift);
        p.drawText(text,
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                   m_strTitle);
    } else {
        // Turned a quarter clockwise: the text runs downwards, its top to the
        // right, from the right edge less the margin.
        QString plain = m_strTitle;
        // The upright branch lets Qt turn '&' into an underline. This one passes no mnemonic flag,
        // so the marks must go or they would be drawn: "&File" becomes "File".
        plain.remove(QLatin1Char('&'));
        p.save();
        // After the quarter turn x runs down the bar and y runs to the left, so the origin is the
        // top right corner of the text. With r from 0 to 23 and a margin of 3, the origin is x =
        // 21 and the letters extend left from there.
        p.translate(r.right() + 1 - margin + shift.x(), r.top() + 5 + shift.y());
        p.rotate(90);
        const QFontMetrics fm(bar.horzFont());
        // The length is the item's height less the 5 pixels already skipped at its top.
        p.drawText(QRect(0, 0, r.height() - 5, fm.height()), Qt::AlignLeft | Qt::AlignTop, plain);
        p.restore();
    }
}

// Works in global coordinates throughout: first the origin from the title, the desktop and an
// estimate of the entries' width, then the final place from the popup's real size.
void CMenuTitleButton::OpenPopup(CMenuBar &bar, const BarItem &item) const {
    const QRect local = toQRect(item.m_rcItem);
    const QPoint topLeft = bar.mapToGlobal(local.topLeft());
    const Rect onScreen{topLeft.x(), topLeft.y(), topLeft.x() + local.width(),
                        topLeft.y() + local.height()};
    // Without a screen a square of 32768 pixels stands in, so the placement still has bounds to
    // work with.
    QScreen *screen = bar.screen();
    const QRect desk = screen ? screen->geometry() : QRect(0, 0, 1 << 15, 1 << 15);
    // The + 1 turns QRect's last pixel into Rect's exclusive edge: a desktop 1920 wide starting at
    // 0 has right() 1919 and needs 1920 here.
    const Rect desktop{desk.left(), desk.top(), desk.right() + 1, desk.bottom() + 1};
    const QFontMetrics fm(m_hPopup->font());
    int widest = 0;
    for (const QAction *a : m_hPopup->actions())
        widest = std::max(widest, fm.horizontalAdvance(a->text()));
    const int check = bar.style()->pixelMetric(QStyle::PM_IndicatorWidth);
    const PopupOrigin where =
        ComputePopupOrigin(onScreen, item.m_bHorzItem, desktop,
                           static_cast<int>(m_hPopup->actions().size()), widest, check);
    // Polishing applies the style and its font first; a size hint taken before that could differ
    // from the size shown.
    m_hPopup->ensurePolished();
    const QSize size = m_hPopup->sizeHint();
    const Rect placed = PlacePopup(where, {size.width(), size.height()}, desktop);
    // popup() returns at once, unlike exec(), so the loop goes on from the popup's Hide event and
    // not from here.
    m_hPopup->popup(QPoint(placed.left, placed.top));
}

// ---- the bar ----------------------------------------------------------------

CMenuBar::CMenuBar(QWidget *parent) : QWidget(parent) {
    InstallMenuBarAccessibility();
    // Without tracking, move events would arrive only while a button is held, and titles could not
    // light up under the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "菜单栏")));
    m_layout.trace = trace;
    // Half the style's frame width, at least one pixel; the metrics hold both sides together. A
    // frame width of 5 gives a border of 2 and metrics of 4.
    const int border = std::max(1, style()->pixelMetric(QStyle::PM_DefaultFrameWidth) / 2);
    m_layout.metrics.cxBorder2 = 2 * border;
    m_layout.metrics.cyBorder2 = 2 * border;
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize);
    m_layout.metrics.cxSmIcon = icon;
    m_layout.metrics.cySmIcon = icon;
}

CMenuBar::~CMenuBar() {
    // A bar destroyed while its popup is open must release the globals, or every other bar would
    // go on refusing to open a popup.
    if (g_pTrackingBar == this) {
        if (g_hMenuFilterHook)
            g_hMenuFilterHook->removeEventFilter(this);
        g_pTrackingBar = nullptr;
        g_hMenuFilterHook = nullptr;
    }
    m_frameHook.Hook(nullptr);
    ClearItems();
}

bool CMenuBar::Create(QMainWindow *frame) {
    if (!frame)
        return false;
    m_owner = frame;
    m_dock = new QDockWidget(frame);
    // QMainWindow's saveState and restoreState recognise a dock by its object name, so changing it
    // loses saved positions.
    m_dock->setObjectName(QStringLiteral("MenuBarDock"));
    m_dock->setWindowTitle(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "菜单栏")));
    // Floating, the bar's frame offers no close command.
    m_dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    m_dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    // The bar is the dock's title bar; the dock's body stays empty and as
    // thin as it can be across the bar.
    auto *empty = new QWidget(m_dock);
    empty->setMaximumHeight(0);
    m_dock->setWidget(empty);
    // As the title bar, this widget shares its mouse events with the dock: the ones it ignores are
    // what let the operator drag, float and dock the bar.
    m_dock->setTitleBarWidget(this);
    frame->addDockWidget(Qt::TopDockWidgetArea, m_dock);
    connect(m_dock, &QDockWidget::dockLocationChanged, this, [this] { UpdateSite(); });
    connect(m_dock, &QDockWidget::topLevelChanged, this, [this] { UpdateSite(); });
    m_frameHook.Install(this, frame);

    // Qt counts a floating dock's frame as part of the main window for
    // window shortcuts, so this one F10 serves the floating bar too (a
    // second shortcut on the dock would make the key ambiguous).
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), frame);
    f10->setContext(Qt::WindowShortcut);
    connect(f10, &QShortcut::activated, this, &CMenuBar::OpenFirstTitle);
    return true;
}

void CMenuBar::OpenFirstTitle() {
    // The search starts from the control item at the end of the list. The result is an item index,
    // and OpenTitle wants a title number, hence the - 1 below.
    const int first = m_states.StepToButton(m_layout.count() - 1, false);
    if (first > kIconItem)
        OpenTitle(first - 1, true);
}

// Returns false for an empty list and leaves the current menu as it was. The popups are not
// reparented here, so the caller has to keep them alive while the bar uses them.
bool CMenuBar::LoadMenu(const QList<QMenu *> &popups) {
    trace("CMenuBar::LoadMenu\n");
    if (popups.isEmpty())
        return false;
    m_popups = popups;
    auto *fonts = new PopupFontWatcher(this, [this] { RebuildSoon(); });
    for (QMenu *popup : popups) {
        popup->installEventFilter(fonts);
        // Qt would otherwise replay the click that closes a popup to the widget beneath it; on the
        // title of the open popup that would open it again.
        popup->setAttribute(Qt::WA_NoMouseReplay);
        connect(popup, &QMenu::aboutToShow, this, [this, popup] {
            SendMessage(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                        m_popups.indexOf(popup));
        });
        connect(popup, &QMenu::hovered, this, [this, popup](QAction *entry) {
            // The low word carries the command and the high word says whether the entry opens a
            // submenu. Sent to the owner, the message comes back through CMenuBarHook::OnMessage
            // to NoteMenuSelection.
            SendMessage(m_owner, WM_MENUSELECT,
                        MakeWParam(commandOf(entry), entry->menu() ? MF_POPUP : 0),
                        reinterpret_cast<LPARAM>(popup));
        });
        connect(popup, &QMenu::aboutToHide, this,
                [this] { SendMessage(m_owner, WM_MENUSELECT, MakeWParam(0, 0xFFFF), 0); });
    }
    if (!BuildItems())
        return false;
    RecalcLayout();
    return true;
}

QList<QAction *> CMenuBar::titles() const {
    QList<QAction *> out;
    for (QMenu *popup : m_popups)
        out << popup->menuAction();
    return out;
}

// Takes a title number, not an item index; a number outside the titles gives an empty rectangle.
QRect CMenuBar::titleRect(int title) const {
    const int i = title + 1;
    if (i <= kIconItem || i >= m_layout.count() || !m_items[i])
        return {};
    return toQRect(m_layout.items[i].m_rcItem);
}

// Gives null also for a popup that has hidden but whose OnPopupClosed has not run yet.
QMenu *CMenuBar::openPopup() const {
    if (g_pTrackingBar != this)
        return nullptr;
    return g_hMenuFilterHook && g_hMenuFilterHook->isVisible() ? g_hMenuFilterHook : nullptr;
}

void CMenuBar::CreateMenuFonts() {
    m_fontHorz = QApplication::font("QMenu");
    const QFontMetrics fm(m_fontHorz);
    const int h = fm.height();
    // A menu row holds the text with a few pixels to spare, as the platform's
    // menus do.
    const int menuRow = h + 7;
    m_nTextMargin = TextMargin(h, menuRow);
}

void CMenuBar::ClearItems() {
    m_items.clear();
    m_layout.items.clear();
}

// Keeps the two lists the same length, with a null button for the icon at the front and the
// control item at the end. Three popups make five items, with the titles at 1 to 3; code that
// walks the items tests for the null entries.
bool CMenuBar::BuildItems() {
    ClearItems();
    if (m_popups.isEmpty())
        return false;
    CreateMenuFonts();
    const QFontMetrics fm(m_fontHorz);
    m_layout.items.push_back(BarItem::iconItem());
    m_items.push_back(nullptr);
    for (QMenu *popup : std::as_const(m_popups)) {
        const QString text = popup->title();
        m_layout.items.push_back(
            BarItem::title(TitleSize(fm.horizontalAdvance(text), fm.height(), m_nTextMargin)));
        m_items.push_back(std::make_unique<CMenuTitleButton>(text, popup));
    }
    // Item 1 exists here because an empty popup list has returned above; its height serves for the
    // whole row.
    m_layout.metrics.cyTitle = m_layout.items[1].m_sizeItem.cy;
    m_layout.items.push_back(BarItem::controlItem());
    m_items.push_back(nullptr);
    return true;
}

// A floating bar counts as horizontal, since its titles run in rows.
bool CMenuBar::horizontal() const {
    return m_layout.site.edge != DockEdge::Left && m_layout.site.edge != DockEdge::Right;
}

// Translates the dock's place into the layout's edge, then adapts the size policies and the dock's
// title bar direction before laying out. A floating dock keeps the edge value set first, whatever
// area the main window reports.
void CMenuBar::UpdateSite() {
    if (!m_dock || !m_owner)
        return;
    DockEdge edge = DockEdge::Floating;
    if (!m_dock->isFloating()) {
        switch (m_owner->dockWidgetArea(m_dock)) {
        case Qt::LeftDockWidgetArea:
            edge = DockEdge::Left;
            break;
        case Qt::RightDockWidgetArea:
            edge = DockEdge::Right;
            break;
        case Qt::BottomDockWidgetArea:
            edge = DockEdge::Bottom;
            break;
        default:
            edge = DockEdge::Top;
        }
    }
    // Back on an edge, the next float starts afresh: until its frame has settled, a width that
    // differs from the hint is not taken for the operator's drag.
    if (edge != DockEdge::Floating)
        m_bFloatSettled = false;
    m_layout.site.edge = edge;
    QDockWidget::DockWidgetFeatures features =
        QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    if (edge == DockEdge::Left || edge == DockEdge::Right) {
        features |= QDockWidget::DockWidgetVerticalTitleBar;
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    if (m_dock->features() != features)
        m_dock->setFeatures(features);
    // The empty body is held to zero thickness across the bar and may stretch along it, so the
    // limits swap with the direction.
    if (QWidget *body = m_dock->widget()) {
        if (edge == DockEdge::Left || edge == DockEdge::Right)
            body->setMaximumSize(0, QWIDGETSIZE_MAX);
        else
            body->setMaximumSize(QWIDGETSIZE_MAX, 0);
    }
    RecalcLayout();
}

// Computes the size the bar wants for its edge and stores it in m_hint. It runs again from
// resizeEvent, so the steps below act only on a difference; otherwise layout and resize would keep
// triggering each other.
void CMenuBar::RecalcLayout() {
    if (m_layout.items.empty())
        return;

    Size size;
    switch (m_layout.site.edge) {
    case DockEdge::Left:
    case DockEdge::Right:
        m_layout.site.dockSiteHeight = height();
        size = m_layout.CalcDynamicLayout(-1, LM_VERTDOCK);
        break;
    case DockEdge::Floating:
        if (m_bFloatSettled && m_dock->isFloating() && !m_hint.isEmpty() && width() > 0 &&
            width() != m_hint.width()) {
            // The operator dragged the floating frame to a new width: the
            // titles wrap to it by the floating search, the width is
            // committed, and the frame then takes the rows' size, so no
            // title is ever cut off.
            size = m_layout.CalcDynamicLayout(width(), LM_HORZ);
            m_layout.CalcDynamicLayout(width(), LM_HORZ | LM_COMMIT);
        } else {
            // Otherwise the bar keeps the width last committed (one row when
            // it first comes off an edge) and sizes its frame to the rows.
            size = m_layout.CalcDynamicLayout(0, LM_HORZ | LM_MRUWIDTH);
            m_layout.CalcDynamicLayout(m_layout.committedWidth, LM_HORZ | LM_COMMIT);
        }
        break;
    default:
        // The layout expects the frame's width, so the borders are added on both sides: a bar of
        // 800 with cxBorder2 of 2 gives 804.
        m_layout.site.frameWidth = width() + 2 * m_layout.metrics.cxBorder2;
        size = m_layout.CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK);
        // Docked widths are the frame's; only a floating width is committed.
        m_layout.PositionItems();
        break;
    }
    const QSize hint(size.cx, size.cy);
    if (hint != m_hint) {
        m_hint = hint;
        updateGeometry();
    }
    // The pending flag folds several layouts into one queued resize.
    if (m_layout.site.edge == DockEdge::Floating && this->size() != hint && !m_bResizePending) {
        // Qt sizes the floating frame itself once it is done unplugging, and
        // the operator's drag sizes it later; then the frame follows the rows
        // (a frame that cannot take that size stays as it is, and its width
        // counts as dragged).
        m_bResizePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the early return, so a dock that was docked again in the meantime
                // can still queue a resize on its next float.
                m_bResizePending = false;
                if (!m_dock || !m_dock->isFloating())
                    return;
                // From now on a width other than the hint means the frame was dragged, which
                // RecalcLayout answers by wrapping the titles to it.
                m_bFloatSettled = true;
                // The dock's size less the bar's is what the frame adds around it. A dock of 310 x
                // 40 around a bar of 300 x 30, with a hint of 200 x 50, becomes 210 x 60.
                const QSize frame = m_dock->size() - this->size() + m_hint;
                if (frame != m_dock->size())
                    m_dock->resize(frame);
            },
            Qt::QueuedConnection);
    }
    update();
}

// On a side edge the hint's width counts but the height falls back to the minimum, and the
// expanding policy fills the rest.
QSize CMenuBar::sizeHint() const {
    if (m_hint.isEmpty())
        return minimumSizeHint();
    if (!horizontal())
        return QSize(m_hint.width(), minimumSizeHint().height());
    return m_hint;
}

// Leaves room for the widest item shown, so the bar can shrink until the titles wrap but not below
// a single title.
QSize CMenuBar::minimumSizeHint() const {
    int widest = 0;
    for (const BarItem &item : m_layout.items)
        if (item.shown)
            widest = std::max(widest, item.m_sizeItem.cx);
    const int row = std::max(m_layout.metrics.cySmIcon, m_layout.metrics.cyTitle + 12);
    if (!horizontal())
        return QSize(std::max(m_layout.metrics.cxSmIcon, m_layout.metrics.cyTitle + 6),
                     m_layout.x0() + widest + 5);
    return QSize(m_layout.x0() + widest + 5, m_hint.isEmpty() ? row : m_hint.height());
}

void CMenuBar::resizeEvent(QResizeEvent *) {
    RecalcLayout();
}

void CMenuBar::changeEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ThemeChange:
        RebuildSoon();
        break;
    case QEvent::ActivationChange:
        // While the popup loop runs, losing the activation may just be the popup's doing, so the
        // state is left to the loop.
        if (!isActiveWindow() && !m_states.loopRunning()) {
            m_states.OnKillFocus();
            update();
        }
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

// One style change can send several events; the flag folds them into a single rebuild, which waits
// until Qt has finished handing them out.
void CMenuBar::RebuildSoon() {
    if (m_bRebuildPending || m_popups.isEmpty())
        return;
    m_bRebuildPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bRebuildPending = false;
            // New fonts and sizes, then the frame lays the bar out again.
            BuildItems();
            // An emptied hint makes RecalcLayout see a new size and tell the dock. It also keeps a
            // floating bar from taking the old width for a drag.
            m_hint = QSize();
            RecalcLayout();
        },
        Qt::QueuedConnection);
}

void CMenuBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i] && m_layout.items[i].shown)
            m_items[i]->Paint(p, m_layout.items[i], *this);
    PaintGripper(p);
    PaintBorders(p);
}

// The raised handle crosses the bar near its leading end. At a height of 24 it covers rows 2 to 21
// of a horizontal bar.
void CMenuBar::PaintGripper(QPainter &p) const {
    if (m_layout.floating() || !m_dock)
        return;
    if (horizontal())
        qDrawShadePanel(&p, QRect(4, 2, 3, height() - 4), palette(), false, 1);
    else
        qDrawShadePanel(&p, QRect(3, 4, width() - 6, 3), palette(), false, 1);
}

void CMenuBar::PaintBorders(QPainter &p) const {
    if (m_layout.floating() || !m_dock)
        return;
    p.setPen(palette().color(QPalette::Light));
    if (horizontal())
        p.drawLine(0, 0, 0, height() - 1);
    else
        p.drawLine(0, 0, width() - 1, 0);
    // The bottom border the frame asked for, under a top bar.
    if (m_layout.site.edge == DockEdge::Top) {
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
}

void CMenuBar::mouseMoveEvent(QMouseEvent *event) {
    // A floating bar lives in its own window, so either that window or the main one being active
    // is enough; a disabled owner, as under a modal dialog, rules both out.
    const bool active = m_owner && m_owner->isEnabled() &&
                        (m_owner->isActiveWindow() || window()->isActiveWindow());
    const BarState before = m_states.state();
    const int activeBefore = m_states.activeItem();
    m_states.OnMouseMove(toPoint(event->position().toPoint()), active);
    // Repaints and tells assistive tools on a change alone, not for each pixel the pointer
    // travels.
    if (m_states.state() != before || m_states.activeItem() != activeBefore)
        notifyStates();
    // Left unaccepted so that the dock can follow a drag that began on the gripper.
    event->ignore();
}

void CMenuBar::leaveEvent(QEvent *) {
    // Only the highlight ends with the pointer's leaving; an open popup keeps its title pressed.
    if (m_states.state() == BarHot) {
        m_states.OnMouseLeave();
        notifyStates();
    }
}

void CMenuBar::mousePressEvent(QMouseEvent *event) {
    // Other buttons skip the state machine and count as a miss, so they go on to the dock.
    const int hit = event->button() == Qt::LeftButton
                        ? m_states.OnLButtonDown(toPoint(event->position().toPoint()))
                        : -1;
    if (hit < 0 || g_pTrackingBar) {
        // The gripper and the space between titles drag the bar.
        event->ignore();
        return;
    }
    event->accept();
    // Opened by mouse, the popup starts with no entry selected; NextTurn reads this flag.
    m_bKeyboardOpen = false;
    RunPopupLoop(hit);
}

// The dock needs the release to end a drag whose press it was given.
void CMenuBar::mouseReleaseEvent(QMouseEvent *event) {
    event->ignore();
}

void CMenuBar::mouseDoubleClickEvent(QMouseEvent *event) {
    if (m_layout.FindItemAt(toPoint(event->position().toPoint())) >= 0)
        event->accept();
    else
        event->ignore(); // the host floats or docks the bar
}

// Takes a title number and does nothing for one out of range or while a bar's popup loop holds the
// globals.
void CMenuBar::OpenTitle(int title, bool fromKeyboard) {
    const int i = title + 1;
    if (i <= kIconItem || i >= m_layout.count() || !m_items[i] || g_pTrackingBar)
        return;
    m_bKeyboardOpen = fromKeyboard;
    RunPopupLoop(i);
}

void CMenuBar::NoteMenuSelection(bool hasSubmenu) {
    m_states.NoteMenuSelection(hasSubmenu);
}

void CMenuBar::RunPopupLoop(int index) {
    if (g_pTrackingBar || m_states.loopRunning())
        return; // one popup loop at a time
    // The pane the operator was working in; a click on the floating bar has
    // made the bar's frame the active window already, but the main window
    // still knows which pane had the focus.
    m_focusBefore = nullptr;
    if (m_owner) {
        QWidget *focus = QApplication::focusWidget();
        // Focus inside the main window is used directly; otherwise the widget the main window
        // remembers is taken.
        m_focusBefore = focus && focus->window() == m_owner ? focus : m_owner->focusWidget();
    }
    m_states.BeginPopupLoop(index);
    NextTurn();
}

void CMenuBar::RestoreFocus() {
    QWidget *pane = m_focusBefore;
    // Forgotten before the checks, so a pane that is not restored now is not restored by some
    // later loop either.
    m_focusBefore = nullptr;
    // A command's dialog or another popup owns the keyboard now; and a
    // command that put the focus somewhere in the main window meant it.
    if (!pane || !m_owner || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() == m_owner)
        return;
    // Only take the activation back from our own floating frame, never from
    // another application.
    if (QApplication::activeWindow() && QApplication::activeWindow() != m_owner)
        m_owner->activateWindow();
    pane->setFocus(Qt::PopupFocusReason);
}

// One turn of the loop: either ends it, giving the focus back, or shows the popup of the item now
// active. Switching titles is therefore the old popup closing followed by another turn.
void CMenuBar::NextTurn() {
    if (!m_states.StartTurn()) {
        notifyStates();
        RestoreFocus();
        return;
    }
    notifyStates();
    const int active = m_states.activeItem();
    QMenu *popup = m_items[active]->m_hPopup;
    // The globals and the filter come before the popup is shown, because eventFilter passes over
    // events from a popup it does not find there.
    g_pTrackingBar = this;
    g_hMenuFilterHook = popup;
    popup->installEventFilter(this);
    m_items[active]->OpenPopup(*this, m_layout.items[active]);
    // Opened by key, the popup starts on its first entry that can be chosen, skipping separators
    // and disabled ones.
    if (m_bKeyboardOpen) {
        for (QAction *a : popup->actions())
            if (a->isEnabled() && !a->isSeparator()) {
                popup->setActiveAction(a);
                break;
            }
    }
}

void CMenuBar::OnPopupClosed() {
    // Cleared before NextTurn, so that the next popup's Hide event can queue its own turn.
    m_bTurnPending = false;
    if (g_hMenuFilterHook)
        g_hMenuFilterHook->removeEventFilter(this);
    g_hMenuFilterHook = nullptr;
    g_pTrackingBar = nullptr;
    NextTurn();
}

// Sees the open popup's events before the popup does. m_states decides what they mean, and its
// answer says whether to close the popup and whether to keep the event from it.
bool CMenuBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched != g_hMenuFilterHook || g_pTrackingBar != this)
        return QWidget::eventFilter(watched, event);
    QMenu *popup = g_hMenuFilterHook;
    FilterAnswer answer;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *me = static_cast<QMouseEvent *>(event);
        // The open popup receives the mouse even over the bar, so the global position is mapped
        // into the bar's coordinates, where the titles and popupRect are measured.
        answer = m_states.FilterMenuMessage(MenuInput::MouseMove,
                                            toPoint(mapFromGlobal(me->globalPosition().toPoint())),
                                            horizontal(), popupRect(popup));
        if (answer.closePopup)
            m_bKeyboardOpen = false;
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton)
            answer = m_states.FilterMenuMessage(
                MenuInput::LButtonDown, toPoint(mapFromGlobal(me->globalPosition().toPoint())),
                horizontal(), popupRect(popup));
        break;
    }
    case QEvent::KeyPress: {
        const auto *ke = static_cast<QKeyEvent *>(event);
        MenuInput input = MenuInput::Other;
        switch (ke->key()) {
        case Qt::Key_Left:
            input = MenuInput::KeyLeft;
            break;
        case Qt::Key_Right:
            input = MenuInput::KeyRight;
            break;
        case Qt::Key_Up:
            input = MenuInput::KeyUp;
            break;
        case Qt::Key_Down:
            input = MenuInput::KeyDown;
            break;
        default:
            break;
        }
        if (input != MenuInput::Other) {
            // The bar's direction goes along because the arrow keys that move between titles
            // depend on it.
            answer = m_states.FilterMenuMessage(input, {}, horizontal());
            if (answer.closePopup)
                m_bKeyboardOpen = true;
        }
        break;
    }
    case QEvent::Hide:
        // The popup closed: the loop's next turn runs once Qt is done with it.
        if (!m_bTurnPending) {
            m_bTurnPending = true;
            QMetaObject::invokeMethod(this, &CMenuBar::OnPopupClosed, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    if (answer.closePopup || m_states.state() != BarPopup)
        notifyStates();
    // Hiding re-enters this filter with a Hide event, which queues the next turn. m_bKeyboardOpen
    // has been settled above by then, so the next popup opens in the right manner.
    if (answer.closePopup)
        popup->hide();
    return answer.consumed;
}

// A popup is a window of its own, so its geometry is global; it is mapped to the bar to be
// comparable with the pointer positions.
Rect CMenuBar::popupRect(const QMenu *popup) const {
    const QRect g = popup->geometry();
    const QPoint at = mapFromGlobal(g.topLeft());
    return Rect::at(toPoint(at), {g.width(), g.height()});
}

void CMenuBar::notifyStates() {
    update();
    // The event is built only when an assistive tool is listening, while the repaint above happens
    // regardless.
    if (QAccessible::isActive()) {
        QAccessibleEvent e(this, QAccessible::StateChanged);
        QAccessible::updateAccessibility(&e);
    }
}
