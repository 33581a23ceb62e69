// Desktop notifications through a real D-Bus daemon of the test's own, with
// a notification server registered on it; and nothing at all without one.
// The body is escaped only for a server that says it reads markup.

#include "gui/GuiTest.h"

#include "sites/gui/Notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

namespace {

class FakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Seen {
        QString app, summary, body;
        QVariantMap hints;
    };
    QList<Seen> seen;
    QStringList capabilities{QStringLiteral("body")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &app, uint, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int) {
        seen.append({app, summary, body, hints});
        return uint(seen.size());
    }
};

} // namespace

TEST(Notifier, GoesToTheServerAndNowhereWithoutOne) {
    nwtest::setUpApplication();
    nwtest::TempDir dir;
    QProcess daemon;
    daemon.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
         QStringLiteral("--address=unix:path=") + QString::fromStdString(dir.file("bus"))});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
        GTEST_SKIP() << "no dbus-daemon";
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
        {
            // No notification server yet: nothing is sent, nothing waits.
            nwsites::Notifier none(client);
            none.notify(QStringLiteral("s"), QStringLiteral("b"), true);
            QTest::qWait(200);
            EXPECT_EQ(none.sent(), 0);
        }

        QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("server"));
        FakeServer fake;
        ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        const QString body = QStringLiteral("Site <b>North</b> & co is offline");
        // A server without markup shows the text as it is; one with it, escaped.
        const struct {
            QStringList caps;
            QString expected;
        } cases[] = {
            {{QStringLiteral("body")}, body},
            {{QStringLiteral("body"), QStringLiteral("body-markup")},
             QStringLiteral("Site &lt;b&gt;North&lt;/b&gt; &amp; co is offline")},
        };
        for (const auto &c : cases) {
            fake.seen.clear();
            fake.capabilities = c.caps;
            nwsites::Notifier notifier(client);
            notifier.notify(QStringLiteral("Site alert"), body, true);
            notifier.notify(QStringLiteral("Site back"), QStringLiteral("ok"), false);
            for (int i = 0; i < 100 && fake.seen.size() < 2; ++i)
                QTest::qWait(20);
            ASSERT_EQ(fake.seen.size(), 2);
            EXPECT_EQ(fake.seen[0].app, "Nodewarden");
            EXPECT_EQ(fake.seen[0].summary, "Site alert");
            EXPECT_EQ(fake.seen[0].body, c.expected);
            EXPECT_EQ(fake.seen[0].hints.value("urgency").toInt(), 2);
            EXPECT_EQ(fake.seen[1].hints.value("urgency").toInt(), 1);
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    daemon.kill();
    daemon.waitForFinished();
}

#include "Notifier_test.moc"
