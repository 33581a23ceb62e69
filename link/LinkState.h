#pragma once
// The shared state of the coordinator link: which command is outstanding,
// the receive buffer, the command event, the escape counter, the set of
// devices heard from since the last sweep. The main window owns one.
//
// Thread rules: loop thread only (the serial reader hands every pass over to
// the loop thread, and the management sequences run on the loop).

#include "platform/Event.h"

#include <cstdint>
#include <map>
#include <string>

namespace nw {

// Values of m_cmdState: the outstanding command.
enum : std::int8_t {
    CMD_NONE = -1,
    CMD_ESCAPE = 0,     // "+++"
    CMD_LEAVE = 2,      // "AT+ESC\r\n"
    CMD_QUERY_MAC = 3,  // "AT+QNA=%s\r\n"
    CMD_SEND_DATA = 4,  // "AT+TXA=" / "AT+TXH=" frames
    CMD_QUERY_ALL = 5,  // "AT+NWS\r\n"
    CMD_QUERY_NET = 6,  // "AT+QMA=%s\r\n"
    CMD_LINK_CHECK = 7, // "AT+VER\r\n"
};

// Window timers of the main window.
enum : int {
    TIMER_ESCAPE_REPEAT = 4,    // "+++" every 200 ms while the escape is unanswered
    TIMER_LINK_CHECK = 5,       // "AT+VER\r\n" every 120000 ms in command mode
    TIMER_SWEEP = 8,            // sweep of all devices every QueryInterval minutes
    TIMER_SWEEP_END = 9,        // end of a sweep, 68000 ms after it began
    TIMER_PORT_RETURN = 10,     // looks for a lost adapter while the state waits for it
    TIMER_FRAGMENT = 11,        // the link's wait for the end of a fragment held back
    TIMER_REGISTRY_RETRY = 12,  // writes the registry could not take yet, tried again
    TIMER_REGISTRY_REREAD = 13, // the device list read again while the registry cannot be read
    TIMER_FRAME_REPLY = 14,     // the longest a frame from outside holds the line for its reply
};

struct LinkState {
    static constexpr int kRecvCapacity = 4096;

    explicit LinkState(Loop &loop) : m_hCmdEvent(loop) {}

    // Received bytes not yet consumed, zero-terminated. Zero bytes received
    // are stored as blanks so the content can be searched as text. Consumers
    // set m_recvLen to 0 without erasing: the old text stays searchable until
    // the next append writes its terminator.
    char m_recvBuf[kRecvCapacity + 1] = {};
    int m_recvLen = 0;
    std::int8_t m_cmdState = CMD_ESCAPE;
    Event m_hCmdEvent;
    int m_okCount = 0;
    bool m_bLeaveOk = false; // "OK" seen since "AT+ESC\r\n" was sent
    std::map<std::string, int> m_reportedSet;
    bool m_bQueryAllReady = false;
    int m_bDbReady = 0;

    // Every sender does this before it writes.
    void beginCommand(std::int8_t state) {
        m_cmdState = state;
        m_recvLen = 0;
        m_bLeaveOk = false;
        m_hCmdEvent.reset();
    }
};

} // namespace nw
