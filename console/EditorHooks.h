#pragma once
// Puts the device editor and the group manager behind the main window's
// commands 32801 (add a device), 32811 (modify the selected device) and
// 32802 (group manager), with what the window does around each dialog: the
// refusal without a selected row, and afterwards the first group made
// current and the list reloaded (after the group manager, the tree refilled
// from the registry first).
//
// Thread rules: loop thread only.

#include "console/forms/DeviceForm.h"
#include "console/forms/GroupForm.h"

#include <functional>

namespace nw {

class FrameCore;

struct EditorDialogs {
    // Each runs its dialog modally over the form (the window's part).
    std::function<void(DeviceForm &)> deviceEditor;
    std::function<void(GroupForm &)> groupManager;
};

// Sets the frame's hooks addDevice, modifyDevice and groupManager.
void AttachEditors(FrameCore &frame, EditorDialogs dialogs);

// After the group manager: the tree holds the registry's groups again, the
// first is current and the list shows it.
void RefillGroups(FrameCore &frame);

} // namespace nw
