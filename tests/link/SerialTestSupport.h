#pragma once
// Pieces the CSerial suites share: an owner that records notifications, a
// ports folder of com<n> links, and waiting on the virtual loop for what the
// reader thread sends.

#include "link/SerialPort.h"
#include "platform/PortMap.h"
#include "platform/VirtualLoop.h"
#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace nwtest {

using Notification = std::pair<unsigned, std::intptr_t>;

// Loop thread only.
struct RecordingOwner : nw::SerialOwner {
    std::vector<Notification> got;
    std::function<void(unsigned)> onNotify;
    void OnSerialNotify(unsigned message, std::intptr_t lParam) override {
        got.emplace_back(message, lParam);
        if (onNotify)
            onNotify(message);
    }
    std::size_t count(unsigned message) const {
        std::size_t n = 0;
        for (const auto &g : got)
            n += g.first == message;
        return n;
    }
};

// Runs what other threads send until pred holds; false after ten seconds.
template <class Pred> bool runUntil(nw::VirtualLoop &loop, Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop.waitAndRun(50);
    }
    return true;
}

// Waits for a state another thread reaches without sending anything.
template <class Pred> bool waitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A ports folder of links; no system port maps (empty dev and sysfs roots).
struct PortsFolder {
    TempDir tmp;
    std::filesystem::path ports = tmp.path() / "ports";
    PortsFolder() { std::filesystem::create_directories(ports); }
    void link(int number, const std::string &target) {
        auto l = ports / ("com" + std::to_string(number));
        std::error_code ec;
        std::filesystem::remove(l, ec);
        std::filesystem::create_symlink(target, l);
    }
    std::string linkPath(int number) const {
        return (ports / ("com" + std::to_string(number))).string();
    }
    nw::PortMap map() const {
        return nw::PortMap(
            {ports.string(), (tmp.path() / "dev").string(), (tmp.path() / "sys").string()});
    }
};

} // namespace nwtest
