#pragma once
// Dialog 161, the group manager: the groups in a list (several rows can be
// selected), "添加分组" to add one through the group name dialog, "删除分组"
// to delete the selected groups with their devices, "退出管理" to close.
// A thin view over GroupForm, which holds every rule; the list is handed to
// the form as a GroupListControl, the row being selected or not and the
// current row standing for the list's selection mark.
//
// Thread rules: the Qt GUI thread (the loop thread).

#include "console/forms/GroupForm.h"

#include <QDialog>

#include <memory>

class QPushButton;
class QTableWidget;

class CGroupDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 161 };
    enum ControlId { IDC_LIST_GROUP = 1032, IDC_BTN_DELETE = 1033 };

    // Opening runs at once (its message box included), as dialog
    // initialisation does, so the list is filled when this returns.
    explicit CGroupDlg(nw::GroupForm &form, QWidget *parent = nullptr);
    ~CGroupDlg() override;

    int DoModal() { return exec(); }

    QTableWidget *m_listGroups = nullptr;
    QPushButton *m_btnAdd = nullptr;
    QPushButton *m_btnDelete = nullptr;
    QPushButton *m_btnExit = nullptr;

    // The list's selection mark (-1: none), as the form sees it.
    int selectionMark() const;

public slots:
    void OnOK();     // "添加分组"
    void OnDelete(); // "删除分组"

private:
    class ListControl;
    void OnInitDialog();

    nw::GroupForm &m_form;
    std::unique_ptr<ListControl> m_list;
};

// Command 32802's dialog for the main window, over a form the window has set up.
int RunGroupDlg(nw::GroupForm &form, QWidget *parent);
