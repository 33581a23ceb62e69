#include "sites/gui/Notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace nwsites {

bool Notify(const QString &summary, const QString &body, bool urgent) {
    return Notify(QDBusConnection::sessionBus(), summary, body, urgent);
}

bool Notify(QDBusConnection bus, const QString &summary, const QString &body, bool urgent) {
    static const QString kService = QStringLiteral("org.freedesktop.Notifications");
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService))
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                       kService, QStringLiteral("Notify"));
    QVariantMap hints;
    // urgency: 1 normal, 2 critical (stays until the operator closes it).
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("nodewarden"));
    call << QStringLiteral("Nodewarden") << uint(0) << QStringLiteral("nodewarden") << summary
         << body << QStringList() << hints << int(-1);
    // No reply is waited for: a slow server never holds up the loop.
    call.setAutoStartService(false);
    return bus.send(call);
}

} // namespace nwsites
