#pragma once
// The rules of the group manager (dialog 161) and of its group name dialog
// (162), without widgets: loading the list, adding a group, deleting the
// selected groups with their devices, and the name dialog's refusal of an
// empty name. The form drives the manager's list through GroupListControl,
// the operations of a report-style list control; the Qt dialog implements
// it over its table and the tests over a vector.
//
// Thread rules: loop thread only (database and message boxes).

#include "platform/Prompter.h"
#include "platform/Translate.h"
#include "registry/DbConnection.h"

#include <functional>
#include <optional>
#include <string>

namespace nw {

// Texts of the two dialogs and of their outcomes.
namespace groupform {
inline constexpr const char *kCaption = NW_TRANSLATE_NOOP("Nodewarden", "分组管理");
inline constexpr const char *kAddButton = NW_TRANSLATE_NOOP("Nodewarden", "添加分组");
inline constexpr const char *kExitButton = NW_TRANSLATE_NOOP("Nodewarden", "退出管理");
inline constexpr const char *kDeleteButton = NW_TRANSLATE_NOOP("Nodewarden", "删除分组");
inline constexpr const char *kColumnHeader = NW_TRANSLATE_NOOP("Nodewarden", "  分组名   ");
inline constexpr int kColumnWidth = 200; // pixels
// Background and text background of the list: RGB(249, 253, 232).
inline constexpr int kListRed = 249, kListGreen = 253, kListBlue = 232;
inline constexpr const char *kHintCaption = NW_TRANSLATE_NOOP("Nodewarden", "提示");
// The first console named its registry "Info.mdb" in these two boxes; the texts are kept.
inline constexpr const char *kRegistryMissing =
    NW_TRANSLATE_NOOP("Nodewarden", "通道数据加载失败,请检查目录下是否有Info.mdb文件!");
inline constexpr const char *kNoRegistry =
    NW_TRANSLATE_NOOP("Nodewarden", "请先检查当前目录下是否添加了数据库文件Info.mdb!");
inline constexpr const char *kAddFailed = NW_TRANSLATE_NOOP("Nodewarden", "添加分组到数据库失败!");
inline constexpr const char *kAddDone = NW_TRANSLATE_NOOP("Nodewarden", "添加分组到数据库成功!");
inline constexpr const char *kSelectToDelete =
    NW_TRANSLATE_NOOP("Nodewarden", "请选择要删除的分组!");
inline constexpr const char *kConfirmCaption = NW_TRANSLATE_NOOP("Nodewarden", "确认信息");
inline constexpr const char *kConfirmDelete =
    NW_TRANSLATE_NOOP("Nodewarden", "删除分组将删除该分组内的所有设备信息，是否确认删除选?");
inline constexpr const char *kDeleteFailed = NW_TRANSLATE_NOOP("Nodewarden", "删除选定项失败! ");
inline constexpr const char *kDeleteDevicesFailed =
    NW_TRANSLATE_NOOP("Nodewarden", "删除DeviceInfo表中的该分组设备的信息失败");
inline constexpr const char *kDeleteDone = NW_TRANSLATE_NOOP("Nodewarden", "删除选定项成功! ");
// The group name dialog.
inline constexpr const char *kNameCaption = NW_TRANSLATE_NOOP("Nodewarden", "添加分组");
inline constexpr const char *kNameOkButton = NW_TRANSLATE_NOOP("Nodewarden", "添加");
inline constexpr const char *kNameCancelButton = NW_TRANSLATE_NOOP("Nodewarden", "取消");
inline constexpr const char *kNameLabel = NW_TRANSLATE_NOOP("Nodewarden", "分组名称：");
inline constexpr const char *kEmptyName =
    NW_TRANSLATE_NOOP("Nodewarden", "分组名称不能为空，请重新输入!");
} // namespace groupform

// The group manager's list as the form works it: rows of text, each
// selected or not and each holding the name its group is stored under, and
// the selection mark (the row the operator last clicked, -1 for none), which
// stays when the row's selection is cleared.
class GroupListControl {
public:
    virtual ~GroupListControl() = default;
    virtual int rowCount() const = 0;
    // A row showing `text` for the group stored as `storedName`.
    virtual void appendRow(const std::string &text, const std::string &storedName) = 0;
    virtual std::string storedName(int row) const = 0;
    virtual void removeRow(int row) = 0;
    virtual bool isSelected(int row) const = 0;
    virtual void setSelected(int row, bool selected) = 0;
    virtual int selectionMark() const = 0;
    virtual void setSelectionMark(int row) = 0;
};

class GroupForm {
public:
    // dbReady: whether the registry was opened when the main window was
    // created; the manager connects on its own when it was not.
    GroupForm(CDbConnection &db, int dbReady, Prompter &prompter,
              std::string registryFile = "Nodeward.mdb");

    // Opening: connects if needed (its box and an empty list when that
    // fails), then one row per group, in table order, trimmed.
    void Open(GroupListControl &list);
    // The registry could be used when the manager opened.
    bool dbOk() const { return m_bDbOk; }
    // The boxes of the manager, for its group name dialog too.
    Prompter &prompter() { return m_prompter; }

    // Runs the group name dialog: the name when it ended with OK.
    using AskName = std::function<std::optional<std::string>()>;
    // "添加分组" (or Enter): asks for a name, stores it, lists it last.
    void Add(GroupListControl &list, const AskName &askName);
    // "删除分组": after the question, each selected group and its devices,
    // from the last selected row to the first. A group counts as deleted
    // only when its row left the table; its devices go only then.
    void Delete(GroupListControl &list);

    // The group name dialog's OK: true when it may close with the name;
    // false after the empty-name box. The name is taken as typed.
    static bool AcceptName(Prompter &prompter, const std::string &name);

private:
    CDbConnection &m_db;
    int m_bDbReady;
    Prompter &m_prompter;
    std::string m_registryFile;
    bool m_bDbOk = true;
};

} // namespace nw
