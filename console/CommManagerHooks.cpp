#include "console/CommManagerHooks.h"

#include "console/FrameCore.h"

namespace nw {

std::unique_ptr<CommManager> AttachCommManager(FrameCore &frame,
                                               std::function<void()> showSettingsDialog) {
    auto manager =
        std::make_unique<CommManager>(frame.link(), frame.prompter(), frame.m_bManageRequested,
                                      frame.m_bCommandMode, frame.registryFile());
    CommManager *m = manager.get();
    auto &h = frame.hooks;
    h.enterCommManage = [m] { m->OnEnterCommManage(); };
    h.exitCommManage = [m] { m->OnExitCommManage(); };
    h.queryAll = [m] { m->OnQueryAll(); };
    // The query goes out with the selection as it is when the command runs.
    h.queryByMac = [m, &frame] { m->OnQueryByMac(frame.m_strSelMac); };
    h.queryByNetAddr = [m, &frame] { m->OnQueryByNetAddr(frame.m_strSelNetAddr); };
    h.commSettings = [m, show = std::move(showSettingsDialog)] { m->OnCommSettings(show); };
    h.reconnecting = [m] { return m->Reconnecting(); };
    h.linkStatusText = [m] { return m->LinkStatusText(); };
    return manager;
}

} // namespace nw
