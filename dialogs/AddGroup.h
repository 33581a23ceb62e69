#pragma once
// Dialog 162, the group name dialog of the group manager: one field,
// "分组名称：". OK closes it with the name as typed unless the name is empty.
//
// Thread rules: the Qt GUI thread (the loop thread).

#include "platform/Prompter.h"

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

class CAddGroup : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 162 };
    enum ControlId { IDC_EDIT_GROUPNAME = 1030 };

    explicit CAddGroup(nw::Prompter &prompter, QWidget *parent = nullptr);

    int DoModal() { return exec(); }

    // The name entered, as typed (read when OK is pressed).
    std::string m_strGroupName;
    QLineEdit *m_editName = nullptr;
    QPushButton *m_btnOk = nullptr;
    QPushButton *m_btnCancel = nullptr;

public slots:
    void OnOK();

private:
    nw::Prompter &m_prompter;
};
