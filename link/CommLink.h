#pragma once
// The console's side of the coordinator exchange: the receive buffer, the
// reply dispatcher that runs once per receive notification, the handlers for
// status reports ("+NWS:") and data frames ("+RCV:"), and SendCommand.
//
// The dispatcher is sans-I/O below OnCommRxChar: ReceivePass takes the bytes
// one read returned, so tests and the fuzzer drive it without a port.
//
// A report or frame whose "\r\n" has not arrived yet is not looked at in the
// pass that sees its head: it stays at the start of the buffer and is
// completed by the next read. During a sweep the coordinator streams reports
// back to back and a read often ends inside one. A fragment that no read
// completes within kFragmentWaitMs (timer TIMER_FRAGMENT on the loop) is
// handled as it stands in a pass of its own: a frame whose line end was lost
// still reaches the log, and a stray "+" holds nothing back.
//
// Thread rules: loop thread only. The serial reader hands every notification
// over with Loop::send, so a pass runs on the loop thread while the reader
// waits; the management sequences and m_reportedSet live on the loop too.

#include "link/LinkState.h"
#include "link/SerialPort.h"
#include "platform/Translate.h"
#include "registry/DeviceRecord.h"
#include "registry/RegistryWriter.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace nw {

namespace link {
// The log pane's line for a data frame: its address and its data.
inline constexpr const char *kDataFrameLog =
    NW_TRANSLATE_NOOP("Nodewarden", "收到地址%1发来的数据:%2");
} // namespace link

class Loop;
class LinkHost;
class CDbConnection;

class CommLink : public SerialOwner {
public:
    static constexpr int kReadSize = LinkState::kRecvCapacity; // one read, at most
    static constexpr int kSettleMs = 50; // lets the rest of a reply arrive before the read
    static constexpr unsigned kReadWaitMs = 20;
    static constexpr int kFragmentWaitMs = 500; // longest wait for a fragment's end

    CommLink(Loop &loop, SerialPort &serial, CDbConnection &db, LinkHost &host);
    ~CommLink() override;
    CommLink(const CommLink &) = delete;
    CommLink &operator=(const CommLink &) = delete;

    LinkState &state() { return m_state; }
    const LinkState &state() const { return m_state; }
    Loop &loop() { return m_loop; }
    SerialPort &serial() { return m_serial; }
    CDbConnection &db() { return m_db; }
    LinkHost &host() { return m_host; }
    // Every device change goes to the registry through it.
    RegistryWriter &registry() { return m_registry; }
    const RegistryWriter &registry() const { return m_registry; }

    // Serial notifications: WM_COMM_RXCHAR runs a receive pass,
    // WM_COMM_HANGUP goes to the port-lost handler; the rest have no effect.
    void OnSerialNotify(unsigned message, std::intptr_t lParam) override;

    // Who hears that the port is gone (the management state); empty: nobody.
    void SetPortLostHandler(std::function<void()> handler) { m_onPortLost = std::move(handler); }

    // One receive pass against the port: nothing if it is closed; otherwise
    // waits kSettleMs (through the loop), reads what is queued and runs
    // ReceivePass on it.
    void OnCommRxChar();

    // The pass over the bytes of one read (count may be 0): append, then
    // reports, frames and the reply table of the outstanding command. A read
    // that would push a held fragment out of the buffer is taken in parts:
    // first what the buffer has room for beside the fragment, then the rest.
    void ReceivePass(const char *bytes, int count);
    void ReceivePass(std::string_view bytes) {
        ReceivePass(bytes.data(), static_cast<int>(bytes.size()));
    }

    // Appends received bytes, keeping the newest 4096 when they do not fit;
    // zero bytes become blanks so the buffer can be searched as text.
    void AppendReceived(int count, const char *bytes);

    // The handlers, called by the pass with the buffer's text. Each consumes
    // the buffer (m_recvLen := 0) when done.
    void HandleStatusReports(std::string_view text);
    void HandleDataFrames(std::string_view text);

    // Purges both directions, then writes text if the port is open; true if
    // every byte went out.
    bool SendCommand(std::string_view text);

    // A send data frame asked for from outside the console (the message
    // bus): written without any purge and without touching the receive
    // buffer, so that reports on their way (a sweep's stream) are read as
    // they come. The state becomes send data, so the coordinator's "OK" or
    // "ERROR" is logged as the send data dialog's is. Nothing if the port
    // is closed.
    //
    // The frame holds the line until the next reply line, which is its
    // answer, or for kFrameReplyWaitMs without one. Meanwhile the console's
    // own commands wait (WhenLineFree): their purge would throw away the
    // frame's reply if it is already in the port, and their own "OK" would
    // then be counted as the frame's.
    static constexpr int kFrameReplyWaitMs = 2000;
    void SendFrame(std::string_view frame);
    bool FrameOut() const { return m_frameOut; }
    // The port was closed: a frame out on it gets no reply any more, and
    // the commands waiting for the line are dropped: they were for the
    // port as it was (a query, a leave command), and a state entered again
    // must not see them go out on its new port.
    void PortClosed();

    // Purges and writes as the port's PurgeAndWrite does (the send data
    // dialog's frame); a reply line begun before the purge is forgotten with it.
    unsigned PurgeAndWrite(std::string_view bytes);

    // Runs `step` (a command of the console's own: it writes and waits for
    // its reply) once no frame from outside holds the line: at once when
    // none does, otherwise right after that frame's reply (or its wait's
    // end), in the order asked. Steps still waiting when the link goes are
    // dropped.
    void WhenLineFree(std::function<void()> step);
    // A command of the console's own waits for the line: frames from
    // outside hold back so that it is not kept waiting behind them.
    bool LineWanted() const { return !m_lineWaiters.empty(); }

    // The command just sent is answered by `count` reply lines, within ms;
    // until they came (or the time is up) RepliesDue() holds frames from
    // outside back, so that none of them takes one of those replies.
    void ExpectReplies(int count, int withinMs);
    bool RepliesDue() const;

    // The coordinator's replies, counted as the bytes arrive: a line that is
    // "OK" or "ERROR" and nothing else. Counted apart from the receive
    // buffer and its consumers, so looking never changes what a command
    // waits for. The listener hears the reply that answers a frame from
    // outside (true: "OK") once the pass that read it is over, and nothing
    // else.
    std::uint64_t replyCount() const { return m_replyCount; }
    void SetReplyListener(std::function<void(bool ok)> listener) {
        m_onReply = std::move(listener);
    }

    // The loop time at which the last status report was handled (-1: none yet).
    std::int64_t lastReportMs() const { return m_lastReportMs; }

private:
    void Receive(const char *bytes, int count);
    // How many new bytes the buffer takes without dropping the fragment held
    // for its end (the whole buffer when none is held).
    int RoomBesideFragment() const;
    // Reply lines among the bytes of one read, in order ('O' for "OK", 'E'
    // for "ERROR").
    std::string ScanReplies(const char *bytes, int count);
    int Append(int count, const char *bytes); // answers how many old bytes were dropped
    void OnFragmentTimeout();
    void Dispatch(std::string_view text);
    void ConsumeBuffer() { m_state.m_recvLen = 0; }
    void FrameAnswered(std::optional<bool> ok);
    void RunLineWaiters();

    Loop &m_loop;
    SerialPort &m_serial;
    CDbConnection &m_db;
    LinkHost &m_host;
    LinkState m_state;
    RegistryWriter m_registry;
    std::function<void()> m_onPortLost;
    std::int64_t m_lastReportMs = -1;
    // The fragment the last pass held back: where it begins, and m_recvLen
    // after that pass (any other length means a sender cleared the buffer).
    int m_fragmentAt = -1;
    int m_fragmentEnd = 0;
    // The line the reply count is reading (its first bytes; longer lines are
    // no reply).
    std::string m_replyLine;
    bool m_replyLineLong = false;
    std::uint64_t m_replyCount = 0;
    std::function<void(bool)> m_onReply;
    bool m_frameOut = false;
    std::deque<std::function<void()>> m_lineWaiters;
    bool m_runningWaiters = false;
    std::uint64_t m_replyMark = 0;
    int m_repliesDue = 0;
    std::int64_t m_replyDeadlineMs = 0;
};

} // namespace nw
