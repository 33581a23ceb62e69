// The console's desktop notifications for many sites at once, end to end: a
// real broker carrying 201 sites' heartbeats, the main window following them
// as an operator's console does, and a notification server on a D-Bus
// daemon of the test's own counting what reaches it. 200 sites going silent
// together are one notification; a site that flaps faster than the hold time
// is none at all.

#include "gui/GuiTest.h"

#include "bus/MqttClient.h"
#include "bus/Payloads.h"
#include "bus/Topic.h"
#include "platform/qt/QtLoop.h"
#include "sites/SitesClient.h"
#include "support/Mosquitto.h"

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

class CountingServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Seen {
        QString summary, body;
    };
    QList<Seen> seen;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int) {
        seen.append({summary, body});
        return uint(seen.size());
    }
};

constexpr int kSilent = 200;
constexpr int kPeriodS = 1;
constexpr int kHoldS = 3;

// Every site's bridge as the wire has it: a retained state, then a retained
// heartbeat every period while the site is up.
class Sites {
public:
    explicit Sites(int port) : m_pub(port, 1, "nwprobe/notifications") {
        for (int i = 0; i < 100 && !m_pub.waitFor(
                                       [](const nwbroker::Last &l, const nwbroker::All &) {
                                           return l.count("nwprobe/notifications") != 0;
                                       },
                                       100ms);
             ++i)
            m_pub.publish("nwprobe/notifications", "1");
        m_birth = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        for (int i = 0; i <= kSilent; ++i)
            m_pub.publish(base(i) + "/bridge/state", "online", true);
        m_beat = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                beat();
                std::this_thread::sleep_for(std::chrono::seconds(kPeriodS));
            }
        });
    }
    static std::string base(int i) { return "nodewarden/s" + std::to_string(i); }
    // Site kSilent flaps; the others are the ones that go silent together.
    static std::string flapper() { return base(kSilent); }

    std::atomic<bool> silent{false};
    // The flapper's heartbeat says offline and online by turns.
    std::atomic<bool> flapping{false};

private:
    void beat() {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        ++m_seq;
        for (int i = 0; i <= kSilent; ++i) {
            if (i < kSilent && silent)
                continue;
            const bool online = i < kSilent || !flapping || m_seq % 2 == 0;
            m_pub.publish(base(i) + "/bridge/alive",
                          nw::bus::Write(nw::bus::AlivePayload{m_birth, m_seq, kPeriodS,
                                                               nw::bus::IsoTime(now), online}),
                          true);
        }
    }

    nwbroker::Reader m_pub;
    std::int64_t m_birth = 0;
    std::int64_t m_seq = 0;
    std::jthread m_beat;
};

} // namespace

TEST(SitesNotifications, ManySilentTogetherAreOneAndAFlapIsNone) {
    nwtest::setUpApplication();
    nwtest::TempDir dir;
    nwtest::ScopedCwd cwd(dir.path());
    QProcess daemon;
    struct Reap {
        QProcess &p;
        ~Reap() {
            p.kill();
            p.waitForFinished();
        }
    } reap{daemon};
    daemon.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
         QStringLiteral("--address=unix:path=") + QString::fromStdString(dir.file("bus"))});
    ASSERT_TRUE(daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000)) << "no dbus-daemon";
    const QByteArray address = daemon.readLine().trimmed();
    // The console notifies on the session bus, as it finds it when it first
    // asks: this test runs in a process of its own (ctest runs each alone).
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    CountingServer server;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("server"));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    nwbroker::Broker broker(dir.path());
    Sites sites(broker.port());
    std::ofstream("nodewarden.ini") << "[sites]\nurl = mqtt://127.0.0.1:" << broker.port()
                                    << "\ntopics = nodewarden/+\nalert_hold = " << kHoldS << "\n";
    nw::QtLoop loop;
    nwtest::ClosedSerial serial;
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    {
        CMainFrame frame(loop, serial, db, prompter);
        frame.OnCreate();
        ASSERT_NE(frame.sites(), nullptr);
        const auto online = [&] { return frame.sites()->model().totals().sitesOnline; };
        ASSERT_TRUE(QTest::qWaitFor([&] { return online() == kSilent + 1; }, 30000)) << online();
        // Coming into view is no news.
        QTest::qWait(kHoldS * 1000 + 500);
        ASSERT_EQ(server.seen.size(), 0);

        const auto t0 = std::chrono::steady_clock::now();
        sites.flapping = true;
        sites.silent = true;
        // Out of contact after three periods, told after the hold time: one
        // notification for all of them, and nothing for the flapper.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server.seen.empty(); },
                                    (3 * kPeriodS + kPeriodS + kHoldS + 10) * 1000));
        const auto toldMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
        // The flapper may be either at this moment; none of the 200 is online.
        EXPECT_LE(online(), 1);
        // Long enough for every flap to have been held past the hold time.
        QTest::qWait(2 * kHoldS * 1000);
        std::cout << "[ figures  ] " << kSilent << " silent sites told after " << toldMs
                  << " ms in " << server.seen.size() << " notification(s)\n";
        ASSERT_EQ(server.seen.size(), 1);
        EXPECT_EQ(server.seen[0].summary, QString::fromUtf8("站点告警"));
        EXPECT_FALSE(server.seen[0].body.contains(QString::fromStdString(Sites::flapper())))
            << server.seen[0].body.toStdString();

        // They come back together: one summary again, never one per site.
        sites.silent = false;
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.seen.size() >= 2; },
                                    (kPeriodS + kHoldS + 10) * 1000));
        QTest::qWait(2 * kHoldS * 1000);
        std::string told;
        for (const auto &n : server.seen)
            told += n.summary.toStdString() + ": " +
                    n.body.section(QLatin1Char('\n'), 0, 0).toStdString() + "\n";
        std::cout << "[ figures  ] notifications:\n" << told;
        // Heard back over a second or two, one batch after another: still
        // one summary, none of them one site's own.
        EXPECT_EQ(server.seen.size(), 2) << told;
        for (qsizetype i = 1; i < server.seen.size(); ++i) {
            EXPECT_EQ(server.seen[i].summary, QString::fromUtf8("站点恢复")) << told;
            EXPECT_TRUE(server.seen[i].body.contains(QString::fromUtf8("条恢复"))) << told;
        }
    }
    // The sites client's network thread may still be saying goodbye.
    nw::bus::MqttClient::AwaitNetworkThreads();
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

#include "SitesNotifications_live_test.moc"
