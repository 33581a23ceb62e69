#pragma once
// Desktop notifications over D-Bus (org.freedesktop.Notifications), for the
// sites' alerts. Nothing happens where no session bus or no notification
// server runs, and nothing ever waits for the bus: the server's
// capabilities are asked for asynchronously before the first notification
// (and again after a failed ask), and notifications wait for the answer.
// The body is escaped where the server says it reads markup
// ("body-markup"); elsewhere it goes as it is, since a server without that
// capability shows markup through as text.
//
// Thread rules: GUI thread only.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

namespace nwsites {

// &, < and > as entities: a site's label is no markup.
QString EscapeBody(const QString &text);

class Notifier : public QObject {
    Q_OBJECT
public:
    // Notifications waiting for the server's answer beyond this are dropped.
    static constexpr int kMaxWaiting = 32;

    explicit Notifier(QDBusConnection bus, QObject *parent = nullptr);
    // The session bus.
    explicit Notifier(QObject *parent = nullptr);

    void notify(const QString &summary, const QString &body, bool urgent);
    // Handed to the bus so far.
    int sent() const { return m_sent; }

private:
    void ask();
    void send(const QString &summary, const QString &body, bool urgent);

    QDBusConnection m_bus;
    enum class Server { Unknown, Asking, Known } m_server = Server::Unknown;
    bool m_markup = false;
    struct Waiting {
        QString summary, body;
        bool urgent;
    };
    QList<Waiting> m_waiting;
    int m_sent = 0;
};

} // namespace nwsites
