#pragma once
// The one form builder of the dialogs: the control id as object name and
// property (what tests and assistive tools find them by), edit fields and
// editable combo boxes, labels that name their field for screen readers,
// labelled rows one under another, the push buttons and their row, the
// dialog font and the dialog-unit size.
//
// Thread rules: GUI thread only.

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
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
// An editable combo box whose list stays as it is: a typed text is taken as
// typed, never added to the list nor completed into one of its entries.
QComboBox *makeCombo(QWidget *parent, int id);
// Texts given as const char * are marked source texts (NW_TRANSLATE_NOOP)
// and shown in the operator's language.
// A label for `field`: the field's buddy, and the field's accessible name is
// the label's text without its colons.
QLabel *makeLabel(QWidget *parent, const char *text, QWidget *field);

// One row of a form: the label's text, its field, and the id of the label
// for a label the dialog knows by its own id (0: none).
struct Row {
    const char *label;
    QWidget *field;
    int labelId = 0;
};
// The rows one under another, each label (as makeLabel makes it, aligned
// as `labelAlignment`) left of its field; the fields' column takes the room
// the dialog gives the grid. Fields keep the order given for Tab.
QGridLayout *labelledRows(QWidget *parent, std::initializer_list<Row> rows,
                          Qt::Alignment labelAlignment = Qt::AlignLeft | Qt::AlignVCenter);

// isDefault: the button Enter presses.
QPushButton *makeButton(QWidget *parent, const char *text, const char *objectName, bool isDefault);
// The buttons side by side, centred under the form.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons);
// The first family present of `families`, at `points`; Chinese text falls
// back to the system's CJK font.
QFont dialogFont(const QStringList &families, int points);
// Tab order through `widgets`, in the order given.
void tabOrder(std::initializer_list<QWidget *> widgets);
// A size in dialog units: a quarter of the font's mean Latin letter width
// across, an eighth of its height down.
QSize dialogUnits(const QFont &font, int width, int height);

} // namespace nwdlg
