#pragma once
// The group tree's items: one root "设备分组" and under it one item per
// group of the registry, in the order the main window adds them. The tree
// holds names only; the main window fills it and reads its selection.
//
// Items are numbered: 0 is the root, 1..groupCount() the groups in order.
// The Qt view mirrors the items through GroupTreeListener, hands the
// operator's selection back with Select(), and tells which item is topmost
// in view through `topVisibleItem` (SelectFirstGroup starts there).
//
// Thread rules: loop thread only.

#include "platform/Translate.h"
#include <functional>
#include <string>
#include <vector>

namespace nw {

inline constexpr const char *kGroupRootText = NW_TRANSLATE_NOOP("Nodewarden", "设备分组");

// Images of bitmap 135.
enum : int { IMG_ROOT = 0, IMG_ROOT_SELECTED = 1, IMG_GROUP = 2 };

class GroupTreeListener {
public:
    virtual ~GroupTreeListener() = default;
    // Every item is gone; the root alone stands (collapsed).
    virtual void treeReset() {}
    // Group item `item` (>= 1) was appended under the root.
    virtual void itemAdded(int /*item*/) {}
    virtual void itemExpanded(int /*item*/) {}
    // -1: no item selected. Also sent when SelectFirstGroup selects the item
    // that was selected already: the view brings it into view again.
    virtual void selectionChanged(int /*item*/) {}
};

class GroupTree {
public:
    static constexpr int kRoot = 0;
    static constexpr int kNone = -1;

    GroupTree() = default;

    void setListener(GroupTreeListener *listener) { m_listener = listener; }

    // Removes every item and inserts the root again.
    void ResetTree();
    // Appends a group under the root: no check for duplicates or empty names.
    void AddGroupItem(const std::string &name);
    // Selects the first group below the topmost item in view (the root's first
    // group while the tree is at its top) and writes its text to `out`; with
    // no groups the root itself. `out` is left as it is when nothing is selected.
    void SelectFirstGroup(std::string &out);

    // The operator's selection; out-of-range items select none.
    void Select(int item);
    int selectedItem() const { return m_selected; }

    // Expands an item (only the root has children).
    void Expand(int item);
    // The operator collapsed an item. A group selected under it gives the
    // selection to the collapsed item, as a tree control does, so the item
    // that Enter and the double click act on is never hidden.
    void Collapse(int item);
    bool isExpanded(int item) const { return item == kRoot && m_rootExpanded; }

    // The group the double click makes current: the selected item's text,
    // or nothing when no item is selected.
    bool DoubleClickGroup(std::string &group) const;

    int groupCount() const { return static_cast<int>(m_groups.size()); }
    int itemCount() const { return groupCount() + 1; }
    const std::string &itemText(int item) const;
    int itemImage(int item) const { return item == kRoot ? IMG_ROOT : IMG_GROUP; }
    int itemSelectedImage(int item) const { return item == kRoot ? IMG_ROOT_SELECTED : IMG_GROUP; }
    bool hasChildren(int item) const { return item == kRoot && !m_groups.empty(); }

    // The topmost item in the view; unset (or an out-of-range answer) means
    // the tree is at its top.
    std::function<int()> topVisibleItem;

private:
    std::string m_rootText = kGroupRootText;
    std::vector<std::string> m_groups;
    int m_selected = kNone;
    bool m_rootExpanded = false;
    GroupTreeListener *m_listener = nullptr;
};

} // namespace nw
