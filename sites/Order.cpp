#include "sites/Order.h"

namespace nw::sites {

int Badness(const Site &s) {
    switch (s.shown()) {
    case Shown::Online:
        break;
    case Shown::Unknown:
        // As it was last known: a window that lost its own connection
        // keeps its order.
        if (s.said() == Shown::Online)
            break;
        return 0;
    case Shown::None:
    case Shown::Offline:
    case Shown::NoContact:
        return 0;
    }
    if (s.linkClass() == bus::LinkClass::Bad)
        return 1;
    if (s.linkClass() != bus::LinkClass::Good)
        return 2;
    return 3;
}

double WorstFirstKey(const Site &s) {
    const std::int64_t whole = static_cast<std::int64_t>(s.listed());
    const double share =
        whole > 0 ? double(static_cast<std::int64_t>(s.onlineCount())) / double(whole) : 1.0;
    return double(Badness(s)) * 2 + share;
}

const DeviceKeyFn kDeviceKeys[] = {
    [](const Device &d) {
        return DeviceKey{0, d.info.name};
    },
    [](const Device &) {
        return DeviceKey{0, {}};
    }, // the MAC: the tie-break alone
    [](const Device &d) {
        return DeviceKey{d.info.netAddr, {}};
    },
    [](const Device &d) {
        return DeviceKey{0, d.info.group};
    },
    [](const Device &d) {
        return DeviceKey{d.info.type, {}};
    },
    [](const Device &d) {
        return DeviceKey{d.online() ? 1 : 0, d.info.lastSeen};
    },
    [](const Device &d) {
        return DeviceKey{0, d.info.lastSeen};
    },
};

bool DeviceLess(const Device &p, const Device &q, DeviceColumn column) {
    const int c = static_cast<int>(column);
    if (c >= 0 && c < static_cast<int>(DeviceColumn::kCount)) {
        const DeviceKey x = kDeviceKeys[c](p), y = kDeviceKeys[c](q);
        if (x != y)
            return x < y;
    }
    return p.info.mac < q.info.mac;
}

} // namespace nw::sites
