#pragma once
// The console's core with the bridge attached as the main window attaches
// it (or as the gateway does, by `program`), against the simulator and a
// real broker: what the bridge's integration tests drive.

#include "CommManagerConsole.h"

#include "bridge/BridgeClient.h"
#include "console/BridgeHooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace nwconsole {

class Bridged {
public:
    // `folder`: where nodewarden.ini is.
    Bridged(const std::string &ports, const std::string &registry, std::string folder,
            std::string_view program = nw::bridge::kProgramWindow)
        : c(ports, registry), m_folder(std::move(folder)), m_program(program) {
        c.on([&] {
            bridge = nw::AttachBridge(*c.frame, c.manager.get(), m_folder, m_program);
            c.frame->ReloadDeviceList();
        });
    }
    ~Bridged() {
        c.on([&] { bridge.reset(); });
    }
    Bridged(const Bridged &) = delete;
    Bridged &operator=(const Bridged &) = delete;

    std::string log() {
        return c.on([&] { return c.frame->log().text(); });
    }
    // Command mode, as the operator's menu entry starts it.
    void enter() {
        c.on([&] { c.frame->OnCommand(nw::ID_ENTER_COMM_MANAGE); });
        ASSERT_TRUE(c.waitFor([&] { return c.frame->m_bCommandMode; })) << "no command mode";
    }
    bool connected() {
        return c.waitFor([&] { return bridge && bridge->bridge().client().isConnected(); });
    }
    // The settings saved again: the bridge goes and comes back.
    void reattach() {
        c.on([&] { nw::ReattachBridge(bridge, *c.frame, c.manager.get(), m_folder, m_program); });
    }
    // The sweep's end, as its timer would fire it.
    void endSweep() {
        c.on([&] { c.manager->OnTimer(nw::TIMER_SWEEP_END); });
    }

    Console c;
    std::unique_ptr<nw::BridgeAttachment> bridge;

private:
    std::string m_folder;
    std::string m_program;
};

} // namespace nwconsole
