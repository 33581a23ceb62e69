#include "console/PaneOrder.h"

#include <gtest/gtest.h>

using namespace nw;

TEST(PaneOrder, F6AndShiftF6GoRound) {
    struct Case {
        int from;
        int next;     // F6
        int previous; // Shift+F6
    } cases[] = {
        {PANE_GROUP_TREE, PANE_DEVICE_LIST, PANE_LOG},
        {PANE_DEVICE_LIST, PANE_LOG, PANE_GROUP_TREE},
        {PANE_LOG, PANE_GROUP_TREE, PANE_DEVICE_LIST},
        {PANE_NONE, PANE_GROUP_TREE, PANE_LOG},
        {7, PANE_GROUP_TREE, PANE_LOG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NextPane(c.from, true), c.next) << c.from;
        EXPECT_EQ(NextPane(c.from, false), c.previous) << c.from;
    }
}
