// The menu bar on the real main window, offscreen: titles clicked and
// entries picked, the pointer moving between open titles, the arrow keys,
// F10, docking on each edge and floating, and what assistive technology sees.

#include "chrome/MenuBar.h"
#include "gui/GuiTest.h"

#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "shell/BottomEditView.h"
#include "shell/FrameFixture.h"
#include "shell/MainFrm.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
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
