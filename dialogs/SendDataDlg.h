#pragma once
// Dialog 141 "发送数据": a network address, a payload, "HEX发送" for
// hexadecimal mode, "发送(&T)" and "退出(&Q)". A thin view over
// SendDataForm, which holds every rule (the checks, the frames, the mode
// switch); the dialog gathers the typed texts and shows the answers. It
// stays open after each send, fields as they were; Alt+Q or Esc closes it.
//
// Thread rules: the Qt GUI thread (the loop thread).

#include "console/forms/SendDataForm.h"

#include <QDialog>

namespace nw {
class FrameCore;
}
class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

class CSendDataDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 141 };
    enum ControlId {
        IDC_EDIT_DATA = 1017,
        IDC_BTN_SEND = 1018,
        IDC_BTN_EXIT = 1019,
        IDC_CHECK_HEX = 1020,
        IDC_COMBO_NETADDR = 1023,
    };

    explicit CSendDataDlg(nw::SendDataForm &form, QWidget *parent = nullptr);

    void SetNetAddr(const std::string &netAddr) { m_form.SetNetAddr(netAddr); }
    // Shows the dialog modally; the result means nothing.
    int DoModal() { return exec(); }

    QComboBox *m_comboNetAddr = nullptr;
    QPlainTextEdit *m_editData = nullptr;
    QCheckBox *m_checkHex = nullptr;
    QPushButton *m_btnSend = nullptr;
    QPushButton *m_btnExit = nullptr;

public slots:
    void OnSend();
    // The box "HEX发送" is now `hex`, however it was turned: the mouse,
    // Space, or an assistive technology's toggle action.
    void OnModeSwitch(bool hex);

protected:
    void showEvent(QShowEvent *event) override;

private:
    nw::SendDataForm &m_form;
    // The first show puts the starting address in; later ones (restored
    // after minimising) leave what the operator typed.
    bool m_bShown = false;
    // Set while a refused switch puts the box back: that is no switch.
    bool m_bReverting = false;
};

// Command 32777's dialog for the main window: command state 4, the receive
// length cleared, the address of the row last clicked, one modal run.
void RunSendDataDlg(nw::FrameCore &frame, QWidget *parent);
