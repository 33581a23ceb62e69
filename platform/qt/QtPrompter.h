#pragma once
// Message boxes as QMessageBox: the box's caption (the application title
// "Nodewarden" when it has none of its own), its text and its buttons, modal
// over the dialog that is open (the main window when none is).
//
// Thread rules: GUI thread only.

#include "platform/Prompter.h"

#include <QPointer>
#include <QWidget>

namespace nw {

class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    Answer show(const MessageBox &box) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace nw
