#include "shell/LeftView.h"
#include "platform/qt/Translation.h"

#include "console/FrameCore.h"

#include <QBitmap>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

// The resources live in a static library: nothing would pull them into the
// program unless someone names them.
static void initResources() {
    Q_INIT_RESOURCE(resources);
}

using namespace nw;

namespace {
const QColor kTreeBack(250, 255, 255);
const QColor kTreeText(0, 0, 162);
const QRgb kMaskColour = qRgb(100, 0, 255);
const QColor kLineColour(128, 128, 128);
constexpr int kImageSize = 16;
constexpr int kBoxSize = 9; // the box with + or - on an item with children
} // namespace

QList<QPixmap> CLeftView::imageList() {
    initResources();
    const QImage strip(QStringLiteral(":/bitmap135.xpm"));
    QList<QPixmap> images;
    for (int x = 0; x + kImageSize <= strip.width(); x += kImageSize) {
        const QImage part = strip.copy(x, 0, kImageSize, kImageSize);
        QPixmap pixmap = QPixmap::fromImage(part);
        pixmap.setMask(QBitmap::fromImage(part.createMaskFromColor(kMaskColour, Qt::MaskInColor)));
        images.push_back(pixmap);
    }
    return images;
}

CLeftView::CLeftView(FrameCore &frame, QWidget *parent) : QTreeWidget(parent), m_frame(frame) {
    SetupTree();
    m_frame.groups().setListener(this);
    m_frame.groups().topVisibleItem = [this] { return topmostInView(); };
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (m_syncing)
            return;
        const QList<QTreeWidgetItem *> selected = selectedItems();
        m_frame.groups().Select(selected.isEmpty() ? GroupTree::kNone : coreItem(selected.first()));
    });
    // Expanded or collapsed by hand (mouse or keys): the core's rules follow.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        if (!m_syncing)
            m_frame.groups().Expand(coreItem(item));
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        if (!m_syncing)
            m_frame.groups().Collapse(coreItem(item));
    });
    rebuild();
}

CLeftView::~CLeftView() {
    m_frame.groups().setListener(nullptr);
    m_frame.groups().topVisibleItem = nullptr;
}

void CLeftView::SetupTree() {
    setAccessibleName(nw::trText(kGroupRootText));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setIconSize(QSize(kImageSize, kImageSize));

    QPalette pal = palette();
    pal.setColor(QPalette::Base, kTreeBack);
    pal.setColor(QPalette::Window, kTreeBack);
    pal.setColor(QPalette::Text, kTreeText);
    setPalette(pal);

    const QList<QPixmap> images = imageList();
    if (images.size() >= 3) {
        m_rootIcon.addPixmap(images[IMG_ROOT], QIcon::Normal);
        m_rootIcon.addPixmap(images[IMG_ROOT_SELECTED], QIcon::Selected);
        m_groupIcon.addPixmap(images[IMG_GROUP], QIcon::Normal);
        m_groupIcon.addPixmap(images[IMG_GROUP], QIcon::Selected);
    }
}

QTreeWidgetItem *CLeftView::itemFor(int item) const {
    QTreeWidgetItem *root = topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
    if (!root || item < GroupTree::kRoot)
        return nullptr;
    if (item == GroupTree::kRoot)
        return root;
    return item - 1 < root->childCount() ? root->child(item - 1) : nullptr;
}

int CLeftView::coreItem(const QTreeWidgetItem *item) const {
    if (!item)
        return GroupTree::kNone;
    if (!item->parent())
        return GroupTree::kRoot;
    return item->parent()->indexOfChild(const_cast<QTreeWidgetItem *>(item)) + 1;
}

int CLeftView::topmostInView() const {
    // The item under the first pixel row of the view; the root while the
    // tree is scrolled to its top.
    return coreItem(itemAt(QPoint(1, 1)));
}

void CLeftView::rebuild() {
    m_syncing = true;
    clear();
    const GroupTree &tree = m_frame.groups();
    auto *root = new QTreeWidgetItem(QStringList(nw::trText(tree.itemText(0))));
    root->setIcon(0, m_rootIcon);
    addTopLevelItem(root);
    for (int i = 1; i < tree.itemCount(); ++i) {
        auto *item = new QTreeWidgetItem(QStringList(QString::fromStdString(tree.itemText(i))));
        item->setIcon(0, m_groupIcon);
        root->addChild(item);
    }
    root->setExpanded(tree.isExpanded(GroupTree::kRoot));
    if (QTreeWidgetItem *selected = itemFor(tree.selectedItem()))
        selected->setSelected(true);
    m_syncing = false;
}

void CLeftView::treeReset() {
    rebuild();
}

void CLeftView::itemAdded(int item) {
    QTreeWidgetItem *root = itemFor(GroupTree::kRoot);
    if (!root)
        return;
    auto *child =
        new QTreeWidgetItem(QStringList(QString::fromStdString(m_frame.groups().itemText(item))));
    child->setIcon(0, m_groupIcon);
    m_syncing = true;
    root->addChild(child);
    m_syncing = false;
}

void CLeftView::itemExpanded(int item) {
    m_syncing = true;
    if (QTreeWidgetItem *it = itemFor(item))
        it->setExpanded(true);
    m_syncing = false;
}

void CLeftView::selectionChanged(int item) {
    m_syncing = true;
    QTreeWidgetItem *it = itemFor(item);
    if (it) {
        setCurrentItem(it);
        it->setSelected(true);
        // Selecting an item brings it into view.
        scrollToItem(it);
    } else {
        clearSelection();
    }
    m_syncing = false;
}

void CLeftView::mouseDoubleClickEvent(QMouseEvent *event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        m_frame.OnGroupTreeDoubleClick();
}

void CLeftView::keyPressEvent(QKeyEvent *event) {
    // Enter does what the double click does, on the selected item.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        m_frame.OnGroupTreeDoubleClick();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CLeftView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const {
    const QTreeWidgetItem *item = itemFromIndex(index);
    if (!item)
        return;
    // The chain from the top-level item down to this one: one column of
    // the branch area each.
    QList<const QTreeWidgetItem *> chain;
    for (const QTreeWidgetItem *it = item; it; it = it->parent())
        chain.prepend(it);
    auto hasNextSibling = [this](const QTreeWidgetItem *it) {
        const QTreeWidgetItem *parent = it->parent();
        const int at = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem *>(it))
                              : indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(it));
        const int count = parent ? parent->childCount() : topLevelItemCount();
        return at + 1 < count;
    };
    auto hasPreviousSibling = [this](const QTreeWidgetItem *it) {
        const QTreeWidgetItem *parent = it->parent();
        return (parent ? parent->indexOfChild(const_cast<QTreeWidgetItem *>(it))
                       : indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(it))) > 0;
    };

    painter->save();
    QPen pen(kLineColour);
    pen.setStyle(Qt::DotLine);
    pen.setCosmetic(true);
    painter->setPen(pen);
    const int step = indentation();
    const int cy = rect.top() + rect.height() / 2;
    const int depth = static_cast<int>(chain.size()) - 1;
    // The columns right to left from the item's own, which sits just left
    // of the item; with the root decorated there is one per level.
    for (int level = depth; level >= 0; --level) {
        const int left = rect.right() + 1 - (depth - level + 1) * step;
        if (left + step <= rect.left())
            break;
        const int cx = left + step / 2;
        const QTreeWidgetItem *at = chain[level];
        if (level == depth) {
            painter->drawLine(cx, cy, left + step - 2, cy);
            if (at->parent() || hasPreviousSibling(at))
                painter->drawLine(cx, rect.top(), cx, cy);
            if (hasNextSibling(at))
                painter->drawLine(cx, cy, cx, rect.bottom());
        } else if (hasNextSibling(at)) {
            painter->drawLine(cx, rect.top(), cx, rect.bottom());
        }
    }
    if (item->childCount() > 0) {
        const int cx = rect.right() + 1 - step / 2;
        const QRect box(cx - kBoxSize / 2, cy - kBoxSize / 2, kBoxSize - 1, kBoxSize - 1);
        painter->setPen(QPen(kLineColour));
        painter->fillRect(box, palette().color(QPalette::Base));
        painter->drawRect(box);
        painter->setPen(QPen(palette().color(QPalette::Text)));
        painter->drawLine(box.left() + 2, cy, box.right() - 2, cy);
        if (!item->isExpanded())
            painter->drawLine(cx, box.top() + 2, cx, box.bottom() - 2);
    }
    painter->restore();
}
