#pragma once
// Dialog 163 "通信设置": serial port, baud rate, character format and the
// automatic query interval. A thin view over TranSetForm, which holds every
// rule (items, what opening shows, the interval check, saving).
//
// Thread rules: the Qt GUI thread (the loop thread).

#include "console/forms/TranSetForm.h"

#include <QDialog>

namespace nw {
class FrameCore;
}
class QComboBox;
class QLineEdit;
class QPushButton;

class CTranSetDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 163 };
    enum ControlId {
        IDC_COMBO_MODE = 1029,
        IDC_EDIT_INTERVAL = 1030,
        IDC_COMBO_PORT = 1034,
        IDC_COMBO_BAUD = 1035,
        IDC_COMBO_FORMAT = 1036,
        IDC_STATIC_INTERVAL = 1041,
    };
    // Item data role of a port item: the device path the map gives it.
    static constexpr int kPortPathRole = Qt::UserRole + 1;

    // Opening runs at once (its message boxes included), as dialog
    // initialisation does, so the fields are filled when this returns.
    explicit CTranSetDlg(nw::TranSetForm &form, QWidget *parent = nullptr);

    // Shows the dialog modally; QDialog::Accepted after a save.
    int DoModal() { return exec(); }

    QComboBox *m_comboMode = nullptr;
    QComboBox *m_comboPort = nullptr;
    QComboBox *m_comboBaud = nullptr;
    QComboBox *m_comboFormat = nullptr;
    QLineEdit *m_editInterval = nullptr;
    QPushButton *m_btnOk = nullptr;
    QPushButton *m_btnCancel = nullptr;

public slots:
    void OnOK();

private:
    void OnInitDialog();
    nw::TranSetForm::Fields fields() const;

    nw::TranSetForm &m_form;
};

// Command 32805's dialog for the main window: the form on the window's
// registry, message boxes and the system's ports; the dialog's answer.
int RunTranSetDlg(nw::FrameCore &frame, QWidget *parent);
