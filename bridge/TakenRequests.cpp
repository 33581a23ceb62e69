#include "bridge/TakenRequests.h"

#include <string_view>

namespace nw::bridge {

namespace {

// Nothing reached the line: the request may be carried out when it comes
// again.
bool sentNothing(const Answer &a) {
    for (const char *code :
         {bus::kCodeNotManaging, bus::kCodeBusy, bus::kCodeBadRequest, bus::kCodeTooLarge})
        if (a.code == code)
            return true;
    return false;
}

} // namespace

void TakenRequests::forgetOld(std::int64_t nowMs) {
    while (!m_answered.empty() &&
           (nowMs - m_answered.front().ms >= kKeepMs || m_answered.size() > kCapacity)) {
        const auto it = m_entries.find(m_answered.front().transaction);
        if (it != m_entries.end() && !it->second.waiting &&
            it->second.order == m_answered.front().order)
            m_entries.erase(it);
        m_answered.pop_front();
    }
}

TakenRequests::Look TakenRequests::take(const SendRequest &request, std::int64_t nowMs) {
    forgetOld(nowMs);
    auto [it, added] = m_entries.try_emplace(request.transaction);
    Entry &e = it->second;
    if (added) {
        e.netAddr = request.netAddr;
        e.hex = request.hex;
        e.data = request.data;
        return {Seen::New, {}};
    }
    if (e.netAddr != request.netAddr || e.hex != request.hex || e.data != request.data)
        return {Seen::Reused,
                bus::Refused(bus::kCodeTransactionReused, Text(bus::kTransactionReused))};
    if (e.waiting) {
        ++e.repeats;
        return {Seen::Waiting, {}};
    }
    return {Seen::Answered, e.answer};
}

std::size_t TakenRequests::answered(const std::string &transaction, const Answer &answer,
                                    std::int64_t nowMs) {
    const auto it = m_entries.find(transaction);
    if (it == m_entries.end() || !it->second.waiting)
        return 0;
    const std::size_t repeats = it->second.repeats;
    if (sentNothing(answer)) {
        m_entries.erase(it);
        return repeats;
    }
    Entry &e = it->second;
    e.waiting = false;
    e.repeats = 0;
    e.answer = answer;
    e.order = ++m_order;
    m_answered.push_back({nowMs, transaction, e.order});
    forgetOld(nowMs);
    return repeats;
}

} // namespace nw::bridge
