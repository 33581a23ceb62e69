// The main window through its real widgets, offscreen: start-up, the group
// tree, the device list, the log pane, the menus and the close question.

#include "gui/GuiTest.h"
#include "shell/MainFrm.h"

#include "chrome/MenuBar.h"
#include "dialogs/SendDataDlg.h"

#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "platform/qt/QtPrompter.h"
#include "shell/BottomEditView.h"
#include "console/FrameFixture.h"
#include "shell/LeftView.h"
#include "shell/tarnwickView.h"
#include "support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace nw;
using nwtest::device;

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

class MainFrmTest : public nwtest::MainWindowTest {
protected:
    void makeAB() {
        nwtest::makeRegistry("Nodeward.mdb", {"A", "B"},
                             {device("00124B00000000A1", "甲一", "101", "A", 1, 2),
                              device("00124B00000000B1", "乙一", "201", "B", 1, 1),
                              device("00124B00000000C1", "未知", "301", kUnknown, -1, -1),
                              device("00124B00000000A2", "甲二", "102", "A", 0, 0)});
    }

    void start() {
        frame = std::make_unique<CMainFrame>(loop, serial, db, prompter);
        frame->OnCreate();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }

    QAbstractItemModel *listModel() { return frame->GetDeviceList()->model(); }
    QStringList column(int c) {
        QStringList out;
        for (int r = 0; r < listModel()->rowCount(); ++r)
            out << listModel()->index(r, c).data().toString();
        return out;
    }
    QPoint rowCenter(int row) {
        CTarnwickView *view = frame->GetDeviceList();
        return view->visualRect(listModel()->index(row, 1)).center();
    }
    QTreeWidgetItem *treeItem(int item) { return frame->GetGroupTree()->itemFor(item); }
    void doubleClickTree(int item) {
        CLeftView *tree = frame->GetGroupTree();
        const QPoint at = tree->visualItemRect(treeItem(item)).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
};

} // namespace

TEST_F(MainFrmTest, StartupWithoutRegistry) {
    start();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "通道数据加载失败,请检查目录下是否有Info.mdb文件!");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "Nodewarden");
    EXPECT_EQ(frame->windowTitle(), u("KelmshoreNodewardenV1.0"));
    CLeftView *tree = frame->GetGroupTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), u("设备分组"));
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(listModel()->rowCount(), 0);
    EXPECT_EQ(frame->GetLogPane()->toPlainText(), QString());
    EXPECT_FALSE(std::filesystem::exists("Nodeward.mdb"));
}

TEST_F(MainFrmTest, LayoutPanesAndStatusBar) {
    makeAB();
    start();
    frame->resize(1100, 760);
    QApplication::processEvents();
    EXPECT_EQ(frame->GetGroupTree()->width(), 130);
    EXPECT_EQ(frame->GetDeviceList()->height(), 340);
    EXPECT_GT(frame->GetLogPane()->height(), 100);
    EXPECT_EQ(frame->mainSplitter()->widget(0), frame->GetGroupTree());
    EXPECT_EQ(frame->rightSplitter()->widget(0), frame->GetDeviceList());
    EXPECT_EQ(frame->rightSplitter()->widget(1), frame->GetLogPane());
    EXPECT_EQ(frame->paneText(0), u("就绪"));
    EXPECT_EQ(frame->paneText(1), QString());
    EXPECT_EQ(frame->paneText(2), u("KelmshoreNodewarden"));

    // The device list: six centred columns, their headers and widths, 24-pixel rows.
    CTarnwickView *view = frame->GetDeviceList();
    const char *headers[] = {"设备名称",     "MAC地址",  "网络地址",
                             "设备在线状态", "节点类型", "设备所在分组"};
    const int widths[] = {130, 150, 120, 120, 100, 180};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(listModel()->headerData(c, Qt::Horizontal).toString(), u(headers[c]));
        EXPECT_EQ(view->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(view->rowHeight(0), 24);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);

    // Colours and fonts by column only.
    struct Colours {
        QColor text, back;
    } expect[] = {{{255, 0, 0}, {238, 254, 255}},     {{239, 22, 223}, {249, 253, 232}},
                  {{239, 22, 223}, {249, 253, 232}},  {{255, 136, 136}, {249, 253, 232}},
                  {{255, 136, 136}, {249, 253, 232}}, {{255, 136, 136}, {249, 253, 232}}};
    for (int c = 0; c < 6; ++c) {
        const QModelIndex idx = listModel()->index(1, c);
        EXPECT_EQ(idx.data(Qt::ForegroundRole).value<QColor>(), expect[c].text) << c;
        EXPECT_EQ(idx.data(Qt::BackgroundRole).value<QColor>(), expect[c].back) << c;
        const QFont font = idx.data(Qt::FontRole).value<QFont>();
        EXPECT_TRUE(font.bold());
        EXPECT_EQ(font.pointSize(), 9);
        EXPECT_EQ(idx.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    }

    // The log pane: read-only, both scroll bars, dark grey on light grey.
    CBottomEditView *log = frame->GetLogPane();
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->palette().color(QPalette::Base), QColor(230, 230, 230));
    EXPECT_EQ(log->palette().color(QPalette::Text), QColor(20, 20, 20));

    // The group tree's colours and images (48 x 16 in three, mask made clear).
    CLeftView *tree = frame->GetGroupTree();
    EXPECT_EQ(tree->palette().color(QPalette::Base), QColor(250, 255, 255));
    EXPECT_EQ(tree->palette().color(QPalette::Text), QColor(0, 0, 162));
    const QList<QPixmap> images = CLeftView::imageList();
    ASSERT_EQ(images.size(), 3);
    for (const QPixmap &p : images) {
        EXPECT_EQ(p.size(), QSize(16, 16));
        const QImage img = p.toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "the mask colour is transparent";
    }
}

TEST_F(MainFrmTest, GroupsAAndBWithDoubleClick) {
    makeAB();
    start();
    QAbstractItemModelTester tester(listModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(prompter.shown.empty());
    CLeftView *tree = frame->GetGroupTree();
    QTreeWidgetItem *root = treeItem(0);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(root->child(0)->text(0), u("A"));
    EXPECT_EQ(root->child(1)->text(0), u("B"));
    EXPECT_TRUE(root->child(0)->isSelected());
    EXPECT_EQ(frame->core().currentGroup(), "A");
    EXPECT_EQ(column(0), QStringList({u("甲一"), u("未知"), u("甲二")}));
    EXPECT_EQ(column(3), QStringList({u("在线"), u("离线"), u("在线")}));
    EXPECT_EQ(column(4), QStringList({u("终端设备"), u("未知"), u("协调器")}));

    // One click on B selects it but keeps A current.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(treeItem(2)).center());
    EXPECT_TRUE(treeItem(2)->isSelected());
    EXPECT_EQ(frame->core().currentGroup(), "A");
    EXPECT_EQ(listModel()->rowCount(), 3);

    doubleClickTree(2);
    EXPECT_EQ(frame->core().currentGroup(), "B");
    EXPECT_EQ(column(0), QStringList({u("乙一"), u("未知")}));
    EXPECT_EQ(column(5), QStringList({u("B"), u("未知")}));

    // The root makes "设备分组" current: only the devices of "未知".
    doubleClickTree(0);
    EXPECT_EQ(frame->core().currentGroup(), "设备分组");
    EXPECT_EQ(column(1), QStringList({u("00124B00000000C1")}));
}

TEST_F(MainFrmTest, ClicksInTheListAndDeleteDevice) {
    makeAB();
    start();
    QAbstractItemModelTester tester(listModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    CTarnwickView *view = frame->GetDeviceList();

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCenter(2));
    EXPECT_EQ(frame->core().m_strSelMac, "00124B00000000A2");
    EXPECT_EQ(frame->core().m_strSelNetAddr, "102");
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);

    // Empty space under the rows: no row, and "" handed over.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QPoint(20, view->viewport()->height() - 5));
    EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(frame->core().m_strSelMac, "");
    EXPECT_EQ(frame->core().m_strSelNetAddr, "");
    frame->OnCommand(ID_DELETE_DEVICE);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "请先选择要删除的设备!");

    // A right click selects the row, hands it over and opens menu 144.
    prompter.shown.clear();
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, rowCenter(0));
    EXPECT_EQ(frame->core().m_strSelMac, "00124B00000000A1");
    QMenu *menu = frame->contextMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    QAction *del = nullptr;
    for (QAction *a : menu->actions())
        if (a->data().toInt() == ID_DELETE_DEVICE)
            del = a;
    ASSERT_TRUE(del);
    menu->hide();
    del->trigger();
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, "是否删除选定的设备?");
    EXPECT_EQ(prompter.shown[1].text, "删除设备成功! ");
    EXPECT_EQ(column(1), QStringList({u("00124B00000000C1"), u("00124B00000000A2")}));
    EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb").size(), 3u);
    EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty());

    // Reports and markings reach the cells through the model.
    DeviceRecord r = device("00124B00000000A2", kUnknown, "0102", kUnknown, 1, 1);
    EXPECT_EQ(frame->core().UpdateFromReport(r, 1), 1);
    EXPECT_EQ(column(4), QStringList({u("未知"), u("路由")}));
    frame->core().MarkByReportedSet({});
    EXPECT_EQ(column(3), QStringList({u("离线"), u("离线")}));
}

TEST_F(MainFrmTest, CloseWithNoThenYes) {
    makeAB();
    start();
    prompter.answers = {Answer::No};
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "确定要退出吗？");
    EXPECT_EQ(prompter.shown[0].caption, "退出");
    EXPECT_EQ(nwtest::registryDevices("Nodeward.mdb")[0].nOnlineFlag, 1);

    // The menu's "退出" is the same as closing the window.
    frame->menuAction(ID_APP_EXIT_CMD)->trigger();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(prompter.shown.size(), 2u);
    for (const auto &d : nwtest::registryDevices("Nodeward.mdb"))
        EXPECT_EQ(d.nOnlineFlag, -1) << d.strIEEEAddr;
}

TEST_F(MainFrmTest, MenusEnablingAndPrompts) {
    makeAB();
    start();
    const QList<QAction *> titles = frame->GetMenuBar()->titles();
    QStringList titleTexts;
    for (QAction *t : titles)
        titleTexts << t->text();
    EXPECT_EQ(titleTexts, QStringList({u(" 系统 "), u(" 控制 "), u(" 设备管理 "), u(" 分组管理 "),
                                       u(" 通信设置 "), u(" 查看 "), u(" 帮助 ")}));
    auto entries = [](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            out << QString::number(a->data().toInt()) + " " + a->text();
        return out;
    };
    EXPECT_EQ(entries(titles[1]->menu()),
              QStringList({u("32772 进入通信管理状态"), u("32773 退出通信管理状态"),
                           u("32775 清除日志"), u("32777 发送数据")}));
    EXPECT_EQ(entries(titles[2]->menu()),
              QStringList({u("32801 添加设备"), u("32811 修改选中设备"), u("32804 删除选中设备")}));
    EXPECT_EQ(entries(titles[4]->menu()),
              QStringList({u("32805 通信设置"), u("32813 消息总线设置"), u("32815 站点设置")}));
    EXPECT_EQ(entries(titles[6]->menu()), QStringList({u("57664 关于Nodewarden(&A)...")}));
    EXPECT_EQ(
        entries(frame->contextMenu()),
        QStringList({u("32777 发送数据(&S)"), u("32809 按MAC地址查询网络状态(&O)"),
                     u("32810 按网络地址查询网络状态(&A)"), u("32803 手动查询所有设备网络状态"),
                     u("32804 删除选中设备"), u("32811 修改选中设备")}));

    // Enabling: idle after start-up.
    EXPECT_TRUE(frame->menuAction(ID_ENTER_COMM_MANAGE)->isEnabled());
    EXPECT_FALSE(frame->menuAction(ID_EXIT_COMM_MANAGE)->isEnabled());
    EXPECT_FALSE(frame->menuAction(ID_SEND_DATA)->isEnabled());
    EXPECT_TRUE(frame->menuAction(ID_DELETE_DEVICE)->isEnabled());
    // In command mode, as the popup opens.
    frame->core().m_bCommandMode = true;
    emit titles[1]->menu()->aboutToShow();
    EXPECT_FALSE(frame->menuAction(ID_ENTER_COMM_MANAGE)->isEnabled());
    EXPECT_TRUE(frame->menuAction(ID_EXIT_COMM_MANAGE)->isEnabled());
    EXPECT_TRUE(frame->menuAction(ID_SEND_DATA)->isEnabled());
    frame->core().m_bCommandMode = false;

    // The prompts in pane 0; "就绪" once the popup closes.
    emit titles[1]->menu()->hovered(frame->menuAction(ID_ENTER_COMM_MANAGE));
    EXPECT_EQ(frame->paneText(0), u("启动服务"));
    emit titles[6]->menu()->hovered(frame->menuAction(ID_APP_ABOUT));
    EXPECT_EQ(frame->paneText(0), u("显示程序信息，版本号和版权"));
    emit titles[2]->menu()->hovered(frame->menuAction(ID_ADD_DEVICE));
    EXPECT_EQ(frame->paneText(0), QString());
    emit titles[2]->menu()->aboutToHide();
    EXPECT_EQ(frame->paneText(0), u("就绪"));

    // The status bar entry hides and shows the bar.
    frame->menuAction(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_TRUE(frame->statusBar()->isHidden());
    EXPECT_FALSE(frame->menuAction(ID_VIEW_STATUS_BAR)->isChecked());
    frame->menuAction(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_FALSE(frame->statusBar()->isHidden());
}

TEST_F(MainFrmTest, LogPaneFollowsAppendsAndClear) {
    makeAB();
    start();
    CBottomEditView *log = frame->GetLogPane();
    frame->core().AppendLog("成功进入通信管理状态");
    EXPECT_EQ(log->toPlainText(), u("\n成功进入通信管理状态"));
    frame->core().AppendLog("+NWS:1,1234,00124B0001020304,2\r\n");
    EXPECT_EQ(log->toPlainText(), u("\n成功进入通信管理状态\n+NWS:1,1234,00124B0001020304,2\n"));

    for (int i = 0; i < 60; ++i) {
        log->verticalScrollBar()->setValue(0); // the operator scrolls up
        frame->core().AppendLog("line " + std::to_string(i));
        EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum()) << i;
    }
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    // Past 100 lines the pane starts again with the new message.
    for (int i = 60; i < 100; ++i)
        frame->core().AppendLog("line " + std::to_string(i));
    EXPECT_EQ(log->toPlainText(), u("\nline 97\nline 98\nline 99"));

    frame->menuAction(ID_CLEAR_LOG)->trigger();
    EXPECT_EQ(log->toPlainText(), QString());
    frame->core().AppendLog("again");
    EXPECT_EQ(log->toPlainText(), u("\nagain"));
}

// A picture of the window after start-up with the demo registry, for anyone
// to look at: build folder, mainframe.png.
TEST_F(MainFrmTest, ScreenshotAfterStartup) {
    nwtest::makeRegistry("Nodeward.mdb", {},
                         {device("00124B5A0C771E02", "未知", "3371", kUnknown, 1, 2)}, "--demo");
    start();
    frame->resize(1040, 620);
    frame->core().AppendLog("成功进入通信管理状态");
    frame->core().AppendLog("+NWS:1,3371,00124B5A0C771E02,2");
    frame->core().UpdateFromReport(device("00124BA1658EEC67", kUnknown, "44298", kUnknown, 1, 2),
                                   1);
    QApplication::processEvents();
    const QString path = QStringLiteral(NW_BINARY_DIR "/mainframe.png");
    ASSERT_TRUE(frame->grab().save(path)) << path.toStdString();
    EXPECT_EQ(frame->core().currentGroup(), "一号楼");
}

// The tree tells the core which group is topmost in view: with the root
// scrolled away, that group becomes current.
TEST_F(MainFrmTest, ScrolledTreeSelectsTopmostGroupInView) {
    std::vector<std::string> groups;
    for (int i = 0; i < 40; ++i)
        groups.push_back("G" + std::to_string(i));
    nwtest::makeRegistry("Nodeward.mdb", groups, {});
    start();
    frame->resize(700, 400);
    QApplication::processEvents();
    CLeftView *tree = frame->GetGroupTree();
    EXPECT_EQ(frame->core().currentGroup(), "G0");
    tree->scrollToItem(treeItem(30), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    QTreeWidgetItem *top = tree->itemAt(QPoint(1, 1));
    ASSERT_TRUE(top);
    ASSERT_NE(top, treeItem(0));
    frame->core().SelectFirstGroup();
    EXPECT_EQ(QString::fromStdString(frame->core().currentGroup()), top->text(0));
    EXPECT_TRUE(top->isSelected());

    // Back at the top, the first group again.
    tree->scrollToTop();
    QApplication::processEvents();
    frame->core().SelectFirstGroup();
    EXPECT_EQ(frame->core().currentGroup(), "G0");
}

// The real boxes: the caption (the application title when the box has none),
// the text, the buttons and the answer.
TEST_F(MainFrmTest, QtPrompterShowsCaptionTextAndButtons) {
    QtPrompter boxes;
    QString caption, text;
    int buttons = 0;
    auto answerWith = [&](QMessageBox::StandardButton which) {
        QTimer::singleShot(0, [&, which] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            caption = box->windowTitle();
            text = box->text();
            buttons = box->buttons().size();
            box->button(which)->click();
        });
    };
    answerWith(QMessageBox::No);
    EXPECT_EQ(boxes.question("确定要退出吗？", "退出", BoxIcon::Question), Answer::No);
    EXPECT_EQ(caption, u("退出"));
    EXPECT_EQ(text, u("确定要退出吗？"));
    EXPECT_EQ(buttons, 2);

    answerWith(QMessageBox::Ok);
    EXPECT_EQ(boxes.message("通道数据加载失败,请检查目录下是否有Info.mdb文件!"), Answer::Ok);
    EXPECT_EQ(caption, u("Nodewarden"));
    EXPECT_EQ(buttons, 1);
}

TEST_F(MainFrmTest, AboutDialog) {
    start();
    QString caption;
    QStringList labels;
    QTimer::singleShot(0, [&] {
        QWidget *dlg = QApplication::activeModalWidget();
        ASSERT_TRUE(dlg);
        caption = dlg->windowTitle();
        for (QLabel *l : dlg->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                labels << l->text();
        QPushButton *ok = dlg->findChild<QPushButton *>();
        ASSERT_TRUE(ok);
        labels << ok->text();
        ok->click();
    });
    frame->menuAction(ID_APP_ABOUT)->trigger();
    EXPECT_EQ(caption, u("关于OrvaneNodewardenV1.0"));
    EXPECT_TRUE(labels.contains(u("KelmshoreNodewardenV1.0")));
    EXPECT_TRUE(labels.contains(u("确定")));
}

// The row the keyboard moves the highlight to is the row the commands act
// on: the send-data dialog opens with its network address, and modify and
// delete take it.
TEST_F(MainFrmTest, KeyboardMovesHandTheHighlightedRowOver) {
    nwtest::makeRegistry("Nodeward.mdb", {"A"},
                         {device("00124B0000000100", "alpha", "100", "A", -1, 1),
                          device("00124B0000000200", "bravo", "200", "A", -1, 1),
                          device("00124B0000000300", "charlie", "300", "A", -1, 1)});
    start();
    CTarnwickView *view = frame->GetDeviceList();
    const auto handedOver = [&] {
        std::string mac, name, netAddr, group;
        frame->core().devices().GetSelectedDevice(mac, name, netAddr, group);
        EXPECT_EQ(mac, frame->core().m_strSelMac) << "modify and delete take the same row";
        return frame->core().m_strSelNetAddr;
    };
    // Clicked on the name, so that typing a name's start searches the names.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(listModel()->index(0, 0)).center());
    EXPECT_EQ(handedOver(), "100");

    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(handedOver(), "300");
    EXPECT_EQ(frame->core().m_strSelMac, "00124B0000000300");

    frame->core().m_bCommandMode = true;
    QString shownAddress;
    QTimer::singleShot(0, [&] {
        auto *dlg = qobject_cast<CSendDataDlg *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        shownAddress = dlg->m_comboNetAddr->currentText();
        dlg->reject();
    });
    frame->OnCommand(ID_SEND_DATA);
    EXPECT_EQ(shownAddress, "300");

    view->setFocus();
    struct Step {
        const char *what;
        std::function<void()> press;
        const char *netAddr;
    };
    const Step steps[] = {
        {"Home", [&] { QTest::keyClick(view, Qt::Key_Home); }, "100"},
        {"PgDn", [&] { QTest::keyClick(view, Qt::Key_PageDown); }, "300"},
        {"Up", [&] { QTest::keyClick(view, Qt::Key_Up); }, "200"},
        {"End", [&] { QTest::keyClick(view, Qt::Key_End); }, "300"},
        {"PgUp", [&] { QTest::keyClick(view, Qt::Key_PageUp); }, "100"},
        {"typing 'c'", [&] { QTest::keyClicks(view, "c"); }, "300"},
    };
    for (const Step &step : steps) {
        step.press();
        EXPECT_EQ(handedOver(), step.netAddr) << step.what;
    }
}

// Keyboard users reach menu 144 with the menu key at the selected row.
TEST_F(MainFrmTest, MenuKeyOpensContextMenuAtSelectedRow) {
    makeAB();
    start();
    CTarnwickView *view = frame->GetDeviceList();
    view->setFocus();
    view->selectionModel()->select(listModel()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(frame->core().devices().selectedRow(), 1);
    EXPECT_EQ(frame->core().m_strSelMac, "00124B00000000C1") << "the highlight is handed over";
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0), QPoint(0, 0));
    QApplication::sendEvent(view->viewport(), &menuKey);
    EXPECT_EQ(frame->core().m_strSelMac, "00124B00000000C1");
    EXPECT_EQ(frame->core().m_strSelNetAddr, "301");
    EXPECT_TRUE(frame->contextMenu()->isVisible());
    frame->contextMenu()->hide();
}
