#include "sites/gui/Notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace nwsites {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

QString EscapeBody(const QString &text) {
    return text.toHtmlEscaped();
}

Notifier::Notifier(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

Notifier::Notifier(QObject *parent) : Notifier(QDBusConnection::sessionBus(), parent) {}

void Notifier::notify(const QString &summary, const QString &body, bool urgent) {
    if (!m_bus.isConnected())
        return;
    if (m_server == Server::Known) {
        send(summary, body, urgent);
        return;
    }
    if (m_waiting.size() < kMaxWaiting)
        m_waiting.append({summary, body, urgent});
    if (m_server == Server::Unknown)
        ask();
}

void Notifier::ask() {
    m_server = Server::Asking;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("GetCapabilities"));
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        const QList<Waiting> waiting = std::exchange(m_waiting, {});
        if (reply.isError()) {
            // No server now: what waited is dropped, the next alert asks again.
            m_server = Server::Unknown;
            return;
        }
        m_server = Server::Known;
        m_markup = reply.value().contains(QStringLiteral("body-markup"));
        for (const Waiting &n : waiting)
            send(n.summary, n.body, n.urgent);
    });
}

void Notifier::send(const QString &summary, const QString &body, bool urgent) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    // urgency: 1 normal, 2 critical (stays until the operator closes it).
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("nodewarden"));
    call << QStringLiteral("Nodewarden") << uint(0) << QStringLiteral("nodewarden") << summary
         << (m_markup ? EscapeBody(body) : body) << QStringList() << hints << int(-1);
    // No reply is waited for: a slow server never holds up the loop.
    call.setAutoStartService(false);
    if (m_bus.send(call))
        ++m_sent;
}

} // namespace nwsites
