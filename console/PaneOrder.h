#pragma once
// The order in which F6 and Shift+F6 move the keyboard focus through the
// main window's panes: the group tree, the device list, the log pane, and
// round again.
//
// Thread rules: none (pure).

namespace nw {

enum : int {
    PANE_NONE = -1, // the focus is in none of the panes
    PANE_GROUP_TREE = 0,
    PANE_DEVICE_LIST = 1,
    PANE_LOG = 2,
    PANE_COUNT = 3,
};

// The pane after `current` (forward: F6) or before it (Shift+F6). From no
// pane, F6 starts at the first pane and Shift+F6 at the last.
int NextPane(int current, bool forward);

} // namespace nw
