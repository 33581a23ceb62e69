// CSerial on the fake device: the open sequence, the failure table, the
// reader's dispatch of event words and the line-error rules of Read/Write.
#include "link/Serial.h"

#include "SerialFakeDevice.h"
#include "SerialTestSupport.h"
#include "platform/Prompter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using nw::CSerial;
using nwtest::FakeLine;
using nwtest::Notification;

namespace {

// Fixture for one CSerial on a scripted device. The test and the device factory share `line`, so a
// test can set what the device answers before or after Open and inspect what was done to it.
// Notifications reach `owner` when the test runs `loop`; nothing arrives while the test merely
// sleeps.
struct SerialFake : ::testing::Test {
    nwtest::PortsFolder folder;
    nw::VirtualLoop loop;
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    nw::RecordingPrompter prompter;
    nwtest::RecordingOwner owner;
    std::unique_ptr<CSerial> serial;

    void SetUp() override {
        folder.link(3, "/nonexistent/fake3"); // the fake opens anything
        folder.link(1024, "/nonexistent/fake1024");
        serial =
            std::make_unique<CSerial>(loop, folder.map(), nwtest::fakeFactory(line), &prompter);
        serial->SetOwner(&owner);
    }
    void TearDown() override {
        // Destroyed here rather than with the fixture, so the checks below see the end state while
        // the loop, owner and prompter still exist. A test may therefore finish with its port
        // open.
        serial.reset();
        EXPECT_EQ(line->with([&] { return line->alive; }), 0);
        // The reader has to be out of its wait before the device goes away.
        EXPECT_FALSE(line->with([&] { return line->closedUnderWaiter; }));
    }
    int open(unsigned port = 3) { return serial->Open(port, 115200, 8, nw::NOPARITY, 0); }
    // Pushes an EV_RING after whatever the test pushed and runs the loop until
    // it is notified: everything before it has been dispatched by then.
    std::vector<Notification> drain() {
        // Marks where this call's notifications begin, since `got` keeps those of earlier drains.
        // With before = 2, an RXCHAR and the closing ring make four entries, and the entry at
        // index 2 is returned.
        const std::size_t before = owner.got.size();
        line->push(nw::EV_RING);
        EXPECT_TRUE(nwtest::runUntil(loop, [&] {
            // An earlier drain leaves its own ring as the last entry, so without the size check a
            // second drain would stop before anything new was dispatched. Tests using drain() need
            // an owner set and must not push EV_RING themselves.
            return !owner.got.empty() && owner.got.back() == Notification{nw::WM_COMM_RING, 0} &&
                   owner.got.size() > before;
        }));
        std::vector<Notification> got(owner.got.begin() + static_cast<long>(before),
                                      owner.got.end() - 1);
        return got;
    }
};

TEST_F(SerialFake, OpenAppliesQueuesTimeoutsPurgeAndLineInOrder) {
    // Starts from settings that differ from most of those requested, so the speed, size and parity
    // checks show that Open changed them.
    line->driverLine = {9600, 8, nw::NOPARITY, 0, false};
    ASSERT_EQ(serial->Open(3, 115200, 7, nw::EVENPARITY, nw::ONESTOPBIT), 1);
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->PortPath(), folder.linkPath(3));
    EXPECT_EQ(line->openedPaths, std::vector<std::string>{folder.linkPath(3)});
    EXPECT_EQ(line->queueSizes, (std::vector<std::uint32_t>{4096, 4096}));
    const auto &t = line->timeouts;
    // For reads and writes the total limit is multiplier times bytes plus constant, in
    // milliseconds: 10 bytes get 1 * 10 + 1000 = 1010.
    EXPECT_EQ(std::vector<std::uint32_t>({t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                                          t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                                          t.WriteTotalTimeoutConstant}),
              (std::vector<std::uint32_t>{100, 1, 1000, 1, 1000}));
    EXPECT_EQ(line->purges, std::vector<std::uint32_t>{0x0F});
    const auto &l = line->with([&] { return line->driverLine; });
    EXPECT_EQ(l.BaudRate, 115200u);
    EXPECT_EQ(l.ByteSize, 7);
    EXPECT_EQ(l.Parity, nw::EVENPARITY);
    EXPECT_EQ(l.StopBits, nw::ONESTOPBIT);
    EXPECT_TRUE(l.fParity);
    // The reader starts on its own thread, so Open can return before the mask is set. Once the
    // reader waits on the device the mask is in place. It sends nothing at this point, hence
    // waitFor and not runUntil.
    EXPECT_TRUE(nwtest::waitFor([&] { return line->with([&] { return line->waiting; }) == 1; }));
    // The mask in force when SetEventMask was never called.
    EXPECT_EQ(line->with([&] { return line->mask; }), 0x1FDu);
}

TEST_F(SerialFake, NoParityLeavesTheDriversParityCheckAlone) {
    // Both starting values are needed: with false alone, an Open that cleared the flag every time
    // would pass too. The Close ends each round because Open refuses a port that is already open.
    for (bool driverCheck : {false, true}) {
        line->driverLine.fParity = driverCheck;
        ASSERT_EQ(open(), 1);
        EXPECT_EQ(line->with([&] { return line->driverLine.fParity; }), driverCheck);
        serial->Close();
    }
}

TEST_F(SerialFake, PortNumberBoundsAndMapping) {
    EXPECT_EQ(open(0), 0);
    EXPECT_EQ(open(1025), 0);
    EXPECT_EQ(open(7), 0); // nothing maps COM7
    // Rejected numbers must fail before the device factory is reached, so no path is recorded.
    EXPECT_TRUE(line->openedPaths.empty());
    EXPECT_FALSE(serial->IsOpen());
    ASSERT_EQ(open(1024), 1);
    EXPECT_EQ(line->openedPaths, std::vector<std::string>{folder.linkPath(1024)});
}

TEST_F(SerialFake, OpenOnAnOpenPortFailsAndKeepsItsSettings) {
    ASSERT_EQ(serial->Open(3, 9600, 8, nw::NOPARITY, 0), 1);
    EXPECT_EQ(serial->Open(3, 19200, 7, nw::ODDPARITY, 0), 0);
    EXPECT_TRUE(serial->IsOpen());
    // The refused Open neither opened a second device nor touched the driver's settings.
    EXPECT_EQ(line->openedPaths.size(), 1u);
    EXPECT_EQ(line->with([&] { return line->driverLine.BaudRate; }), 9600u);
}

TEST_F(SerialFake, FailureTable) {
    // The device cannot be opened: nothing stays open.
    CSerial absent(loop, folder.map(), [](const std::string &) { return nullptr; });
    // Port 3 is mapped, so this 0 comes from the factory's null device and not from a missing
    // link.
    EXPECT_EQ(absent.Open(3, 9600, 8, 0, 0), 0);
    EXPECT_FALSE(absent.IsOpen());
    // The line state is refused after the device opened: Open fails, the
    // port stays open with its reader, and Close ends both.
    line->failSetLine = true;
    EXPECT_EQ(open(), 0);
    EXPECT_TRUE(serial->IsOpen());
    // Shows that the reader was started although Open answered 0, which is why the caller still
    // has to Close.
    EXPECT_TRUE(nwtest::waitFor([&] { return line->with([&] { return line->waiting; }) == 1; }));
    serial->Close();
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->ReaderExitCode(), 0);
}

TEST_F(SerialFake, ClosedPortDoesNothing) {
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(serial->Read(buf, sizeof buf, 0), 0u);
    EXPECT_EQ(serial->PurgeAndWrite("AT", 2), 0u);
    EXPECT_EQ(serial->Write("AT", 2), 0u);
    EXPECT_EQ(serial->WriteString("AT"), 0u);
    EXPECT_EQ(serial->Purge(0x0F), 0);
    EXPECT_EQ(serial->ReadData(buf, 1, 100), 0);
    // The buffer came in filled with x, so an empty string means a terminator was written even
    // with nothing to read.
    EXPECT_STREQ(serial->ReadString(buf, sizeof buf, 0), "");
    EXPECT_EQ(serial->SetBufferSize(1, 1), 0);
    EXPECT_EQ(serial->SetTimeouts({}), 0);
    EXPECT_EQ(serial->SetDTR(true), 0);
    EXPECT_EQ(serial->SetRTS(true), 0);
    EXPECT_EQ(serial->SetBreak(true), 0);
    serial->Close(); // no effect
    EXPECT_TRUE(line->openedPaths.empty());
    EXPECT_EQ(loop.nowMs(), 0); // ReadData did not wait on a closed port
}

TEST_F(SerialFake, SettersWorkClosedAndTakeEffectAtOpen) {
    // No device exists yet; both values have to be kept and used by the Open that follows.
    serial->SetEventMask(nw::EV_RXCHAR | nw::EV_ERR);
    serial->SetReceiveThreshold(5);
    ASSERT_EQ(open(), 1);
    EXPECT_TRUE(nwtest::waitFor([&] { return line->with([&] { return line->waiting; }) == 1; }));
    EXPECT_EQ(line->with([&] { return line->mask; }), nw::EV_RXCHAR | nw::EV_ERR);
    line->receive("abc");
    EXPECT_TRUE(drain().empty()); // 3 queued, below the threshold
    line->receive("de");
    // The threshold counts everything queued, not the size of one receive: 3 + 2 = 5 reaches it,
    // and a single notification covers both pieces.
    EXPECT_EQ(drain(), (std::vector<Notification>{{nw::WM_COMM_RXCHAR, 0}}));
}

// One event word as the device hands it to the reader, the modem status and line errors the device
// reports when asked, and the notifications expected before drain's ring.
struct DispatchCase {
    const char *name;
    std::uint32_t word;
    std::uint32_t modem;
    bool modemFails;
    std::uint32_t errors;
    std::vector<Notification> expect;
};

// A word is matched as a whole, not flag by flag: two known events in one word notify nothing. The
// CTS and DSR "off" cases switch the other signal on, so testing the wrong bit would show.
TEST_F(SerialFake, DispatchOfEventWords) {
    const DispatchCase cases[] = {
        {"rx", nw::EV_RXCHAR, 0, false, 0, {{nw::WM_COMM_RXCHAR, 0}}},
        {"txempty", nw::EV_TXEMPTY, 0, false, 0, {{nw::WM_COMM_TXEMPTY, 0}}},
        {"cts on", nw::EV_CTS, nw::MS_CTS_ON, false, 0, {{nw::WM_COMM_CTS, 1}}},
        {"cts off", nw::EV_CTS, nw::MS_DSR_ON, false, 0, {{nw::WM_COMM_CTS, 0}}},
        {"cts no status", nw::EV_CTS, nw::MS_CTS_ON, true, 0, {}},
        {"dsr on", nw::EV_DSR, nw::MS_DSR_ON, false, 0, {{nw::WM_COMM_DSR, 1}}},
        {"dsr off", nw::EV_DSR, nw::MS_CTS_ON, false, 0, {{nw::WM_COMM_DSR, 0}}},
        {"dsr no status", nw::EV_DSR, 0, true, 0, {}},
        {"rlsd", nw::EV_RLSD, 0, false, 0, {{nw::WM_COMM_RLSD, 0}}},
        {"break", nw::EV_BREAK, 0, false, 0, {{nw::WM_COMM_BREAK, 0}}},
        {"error", nw::EV_ERR, 0, false, nw::CE_FRAME | nw::CE_OVERRUN, {{nw::WM_COMM_ERR, 0x0A}}},
        {"rx and txempty", nw::EV_RXCHAR | nw::EV_TXEMPTY, 0, false, 0, {}},
        {"error and break", nw::EV_ERR | nw::EV_BREAK, 0, false, nw::CE_BREAK, {}},
        {"rxflag", nw::EV_RXFLAG, 0, false, 0, {}},
        {"nothing", 0, 0, false, 0, {}},
    };
    // One open serves the whole table, so the reader must also survive the words it ignores: the
    // ring that follows each of them still has to arrive.
    ASSERT_EQ(open(), 1);
    for (const auto &c : cases) {
        // Set before the push, because the reader may query the status as soon as it gets the
        // word.
        line->with([&] {
            line->modem = c.modem;
            line->modemFails = c.modemFails;
            line->errors = c.errors;
            return 0;
        });
        line->push(c.word);
        EXPECT_EQ(drain(), c.expect) << c.name;
        if (c.word == nw::EV_ERR) { // OnError clears what it reports
            EXPECT_EQ(line->with([&] { return line->errors; }), 0u);
        }
    }
}

TEST_F(SerialFake, ErrorIsClearedEvenWithoutAnOwner) {
    serial->SetOwner(nullptr);
    ASSERT_EQ(open(), 1);
    line->with([&] { return line->errors = nw::CE_OVERRUN; });
    line->push(nw::EV_ERR);
    // drain() cannot be used here: with no owner its ring would never be recorded.
    ASSERT_TRUE(loop.waitAndRun(10000)); // the dropped notification
    EXPECT_EQ(line->with([&] { return line->errors; }), 0u);
    EXPECT_TRUE(owner.got.empty());
}

TEST_F(SerialFake, TwoEventsInOneWordThenTheDataComesWithTheNextReceive) {
    std::string read;
    // Runs on the loop thread during drain(), so `read` needs no lock.
    owner.onNotify = [&](unsigned m) {
        char buf[4096];
        if (m == nw::WM_COMM_RXCHAR)
            read.append(buf, serial->Read(buf, sizeof buf, 20));
    };
    ASSERT_EQ(open(), 1);
    line->receive("OK\r\n", false);
    // The four bytes were queued without an event of their own, and this double word matches none,
    // so they stay unread until a plain EV_RXCHAR comes.
    line->push(nw::EV_RXCHAR | nw::EV_TXEMPTY);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(read, "");
    line->push(nw::EV_RXCHAR);
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_EQ(read, "OK\r\n");
}

TEST_F(SerialFake, ThresholdZeroNotifiesEveryReceiveEvenOnAnEmptyQueue) {
    ASSERT_EQ(open(), 1);
    line->receive("a");
    line->push(nw::EV_RXCHAR); // the queue still holds "a"
    char buf[16];
    EXPECT_EQ(drain(),
              (std::vector<Notification>{{nw::WM_COMM_RXCHAR, 0}, {nw::WM_COMM_RXCHAR, 0}}));
    // Neither notification consumed anything; the byte waits until somebody reads it.
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 1u);
    line->push(nw::EV_RXCHAR); // emptied by the read: still notified
    EXPECT_EQ(drain(), (std::vector<Notification>{{nw::WM_COMM_RXCHAR, 0}}));
}

TEST_F(SerialFake, ReadTakesWhatIsQueuedAndNeverWaits) {
    ASSERT_EQ(open(), 1);
    char buf[4096];
    // A huge timeout on an empty queue must still return at once.
    EXPECT_EQ(serial->Read(buf, sizeof buf, 1000000), 0u);
    line->receive("0123456789", false);
    // The caller's size caps the read: 4 of 10 bytes now, and the remaining 6 stay for the next
    // call.
    EXPECT_EQ(serial->Read(buf, 4, 20), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 6u);
    EXPECT_EQ(std::string(buf, 6), "456789");
    // A failed status query counts as an empty queue.
    line->receive("zz", false);
    line->failClearError = true;
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 0u);
    line->failClearError = false;
    // Unlike a line error, a failed query purges nothing, so both bytes are still there.
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 2u);
}

TEST_F(SerialFake, LineErrorAtReadDropsTheInputQueue) {
    ASSERT_EQ(open(), 1);
    line->receive("garbled", false);
    // Set without an event word, so it is Read's own status query that finds the error.
    line->with([&] { return line->errors = nw::CE_FRAME; });
    char buf[64];
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 0u);
    EXPECT_EQ(line->with([&] { return line->input; }), "");
    EXPECT_EQ(line->purges.back(), 0x0Au);
    line->receive("OK\r\n", false);
    // The failed Read also cleared the error, otherwise this one would fail as well.
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 4u);
}

TEST_F(SerialFake, LineErrorAtWriteSendsNothingThenTheNextCommandGoesOut) {
    ASSERT_EQ(open(), 1);
    // Forgets the purge done by Open, so the list below holds only what the write caused.
    line->purges.clear();
    line->with([&] { return line->errors = nw::CE_OVERRUN; });
    EXPECT_EQ(serial->PurgeAndWrite("AT+NWS\r\n", 8), 0u);
    EXPECT_EQ(line->with([&] { return line->written; }), "");
    // The first purge precedes the command, the second answers the line error found before
    // sending.
    EXPECT_EQ(line->purges, (std::vector<std::uint32_t>{0x0F, 0x0A}));
    EXPECT_EQ(serial->PurgeAndWrite("AT+NWS\r\n", 8), 8u);
    EXPECT_EQ(line->with([&] { return line->written; }), "AT+NWS\r\n");
}

TEST_F(SerialFake, PurgeAndWriteDropsUnreadInput) {
    ASSERT_EQ(open(), 1);
    line->receive("stale", false);
    EXPECT_EQ(serial->PurgeAndWrite("+++", 3), 3u);
    char buf[16];
    EXPECT_EQ(serial->Read(buf, sizeof buf, 20), 0u);
}

TEST_F(SerialFake, ReadDataWaitsInTenMillisecondSteps) {
    ASSERT_EQ(open(), 1);
    char buf[16] = {};
    line->receive("abc", false);
    EXPECT_EQ(serial->ReadData(buf, 3, 100), 1);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(loop.nowMs(), 0);

    line->receive("ab", false);
    EXPECT_EQ(serial->ReadData(buf, 3, 100), 0);
    // Virtual time: the call gives up after exactly its 100 ms, while the full read above took
    // none.
    EXPECT_EQ(loop.nowMs(), 100);
    EXPECT_EQ(line->with([&] { return line->input; }), "ab"); // never read short

    // An error seen while waiting fails the call, though the bytes are read.
    line->with([&] { return line->errors = nw::CE_FRAME; });
    line->receive("c", false);
    // The "ab" left over plus "c" makes the three bytes asked for, so they are taken from the
    // queue even though the result is 0.
    EXPECT_EQ(serial->ReadData(buf, 3, 100), 0);
    EXPECT_EQ(line->with([&] { return line->input; }), "");

    line->failClearError = true;
    // Here a failed status query is reported in a box, whereas Read quietly treats it as an empty
    // queue.
    EXPECT_EQ(serial->ReadData(buf, 3, 100), 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, " ClearCommError failed ");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "CSerial::ReadData");
}

TEST_F(SerialFake, ReadStringWriteStringAndLineControls) {
    ASSERT_EQ(open(), 1);
    line->receive("hello", false);
    char buf[4] = {'x', 'x', 'x', 'x'};
    // Four bytes of buffer hold three characters and the terminator.
    EXPECT_STREQ(serial->ReadString(buf, sizeof buf, 0), "hel");
    char untouched = 'u';
    // With size 0 there is no room even for a terminator, so the buffer must not be touched.
    EXPECT_EQ(serial->ReadString(&untouched, 0, 0), &untouched);
    EXPECT_EQ(untouched, 'u');
    EXPECT_EQ(serial->WriteString("AT+VER\r\n"), 8u);
    EXPECT_EQ(serial->WriteString(nullptr), 0u);
    EXPECT_EQ(line->with([&] { return line->written; }), "AT+VER\r\n");

    EXPECT_EQ(serial->SetDTR(true), 1);
    EXPECT_EQ(serial->SetDTR(false), 1);
    EXPECT_EQ(serial->SetRTS(true), 1);
    EXPECT_EQ(serial->SetRTS(false), 1);
    EXPECT_EQ(serial->SetBreak(true), 1);
    EXPECT_EQ(serial->SetBreak(false), 1);
    // Pairs in call order, on then off: DTR 5 and 6, RTS 3 and 4, break 8 and 9.
    EXPECT_EQ(line->escapes, (std::vector<int>{5, 6, 3, 4, 8, 9}));
    EXPECT_EQ(serial->SetBufferSize(100, 200), 1);
    EXPECT_EQ(line->queueSizes, (std::vector<std::uint32_t>{100, 200}));
    nw::CommTimeouts t{1, 2, 3, 4, 5};
    EXPECT_EQ(serial->SetTimeouts(t), 1);
    EXPECT_EQ(line->timeouts.WriteTotalTimeoutConstant, 5u);
    EXPECT_EQ(serial->Purge(nw::PURGE_TXCLEAR), 1);
    EXPECT_EQ(line->purges.back(), nw::PURGE_TXCLEAR);
}

TEST_F(SerialFake, EventMaskRefusedShowsTheBoxAndEndsTheReader) {
    line->failSetMask = true;
    // Open still succeeds, because the refusal is met on the reader thread.
    ASSERT_EQ(open(), 1);
    // The box comes through the loop, so the loop has to run for it to appear; the reader's exit
    // below sends nothing and is polled instead.
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return prompter.shown.size() == 1; }));
    EXPECT_EQ(prompter.shown[0].text, " SetCommMask failed");
    EXPECT_EQ(prompter.shown[0].shownCaption(), "");
    EXPECT_TRUE(nwtest::waitFor([&] { return serial->ReaderExitCode() == -1; }));
    // Still open and writable, but deaf.
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->PurgeAndWrite("+++", 3), 3u);
    // The reader gave up before asking the device for a single event.
    EXPECT_EQ(line->with([&] { return line->waitCalls; }), 0);
    serial->Close();
    EXPECT_EQ(serial->ReaderExitCode(), -1);
}

// Close runs on the loop thread while the reader waits for that same thread to take its
// notification. Joining the reader without first releasing its send would leave the two waiting
// for each other.
TEST_F(SerialFake, CloseWhileTheReaderWaitsInSend) {
    ASSERT_EQ(open(), 1);
    line->push(nw::EV_RXCHAR);
    ASSERT_TRUE(loop.waitForQueued(10000)); // the reader now blocks in send
    serial->Close();                        // does not run the loop: must not wait for it
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->ReaderExitCode(), 0); // joined before the device closed
    EXPECT_EQ(line->with([&] { return line->alive; }), 0);
    loop.runPending();
    EXPECT_TRUE(owner.got.empty()); // the abandoned notification never ran
    ASSERT_EQ(open(), 1);           // and the port opens again
}

TEST_F(SerialFake, CloseFromInsideTheOwnersHandler) {
    owner.onNotify = [&](unsigned) { serial->Close(); };
    ASSERT_EQ(open(), 1);
    line->push(nw::EV_RXCHAR);
    // A second event is ready when the handler closes the port; it must not reach the owner
    // afterwards.
    line->push(nw::EV_RXCHAR);
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return !owner.got.empty(); }));
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->ReaderExitCode(), 0);
    loop.runPending();
    EXPECT_EQ(owner.got.size(), 1u);
}

// The owner hears of the hang-up once; the device is not asked again.
TEST_F(SerialFake, HangUpStopsTheReaderWaitingOnTheDevice) {
    ASSERT_EQ(open(), 1);
    line->hangUp();
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return !owner.got.empty(); }));
    EXPECT_TRUE(serial->ReaderHungUp());
    const int calls = line->with([&] { return line->waitCalls; });
    EXPECT_EQ(serial->PurgeAndWrite("AT\r\n", 4), 0u);
    line->push(nw::EV_RXCHAR); // nobody asks the device any more
    // Real time, since a reader still asking the device would do so on its own thread, which the
    // virtual clock does not govern.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.runPending();
    EXPECT_EQ(line->with([&] { return line->waitCalls; }), calls);
    EXPECT_EQ(owner.got, (std::vector<Notification>{{nw::WM_COMM_HANGUP, 0}}));
    serial->Close();
    EXPECT_EQ(serial->ReaderExitCode(), 0);
    // The next Open gets the same line, so the hang-up has to be lifted first.
    line->with([&] { return line->hungUp = false; });
    ASSERT_EQ(open(), 1);
    // The flag belongs to one opening; a new Open starts with it cleared.
    EXPECT_FALSE(serial->ReaderHungUp());
    EXPECT_EQ(serial->PurgeAndWrite("AT\r\n", 4), 4u);
}

// The owner closes the port from inside its hang-up handler, as the
// management state does: the reader ends, and the port opens again.
TEST_F(SerialFake, CloseFromInsideTheHangUpHandler) {
    // Close is called while the reader's hang-up notification is still being handled, so it must
    // end the reader without waiting for this handler to return.
    owner.onNotify = [&](unsigned message) {
        if (message == nw::WM_COMM_HANGUP)
            serial->Close();
    };
    ASSERT_EQ(open(), 1);
    line->hangUp();
    ASSERT_TRUE(nwtest::runUntil(loop, [&] { return !owner.got.empty(); }));
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->ReaderExitCode(), 0);
    line->with([&] { return line->hungUp = false; });
    ASSERT_EQ(open(), 1);
}

} // namespace
