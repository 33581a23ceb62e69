#pragma once
// The console's core on a real loop thread, a real serial port and a real
// registry file, against the coordinator simulator on a pty: what the
// management state's integration tests and the sweep benchmark drive.

#include "link/CommManager.h"
#include "link/Serial.h"
#include "platform/PortMap.h"
#include "platform/Prompter.h"
#include "platform/ThreadLoop.h"
#include "registry/DbConnection.h"
#include "registry/Statements.h"
#include "console/CommManagerHooks.h"
#include "console/FrameCore.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/LoopCall.h"

namespace nwconsole {

// Creates a registry file from the schema nwprovision uses, with its
// settings row naming COM<port>.
inline void createRegistry(const std::string &file, int port) {
    nw::CDbConnection db;
    if (nw::sql::CreateRegistry(db, file) < 0)
        throw std::runtime_error("cannot create " + file + ": " + db.LastError());
    nw::sql::UpdateTransSet(db, {"COM" + std::to_string(port), "115200", "8N1", 10});
}

// Message boxes recorded on the loop thread; read them through Console::on.
class LoopPrompter : public nw::RecordingPrompter {};

class Console {
public:
    Console(const std::string &portsDir, const std::string &registryFile)
        : m_map(nw::PortMap::Roots{portsDir}), m_serial(m_loop, m_map), m_registry(registryFile) {
        m_loop.start();
        on([this] {
            frame = std::make_unique<nw::FrameCore>(m_loop, m_serial, m_db, prompter, m_registry);
            frame->OnCreate();
            manager = nw::AttachCommManager(*frame, [] {});
        });
    }
    ~Console() {
        on([this] {
            manager.reset();
            frame.reset();
            m_serial.Close();
            m_db.Close();
        });
        m_loop.quit();
    }

    // Runs fn on the loop thread and returns its result.
    template <class F> auto on(F fn) -> decltype(fn()) { return nwtest::runOn(m_loop, fn); }

    // Polls pred on the loop thread until it holds or timeout passes.
    template <class P>
    bool waitFor(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (on(pred))
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int onlineInRegistry() {
        return on([this] {
            auto rs = m_db.Select("select count(*) as n from DeviceInfo where OnlineFlag>-1");
            return nw::CDbConnection::GetFieldInt(rs, "n");
        });
    }
    int devicesInRegistry() {
        return on([this] {
            auto rs = m_db.Select("select count(*) as n from DeviceInfo");
            return nw::CDbConnection::GetFieldInt(rs, "n");
        });
    }
    bool portOpen() {
        return on([this] { return m_serial.IsOpen(); });
    }

    LoopPrompter prompter;
    std::unique_ptr<nw::FrameCore> frame;
    std::unique_ptr<nw::CommManager> manager;

private:
    nw::ThreadLoop m_loop;
    nw::PortMap m_map;
    nw::CSerial m_serial;
    nw::CDbConnection m_db;
    std::string m_registry;
};

} // namespace nwconsole
