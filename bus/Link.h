#pragma once
// The coordinator link as a site states it on <base>/bridge/link: one word
// on the wire, one type here, and one idea of which states are bad (the
// link is down and the site can reach none of its devices).
//
// Thread rules: none (constants and pure functions).

#include <string_view>

namespace nw::bus {

enum class LinkState {
    Unknown, // a word this program does not know (a newer site), or none yet
    Idle,    // no management asked for
    Entering,
    Managing,
    Lost,         // the adapter went away; waiting to try again
    Reconnecting, // trying again
};

// What the link's state means for the site's devices.
enum class LinkClass {
    Good,  // managing: the devices are reachable
    Bad,   // lost or reconnecting: the devices are out of reach
    Other, // idle, entering or unknown: not under management, nothing broken
};

constexpr std::string_view WireWord(LinkState s) {
    switch (s) {
    case LinkState::Idle:
        return "idle";
    case LinkState::Entering:
        return "entering";
    case LinkState::Managing:
        return "managing";
    case LinkState::Lost:
        return "lost";
    case LinkState::Reconnecting:
        return "reconnecting";
    case LinkState::Unknown:
        break;
    }
    return {};
}

constexpr LinkState LinkStateOf(std::string_view word) {
    for (LinkState s : {LinkState::Idle, LinkState::Entering, LinkState::Managing, LinkState::Lost,
                        LinkState::Reconnecting})
        if (WireWord(s) == word)
            return s;
    return LinkState::Unknown;
}

constexpr LinkClass ClassOf(LinkState s) {
    switch (s) {
    case LinkState::Managing:
        return LinkClass::Good;
    case LinkState::Lost:
    case LinkState::Reconnecting:
        return LinkClass::Bad;
    default:
        return LinkClass::Other;
    }
}

} // namespace nw::bus
