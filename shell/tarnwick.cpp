// The console's entry: the application, its loop, the process-wide serial
// port and registry connection, and the main window.
//
// The registry is "Nodeward.mdb" in the current folder; serial ports are
// found through the port map (links in $NODEWARDEN_PORTS win).

#include "link/Serial.h"
#include "platform/PortMap.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/QtPrompter.h"
#include "registry/DbConnection.h"
#include "shell/MainFrm.h"

#include <QApplication>

#include <memory>

namespace {
// The serial port and the registry connection of the process. The port needs
// the loop, which needs the application, so it is made in main.
std::unique_ptr<nw::CSerial> g_serial;
nw::CDbConnection g_db;
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(nw::kAppTitle));
    nw::QtLoop loop;
    nw::QtPrompter prompter;
    g_serial =
        std::make_unique<nw::CSerial>(loop, nw::PortMap(), nw::openPosixSerialDevice, &prompter);
    int rc = 0;
    {
        CMainFrame frame(loop, *g_serial, g_db, prompter);
        prompter.setParentWidget(&frame);
        frame.OnCreate();
        frame.show();
        frame.setWindowTitle(QString::fromUtf8(nw::frame::kTitle));
        rc = QApplication::exec();
        prompter.setParentWidget(nullptr);
    }
    // The reader thread hands its events to the loop: stop it while the
    // loop still exists.
    g_serial->Close();
    g_serial.reset();
    g_db.Close();
    return rc;
}
