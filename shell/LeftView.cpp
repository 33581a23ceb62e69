#include "shell/LeftView.h"

#include "shell/logic/FrameCore.h"

#include <QBitmap>
#include <QImage>
#include <QMouseEvent>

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
constexpr int kImageSize = 16;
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
    rebuild();
}

CLeftView::~CLeftView() {
    m_frame.groups().setListener(nullptr);
    m_frame.groups().topVisibleItem = nullptr;
}

void CLeftView::SetupTree() {
    setAccessibleName(QString::fromUtf8(kGroupRootText));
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
    auto *root = new QTreeWidgetItem(QStringList(QString::fromStdString(tree.itemText(0))));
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
    if (QTreeWidgetItem *it = itemFor(item))
        it->setExpanded(true);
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
