#include "console/GroupTree.h"

namespace nw {

void GroupTree::ResetTree() {
    m_groups.clear();
    m_selected = kNone;
    m_rootExpanded = false;
    if (m_listener) {
        m_listener->treeReset();
        m_listener->selectionChanged(kNone);
    }
}

void GroupTree::AddGroupItem(const std::string &name) {
    m_groups.push_back(name);
    if (m_listener)
        m_listener->itemAdded(groupCount());
}

const std::string &GroupTree::itemText(int item) const {
    return item == kRoot ? m_rootText : m_groups[static_cast<std::size_t>(item - 1)];
}

void GroupTree::Expand(int item) {
    if (item != kRoot || m_rootExpanded)
        return;
    m_rootExpanded = true;
    if (m_listener)
        m_listener->itemExpanded(kRoot);
}

void GroupTree::Collapse(int item) {
    if (item != kRoot || !m_rootExpanded)
        return;
    m_rootExpanded = false;
    if (m_selected > kRoot)
        Select(kRoot);
}

void GroupTree::Select(int item) {
    if (item < kRoot || item >= itemCount())
        item = kNone;
    if (item == m_selected)
        return;
    m_selected = item;
    if (m_listener)
        m_listener->selectionChanged(item);
}

void GroupTree::SelectFirstGroup(std::string &out) {
    int start = topVisibleItem ? topVisibleItem() : kRoot;
    if (start < kRoot || start >= itemCount())
        start = kRoot;
    // Groups have no children: expanding the start item expands all there is.
    // The root may have been collapsed by hand since the last time; then it
    // opens again here, and the selection is shown even when it stays.
    Expand(start);
    const int target = hasChildren(start) ? 1 : start;
    if (target == m_selected && m_listener)
        m_listener->selectionChanged(target);
    Select(target);
    if (m_selected != kNone)
        out = itemText(m_selected);
}

bool GroupTree::DoubleClickGroup(std::string &group) const {
    if (m_selected == kNone)
        return false;
    group = itemText(m_selected);
    return true;
}

} // namespace nw
