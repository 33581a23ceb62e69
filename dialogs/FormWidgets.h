#pragma once
// Small pieces the registry dialogs build their controls from: the control
// id as object name and property (what tests and assistive tools find them
// by), labels that name their field for screen readers, the push buttons,
// and the dialog-unit size.
//
// Thread rules: GUI thread only.

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace nwdlg {

inline QString q(const std::string &text) {
    return QString::fromStdString(text);
}
inline std::string s(const QString &text) {
    return text.toStdString();
}

// Object name "ctl<id>" and the property "controlId".
void name(QWidget *control, int id);
// An edit field that scrolls horizontally as it is typed in (Qt's own way).
QLineEdit *makeEdit(QWidget *parent, int id);
// A label for `field`: the field's buddy, and the field's accessible name is
// the label's text without its colons.
QLabel *makeLabel(QWidget *parent, const char *text, QWidget *field);
// isDefault: the button Enter presses.
QPushButton *makeButton(QWidget *parent, const char *text, const char *objectName, bool isDefault);
// The first family present of `families`, at `points`; Chinese text falls
// back to the system's CJK font.
QFont dialogFont(const QStringList &families, int points);
// Tab order through `widgets`, in the order given.
void tabOrder(std::initializer_list<QWidget *> widgets);
// A size in dialog units: a quarter of the font's mean Latin letter width
// across, an eighth of its height down.
QSize dialogUnits(const QFont &font, int width, int height);

} // namespace nwdlg
