// CSerial on a real pseudo-terminal: the slave is the port, the test plays
// the coordinator on the master.
#include "link/Serial.h"

#include "SerialTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <grp.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using nw::CSerial;
using nwtest::Notification;

namespace {

class Pty {
public:
    Pty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_slave = ::ptsname(m_master);
    }
    ~Pty() { hangUp(); }
    const std::string &slave() const { return m_slave; }
    void send(const std::string &bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads until n bytes came or ten seconds passed.
    std::string receive(std::size_t n) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            ssize_t r = ::read(m_master, buf, sizeof buf);
            if (r > 0)
                got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }
    // Whatever the master can read at once.
    std::string pending() {
        std::string got;
        char buf[256];
        ssize_t r;
        while ((r = ::read(m_master, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(r));
        return got;
    }
    void hangUp() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    std::string m_slave;
};

// Whether a thread of this process with that kernel id still exists. (A count
// of all threads would also see the sanitizers' own helper threads come.)
bool threadAlive(int tid) {
    return tid > 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

struct SerialPty : ::testing::Test {
    nwtest::PortsFolder folder;
    nw::VirtualLoop loop;
    std::unique_ptr<Pty> pty = std::make_unique<Pty>();
    nwtest::RecordingOwner owner;
    std::atomic<int> deviceOpens{0};
    std::unique_ptr<CSerial> serial;

    void SetUp() override {
        folder.link(5, pty->slave());
        serial = std::make_unique<CSerial>(loop, folder.map(), [this](const std::string &path) {
            ++deviceOpens;
            return nw::openPosixSerialDevice(path);
        });
        serial->SetOwner(&owner);
    }
    void TearDown() override { serial.reset(); }
    int open(unsigned port = 5) { return serial->Open(port, 115200, 8, nw::NOPARITY, 0); }
};

TEST_F(SerialPty, OpenCloseReopenAndNoSharing) {
    ASSERT_EQ(open(), 1);
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->PortPath(), folder.linkPath(5));
    CSerial other(loop, folder.map());
    EXPECT_EQ(other.Open(5, 9600, 8, 0, 0), 0); // in use
    EXPECT_FALSE(other.IsOpen());
    serial->Close();
    EXPECT_FALSE(serial->IsOpen());
    ASSERT_EQ(other.Open(5, 9600, 8, 0, 0), 1);
    other.Close();
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(serial->PurgeAndWrite("+++", 3), 3u);
    EXPECT_EQ(pty->receive(3), "+++");
}

TEST_F(SerialPty, PortNumberBounds) {
    EXPECT_EQ(open(0), 0);
    EXPECT_EQ(open(1025), 0);
    EXPECT_EQ(deviceOpens, 0);
    folder.link(1024, pty->slave());
    ASSERT_EQ(open(1024), 1);
    EXPECT_EQ(serial->PortPath(), folder.linkPath(1024));
    EXPECT_EQ(deviceOpens, 1);
}

// What made an open fail stays with the port for the log line: the device
// the link leads to and the system's reason.
TEST_F(SerialPty, FailedOpenKeepsDeviceAndReason) {
    const std::string device = std::filesystem::canonical(pty->slave()).string();
    EXPECT_EQ(open(6), 0); // nothing maps to COM6
    EXPECT_EQ(serial->LastOpenFailure().port, 6u);
    EXPECT_EQ(serial->LastOpenFailure().path, "");

    const std::string plain = folder.tmp.file("plain");
    { std::ofstream(plain) << "x"; }
    folder.link(7, plain);
    EXPECT_EQ(open(7), 0);
    EXPECT_EQ(serial->LastOpenFailure().path, std::filesystem::canonical(plain).string());
    EXPECT_EQ(serial->LastOpenFailure().error, ENOTTY);

    ASSERT_EQ(open(), 1);
    EXPECT_EQ(serial->LastOpenFailure().port, 0u);
    CSerial other(loop, folder.map());
    EXPECT_EQ(other.Open(5, 9600, 8, 0, 0), 0);
    const nw::OpenFailure busy = other.LastOpenFailure();
    EXPECT_EQ(busy.port, 5u);
    EXPECT_EQ(busy.path, device);
    EXPECT_EQ(busy.error, EBUSY);
    EXPECT_EQ(busy.group, ""); // named only when access is refused
}

// An operator outside the device's group: the port is refused, and the record
// names the group that grants access and the user to add to it. The pty is
// handed to group dialout, mode 0660, and opened by user nobody.
TEST_F(SerialPty, RefusedAccessNamesTheGroupThatGrantsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the pty to group dialout and open it as nobody";
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "this system has no group dialout";
    ASSERT_EQ(::chown(pty->slave().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(pty->slave().c_str(), 0660), 0);

    const std::string result = nwtest::RunAsNobody([&]() -> std::string {
        nw::VirtualLoop childLoop;
        CSerial port(childLoop, folder.map());
        if (port.Open(5, 115200, 8, nw::NOPARITY, 0))
            return "opened";
        const nw::OpenFailure f = port.LastOpenFailure();
        return std::to_string(f.error) + "|" + f.path + "|" + f.group + "|" + f.user + "|" +
               nw::OpenFailureText(f);
    });
    const std::string device = std::filesystem::canonical(pty->slave()).string();
    EXPECT_EQ(result, std::to_string(EACCES) + "|" + device + "|dialout|nobody|打开COM5 (" +
                          device + ") 失败: " + std::strerror(EACCES) +
                          "。串口设备属于dialout组: 请把用户nobody加入该组 (sudo adduser nobody "
                          "dialout)，重新登录后再试");
}

TEST_F(SerialPty, ReadOfNothingReturnsAtOnceAndOfWhatIsQueued) {
    ASSERT_EQ(open(), 1);
    char buf[4096];
    // A read that waited for data would still be blocked after ten seconds.
    auto none =
        std::async(std::launch::async, [&] { return serial->Read(buf, sizeof buf, 600000); });
    ASSERT_EQ(none.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(none.get(), 0u);

    std::string got;
    owner.onNotify = [&](unsigned m) {
        if (m == nw::WM_COMM_RXCHAR)
            got.append(buf, serial->Read(buf, sizeof buf, 20));
    };
    pty->send("0123456789");
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return got.size() >= 10; }));
    EXPECT_EQ(got, "0123456789");
}

TEST_F(SerialPty, EveryArrivalNotifiesEvenWithUnreadBytes) {
    ASSERT_EQ(open(), 1);
    pty->send("a");
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return owner.count(nw::WM_COMM_RXCHAR) >= 1; }));
    // The kernel may wake the reader twice for one arrival (a flaky exact
    // count showed it once under load): what counts is that the next arrival
    // brings a notification of its own.
    loop.waitAndRun(100);
    const std::size_t heard = owner.count(nw::WM_COMM_RXCHAR);
    pty->send("b"); // "a" is still unread
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return owner.count(nw::WM_COMM_RXCHAR) > heard; }));
    char buf[16];
    ASSERT_EQ(serial->Read(buf, sizeof buf, 20), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
}

TEST_F(SerialPty, PurgeBeforeWriteDropsUnreadInput) {
    ASSERT_EQ(open(), 1);
    pty->send("stale");
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return owner.count(nw::WM_COMM_RXCHAR) >= 1; }));
    EXPECT_EQ(serial->PurgeAndWrite("AT+NWS\r\n", 8), 8u);
    EXPECT_EQ(pty->receive(8), "AT+NWS\r\n");
    char buf[16];
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 0u);
    // The write is reported once the output queue is empty.
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return owner.count(nw::WM_COMM_TXEMPTY) >= 1; }));
}

// Two commands back to back, the coordinator reading neither yet: the purge
// before the second must not throw away the first, which was written.
TEST_F(SerialPty, PurgeBeforeWriteKeepsWhatWasWritten) {
    // The kernel hands written bytes to the other side a little later; the
    // loss was a race, so the pair goes out many times.
    ASSERT_EQ(open(), 1);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(serial->PurgeAndWrite("AT+TXA=1,one\r\n", 14), 14u);
        EXPECT_EQ(serial->PurgeAndWrite("AT+TXA=1,two\r\n", 14), 14u);
        ASSERT_EQ(pty->receive(28), "AT+TXA=1,one\r\nAT+TXA=1,two\r\n") << i;
    }
}

TEST_F(SerialPty, CloseWhileTheReaderWaitsInSend) {
    ASSERT_EQ(open(), 1);
    pty->send("x");
    ASSERT_TRUE(loop.waitForQueued(10000)); // the reader blocks in send
    serial->Close();                        // the loop never runs meanwhile
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->ReaderExitCode(), 0);
    loop.runPending();
    EXPECT_TRUE(owner.got.empty());
    ASSERT_GT(serial->ReaderTid(), 0);
    // Close joined the reader; the kernel lets go of its task right after.
    EXPECT_TRUE(nwtest::waitFor([&] { return !threadAlive(serial->ReaderTid()); }));
    // The descriptor is gone too: another port object can take the line.
    CSerial other(loop, folder.map());
    EXPECT_EQ(other.Open(5, 9600, 8, 0, 0), 1);
}

TEST_F(SerialPty, HangUpLeavesTheReaderIdleAndCloseReopenWorks) {
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(serial->PortDevice(5), pty->slave());
    pty->hangUp(); // the adapter is pulled
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return !owner.got.empty(); }));
    EXPECT_EQ(owner.got, (std::vector<Notification>{{nw::WM_COMM_HANGUP, 0}}));
    EXPECT_TRUE(serial->ReaderHungUp());
    // The device is gone with it; the port map's link dangles.
    EXPECT_EQ(serial->PortDevice(5), "");
    const auto wakeups = serial->ReaderWakeups();
    EXPECT_EQ(serial->PurgeAndWrite("AT+VER\r\n", 8), 0u);
    char buf[16];
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 0u);
    // A spinning reader would count thousands of wake-ups in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    loop.runPending();
    EXPECT_EQ(serial->ReaderWakeups(), wakeups);
    serial->Close();
    EXPECT_EQ(serial->ReaderExitCode(), 0);

    pty = std::make_unique<Pty>(); // plugged in again, under a new device
    folder.link(5, pty->slave());
    EXPECT_EQ(serial->PortDevice(5), pty->slave());
    ASSERT_EQ(open(), 1);
    EXPECT_FALSE(serial->ReaderHungUp());
    EXPECT_EQ(serial->PurgeAndWrite("AT+VER\r\n", 8), 8u);
    EXPECT_EQ(pty->receive(8), "AT+VER\r\n");
}

TEST(SerialDevicePty, LineStateRoundTripAndRefusals) {
    Pty pty;
    auto dev = nw::openPosixSerialDevice(pty.slave());
    ASSERT_TRUE(dev);
    EXPECT_FALSE(nw::openPosixSerialDevice(pty.slave())); // held exclusively
    const nw::LineState states[] = {
        {115200, 8, nw::NOPARITY, nw::ONESTOPBIT, false},
        {14400, 7, nw::EVENPARITY, nw::ONESTOPBIT, true}, // not a B-constant rate
        {256000, 7, nw::ODDPARITY, nw::TWOSTOPBITS, true},
        {9600, 8, nw::MARKPARITY, nw::ONESTOPBIT, false},
        {9600, 5, nw::SPACEPARITY, nw::ONESTOPBIT, false},
    };
    for (const auto &s : states) {
        ASSERT_TRUE(dev->setLine(s)) << s.BaudRate;
        nw::LineState back;
        ASSERT_TRUE(dev->getLine(back));
        EXPECT_EQ(back.BaudRate, s.BaudRate);
        // A pty keeps 8 bits without parity whatever it is told (it frames
        // nothing); rate, stop bits and the parity check do stick.
        EXPECT_EQ(back.StopBits, s.StopBits);
        EXPECT_EQ(back.fParity, s.fParity);
    }
    EXPECT_FALSE(dev->setLine({0, 8, 0, 0, false})); // rate 0 would hang the line up
    EXPECT_FALSE(dev->setLine({9600, 9, 0, 0, false}));
    EXPECT_FALSE(dev->setLine({9600, 8, 5, 0, false}));
    EXPECT_FALSE(dev->escape(7)); // no such function
}

TEST(SerialDeviceTty, LineStateInTheFlagWords) {
    const struct {
        nw::LineState state;
        tcflag_t set, clear;
    } cases[] = {
        {{9600, 8, nw::NOPARITY, nw::ONESTOPBIT, false}, CS8, PARENB | PARODD | CMSPAR | CSTOPB},
        {{9600, 7, nw::EVENPARITY, nw::ONESTOPBIT, true}, CS7 | PARENB, PARODD | CMSPAR | CSTOPB},
        {{9600, 7, nw::ODDPARITY, nw::ONESTOPBIT, true}, CS7 | PARENB | PARODD, CMSPAR},
        {{9600, 8, nw::MARKPARITY, nw::TWOSTOPBITS, false}, PARENB | PARODD | CMSPAR | CSTOPB, 0},
        {{9600, 6, nw::SPACEPARITY, nw::ONESTOPBIT, false}, CS6 | PARENB | CMSPAR, PARODD},
        {{9600, 5, nw::NOPARITY, nw::ONE5STOPBITS, false}, CSTOPB, PARENB | CSIZE},
    };
    for (const auto &c : cases) {
        // Start from every bit the mapping may touch set, as a driver might.
        nw::TtyFlags f{CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD | CRTSCTS,
                       c.state.fParity ? 0u : static_cast<std::uint32_t>(INPCK | IXON)};
        ASSERT_TRUE(nw::lineStateToTty(c.state, f));
        EXPECT_EQ(f.cflag & CSIZE & c.set, c.set & CSIZE);
        EXPECT_EQ(f.cflag & c.set & ~CSIZE, c.set & ~CSIZE);
        EXPECT_EQ(f.cflag & c.clear & ~CSIZE, 0u) << int(c.state.Parity);
        EXPECT_EQ(f.cflag & (CLOCAL | CREAD | CRTSCTS), CLOCAL | CREAD | CRTSCTS); // untouched
        EXPECT_EQ((f.iflag & INPCK) != 0, c.state.fParity);
        auto back = nw::lineStateFromTty(f, 9600);
        EXPECT_EQ(back.ByteSize, c.state.ByteSize);
        EXPECT_EQ(back.Parity, c.state.Parity);
        EXPECT_EQ(back.StopBits, c.state.StopBits == nw::ONESTOPBIT ? std::uint8_t{nw::ONESTOPBIT}
                                                                    : nw::TWOSTOPBITS);
        EXPECT_EQ(back.fParity, c.state.fParity);
    }
    nw::TtyFlags f;
    EXPECT_FALSE(nw::lineStateToTty({0, 8, 0, 0, false}, f));
    EXPECT_FALSE(nw::lineStateToTty({9600, 4, 0, 0, false}, f));
    EXPECT_FALSE(nw::lineStateToTty({9600, 8, 0, 3, false}, f));
}

TEST(SerialDevicePty, OpensOnlyTerminals) {
    nwtest::TempDir tmp;
    std::filesystem::create_directories(tmp.path());
    const std::string file = tmp.file("plain");
    { std::ofstream(file) << "x"; }
    EXPECT_FALSE(nw::openPosixSerialDevice(file));
    EXPECT_FALSE(nw::openPosixSerialDevice(tmp.file("absent")));
}

} // namespace
