// The console's entry: the application, its loop, the process-wide serial
// port and registry connection, and the main window.
//
// The registry is "Nodeward.mdb" in the current folder; with --user-data
// (what the desktop entry passes) the per-user data folder is made current
// first. Serial ports are found through the port map (links in
// $NODEWARDEN_PORTS win).
//
// The console speaks Chinese; English is loaded when the user's language is
// English or with --lang en (--lang zh keeps Chinese whatever the locale).

#include "bus/MqttClient.h"
#include "console/DataFolder.h"
#include "console/Language.h"
#include "link/Serial.h"
#include "platform/PortMap.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/QtPrompter.h"
#include "platform/qt/Translation.h"
#include "registry/DbConnection.h"
#include "shell/MainFrm.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
// The serial port and the registry connection of the process. The port needs
// the loop, which needs the application, so it is made in main.
std::unique_ptr<nw::CSerial> g_serial;
nw::CDbConnection g_db;
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(nw::kAppTitle));
    // Lets the desktop match the window to its entry and icon, once installed.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.nodewarden.Nodewarden"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.nodewarden.Nodewarden")));
    {
        std::vector<std::string> args;
        for (const QString &a : QApplication::arguments().mid(1))
            args.push_back(a.toStdString());
        const auto choice =
            nw::language::Choose(args, [](const char *name) { return std::getenv(name); });
        if (choice.missingValue)
            std::fprintf(stderr, "nodewarden: --lang needs a value (en or zh)\n");
        else if (!choice.badValue.empty())
            std::fprintf(stderr, "nodewarden: unknown language '%s' for --lang (en or zh)\n",
                         choice.badValue.c_str());
        if (choice.language == nw::language::Language::English &&
            !nw::InstallTranslation(QStringLiteral("en"), nw::TranslationFolders()))
            std::fprintf(stderr, "nodewarden: nodewarden_en.qm not found, staying with Chinese\n");
    }
    nw::QtLoop loop;
    nw::QtPrompter prompter;
    if (QApplication::arguments().contains(QString::fromUtf8(nw::datafolder::kUserDataOption))) {
        if (std::string err = nw::datafolder::EnterUserDataFolder(); !err.empty())
            prompter.message(err, NW_TRANSLATE_NOOP("Nodewarden", "错误"));
    }
    g_serial =
        std::make_unique<nw::CSerial>(loop, nw::PortMap(), nw::openPosixSerialDevice, &prompter);
    int rc = 0;
    {
        CMainFrame frame(loop, *g_serial, g_db, prompter);
        prompter.setParentWidget(&frame);
        frame.OnCreate();
        frame.show();
        frame.setWindowTitle(QString::fromUtf8(nw::frame::kTitle));
        // Tests of the installed program close it after a while, without the
        // exit question (quit() would ask it); an operator never sets this.
        if (const char *ms = std::getenv("NODEWARDEN_QUIT_AFTER_MS"))
            QTimer::singleShot(std::atoi(ms), &app, [] { QCoreApplication::exit(0); });
        rc = QApplication::exec();
        prompter.setParentWidget(nullptr);
    }
    // The reader thread hands its events to the loop: stop it while the
    // loop still exists.
    g_serial->Close();
    g_serial.reset();
    g_db.Close();
    // The bridge's goodbye and the sites window's client may still be on
    // their way (a slow broker).
    return nw::bus::MqttClient::LeaveAfterNetworkThreads(rc);
}
