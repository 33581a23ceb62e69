#pragma once
// The messages the golden files hold: a site with awkward names, a sweep, a
// lost link, data frames, and the send requests and answers of both sides.
// The includer names its writers (GOLDEN_REQUEST, GOLDEN_RESPONSE_OK,
// GOLDEN_RESPONSE_ERROR) so that one scenario fed the bus's writers before
// and after they moved; each line of a golden file is one message.

#include "bridge/BridgeModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nwgolden {

struct Line {
    std::string topic;
    std::string payload;
    bool retain = false;
};

inline nw::DeviceRecord Rec(std::string mac, std::string name, std::string group,
                            std::string netAddr, int type, int online) {
    nw::DeviceRecord r;
    r.strIEEEAddr = std::move(mac);
    r.strDeviceName = std::move(name);
    r.strGroupName = std::move(group);
    r.strNetAddr = std::move(netAddr);
    r.nNodeType = type;
    r.nOnlineFlag = online;
    return r;
}

// 2026-12-14T19:55:44.123Z and a little later.
inline constexpr std::int64_t kT0 = 1797278144123;

inline std::vector<Line> BridgeLines() {
    nw::bridge::BridgeIdentity id;
    id.site = "北区 \"泵站\"";
    id.program = "gateway";
    id.version = "1.0";
    id.startedMs = kT0 - 5000;
    id.commands = true;
    id.host = "pump-1";
    id.clientId = "nodewarden-pump-1-gateway-0a1b2c3d";
    id.birthMs = kT0 - 4000;
    id.alivePeriodS = 30;
    nw::bridge::BridgeModel model("nodewarden/north", true, id);
    nw::bus::Messages out;
    model.registryRead(
        {
            Rec("00124b0001a2b3c4", "温度 1", "一楼", "4660", 2, 0),
            Rec(" 00124B0001A2B3C5 ", "quote \" back \\ tab\t nl\n del\x7f", "g", "", -1, -1),
            Rec("00124B0001A2B3C6", "bad \xE4\xB8 utf8 \xff end", "grp\x01", "65535", 1, -1),
            Rec("00124B0001A2B3C7", "", "", "70000", 0, 0),
            Rec("00:12/4b#+", "odd mac", "", "12", 2, 0),
        },
        out);
    model.linkChanged({"managing", "COM3", "/dev/ttyUSB0"}, out);
    model.sweepStarted(kT0, out);
    model.reported(Rec("00124B0001A2B3C5", "", "", "17", 2, 0), 1, kT0 + 1, out);
    model.sweepEnded({{"00124B0001A2B3C5", 1}}, kT0 + 2000, out);
    model.dataFrame("4660", "hello\x01\xff\r\n", "hello\x01\xEF\xBF\xBD\r\n", kT0 + 3000, out);
    model.dataFrame("zz", std::string("\x00\x7f", 2), std::string("\x00\x7f", 2), kT0 + 4000, out);
    model.dataFrame("12", "", "", kT0 + 5000, out);
    model.linkChanged({"lost", "COM3", ""}, out);
    model.snapshot(out);
    // Heartbeats a period apart, and the last one of a clean stop.
    model.alive(kT0 + 6000, true, out);
    model.alive(kT0 + 36000, true, out);
    model.alive(kT0 + 40000, false, out);
    std::vector<Line> lines;
    for (const auto &m : out)
        lines.push_back({m.topic, m.payload, m.retain});
    return lines;
}

inline std::vector<Line> AnswerLines() {
    const std::string t = "nodewarden/north/response/send";
    return {
        {t, GOLDEN_RESPONSE_OK(""), false},
        {t, GOLDEN_RESPONSE_OK("\"tx-1 \\\"q\\\"\""), false},
        {t, GOLDEN_RESPONSE_OK("123.50"), false},
        {t, GOLDEN_RESPONSE_ERROR("busy", "等待发送的请求已满，请稍后再试", "42"), false},
        {t, GOLDEN_RESPONSE_ERROR("bad_request", "netaddr \"x\"\n\x01", ""), false},
    };
}

inline std::vector<Line> RequestLines() {
    const std::string t = "nodewarden/north/request/send";
    return {
        {t, GOLDEN_REQUEST(4660, false, "开灯 \"now\"", "tx-1"), false},
        {t, GOLDEN_REQUEST(0, true, "01 02 0a", ""), false},
        {t, GOLDEN_REQUEST(65535, false, "控制\x01字符", "\x01"), false},
    };
}

} // namespace nwgolden
