// The menu bar on the real main window, offscreen: titles clicked and
// entries picked, the pointer moving between open titles, the arrow keys,
// F10, docking on each edge and floating, and what assistive technology sees.

#include "chrome/MenuBar.h"
#include "gui/GuiTest.h"

#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "shell/BottomEditView.h"
#include "console/FrameFixture.h"
#include "shell/MainFrm.h"
#include "shell/tarnwickView.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace nw;
using namespace nw::bar;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

class MenuBarTest : public nwtest::MainWindowTest {
protected:
    CMenuBar *bar = nullptr;

    void SetUp() override {
        nwtest::makeRegistry("Nodeward.mdb", {"A"}, {});
        frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
        frame->OnCreate();
        frame->resize(1000, 640);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        QApplication::processEvents();
        bar = frame->GetMenuBar();
        ASSERT_TRUE(bar);
    }
    void TearDown() override {
        if (QMenu *open = bar->openPopup())
            open->hide();
        QApplication::processEvents();
    }

    QPoint titleCenter(int title) const { return bar->titleRect(title).center(); }
    QMenu *popup(int title) const { return bar->titles()[title]->menu(); }
    // Pointer and keys go to the open popup, as the window system sends them
    // while a popup holds the pointer.
    void moveOver(int title) {
        QMenu *open = bar->openPopup();
        ASSERT_TRUE(open);
        const QPoint global = bar->mapToGlobal(titleCenter(title));
        QMouseEvent move(QEvent::MouseMove, open->mapFromGlobal(global), global, Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(open, &move);
        QApplication::processEvents();
    }
    void pressOn(int title) {
        QMenu *open = bar->openPopup();
        ASSERT_TRUE(open);
        const QPoint global = bar->mapToGlobal(titleCenter(title));
        QMouseEvent press(QEvent::MouseButtonPress, open->mapFromGlobal(global), global,
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(open, &press);
        QApplication::processEvents();
    }
    void key(Qt::Key k) {
        QMenu *open = bar->openPopup();
        ASSERT_TRUE(open);
        QTest::keyClick(open, k);
        QApplication::processEvents();
    }
    // The pointer over a point of the screen, as the open popup sees it.
    void moveTo(const QPoint &global) {
        QMenu *open = bar->openPopup();
        ASSERT_TRUE(open);
        QMouseEvent move(QEvent::MouseMove, open->mapFromGlobal(global), global, Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(open, &move);
        QApplication::processEvents();
    }
    // A title that lies under the open popup, or -1.
    int titleUnderPopup() const {
        QMenu *open = bar->openPopup();
        for (int t = 0; open && t < bar->titles().size(); ++t)
            if (open->geometry().contains(bar->mapToGlobal(titleCenter(t))))
                return t;
        return -1;
    }
    void settle() {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }
    // Every title lies whole inside the bar.
    void expectNoTitleCut(const char *what) {
        for (int t = 0; t < bar->titles().size(); ++t)
            EXPECT_TRUE(bar->rect().contains(bar->titleRect(t)))
                << what << ": title " << t << " cut off in a bar of " << bar->width() << "x"
                << bar->height();
    }
    int rows() const {
        QList<int> tops;
        for (int t = 0; t < bar->titles().size(); ++t)
            if (!tops.contains(bar->titleRect(t).top()))
                tops << bar->titleRect(t).top();
        return static_cast<int>(tops.size());
    }
    int openTitle() const {
        QMenu *open = bar->openPopup();
        return open ? static_cast<int>(bar->titles().indexOf(open->menuAction())) : -1;
    }
    void shoot(const char *name, QWidget *w) {
        QApplication::processEvents();
        const QString path = QStringLiteral(NW_BINARY_DIR "/") + QString::fromUtf8(name);
        EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
    }
};

} // namespace

TEST_F(MenuBarTest, ClickATitleAndPickAnEntry) {
    QStringList names;
    for (QAction *t : bar->titles())
        names << t->text();
    EXPECT_EQ(names, QStringList({u(" 系统 "), u(" 控制 "), u(" 设备管理 "), u(" 分组管理 "),
                                  u(" 通信设置 "), u(" 查看 "), u(" 帮助 ")}));
    EXPECT_EQ(bar->dockEdge(), DockEdge::Top);
    EXPECT_EQ(titleCenter(0).y(), titleCenter(6).y()) << "one row in a wide window";
    EXPECT_GE(bar->titleRect(0).left(), 9);

    QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(1));
    EXPECT_EQ(openTitle(), 1);
    EXPECT_EQ(bar->barState(), BarPopup);
    QMenu *control = popup(1);
    const QRect title = bar->titleRect(1);
    EXPECT_EQ(control->pos(), bar->mapToGlobal(title.bottomLeft()) + QPoint(-1, 2))
        << "below the title, one left, one down";

    // Highlighting an entry prompts in the status bar.
    QAction *clear = frame->menuAction(ID_CLEAR_LOG);
    control->setActiveAction(clear);
    EXPECT_EQ(frame->paneText(0), u("清空"));

    frame->core().AppendLog("something");
    QTest::mouseClick(control, Qt::LeftButton, {}, control->actionGeometry(clear).center());
    QApplication::processEvents();
    EXPECT_EQ(frame->GetLogPane()->toPlainText(), QString()) << "the command ran";
    EXPECT_FALSE(control->isVisible());
    EXPECT_EQ(bar->barState(), BarIdle);
    EXPECT_EQ(frame->paneText(0), u("就绪"));
}

TEST_F(MenuBarTest, PointerOntoAnotherTitleSwitchesPopups) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(0));
    ASSERT_EQ(openTitle(), 0);
    moveOver(0);
    EXPECT_EQ(openTitle(), 0);
    moveOver(3);
    EXPECT_EQ(openTitle(), 3);
    EXPECT_FALSE(popup(0)->isVisible());
    EXPECT_EQ(bar->activeItem(), 4);
    moveOver(6);
    EXPECT_EQ(openTitle(), 6);
}

TEST_F(MenuBarTest, ArrowKeysMoveAndWrap) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(5));
    ASSERT_EQ(openTitle(), 5);
    key(Qt::Key_Right);
    EXPECT_EQ(openTitle(), 6);
    key(Qt::Key_Right);
    EXPECT_EQ(openTitle(), 0) << "from the last to the first";
    EXPECT_TRUE(popup(0)->activeAction()) << "opened from the keyboard: the first entry lit";
    key(Qt::Key_Left);
    EXPECT_EQ(openTitle(), 6);
    key(Qt::Key_Left);
    EXPECT_EQ(openTitle(), 5);
    key(Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(openTitle(), -1);
    EXPECT_EQ(bar->barState(), BarIdle);
}

TEST_F(MenuBarTest, ClickOnTheOpenTitleClosesIt) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(2));
    ASSERT_EQ(openTitle(), 2);
    pressOn(2);
    EXPECT_FALSE(popup(2)->isVisible());
    EXPECT_EQ(bar->barState(), BarIdle) << "raised until the loop ended, then idle";
    EXPECT_EQ(openTitle(), -1);
}

TEST_F(MenuBarTest, F10OpensTheFirstTitle) {
    frame->activateWindow();
    QTest::keyClick(frame.get(), Qt::Key_F10);
    QApplication::processEvents();
    EXPECT_EQ(openTitle(), 0);
    ASSERT_TRUE(popup(0)->activeAction());
    EXPECT_EQ(popup(0)->activeAction()->data().toInt(), ID_APP_EXIT_CMD);
    EXPECT_EQ(frame->paneText(0), u("退出"));
    key(Qt::Key_Right);
    EXPECT_EQ(openTitle(), 1);
    key(Qt::Key_Escape);
    EXPECT_EQ(frame->paneText(0), u("就绪"));
}

TEST_F(MenuBarTest, PointerRaisesTitlesAndFontsRebuildThem) {
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QTest::mouseMove(bar, titleCenter(2));
    EXPECT_EQ(bar->barState(), BarHot);
    EXPECT_EQ(bar->activeItem(), 3);
    QTest::mouseMove(bar, titleCenter(4));
    EXPECT_EQ(bar->activeItem(), 5);
    QTest::mouseMove(bar, QPoint(4, 4)); // the gripper
    EXPECT_EQ(bar->barState(), BarIdle);

    // A new menu font: new title sizes, and the bar grows with them.
    const QFont old = QApplication::font("QMenu");
    const int height = bar->titleRect(0).height();
    const int barHeight = bar->height();
    QFont big = old;
    big.setPixelSize(QFontInfo(old).pixelSize() * 2);
    // Qt tells the windows of a running application (not a test's) itself.
    auto tellWindows = [] {
        QEvent changed(QEvent::ApplicationFontChange);
        for (QWidget *w : QApplication::allWidgets())
            if (w->isWindow())
                QApplication::sendEvent(w, &changed);
    };
    QApplication::setFont(big, "QMenu");
    tellWindows();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GT(bar->titleRect(0).height(), height);
    EXPECT_GT(bar->height(), barHeight);
    QApplication::setFont(old, "QMenu");
    tellWindows();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(bar->titleRect(0).height(), height);
}

// In a window narrow enough for the titles to wrap, the open popup lies over
// the next row of titles (or, on a bottom bar near the screen's foot, over
// the row above): the pointer on its way into the popup keeps its title, and
// the popup's entries can be picked with the mouse.
TEST_F(MenuBarTest, PointerInsideTheOpenPopupOverWrappedRows) {
    struct Case {
        const char *what;
        Qt::DockWidgetArea area;
        bool lastRow; // open a title of the last row rather than the first
    } cases[] = {
        {"docked at the top", Qt::TopDockWidgetArea, false},
        {"docked at the bottom", Qt::BottomDockWidgetArea, true},
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const Case &c : cases) {
        frame->addDockWidget(c.area, bar->host());
        frame->resize(260, 420);
        settle();
        // With the bar at the foot of the screen its popups open upwards.
        frame->move(screen.left(), screen.top() + 40);
        settle();
        if (c.area == Qt::BottomDockWidgetArea) {
            const int barBottom = bar->mapToGlobal(bar->rect().bottomLeft()).y();
            frame->move(frame->pos() + QPoint(0, screen.bottom() - 3 - barBottom));
            settle();
        }
        ASSERT_GE(rows(), 2) << c.what;
        const int title = c.lastRow ? 6 : 0;
        QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(title));
        ASSERT_EQ(openTitle(), title) << c.what;
        const int covered = titleUnderPopup();
        ASSERT_GE(covered, 0) << c.what << ": the popup lies over another title";
        moveOver(covered);
        EXPECT_EQ(openTitle(), title) << c.what << ": the pointer inside the popup";
        EXPECT_EQ(bar->activeItem(), title + 1) << c.what;
        // The pointer back on a title outside the popup still moves on.
        const int outside = title == 0 ? 6 : 0;
        ASSERT_FALSE(popup(title)->geometry().contains(bar->mapToGlobal(titleCenter(outside))));
        moveOver(outside);
        EXPECT_EQ(openTitle(), outside) << c.what;
        key(Qt::Key_Escape);
        settle();
    }

    // " 系统 " over the second row: its one entry, "退出", is reached and
    // picked with the mouse.
    frame->addDockWidget(Qt::TopDockWidgetArea, bar->host());
    settle();
    QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(0));
    QMenu *system = popup(0);
    ASSERT_EQ(openTitle(), 0);
    QAction *exit = frame->menuAction(ID_APP_EXIT_CMD);
    const QPoint onExit = system->mapToGlobal(system->actionGeometry(exit).center());
    moveTo(onExit);
    EXPECT_EQ(openTitle(), 0);
    EXPECT_EQ(system->activeAction(), exit);
    prompter.answers.push_back(Answer::No);
    QTest::mouseClick(system, Qt::LeftButton, {}, system->mapFromGlobal(onExit));
    settle();
    ASSERT_EQ(prompter.shown.size(), 1u) << "the exit question was asked";
    EXPECT_EQ(prompter.shown[0].shownCaption(), "退出");
    EXPECT_EQ(bar->barState(), BarIdle);
}

// The operator drags the floating bar's frame narrower and wider: the titles
// rewrap to the new width, the frame takes the rows' size so no title is cut
// off, and the width sticks (the bar floats again with it).
TEST_F(MenuBarTest, FloatingFrameDraggedToANewWidth) {
    QDockWidget *dock = bar->host();
    dock->setFloating(true);
    settle();
    ASSERT_EQ(bar->dockEdge(), DockEdge::Floating);
    ASSERT_EQ(rows(), 1);
    const int oneRowHeight = bar->height();
    const int oneRowWidth = bar->width();

    // The floating frame has no window-system border: Qt's own handler
    // resizes it from a press on its right edge.
    auto dragRightEdgeTo = [&](int width) {
        const QPoint from = dock->mapToGlobal(QPoint(dock->width() - 1, dock->height() / 2));
        const QPoint to = dock->mapToGlobal(QPoint(width - 1, dock->height() / 2));
        auto send = [&](QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
            QMouseEvent e(type, dock->mapFromGlobal(global), global, button, buttons,
                          Qt::NoModifier);
            QApplication::sendEvent(dock, &e);
        };
        send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        settle();
    };

    // Down to less than one title's width: one title a row, nothing cut off.
    dragRightEdgeTo(40);
    EXPECT_EQ(rows(), 7);
    EXPECT_GT(bar->height(), 6 * oneRowHeight / 2);
    EXPECT_GE(bar->width(), bar->titleRect(2).right());
    expectNoTitleCut("one title a row");

    // Wider again, to about half the single row: fewer rows.
    dragRightEdgeTo(oneRowWidth / 2 + 20);
    const int halfRows = rows();
    EXPECT_GT(halfRows, 1);
    EXPECT_LT(halfRows, 7);
    EXPECT_LE(bar->width(), oneRowWidth / 2 + 20);
    expectNoTitleCut("half the width");

    // The width was committed: docked and floating again, the rows are the same.
    frame->addDockWidget(Qt::TopDockWidgetArea, dock);
    dock->setFloating(false);
    settle();
    EXPECT_EQ(rows(), 1);
    dock->setFloating(true);
    settle();
    EXPECT_EQ(rows(), halfRows);
    expectNoTitleCut("floating again");

    // Wide enough for one row.
    dragRightEdgeTo(oneRowWidth + 100);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(bar->height(), oneRowHeight);
    expectNoTitleCut("one row");
    frame->addDockWidget(Qt::TopDockWidgetArea, dock);
    dock->setFloating(false);
    settle();
}

// F10 in the floating bar's own frame; Up and Down along a bar docked on a
// side (the popup's entries then move with Tab); and the keyboard back on
// the pane that had it once the popup closes.
TEST_F(MenuBarTest, KeysOnAFloatingAndASideBar) {
    QDockWidget *dock = bar->host();
    QWidget *pane = frame->GetDeviceList();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    pane->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), pane);

    // Docked at the top: F10, a step, Escape.
    QTest::keyClick(frame.get(), Qt::Key_F10);
    ASSERT_EQ(openTitle(), 0);
    key(Qt::Key_Right);
    ASSERT_EQ(openTitle(), 1);
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(openTitle(), -1);
    EXPECT_EQ(QApplication::focusWidget(), pane) << "docked: back on the device list";

    // Floating, its frame active (the window system activates it on a click).
    dock->setFloating(true);
    settle();
    ASSERT_EQ(bar->dockEdge(), DockEdge::Floating);
    dock->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dock));
    QTest::keyClick(dock, Qt::Key_F10);
    EXPECT_EQ(openTitle(), 0) << "F10 in the floating frame";
    ASSERT_TRUE(popup(0)->activeAction());
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(QApplication::activeWindow(), frame.get());
    EXPECT_EQ(QApplication::focusWidget(), pane) << "floating, F10: back on the device list";

    dock->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dock));
    QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(2));
    settle(); // the window system is done showing the popup
    ASSERT_EQ(openTitle(), 2);
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(QApplication::activeWindow(), frame.get());
    EXPECT_EQ(QApplication::focusWidget(), pane) << "floating, a click: back on the device list";

    // Docked on the left: Up and Down step, wrapping at the ends; Left and
    // Right stay the popup's.
    frame->addDockWidget(Qt::LeftDockWidgetArea, dock);
    dock->setFloating(false);
    settle();
    ASSERT_EQ(bar->dockEdge(), DockEdge::Left);
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    pane->setFocus();
    QTest::keyClick(frame.get(), Qt::Key_F10);
    ASSERT_EQ(openTitle(), 0);
    struct Step {
        Qt::Key key;
        int to;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1},    {Qt::Key_Up, 0},
                 {Qt::Key_Up, 6},   {Qt::Key_Down, 0}, {Qt::Key_Right, 0}, {Qt::Key_Left, 0}};
    for (const Step &st : steps) {
        key(st.key);
        EXPECT_EQ(openTitle(), st.to) << QKeySequence(st.key).toString().toStdString();
    }
    // Every title's entries are reachable: Tab moves through " 控制 "'s.
    key(Qt::Key_Down);
    ASSERT_EQ(openTitle(), 1);
    QAction *first = popup(1)->activeAction();
    ASSERT_TRUE(first);
    key(Qt::Key_Tab);
    EXPECT_NE(popup(1)->activeAction(), first);
    EXPECT_TRUE(popup(1)->activeAction());
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), pane) << "side bar: back on the device list";
    frame->addDockWidget(Qt::TopDockWidgetArea, dock);
    settle();
}

namespace {
QAccessibleInterface *findByRole(QAccessibleInterface *at, QAccessible::Role role, int depth = 0) {
    if (!at || depth > 12)
        return nullptr;
    if (at->role() == role)
        return at;
    for (int i = 0; i < at->childCount(); ++i)
        if (QAccessibleInterface *found = findByRole(at->child(i), role, depth + 1))
            return found;
    return nullptr;
}
QAccessibleInterface *childNamed(QAccessibleInterface *at, const QString &name) {
    for (int i = 0; at && i < at->childCount(); ++i)
        if (QAccessibleInterface *c = at->child(i); c && c->text(QAccessible::Name) == name)
            return c;
    return nullptr;
}
} // namespace

// A screen reader finds the bar as a menu bar, its titles as menu items
// holding their popups, and runs an entry.
TEST_F(MenuBarTest, AccessibilityTree) {
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(frame.get());
    ASSERT_TRUE(window);
    QAccessibleInterface *menuBar = findByRole(window, QAccessible::MenuBar);
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(menuBar->object(), bar);
    ASSERT_EQ(menuBar->childCount(), 7);
    QAccessibleInterface *control = childNamed(menuBar, u(" 控制 "));
    ASSERT_TRUE(control);
    EXPECT_EQ(control->role(), QAccessible::MenuItem);
    EXPECT_EQ(control->parent(), menuBar);
    EXPECT_EQ(menuBar->indexOfChild(control), 1);
    EXPECT_EQ(control->rect().center(), bar->mapToGlobal(titleCenter(1)));
    ASSERT_EQ(control->childCount(), 1);
    QAccessibleInterface *menu = control->child(0);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->role(), QAccessible::PopupMenu);

    QAccessibleInterface *enter = childNamed(menu, u("进入通信管理状态"));
    QAccessibleInterface *leave = childNamed(menu, u("退出通信管理状态"));
    ASSERT_TRUE(enter);
    ASSERT_TRUE(leave);
    EXPECT_FALSE(enter->state().disabled);
    EXPECT_TRUE(leave->state().disabled);
    ASSERT_TRUE(enter->actionInterface());
    EXPECT_TRUE(enter->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    enter->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QApplication::processEvents();
    EXPECT_TRUE(frame->core().m_bManageRequested || !prompter.shown.empty()) << "the command ran";

    // The title's own action opens its popup.
    control->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QApplication::processEvents();
    EXPECT_EQ(openTitle(), 1);
    EXPECT_TRUE(control->state().pressed);

    // The open popup hangs under its title, and its entries under it, so
    // walking up from the lit entry reaches the title and the bar.
    QAccessibleInterface *open = QAccessible::queryAccessibleInterface(popup(1));
    ASSERT_TRUE(open);
    EXPECT_EQ(open, menu);
    EXPECT_EQ(open->parent(), control);
    EXPECT_EQ(control->indexOfChild(open), 0);
    QAccessibleInterface *lit = open->focusChild();
    ASSERT_TRUE(lit) << "opened from the keyboard: the first entry is lit";
    EXPECT_EQ(lit, enter);
    EXPECT_TRUE(lit->state().focused);
    EXPECT_EQ(lit->parent(), open);
    EXPECT_EQ(open->indexOfChild(lit), popup(1)->actions().indexOf(lit->object()));
    EXPECT_EQ(open->childAt(lit->rect().center().x(), lit->rect().center().y()), lit);
    EXPECT_EQ(lit->parent()->parent()->parent(), menuBar);
}

// Pictures for anyone to look at, in the build folder: the bar docked at the
// top of a wide and of a narrow window, docked on the left, and floating.
TEST_F(MenuBarTest, DockedWrappedTurnedAndFloating) {
    QDockWidget *dock = bar->host();
    ASSERT_TRUE(dock);
    EXPECT_FALSE(dock->features() & QDockWidget::DockWidgetClosable);
    const int oneRow = bar->height();
    EXPECT_EQ(bar->width(), frame->width());
    shoot("menubar-top-wide.png", frame.get());

    frame->resize(260, 480);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GT(bar->height(), oneRow) << "wrapped into rows";
    EXPECT_GT(titleCenter(6).y(), titleCenter(0).y());
    int rowStart = 0;
    for (int t = 0; t < 7; ++t) {
        const QRect r = bar->titleRect(t);
        EXPECT_LE(r.right(), bar->width()) << t;
        if (t == 0 || r.top() > bar->titleRect(t - 1).top()) {
            EXPECT_EQ(r.left(), 9) << "each row starts at x 12 less 3";
            ++rowStart;
        }
    }
    EXPECT_GE(rowStart, 2);
    shoot("menubar-top-narrow.png", frame.get());

    frame->resize(1000, 640);
    frame->addDockWidget(Qt::LeftDockWidgetArea, dock);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(bar->dockEdge(), DockEdge::Left);
    EXPECT_GT(bar->height(), 400) << "as tall as the dock site";
    EXPECT_LT(bar->width(), 60);
    for (int t = 1; t < 7; ++t) {
        EXPECT_EQ(bar->titleRect(t).top(), bar->titleRect(t - 1).bottom() + 1)
            << "one below the other";
        EXPECT_GT(bar->titleRect(t).height(), bar->titleRect(t).width());
    }
    shoot("menubar-left.png", frame.get());
    // A popup of a side title opens to its right.
    QTest::mouseClick(bar, Qt::LeftButton, {}, titleCenter(1));
    ASSERT_EQ(openTitle(), 1);
    EXPECT_EQ(popup(1)->pos().x(), bar->mapToGlobal(bar->titleRect(1).topRight()).x() + 2);
    key(Qt::Key_Right);
    EXPECT_EQ(openTitle(), 1) << "on a side the arrows are the popup's";
    key(Qt::Key_Escape);

    dock->setFloating(true);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(bar->dockEdge(), DockEdge::Floating);
    EXPECT_TRUE(dock->isWindow());
    EXPECT_EQ(titleCenter(0).y(), titleCenter(6).y()) << "floating on one row at first";
    EXPECT_EQ(bar->titleRect(0).left(), 2) << "x from 5 when floating";
    shoot("menubar-floating.png", dock);

    frame->addDockWidget(Qt::TopDockWidgetArea, dock);
    dock->setFloating(false);
    QApplication::processEvents();
    EXPECT_EQ(bar->dockEdge(), DockEdge::Top);
}

// The hook on the frame sees each highlighted entry: an entry that opens a
// submenu keeps the right arrow for the submenu; a plain one gives it back to
// the bar.
TEST(MenuBarHookTest, SubmenuEntryKeepsTheRightArrow) {
    MenuBarTest::SetUpTestSuite();
    QMainWindow frame;
    auto *bar = new CMenuBar(&frame);
    auto *first = new QMenu(QStringLiteral(" A "), bar);
    QMenu *more = first->addMenu(QStringLiteral("More"));
    more->addAction(QStringLiteral("x"));
    QAction *plain = first->addAction(QStringLiteral("plain"));
    plain->setData(1);
    auto *second = new QMenu(QStringLiteral(" B "), bar);
    second->addAction(QStringLiteral("y"));
    ASSERT_TRUE(bar->Create(&frame));
    ASSERT_TRUE(bar->LoadMenu({first, second}));
    frame.resize(400, 300);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    bar->OpenTitle(0, true);
    QApplication::processEvents();
    ASSERT_EQ(bar->openPopup(), first);
    first->setActiveAction(more->menuAction());
    QTest::keyClick(first, Qt::Key_Right);
    QApplication::processEvents();
    EXPECT_EQ(bar->activeItem(), 1) << "the submenu's arrow, not the bar's";
    EXPECT_TRUE(first->isVisible());

    more->hide();
    first->setActiveAction(plain);
    QTest::keyClick(first, Qt::Key_Right);
    QApplication::processEvents();
    EXPECT_EQ(bar->openPopup(), second);
    second->hide();
    QApplication::processEvents();
    EXPECT_EQ(bar->barState(), BarIdle);
}
