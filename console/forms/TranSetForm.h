#pragma once
// The rules of the communication settings dialog (163, "通信设置"), without
// widgets: which items its boxes hold, what it shows when it opens (the
// ports present, the stored TransSet row or the defaults), how OK checks
// the interval and saves. The Qt dialog only shows what this class answers
// and hands the typed texts back.
//
// Thread rules: loop thread only (database and message boxes).

#include "platform/PortMap.h"
#include "platform/Prompter.h"
#include "platform/Translate.h"
#include "registry/DbConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nw {

// Texts of the dialog and of its checks.
namespace transet {
inline constexpr const char *kCaption = NW_TRANSLATE_NOOP("Nodewarden", "通信设置");
inline constexpr const char *kNoPorts = NW_TRANSLATE_NOOP("Nodewarden", "没发现串口，请检查串口");
inline constexpr const char *kFileMissing =
    NW_TRANSLATE_NOOP("Nodewarden", "信息加载失败，请检查目录下是否有Nodeward.mdb文件!");
inline constexpr const char *kNotInteger = NW_TRANSLATE_NOOP("Nodewarden", "请键入一个整数。");
inline constexpr const char *kRangeTemplate =
    NW_TRANSLATE_NOOP("Nodewarden", "“请填入一个在%1和%2之间的整数。”");
inline constexpr const char *kSaveFailed = NW_TRANSLATE_NOOP("Nodewarden", "保存参数到数据库失败");
inline constexpr const char *kDefaultBaud = "115200";
inline constexpr const char *kDefaultFormat = "8N1";
inline constexpr std::int32_t kMinInterval = 10;
inline constexpr std::int32_t kMaxInterval = 9999999;
} // namespace transet

class TranSetForm {
public:
    // Contents of the five fields. An index is the selected item of its box
    // (-1: none); the text is what the box's edit field shows.
    struct Fields {
        int modeIndex = -1;
        std::string mode;
        int portIndex = -1;
        std::string port;
        std::string baud;
        std::string format;
        std::string interval = "0";
    };

    // What the dialog shows once it has opened.
    struct Opening {
        std::vector<PortInfo> ports; // items of the port box, in the map's order
        Fields fields;
    };

    enum class OkResult {
        Saved,       // close the dialog with OK
        StayOpen,    // a message was shown; nothing saved
        BadInterval, // the interval check failed: focus and select the interval field
    };

    // dbReady: whether the registry was opened when the main window was
    // created; the dialog connects on its own when it was not.
    TranSetForm(CDbConnection &db, int dbReady, Prompter &prompter, const PortMap &ports,
                std::string registryFile = "Nodeward.mdb");

    static const std::vector<std::string> &modeItems();
    static const std::vector<std::string> &baudItems();
    static const std::vector<std::string> &formatItems();

    // Opening: lists the ports (one box when there are none), connects if
    // needed (one box when that fails) and reads TransSet, last row wins.
    Opening Open();

    // OK with the typed texts. Saves statement 13 when every check passes.
    OkResult Ok(const Fields &fields);

    // The interval field's check, as the dialog framework makes it: nullopt
    // with the value when it passes, else the message to show.
    static std::optional<std::string> CheckInterval(const std::string &text, std::int32_t &value);

    // The range message with its two bounds filled in.
    static std::string RangeMessage(std::int32_t lo, std::int32_t hi);

    // A port item's tooltip: what the map knows of it (path, description).
    static std::string PortDetail(const PortInfo &port);

private:
    bool ensureConnected();

    CDbConnection &m_db;
    int m_bDbReady;
    Prompter &m_prompter;
    const PortMap &m_ports;
    std::string m_registryFile;
};

} // namespace nw
