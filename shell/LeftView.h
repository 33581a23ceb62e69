#pragma once
// The group tree pane: a tree widget that mirrors nw::GroupTree (the root
// "设备分组" and one item per group) with the three images of bitmap 135.
// The operator's selection, and the root collapsed or expanded by hand, go
// back to the core tree; a double click or Enter asks the main window to
// make the selected group current. The tree draws dotted lines joining the
// items, as a tree control with lines does.
//
// Thread rules: GUI thread only.

#include "console/GroupTree.h"

#include <QIcon>
#include <QTreeWidget>

namespace nw {
class FrameCore;
}

class CLeftView : public QTreeWidget, private nw::GroupTreeListener {
    Q_OBJECT
public:
    CLeftView(nw::FrameCore &frame, QWidget *parent = nullptr);
    ~CLeftView() override;

    // The three 16 x 16 images of bitmap 135 (0 root, 1 root selected,
    // 2 group), the mask colour RGB(100, 0, 255) made transparent.
    static QList<QPixmap> imageList();

    // The widget item of a core item (0 root, 1.. groups); null if none.
    QTreeWidgetItem *itemFor(int item) const;
    int coreItem(const QTreeWidgetItem *item) const;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    // The listener's selectionChanged(int) would hide Qt's own overload.
    using QTreeWidget::selectionChanged;
    void keyPressEvent(QKeyEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;

private:
    void SetupTree();
    void rebuild();
    int topmostInView() const;

    void treeReset() override;
    void itemAdded(int item) override;
    void itemExpanded(int item) override;
    void selectionChanged(int item) override;

    nw::FrameCore &m_frame;
    QIcon m_rootIcon;
    QIcon m_groupIcon;
    bool m_syncing = false;
};
