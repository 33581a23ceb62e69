#pragma once
// F6 and Shift+F6 in the main window: the keyboard focus goes to the next
// or the previous pane (group tree, device list, log pane; nw::NextPane
// holds the order).
//
// Thread rules: GUI thread only.

#include <array>

class QWidget;

// `panes` in the order of nw::PANE_GROUP_TREE, PANE_DEVICE_LIST, PANE_LOG.
// The shortcuts belong to `window` and live as long as it does.
void InstallPaneKeys(QWidget *window, const std::array<QWidget *, 3> &panes);
