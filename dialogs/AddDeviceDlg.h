#pragma once
// Dialog 160, the device editor: "添加设备" adds a device by hand, "修改设备"
// changes the device selected in the list. A thin view over DeviceForm,
// which holds every rule (what opening shows, the checks, the statements
// and their outcome boxes). The dialog stays open after OK whatever the
// outcome; only "取消" (or Esc, or closing the window) ends it.
//
// Thread rules: the Qt GUI thread (the loop thread).

#include "console/forms/DeviceForm.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

class CAddDeviceDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 160 };
    enum ControlId {
        IDC_COMBO_GROUP = 1029,
        IDC_EDIT_NAME = 1030,
        IDC_EDIT_MAC = 1031,
        IDC_EDIT_NETADDR = 1037,
    };

    // Opening runs at once (its message box included), as dialog
    // initialisation does, so the fields are filled when this returns.
    explicit CAddDeviceDlg(nw::DeviceForm &form, QWidget *parent = nullptr);

    int DoModal() { return exec(); }

    QComboBox *m_comboGroup = nullptr;
    QLineEdit *m_editName = nullptr;
    QLineEdit *m_editMac = nullptr;
    QLineEdit *m_editNetAddr = nullptr;
    QPushButton *m_btnOk = nullptr;
    QPushButton *m_btnCancel = nullptr;

    // The group text read when OK was last pressed.
    std::string m_strGroup;

public slots:
    void OnOK();

private:
    void OnInitDialog();

    nw::DeviceForm &m_form;
};

// Commands 32801 and 32811's dialog for the main window, over a form the
// window has set up.
int RunAddDeviceDlg(nw::DeviceForm &form, QWidget *parent);
