// The main window from the keyboard and through the accessibility tree,
// offscreen: F6 and Shift+F6 between the panes, Tab out of the device list,
// Enter on a group, the root collapsed by hand, the tree's lines, and a
// name for everything a screen reader lands on.

#include "gui/GuiTest.h"
#include "shell/MainFrm.h"

#include "dialogs/SendDataDlg.h"
#include "link/LinkFakes.h"

#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "shell/BottomEditView.h"
#include "console/FrameFixture.h"
#include "shell/LeftView.h"
#include "shell/tarnwickView.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace nw;
using nwtest::device;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

class PaneAccessTest : public nwtest::MainWindowTest {
protected:
    void start() {
        nwtest::makeRegistry("Nodeward.mdb", {"A", "B"},
                             {device("00124B00000000A1", "甲一", "101", "A", 1, 2),
                              device("00124B00000000B1", "乙一", "201", "B", 1, 1),
                              device("00124B00000000C1", "未知", "301", kUnknown, -1, -1)});
        frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
        frame->OnCreate();
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }
    CLeftView *tree() { return frame->GetGroupTree(); }
    QWidget *focused() { return QApplication::focusWidget(); }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(focused() ? focused() : frame.get(), Qt::Key(k), mods);
    }
    QStringList listedNames() {
        QStringList out;
        auto *model = frame->GetDeviceList()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, COL_NAME).data().toString();
        return out;
    }
};

} // namespace

TEST_F(PaneAccessTest, F6AndShiftF6MoveBetweenThePanes) {
    start();
    QWidget *panes[] = {tree(), frame->GetDeviceList(), frame->GetLogPane()};
    tree()->setFocus();
    for (int step : {1, 2, 0, 1}) {
        key(Qt::Key_F6);
        EXPECT_EQ(focused(), panes[step]) << step;
    }
    for (int step : {0, 2, 1}) {
        key(Qt::Key_F6, Qt::ShiftModifier);
        EXPECT_EQ(focused(), panes[step]) << step;
    }
    // From a part of a pane (the list's viewport) as from the pane.
    frame->GetDeviceList()->viewport()->setFocus();
    key(Qt::Key_F6);
    EXPECT_EQ(focused(), frame->GetLogPane());
}

TEST_F(PaneAccessTest, TabLeavesTheDeviceListAndTheLog) {
    start();
    CTarnwickView *list = frame->GetDeviceList();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), frame->GetLogPane());
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), list);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), tree());
    // The arrows still walk the rows.
    list->setFocus();
    key(Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);
}

TEST_F(PaneAccessTest, EnterOnAGroupIsTheDoubleClick) {
    start();
    EXPECT_EQ(frame->core().currentGroup(), "A");
    tree()->setFocus();
    key(Qt::Key_Down); // A -> B: the selection moves, the current group does not
    EXPECT_EQ(frame->core().groups().selectedItem(), 2);
    EXPECT_EQ(frame->core().currentGroup(), "A");
    key(Qt::Key_Return);
    EXPECT_EQ(frame->core().currentGroup(), "B");
    EXPECT_EQ(listedNames(), (QStringList{u("乙一"), u("未知")}));
    key(Qt::Key_Up);
    key(Qt::Key_Up); // the root
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(frame->core().currentGroup(), kGroupRootText);
    EXPECT_EQ(listedNames(), QStringList{u("未知")});
}

TEST_F(PaneAccessTest, RootCollapsedByHandOpensAgainOnSelectFirstGroup) {
    start();
    QTreeWidgetItem *root = tree()->itemFor(GroupTree::kRoot);
    tree()->setFocus();
    key(Qt::Key_Down); // B selected
    key(Qt::Key_Left); // up to the root
    key(Qt::Key_Left); // collapses it
    ASSERT_FALSE(root->isExpanded());
    EXPECT_FALSE(frame->core().groups().isExpanded(GroupTree::kRoot));
    EXPECT_EQ(frame->core().groups().selectedItem(), GroupTree::kRoot);

    // Collapsed with a group selected: the selection comes up to the root.
    tree()->expandItem(root);
    EXPECT_TRUE(frame->core().groups().isExpanded(GroupTree::kRoot));
    tree()->setCurrentItem(tree()->itemFor(2));
    tree()->collapseItem(root);
    EXPECT_EQ(frame->core().groups().selectedItem(), GroupTree::kRoot);
    EXPECT_TRUE(root->isSelected());

    frame->core().SelectFirstGroup();
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(frame->core().currentGroup(), "A");
    QTreeWidgetItem *first = tree()->itemFor(1);
    EXPECT_TRUE(first->isSelected());
    EXPECT_TRUE(tree()->viewport()->rect().intersects(tree()->visualItemRect(first)));
}

TEST_F(PaneAccessTest, TreeDrawsItsLines) {
    start();
    QApplication::processEvents();
    const QImage shot = tree()->viewport()->grab().toImage();
    const QColor back = tree()->palette().color(QPalette::Base);
    const int indent = tree()->indentation();
    // Left of each group: a horizontal line into the item and the vertical
    // line that joins the groups.
    for (int item : {1, 2}) {
        const QRect r = tree()->visualItemRect(tree()->itemFor(item));
        const int y = r.center().y();
        int drawn = 0;
        for (int yy = y - 1; yy <= y + 1; ++yy)
            for (int x = r.left() - indent / 2 + 1; x < r.left() - 1; ++x)
                drawn += QColor(shot.pixel(x, yy)) != back;
        EXPECT_GT(drawn, 0) << "no horizontal line left of group " << item;
        drawn = 0;
        for (int yy = r.top(); yy < y - 1; ++yy)
            drawn += QColor(shot.pixel(r.left() - indent / 2, yy)) != back;
        EXPECT_GT(drawn, 0) << "no vertical line above group " << item;
    }
}

namespace {

// One node of the accessibility tree with the path to it.
struct Node {
    QAccessibleInterface *iface;
    QString path;
};

void walk(QAccessibleInterface *iface, const QString &path, std::vector<Node> &out) {
    if (!iface || out.size() > 2000)
        return;
    out.push_back({iface, path});
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (child)
            walk(child,
                 path + "/" + QString::number(child->role(), 16) + ":" +
                     child->text(QAccessible::Name),
                 out);
    }
}

} // namespace

TEST_F(PaneAccessTest, EveryPaneAndControlHasANameAndTheStatusPanesTheirTexts) {
    start();
    std::vector<Node> nodes;
    walk(QAccessible::queryAccessibleInterface(frame.get()), "window", nodes);
    ASSERT_GT(nodes.size(), 10u);

    // The panes by role and name.
    auto find = [&](QAccessible::Role role, const QString &name) {
        for (const Node &n : nodes)
            if (n.iface->role() == role && n.iface->text(QAccessible::Name) == name)
                return n.iface;
        return static_cast<QAccessibleInterface *>(nullptr);
    };
    QAccessibleInterface *treePane = find(QAccessible::Tree, u("设备分组"));
    ASSERT_TRUE(treePane);
    EXPECT_EQ(treePane->object(), tree());
    ASSERT_TRUE(find(QAccessible::Table, u("设备列表")));
    ASSERT_TRUE(find(QAccessible::EditableText, u("日志")));
    ASSERT_TRUE(find(QAccessible::StatusBar, u("状态栏")));
    // Items and cells speak their texts.
    for (const char *text : {"设备分组", "A", "B", "甲一", "00124B00000000A1", "在线", "设备名称"})
        EXPECT_TRUE(find(QAccessible::TreeItem, u(text)) || find(QAccessible::Cell, u(text)) ||
                    find(QAccessible::ColumnHeader, u(text)))
            << text;

    // The status bar's panes are their texts.
    QStatusBar *bar = frame->statusBar();
    QList<QLabel *> labels = bar->findChildren<QLabel *>();
    QStringList spoken;
    for (QLabel *l : labels) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(l);
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->text(QAccessible::Name), l->text());
        spoken << iface->text(QAccessible::Name);
    }
    EXPECT_TRUE(spoken.contains(u("就绪")));
    EXPECT_TRUE(spoken.contains(u("KelmshoreNodewarden")));
    for (const QString &s : spoken)
        EXPECT_FALSE(s.startsWith(u("状态栏窗格")));

    // A pane's new text is its new name.
    QLabel *pane1 = nullptr;
    for (QLabel *l : labels)
        if (l->text().isEmpty())
            pane1 = l;
    ASSERT_TRUE(pane1);
    pane1->setText(u("在线 1/2"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane1)->text(QAccessible::Name), u("在线 1/2"));

    // Nothing the keyboard can reach, nor any pane, goes without a name
    // (the menu bar is the menu bar's own business).
    for (const Node &n : nodes) {
        if (n.path.contains("/" + QString::number(QAccessible::MenuBar, 16) + ":"))
            continue;
        const QAccessible::Role role = n.iface->role();
        const bool focusable =
            n.iface->state().focusable && n.iface->object() && n.iface->object()->isWidgetType();
        const bool pane = role == QAccessible::Tree || role == QAccessible::Table ||
                          role == QAccessible::List || role == QAccessible::EditableText ||
                          role == QAccessible::StatusBar;
        if (focusable || pane) {
            EXPECT_FALSE(n.iface->text(QAccessible::Name).isEmpty()) << n.path.toStdString();
        }
    }
}

namespace {

// The widgets under `top` that the keyboard reaches and a screen reader
// could not name: no name of their own and no label that names them.
std::string unnamedControls(QWidget *top) {
    std::string out;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(top) || w->focusPolicy() == Qt::NoFocus)
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        if (iface && (!iface->text(QAccessible::Name).isEmpty() ||
                      !iface->relations(QAccessible::Label).isEmpty()))
            continue;
        out +=
            std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + "; ";
    }
    return out;
}

} // namespace

TEST_F(PaneAccessTest, EveryControlOfTheWindowAndItsDialogsHasAName) {
    start();
    EXPECT_EQ(unnamedControls(frame.get()), "");

    LinkState state(loop);
    linktest::FakeSerial port;
    SendDataForm form(state, port, prompter);
    CSendDataDlg send(form, frame.get());
    send.show();
    EXPECT_EQ(unnamedControls(&send), "");

    CAboutDlg about(frame.get());
    about.show();
    EXPECT_EQ(unnamedControls(&about), "");
}
