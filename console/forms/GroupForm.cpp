#include "console/forms/GroupForm.h"

#include "platform/Text.h"

#include "registry/Statements.h"
#include "console/DeviceList.h"

namespace nw {

namespace {

std::string trimmed(std::string_view text) {
    return std::string(TrimBlanks(text));
}

} // namespace

GroupForm::GroupForm(CDbConnection &db, int dbReady, Prompter &prompter, std::string registryFile)
    : m_db(db), m_bDbReady(dbReady), m_prompter(prompter), m_registryFile(std::move(registryFile)) {
}

void GroupForm::Open(GroupListControl &list) {
    // The manager opens the file on its own but leaves the main window's
    // flag alone: that one belongs to the window's creation.
    if (!m_bDbReady && sql::ConnectRegistry(m_db, m_registryFile) < 0) {
        m_prompter.message(groupform::kRegistryMissing, groupform::kHintCaption);
        m_bDbOk = false;
        return;
    }
    // The rows show the names trimmed, as the registry's readers give them;
    // the statements carry the name as stored, since "Lab " and "Lab" are
    // two groups.
    for (const std::string &stored : sql::SelectStoredGroups(m_db))
        list.appendRow(trimmed(stored), stored);
}

void GroupForm::Add(GroupListControl &list, const AskName &askName) {
    if (!m_bDbOk) {
        m_prompter.message(groupform::kNoRegistry, groupform::kHintCaption);
        return;
    }
    const std::optional<std::string> name = askName ? askName() : std::nullopt;
    if (!name) {
        list.setSelectionMark(-1);
        return;
    }
    if (sql::InsertGroup(m_db, *name) == -1) {
        m_prompter.message(groupform::kAddFailed, groupform::kHintCaption);
        return;
    }
    m_prompter.message(groupform::kAddDone, groupform::kHintCaption);
    list.appendRow(*name, *name);
    list.setSelectionMark(-1);
}

void GroupForm::Delete(GroupListControl &list) {
    if (list.selectionMark() == -1) {
        m_prompter.message(groupform::kSelectToDelete, groupform::kHintCaption);
        return;
    }
    if (m_prompter.question(groupform::kConfirmDelete, groupform::kConfirmCaption) != Answer::Yes) {
        list.setSelectionMark(-1);
        for (int row = 0; row < list.rowCount(); ++row) {
            if (list.isSelected(row)) {
                list.setSelected(row, false);
                break;
            }
        }
        return;
    }
    // From the last row up, so that removing a row leaves the rows still to
    // visit where they were.
    for (int row = list.rowCount() - 1; row >= 0; --row) {
        if (!list.isSelected(row))
            continue;
        const std::string name = list.storedName(row);
        // No row removed (the group went meanwhile, or the name matches none)
        // is no success, and its devices stay.
        if (sql::DeleteGroup(m_db, name) <= 0) {
            m_prompter.message(groupform::kDeleteFailed, groupform::kHintCaption);
            continue;
        }
        list.removeRow(row);
        if (sql::DeleteGroupDevices(m_db, name) == -1)
            m_prompter.message(groupform::kDeleteDevicesFailed);
        else
            m_prompter.message(groupform::kDeleteDone, groupform::kHintCaption);
    }
    list.setSelectionMark(-1);
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.isSelected(row))
            list.setSelected(row, false);
}

bool GroupForm::AcceptName(Prompter &prompter, const std::string &name) {
    if (!name.empty())
        return true;
    prompter.message(groupform::kEmptyName);
    return false;
}

} // namespace nw
