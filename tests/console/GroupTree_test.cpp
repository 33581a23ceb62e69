#include "console/GroupTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nw;

namespace {
struct Recorder : GroupTreeListener {
    std::vector<std::string> events;
    void treeReset() override { events.push_back("reset"); }
    void itemAdded(int item) override { events.push_back("add " + std::to_string(item)); }
    void itemExpanded(int item) override { events.push_back("expand " + std::to_string(item)); }
    void selectionChanged(int item) override { events.push_back("sel " + std::to_string(item)); }
};
} // namespace

TEST(GroupTree, ItemsAndImages) {
    GroupTree tree;
    tree.AddGroupItem("A");
    tree.AddGroupItem("");
    tree.AddGroupItem("A");
    ASSERT_EQ(tree.itemCount(), 4);
    EXPECT_EQ(tree.itemText(0), "设备分组");
    EXPECT_EQ(tree.itemText(1), "A");
    EXPECT_EQ(tree.itemText(2), "");
    EXPECT_EQ(tree.itemText(3), "A");
    EXPECT_EQ(tree.itemImage(0), 0);
    EXPECT_EQ(tree.itemSelectedImage(0), 1);
    EXPECT_EQ(tree.itemImage(3), 2);
    EXPECT_EQ(tree.itemSelectedImage(3), 2);

    Recorder r;
    tree.setListener(&r);
    tree.Select(2);
    tree.ResetTree();
    EXPECT_EQ(tree.itemCount(), 1);
    EXPECT_EQ(tree.selectedItem(), GroupTree::kNone);
    EXPECT_FALSE(tree.isExpanded(0));
    EXPECT_EQ(r.events, (std::vector<std::string>{"sel 2", "reset", "sel -1"}));
}

TEST(GroupTree, SelectFirstGroup) {
    struct Case {
        std::vector<std::string> groups;
        int topVisible; // -2: no view (at the top)
        int selected;
        std::string out;
    } cases[] = {
        {{}, -2, 0, "设备分组"},
        {{}, 0, 0, "设备分组"},
        {{"A", "B"}, -2, 1, "A"},
        {{"A", "B"}, 0, 1, "A"},
        {{"A", "B", "C", "D"}, 3, 3, "C"}, // scrolled: the topmost group in view
        {{"A", "B"}, 9, 1, "A"},           // out of range: taken as the top
        {{"", "B"}, -2, 1, ""},
    };
    for (const Case &c : cases) {
        GroupTree tree;
        for (const auto &g : c.groups)
            tree.AddGroupItem(g);
        if (c.topVisible != -2)
            tree.topVisibleItem = [v = c.topVisible] { return v; };
        std::string out = "before";
        tree.SelectFirstGroup(out);
        EXPECT_EQ(tree.selectedItem(), c.selected) << c.groups.size() << "/" << c.topVisible;
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(tree.isExpanded(0) || c.topVisible > 0);
    }
}

TEST(GroupTree, DoubleClickTakesSelectedText) {
    GroupTree tree;
    tree.AddGroupItem("A");
    tree.AddGroupItem("B");
    std::string group = "unchanged";
    EXPECT_FALSE(tree.DoubleClickGroup(group));
    EXPECT_EQ(group, "unchanged");
    tree.Select(2);
    ASSERT_TRUE(tree.DoubleClickGroup(group));
    EXPECT_EQ(group, "B");
    tree.Select(0);
    ASSERT_TRUE(tree.DoubleClickGroup(group));
    EXPECT_EQ(group, "设备分组");
}

// The operator collapses the root by hand: the selection comes up to the
// root, and the next SelectFirstGroup opens the root again and shows the
// first group, even when that group is still the selected one.
TEST(GroupTree, RootCollapsedByHand) {
    GroupTree tree;
    tree.AddGroupItem("A");
    tree.AddGroupItem("B");
    Recorder r;
    tree.setListener(&r);
    std::string out;
    tree.SelectFirstGroup(out);
    EXPECT_EQ(r.events, (std::vector<std::string>{"expand 0", "sel 1"}));

    r.events.clear();
    tree.Select(2);
    tree.Collapse(GroupTree::kRoot);
    EXPECT_FALSE(tree.isExpanded(0));
    EXPECT_EQ(tree.selectedItem(), GroupTree::kRoot);
    tree.Collapse(GroupTree::kRoot); // already collapsed: nothing
    tree.Collapse(1);                // groups have nothing to collapse
    EXPECT_EQ(r.events, (std::vector<std::string>{"sel 2", "sel 0"}));

    r.events.clear();
    out.clear();
    tree.SelectFirstGroup(out);
    EXPECT_TRUE(tree.isExpanded(0));
    EXPECT_EQ(tree.selectedItem(), 1);
    EXPECT_EQ(out, "A");
    EXPECT_EQ(r.events, (std::vector<std::string>{"expand 0", "sel 1"}));

    // The root collapsed with the root selected keeps it; the first group
    // selected already is shown again all the same.
    r.events.clear();
    tree.Select(0);
    tree.Collapse(GroupTree::kRoot);
    EXPECT_EQ(tree.selectedItem(), GroupTree::kRoot);
    tree.Expand(GroupTree::kRoot);
    tree.Select(1);
    r.events.clear();
    tree.SelectFirstGroup(out);
    EXPECT_EQ(r.events, (std::vector<std::string>{"sel 1"}));
}
