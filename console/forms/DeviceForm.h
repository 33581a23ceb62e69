#pragma once
// The rules of the device editor (dialog 160), without widgets: what the
// dialog shows when it opens in either mode, the seven checks of OK in their
// order, the statement they lead to and the outcome box. The Qt dialog only
// shows what this class answers and hands the typed texts back.
//
// Thread rules: loop thread only (database and message boxes).

#include "platform/Prompter.h"
#include "platform/Translate.h"
#include "registry/DbConnection.h"
#include "registry/DeviceRecord.h"

#include <string>
#include <variant>
#include <vector>

namespace nw {

class RegistryWriter;

// Texts of the dialog, its checks and its outcomes.
namespace devform {
inline constexpr const char *kAddCaption = NW_TRANSLATE_NOOP("Nodewarden", "添加设备");
inline constexpr const char *kModifyCaption = NW_TRANSLATE_NOOP("Nodewarden", "修改设备");
inline constexpr const char *kAddButton = NW_TRANSLATE_NOOP("Nodewarden", "添加设备");
inline constexpr const char *kModifyButton = NW_TRANSLATE_NOOP("Nodewarden", "修改设备");
inline constexpr const char *kCancelButton = NW_TRANSLATE_NOOP("Nodewarden", "取消");
inline constexpr const char *kGroupLabel = NW_TRANSLATE_NOOP("Nodewarden", "设备所属分组：");
inline constexpr const char *kNameLabel = NW_TRANSLATE_NOOP("Nodewarden", "设备名称：");
inline constexpr const char *kMacLabel =
    NW_TRANSLATE_NOOP("Nodewarden", "设备MAC地址:(16位16进制)");
inline constexpr const char *kNetAddrLabel =
    NW_TRANSLATE_NOOP("Nodewarden", "设备网络地址：(0-65535)");
inline constexpr const char *kFileMissing =
    NW_TRANSLATE_NOOP("Nodewarden", "信息加载失败，请检查目录下是否有Nodeward.mdb文件!");
inline constexpr const char *kCheckCaption = NW_TRANSLATE_NOOP("Nodewarden", "注意");
inline constexpr const char *kNoGroup =
    NW_TRANSLATE_NOOP("Nodewarden", "请先在分组管理中添加分组信息");
inline constexpr const char *kNoName =
    NW_TRANSLATE_NOOP("Nodewarden", "设备名称不能为空,请重新输入!");
inline constexpr const char *kMacLength =
    NW_TRANSLATE_NOOP("Nodewarden", "MAC地址长度错误,请重新输入!");
inline constexpr const char *kMacDigits =
    NW_TRANSLATE_NOOP("Nodewarden", "MAC地址输入有误，请重新输入!");
inline constexpr const char *kNoNetAddr =
    NW_TRANSLATE_NOOP("Nodewarden", "网络地址不能为空，请重新输入!");
inline constexpr const char *kNetAddrRange =
    NW_TRANSLATE_NOOP("Nodewarden", "网络地址超出范围，请重新输入!");
inline constexpr const char *kNetAddrDigits =
    NW_TRANSLATE_NOOP("Nodewarden", "网络地址只能为0-65535之间的整数！ ");
inline constexpr const char *kOutcomeCaption = NW_TRANSLATE_NOOP("Nodewarden", "提示");
inline constexpr const char *kAddFailed = NW_TRANSLATE_NOOP("Nodewarden", "添加设备失败!");
inline constexpr const char *kAddDone = NW_TRANSLATE_NOOP("Nodewarden", "添加设备成功!");
inline constexpr const char *kModifyFailed = NW_TRANSLATE_NOOP("Nodewarden", "修改设备信息失败!");
inline constexpr const char *kModifyDone = NW_TRANSLATE_NOOP("Nodewarden", "修改设备信息成功!");
// The main window's refusal of command 32811 without a selected row.
inline constexpr const char *kSelectToModify =
    NW_TRANSLATE_NOOP("Nodewarden", "请先选择要修改的设备!");
// The MAC field takes at most this many characters, and the check wants exactly as many.
inline constexpr int kMacChars = static_cast<int>(kMacHexDigits);
inline constexpr long kMaxNetAddr = 65535;
} // namespace devform

class DeviceForm {
public:
    enum Mode : int { kAdd = 1, kModify = 2 };

    // The four texts as the controls hold them, untrimmed.
    struct Fields {
        std::string group;
        std::string name;
        std::string mac;
        std::string netAddr;
    };

    // What the dialog shows once it has opened.
    struct Opening {
        std::vector<std::string> groups; // the group list, in table order
        int groupIndex = -1;             // the selected entry (-1: none)
        std::string caption = devform::kAddCaption;
        std::string okText = devform::kAddButton;
        // Modify mode puts the device's texts here; the group text goes into
        // the combo box's edit field, whether the list holds it or not.
        Fields fields{"", "", "", "0"};
        bool fieldsGiven = false; // fields replace the controls' texts
        bool macEnabled = true;
    };

    // The first failing check: its number (1-7) and message.
    struct CheckFailure {
        int check = 0;
        const char *message = nullptr;
        bool operator==(const CheckFailure &) const = default;
    };
    // The statement every passed check leads to: 6 (insert) in add mode, 7
    // (update keyed by the MAC the dialog was opened with) in modify mode.
    struct Statement {
        Mode mode = kAdd;
        Fields values;
        std::string key; // modify mode: the MAC of the update's where clause
    };
    using Decision = std::variant<CheckFailure, Statement>;

    enum class OkResult {
        CheckFailed, // a check's box was shown
        Stored,      // the row was written; success box shown
        NotStored,   // the statement changed nothing; failure box shown
    };

    // dbReady: whether the registry was opened when the main window was
    // created; the dialog connects on its own when it was not.
    DeviceForm(CDbConnection &db, int dbReady, Prompter &prompter,
               std::string registryFile = "Nodeward.mdb");

    // The mode and the device to modify (four empty texts when adding).
    void SetDeviceInfo(int mode, std::string mac, std::string name, std::string netAddr,
                       std::string group);
    int mode() const { return m_nMode; }

    // The console's registry writer: a write the file cannot take for a
    // while (locked, full) is kept and written later, though the dialog
    // still reports the failure. Without one the statement runs directly.
    void SetRegistryWriter(RegistryWriter *writer) { m_writer = writer; }

    // Opening: connects if needed (one box when that fails, and nothing more
    // is set up), lists the groups and applies the mode.
    Opening Open();

    // The seven checks in their order: the first that fails, or the
    // statement to run when all pass.
    static Decision Decide(int mode, const Fields &fields, const std::string &initMac);
    Decision Decide(const Fields &fields) const { return Decide(m_nMode, fields, m_strInitMac); }

    // OK with the typed texts: the first failing check's box, or the
    // statement and its outcome box. The dialog stays open in every case.
    OkResult Ok(const Fields &fields);

    // Characters of a UTF-8 text (what the operator counts in the field).
    static std::size_t CharCount(const std::string &text);

private:
    CDbConnection &m_db;
    int m_bDbReady;
    Prompter &m_prompter;
    std::string m_registryFile;
    RegistryWriter *m_writer = nullptr;

    int m_nMode = kAdd;
    std::string m_strInitMac;
    std::string m_strInitName;
    std::string m_strInitNetAddr;
    std::string m_strInitGroup;
};

} // namespace nw
