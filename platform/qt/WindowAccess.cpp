#include "platform/qt/WindowAccess.h"

#include <QAccessibleWidget>
#include <QSet>
#include <QString>
#include <QWidget>

namespace nw {

namespace {

QSet<QString> &windowClasses() {
    static QSet<QString> names;
    return names;
}

// Qt asks class by class from the most derived one, and takes the first
// interface a factory gives.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object) {
    if (object->isWidgetType() && windowClasses().contains(className))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

void ExposeAsWindow(QWidget *window) {
    windowClasses().insert(QString::fromLatin1(window->metaObject()->className()));
    QAccessible::installFactory(windowAccessible); // Qt skips a repeat
}

} // namespace nw
