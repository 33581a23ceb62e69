#pragma once
// Desktop notifications over D-Bus (org.freedesktop.Notifications), for the
// sites' alerts. Nothing happens where no session bus or no notification
// server runs; a call never waits for the server.
//
// Thread rules: GUI thread only.

#include <QDBusConnection>
#include <QString>

namespace nwsites {
// True when the notification went to a server (on the session bus).
bool Notify(const QString &summary, const QString &body, bool urgent);
bool Notify(QDBusConnection bus, const QString &summary, const QString &body, bool urgent);
} // namespace nwsites
