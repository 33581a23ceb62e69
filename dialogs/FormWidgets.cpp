#include "dialogs/FormWidgets.h"
#include "platform/qt/Translation.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

namespace nwdlg {

void name(QWidget *control, int id) {
    control->setObjectName(QStringLiteral("ctl%1").arg(id));
    control->setProperty("controlId", id);
}

QLineEdit *makeEdit(QWidget *parent, int id) {
    auto *edit = new QLineEdit(parent);
    name(edit, id);
    return edit;
}

QComboBox *makeCombo(QWidget *parent, int id) {
    auto *combo = new QComboBox(parent);
    name(combo, id);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    return combo;
}

QLabel *makeLabel(QWidget *parent, const char *text, QWidget *field) {
    const QString t = nw::trText(text);
    auto *label = new QLabel(t, parent);
    label->setBuddy(field);
    QString spoken = t;
    spoken.remove(QChar(u'：')).remove(QChar(u':'));
    field->setAccessibleName(spoken.trimmed());
    return label;
}

QGridLayout *labelledRows(QWidget *parent, std::initializer_list<Row> rows,
                          Qt::Alignment labelAlignment) {
    auto *grid = new QGridLayout;
    int line = 0;
    for (const Row &row : rows) {
        QLabel *label = makeLabel(parent, row.label, row.field);
        label->setAlignment(labelAlignment);
        if (row.labelId != 0)
            name(label, row.labelId);
        grid->addWidget(label, line, 0);
        // A field of bounded width keeps to the left of its cell (the grid
        // would centre it); the others fill it.
        const bool bounded = row.field->maximumWidth() < QWIDGETSIZE_MAX;
        grid->addWidget(row.field, line, 1, bounded ? Qt::AlignLeft : Qt::Alignment());
        ++line;
    }
    grid->setColumnStretch(1, 1);
    return grid;
}

QPushButton *makeButton(QWidget *parent, const char *text, const char *objectName, bool isDefault) {
    auto *b = new QPushButton(nw::trText(text), parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setDefault(isDefault);
    // Enter presses the default button, wherever the focus is, except on
    // another push button, which Enter presses itself (as Space does).
    b->setAutoDefault(true);
    return b;
}

QFont dialogFont(const QStringList &families, int points) {
    QFont font;
    QStringList all = families;
    all << QStringLiteral("Noto Sans CJK SC");
    font.setFamilies(all);
    font.setPointSize(points);
    return font;
}

void tabOrder(std::initializer_list<QWidget *> widgets) {
    QWidget *previous = nullptr;
    for (QWidget *w : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

QSize dialogUnits(const QFont &font, int width, int height) {
    // The base width is the mean advance of the Latin letters, as dialog
    // templates measure it: a CJK font's average character is twice as wide
    // and would make every dialog sprawl.
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (letters / 26 + 1) / 2;
    return {width * baseX / 4, height * fm.height() / 8};
}

QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons) {
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton *b : buttons)
        row->addWidget(b);
    row->addStretch(1);
    return row;
}

} // namespace nwdlg
