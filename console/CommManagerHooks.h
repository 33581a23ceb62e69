#pragma once
// Puts the communication management state behind the main window's
// commands: enter, leave, the sweep, the two single-device queries, the
// settings command with its guard, and leaving on close. The window's own
// fields (m_bManageRequested, m_bCommandMode, the selection) are the ones
// the manager works on, so the enabling rules follow the state.
//
// Thread rules: loop thread only.

#include "link/CommManager.h"

#include <functional>
#include <memory>

namespace nw {

class FrameCore;

// showSettingsDialog runs the settings dialog modally (the window's part).
// The returned manager must live as long as the frame keeps its hooks.
std::unique_ptr<CommManager> AttachCommManager(FrameCore &frame,
                                               std::function<void()> showSettingsDialog);

} // namespace nw
