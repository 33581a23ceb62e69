#include "link/CommLink.h"
#include "platform/Translate.h"

#include "link/Commands.h"
#include "link/LinkHost.h"
#include "platform/Loop.h"
#include "platform/Text.h"
#include "registry/DbConnection.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace nw {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool contains(std::string_view text, std::string_view token) {
    return text.find(token) != std::string_view::npos;
}

// A number field of a status report: an optional sign and decimal digits,
// nothing else; nullopt for anything else or a value beyond 32 bits. Noise
// on the line often carries "+NWS:" with something else where the numbers
// belong, and atoi would read that as 0.
std::optional<std::int32_t> reportNumber(std::string_view s) {
    // Blanks in front are the coordinator's padding ("+NWS: 1,..."), as a
    // decimal read has always skipped them; anything after the digits is not.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

constexpr std::int32_t kMaxNetAddr = 65535; // a 16-bit network address

std::string skippedReportsLog(int count) {
    return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "忽略%1条无效的状态报告"),
                      {std::to_string(count)});
}

// Where the unfinished end of the received text begins: the first report or
// frame that has no "\r\n" after it, or the head of one cut off by the read
// ("+", "+N", ... "+RCV"). text.size() when the text ends complete.
std::size_t unfinishedTail(std::string_view text) {
    const std::size_t lastBreak = text.rfind(kLineEnd);
    const std::size_t from = lastBreak == std::string_view::npos ? 0 : lastBreak + kLineEnd.size();
    std::size_t start = text.size();
    for (std::string_view token : {cmd::kStatusReport, cmd::kDataFrame})
        start = std::min(start, text.find(token, from));
    for (std::size_t k = cmd::kStatusReport.size() - 1; k >= 1; --k) {
        if (text.size() < from + k)
            continue;
        const std::string_view end = text.substr(text.size() - k);
        if (cmd::kStatusReport.starts_with(end) || cmd::kDataFrame.starts_with(end)) {
            start = std::min(start, text.size() - k);
            break;
        }
    }
    return start;
}

// The fields of the report whose "+NWS:" ends at p: its line up to and with
// the "\r" of its "\r\n". A report or frame that begins before that line end
// ends the line too: the coordinator lost this report's end, and the next
// one's fields are not this one's.
std::string_view reportLine(std::string_view text, std::size_t p) {
    std::size_t end = text.find(kLineEnd, p);
    if (end != std::string_view::npos)
        ++end; // keep the "\r" that ends the node type
    for (std::string_view token : {cmd::kStatusReport, cmd::kDataFrame})
        end = std::min(end, text.find(token, p));
    return text.substr(p, end == std::string_view::npos ? end : end - p);
}

} // namespace

CommLink::CommLink(Loop &loop, SerialPort &serial, CDbConnection &db, LinkHost &host)
    : m_loop(loop), m_serial(serial), m_db(db), m_host(host), m_state(loop),
      m_registry(db, loop, TIMER_REGISTRY_RETRY) {
    m_registry.onLog = [this](std::string_view text) { m_host.AppendLog(text); };
    m_registry.onStateChanged = [this] { m_host.RegistryStateChanged(); };
}

void CommLink::OnSerialNotify(unsigned message, std::intptr_t /*lParam*/) {
    // The other notifications (modem lines, break, line errors) have no effect.
    if (message == WM_COMM_RXCHAR)
        OnCommRxChar();
    else if (message == WM_COMM_HANGUP && m_onPortLost)
        m_onPortLost();
}

void CommLink::OnCommRxChar() {
    if (!m_serial.IsOpen())
        return;
    char buf[kReadSize] = {};
    m_loop.sleep(kSettleMs);
    unsigned n = m_serial.Read(buf, kReadSize, kReadWaitMs);
    ReceivePass(buf, static_cast<int>(std::min<unsigned>(n, kReadSize)));
}

CommLink::~CommLink() {
    m_loop.killTimer(TIMER_FRAGMENT);
    m_loop.killTimer(TIMER_FRAME_REPLY);
}

void CommLink::AppendReceived(int count, const char *bytes) {
    Append(count, bytes);
}

int CommLink::Append(int count, const char *bytes) {
    constexpr int kCap = LinkState::kRecvCapacity;
    char *buf = m_state.m_recvBuf;
    int &len = m_state.m_recvLen;
    len = std::clamp(len, 0, kCap);
    int dropped = 0;
    if (count < 0 || bytes == nullptr)
        count = 0;
    if (count > kCap) { // one read never brings more; keep the newest if it does
        bytes += count - kCap;
        count = kCap;
    }
    if (count > 0) {
        if (len + count <= kCap) {
            std::memcpy(buf + len, bytes, static_cast<std::size_t>(count));
            len += count;
        } else {
            // Oldest first out: keep the newest 4096 bytes.
            const int keep = kCap - count;
            dropped = len - keep;
            std::memmove(buf, buf + dropped, static_cast<std::size_t>(keep));
            std::memcpy(buf + keep, bytes, static_cast<std::size_t>(count));
            len = kCap;
        }
    }
    // Zero bytes become blanks so that the content can be searched as text.
    std::replace(buf, buf + len, '\0', ' ');
    buf[len] = '\0';
    return dropped;
}

void CommLink::ReceivePass(const char *bytes, int count) {
    const std::string replies = ScanReplies(bytes, count);
    if (bytes == nullptr || count < 0)
        count = 0;
    // A read may bring as much as the whole buffer holds. When a fragment is
    // held for its end, appending it all at once would push the fragment's
    // head out oldest first and lose that report. A coordinator streaming
    // faster than the console reads fills nearly every read, and nearly every
    // read ends inside a report, so the bytes that complete the fragment are
    // handled first and the rest after them.
    do {
        const int part = std::min(count, RoomBesideFragment());
        Receive(bytes, part);
        bytes += part;
        count -= part;
    } while (count > 0);
    // Nothing else was written since the frame (the console's commands wait
    // for the line), so the first reply line after it is its answer.
    if (m_frameOut && !replies.empty())
        FrameAnswered(replies.front() == 'O');
}

void CommLink::FrameAnswered(std::optional<bool> ok) {
    m_frameOut = false;
    m_loop.killTimer(TIMER_FRAME_REPLY);
    if (ok && m_onReply)
        m_onReply(*ok);
    RunLineWaiters();
}

void CommLink::PortClosed() {
    m_lineWaiters.clear();
    if (m_frameOut)
        FrameAnswered(std::nullopt);
}

void CommLink::WhenLineFree(std::function<void()> step) {
    m_lineWaiters.push_back(std::move(step));
    RunLineWaiters();
}

void CommLink::RunLineWaiters() {
    // A step may ask for the line itself: it queues behind those already
    // waiting, and this loop runs it.
    if (m_runningWaiters)
        return;
    m_runningWaiters = true;
    while (!m_frameOut && !m_lineWaiters.empty()) {
        std::function<void()> step = std::move(m_lineWaiters.front());
        m_lineWaiters.pop_front();
        step();
    }
    m_runningWaiters = false;
}

// Added to what is still due: a command written while another's replies are
// on their way does not end that wait (its purge may have dropped them; the
// deadline bounds the wait then).
void CommLink::ExpectReplies(int count, int withinMs) {
    const bool due = RepliesDue();
    const std::uint64_t still = due ? m_repliesDue - (m_replyCount - m_replyMark) : 0;
    const std::int64_t deadline = m_loop.nowMs() + withinMs;
    m_replyMark = m_replyCount;
    m_repliesDue = static_cast<int>(still) + count;
    m_replyDeadlineMs = due ? std::max(m_replyDeadlineMs, deadline) : deadline;
}

bool CommLink::RepliesDue() const {
    return m_replyCount - m_replyMark < static_cast<std::uint64_t>(m_repliesDue) &&
           m_loop.nowMs() < m_replyDeadlineMs;
}

std::string CommLink::ScanReplies(const char *bytes, int count) {
    constexpr std::size_t kLongest = 7; // "ERROR\r" and one more
    std::string replies;
    for (int i = 0; bytes && i < count; ++i) {
        const char c = bytes[i];
        if (c != '\n') {
            if (m_replyLine.size() < kLongest)
                m_replyLine += c;
            else
                m_replyLineLong = true;
            continue;
        }
        std::string_view line = m_replyLine;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!m_replyLineLong && (line == cmd::kReplyOk || line == cmd::kReplyError)) {
            ++m_replyCount;
            replies += line == cmd::kReplyOk ? 'O' : 'E';
        }
        m_replyLine.clear();
        m_replyLineLong = false;
    }
    return replies;
}

int CommLink::RoomBesideFragment() const {
    constexpr int kCap = LinkState::kRecvCapacity;
    const bool held = m_fragmentAt >= 0 && m_state.m_recvLen == m_fragmentEnd;
    const int kept = held ? m_state.m_recvLen - m_fragmentAt : 0;
    // A fragment that fills the buffer can never be completed in it; it
    // falls out oldest first as any old text does.
    return kept > 0 && kept < kCap ? kCap - kept : kCap;
}

void CommLink::Receive(const char *bytes, int count) {
    // Where the fragment the last pass held back begins now, if it is still
    // there: a sender's clear drops it, and old bytes pushed out by this
    // read move it forward (or take its head).
    int heldAt = m_fragmentAt >= 0 && m_state.m_recvLen == m_fragmentEnd ? m_fragmentAt : -1;
    heldAt -= Append(count, bytes);

    // Leave an unfinished report or frame out of this pass: cut the text
    // before it and, once the pass is over, keep it for the next read.
    char *buf = m_state.m_recvBuf;
    const int held = m_state.m_recvLen;
    const int cut = static_cast<int>(unfinishedTail(std::string_view(buf, held)));
    const char cutByte = buf[cut];
    buf[cut] = '\0';
    m_state.m_recvLen = cut;

    Dispatch(std::string_view(buf, static_cast<std::size_t>(cut)));

    int keptAt = -1;
    if (cut < held) {
        const int tail = held - cut;
        if (m_state.m_recvLen == 0) {
            // Consumed: the unfinished part now starts the buffer.
            buf[cut] = cutByte;
            std::memmove(buf, buf + cut, static_cast<std::size_t>(tail));
            m_state.m_recvLen = tail;
            buf[tail] = '\0';
            keptAt = 0;
        } else if (m_state.m_recvLen == cut) {
            // Nothing consumed: the buffer goes on growing as it was.
            buf[cut] = cutByte;
            m_state.m_recvLen = held;
            keptAt = cut;
        }
    }
    if (keptAt < 0) {
        m_fragmentAt = -1;
        m_loop.killTimer(TIMER_FRAGMENT);
        return;
    }
    // The wait runs from the read that first left this fragment unfinished;
    // bytes that do not finish it do not extend it. A fragment whose end is
    // lost would otherwise sit there until a sender's clear, and a data
    // frame in it would never reach the log.
    const bool sameFragment = cut == heldAt && m_loop.isTimerActive(TIMER_FRAGMENT);
    m_fragmentAt = keptAt;
    m_fragmentEnd = m_state.m_recvLen;
    if (!sameFragment)
        m_loop.setTimer(TIMER_FRAGMENT, kFragmentWaitMs, [this] { OnFragmentTimeout(); });
}

void CommLink::OnFragmentTimeout() {
    m_loop.killTimer(TIMER_FRAGMENT);
    const bool stillHeld = m_fragmentAt >= 0 && m_state.m_recvLen == m_fragmentEnd;
    m_fragmentAt = -1;
    if (!stillHeld)
        return;
    // A pass of its own over the text as it stands, fragment and all.
    Dispatch(std::string_view(m_state.m_recvBuf, static_cast<std::size_t>(m_state.m_recvLen)));
}

void CommLink::Dispatch(std::string_view text) {
    LinkState &s = m_state;

    if (contains(text, cmd::kStatusReport)) {
        if (s.m_cmdState == CMD_QUERY_MAC || s.m_cmdState == CMD_QUERY_NET) {
            // The awaited report completes the single-device query.
            s.m_hCmdEvent.set();
            s.m_cmdState = CMD_NONE;
            ConsumeBuffer();
            HandleStatusReports(text);
            return;
        }
        HandleStatusReports(text);
    }
    if (contains(text, cmd::kDataFrame))
        HandleDataFrames(text);

    // Each reply test is a search of the whole text, still readable after a
    // consumer set the length to 0; with two tests both are made.
    const bool ok = contains(text, cmd::kReplyOk);
    switch (s.m_cmdState) {
    case CMD_ESCAPE:
        // The coordinator's "OK" to "+++" is trusted only after three passes see one.
        if (ok && ++s.m_okCount > 2) {
            ConsumeBuffer();
            s.m_okCount = 0;
            s.m_hCmdEvent.set();
            s.m_cmdState = CMD_NONE;
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "成功进入通信管理状态"));
            m_loop.killTimer(TIMER_ESCAPE_REPEAT);
        }
        break;
    case CMD_LEAVE:
        if (ok) {
            // The leave sequence closes the port on this "OK"; the buffer
            // that held it may be taken by a fragment before it looks.
            s.m_bLeaveOk = true;
            s.m_hCmdEvent.set();
            s.m_cmdState = CMD_NONE;
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "成功退出通信管理状态状态"));
        }
        if (contains(text, cmd::kReplyError)) {
            s.m_hCmdEvent.set();
            s.m_cmdState = CMD_NONE;
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "退出命令状态失败"));
        }
        break;
    case CMD_QUERY_MAC:
        // Neither reply completes the query; its report does.
        if (ok)
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送按MAC地址查询命令成功"));
        if (contains(text, cmd::kReplyError))
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送按MAC地址查询命令失败"));
        break;
    case CMD_SEND_DATA:
        // The state stays 4 until another sender replaces it.
        if (ok) {
            s.m_hCmdEvent.set();
            ConsumeBuffer();
            s.m_cmdState = CMD_SEND_DATA;
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送数据成功"));
        }
        if (contains(text, cmd::kReplyError)) {
            s.m_hCmdEvent.set();
            ConsumeBuffer();
            s.m_cmdState = CMD_SEND_DATA;
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送数据失败"));
        }
        break;
    case CMD_QUERY_ALL:
        if (ok) {
            s.m_hCmdEvent.set();
            ConsumeBuffer();
            s.m_cmdState = CMD_NONE;
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送查询所有设备状态命令成功"));
        }
        if (contains(text, cmd::kReplyError)) {
            s.m_hCmdEvent.set();
            ConsumeBuffer();
            s.m_cmdState = CMD_NONE;
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送查询所有设备状态命令失败"));
        }
        break;
    case CMD_QUERY_NET:
        if (ok)
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送按网络地址查询命令成功"));
        if (contains(text, cmd::kReplyError))
            m_host.AppendLog(NW_TRANSLATE_NOOP("Nodewarden", "发送按网络地址查询命令失败"));
        break;
    case CMD_LINK_CHECK:
        if (ok) {
            s.m_hCmdEvent.set();
            s.m_cmdState = CMD_NONE;
        }
        break;
    default:
        break;
    }
}

void CommLink::HandleStatusReports(std::string_view text) {
    m_host.AppendLog(gbkToUtf8(text));

    // One transaction per pass: a sweep's reports cost one commit per read,
    // not one per device. Writes the file could not take before go first.
    bool inBatch = false;
    bool heard = false;
    int skipped = 0;

    std::size_t search = 0;
    for (;;) {
        const std::size_t at = text.find(cmd::kStatusReport, search);
        if (at == std::string_view::npos)
            break;
        const std::size_t p = at + cmd::kStatusReport.size();
        search = p;

        // The fields are searched within the report's own line. A report that
        // lacks a field or its line end is skipped as a whole (the log line
        // above shows it): values from another report would land in the
        // wrong row.
        // Only a report whose fields are what a coordinator sends is stored:
        // noise would otherwise become devices that nobody can edit or remove.
        ++skipped;
        std::string_view rest = reportLine(text, p);
        const std::size_t c1 = rest.find(',');
        if (c1 == std::string_view::npos)
            continue;
        const auto online = reportNumber(rest.substr(0, c1));
        rest.remove_prefix(c1 + 1);
        const std::size_t c2 = rest.find(',');
        if (c2 == std::string_view::npos)
            continue;
        const auto netAddr = reportNumber(rest.substr(0, c2));
        rest.remove_prefix(c2 + 1);
        const std::size_t c3 = rest.find(',');
        if (c3 == std::string_view::npos)
            continue;
        const std::string_view ieee = rest.substr(0, c3);
        rest.remove_prefix(c3 + 1);
        const std::size_t cr = rest.find('\r');
        if (cr == std::string_view::npos)
            continue;
        const auto nodeType = reportNumber(rest.substr(0, cr));
        if (!online || !netAddr || *netAddr < 0 || *netAddr > kMaxNetAddr || !IsMacText(ieee) ||
            !nodeType)
            continue;
        --skipped;

        DeviceRecord rec;
        rec.nNodeType = *nodeType;
        rec.strDeviceName = kUnknown;
        rec.strGroupName = kUnknown;
        rec.strNetAddr = std::to_string(*netAddr);
        rec.strIEEEAddr = std::string(ieee); // hex digits: the same in GBK and UTF-8
        rec.nOnlineFlag = *online;

        m_state.m_reportedSet.emplace(rec.strIEEEAddr, 1);
        heard = true;

        if (!inBatch) {
            m_registry.BeginBatch();
            inBatch = true;
        }

        const int r = m_host.UpdateFromReport(rec, 1);
        long stored = 0;
        bool inserted = false;
        if (r == 0 || r == 1) {
            stored = m_registry.Report(rec, false);
        } else if (r == 3) {
            // Not in the list; the table may still hold it under another group.
            stored = m_registry.Report(rec, true, &inserted);
        }
        // After an insert: the list as a reload leaves it, and the report shown again.
        m_host.ReportStored(rec, r, stored, inserted);
    }

    if (inBatch)
        m_registry.EndBatch(); // what the file could not take is kept and tried again
    if (heard)
        m_lastReportMs = m_loop.nowMs();
    if (skipped > 0)
        m_host.AppendLog(skippedReportsLog(skipped));
    ConsumeBuffer();
    if (heard)
        m_host.ReportsHandled();
}

void CommLink::HandleDataFrames(std::string_view text) {
    std::size_t search = 0;
    for (;;) {
        const std::size_t at = text.find(cmd::kDataFrame, search);
        if (at == std::string_view::npos)
            break;
        const std::size_t p = at + cmd::kDataFrame.size();
        search = p;
        const std::size_t comma = text.find(',', p);
        if (comma == std::string_view::npos)
            continue;
        const std::string_view address = text.substr(p, comma - p);
        const std::size_t dataStart = comma + 1;
        // The data runs to the next frame or to the end of the text, with its
        // own line end and whatever else came after it; taken whole however long.
        const std::size_t next = text.find(cmd::kDataFrame, dataStart);
        const std::string_view data =
            text.substr(dataStart, next == std::string_view::npos ? next : next - dataStart);
        // The address and the data are the node's own: only the words around them
        // follow the operator's language.
        m_host.AppendLog(FormatText(link::kDataFrameLog, {gbkToUtf8(address), gbkToUtf8(data)}));
        m_host.DataFrameReceived(address, data);
    }
    ConsumeBuffer();
}

void CommLink::SendFrame(std::string_view frame) {
    if (!m_serial.IsOpen())
        return;
    m_state.m_cmdState = CMD_SEND_DATA;
    m_frameOut = true;
    m_loop.setTimer(TIMER_FRAME_REPLY, kFrameReplyWaitMs, [this] { FrameAnswered(std::nullopt); });
    // A frame the port did not take at all gets no reply to wait for.
    if (m_serial.Write(frame.data(), static_cast<unsigned>(frame.size())) == 0)
        FrameAnswered(std::nullopt);
}

unsigned CommLink::PurgeAndWrite(std::string_view bytes) {
    m_replyLine.clear();
    m_replyLineLong = false;
    return m_serial.PurgeAndWrite(bytes.data(), static_cast<unsigned>(bytes.size()));
}

bool CommLink::SendCommand(std::string_view text) {
    // What the purge drops was never read: a line begun before it is no
    // line the reply count can finish.
    m_replyLine.clear();
    m_replyLineLong = false;
    m_serial.Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (!m_serial.IsOpen())
        return false;
    // The text is a zero-terminated string: it ends at its first zero byte.
    text = text.substr(0, text.find('\0'));
    const unsigned written =
        m_serial.PurgeAndWrite(text.data(), static_cast<unsigned>(text.size()));
    return written == text.size();
}

} // namespace nw
