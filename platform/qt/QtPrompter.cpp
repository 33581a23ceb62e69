#include "platform/qt/QtPrompter.h"

#include "platform/qt/Translation.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace nw {

namespace {
QMessageBox::Icon toQt(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::Question:
        return QMessageBox::Question;
    case BoxIcon::Warning:
        return QMessageBox::Warning;
    case BoxIcon::Error:
        return QMessageBox::Critical;
    case BoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

Answer QtPrompter::show(const MessageBox &box) {
    // A box raised by a dialog belongs to that dialog: over the main window
    // it could open behind the dialog the operator is looking at.
    QWidget *parent = QApplication::activeModalWidget();
    if (!parent)
        parent = m_parent;
    // Core hands over its own texts; a text formatted with values was looked
    // up as a template where it was made and comes back unchanged here.
    QMessageBox mb(toQt(box.icon), trText(box.shownCaption()), trText(box.text),
                   QMessageBox::NoButton, parent);
    mb.setTextFormat(Qt::PlainText);
    if (box.buttons == Buttons::YesNo) {
        // The first button is the default, as in the boxes the operators know.
        mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        mb.setDefaultButton(QMessageBox::Yes);
        mb.setEscapeButton(QMessageBox::No);
        mb.button(QMessageBox::Yes)->setText(trText(NW_TRANSLATE_NOOP("Nodewarden", "是(&Y)")));
        mb.button(QMessageBox::No)->setText(trText(NW_TRANSLATE_NOOP("Nodewarden", "否(&N)")));
    } else {
        mb.setStandardButtons(QMessageBox::Ok);
        mb.button(QMessageBox::Ok)->setText(trText(NW_TRANSLATE_NOOP("Nodewarden", "确定")));
    }
    switch (mb.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ok:
        return Answer::Ok;
    default:
        return box.buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
}

} // namespace nw
