#pragma once
// What the widget tests share: the one QApplication of the process, and a
// main window over a registry in a temporary current folder, a closed port,
// virtual time and a prompter that records every box.

#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "registry/DbConnection.h"
#include "console/FrameFixture.h"
#include "shell/MainFrm.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace nwtest {

inline void setUpApplication() {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_gui";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// The test makes the registry file, then the window (`frame`).
class MainWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { setUpApplication(); }

protected:
    TempDir dir;
    ScopedCwd cwd{dir.path()};
    nw::VirtualLoop loop;
    ClosedSerial serial;
    nw::CDbConnection db;
    nw::RecordingPrompter prompter;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace nwtest
