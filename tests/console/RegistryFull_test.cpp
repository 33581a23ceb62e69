// The registry on a small partition that a sweep of new devices fills up:
// the list shows every device reported (a failed insert is not taken for a
// written one), the operator is told once, and once the partition is
// enlarged every device is in the file and the list equals a reload.

#include "link/CommLink.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "console/FrameFixture.h"
#include "console/FrameCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace nw;

namespace {

// A tmpfs of `size` on a folder of its own, unmounted at the end.
class SmallPartition {
public:
    explicit SmallPartition(const std::string &size) {
        m_ok = ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!m_ok)
            m_why = std::strerror(errno);
    }
    ~SmallPartition() {
        if (m_ok)
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_ok; }
    const std::string &why() const { return m_why; }
    bool resize(const std::string &size) {
        return ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_REMOUNT,
                       ("size=" + size).c_str()) == 0;
    }
    std::string file(const std::string &name) const { return m_dir.file(name); }

private:
    nwtest::TempDir m_dir;
    bool m_ok = false;
    std::string m_why;
};

std::vector<std::string> rowsOf(const DeviceList &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.rowCount(); ++i) {
        std::string line;
        for (const std::string &cell : list.row(i))
            line += cell + "|";
        out.push_back(line);
    }
    return out;
}

std::string mac(int i) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "00124B00%08X", static_cast<unsigned>(i));
    return buf;
}

} // namespace

TEST(RegistryFull, ASweepThatFillsThePartitionLosesNothing) {
    SmallPartition part("160k");
    if (!part.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << part.why()
                     << "); the full-disk case needs root and a mount namespace";
    const std::string file = part.file("Nodeward.mdb");
    nwtest::makeRegistry(file, {"A"}, {nwtest::device("00124B00FFFFFFFF", "a", "1", "A")});

    constexpr int kDevices = 1500;
    constexpr int kPerPass = 15;
    VirtualLoop loop;
    nwtest::ClosedSerial serial;
    CDbConnection db;
    RecordingPrompter prompter;
    FrameCore frame(loop, serial, db, prompter, file);
    frame.OnCreate();
    frame.link().state().beginCommand(CMD_NONE);
    std::vector<std::string> lines;
    frame.link().registry().onLog = [&lines, &frame](std::string_view t) {
        lines.emplace_back(t);
        frame.AppendLog(t);
    };

    bool filled = false;
    for (int first = 0; first < kDevices; first += kPerPass) {
        std::string pass;
        for (int i = first; i < first + kPerPass && i < kDevices; ++i)
            pass += "+NWS:1," + std::to_string(i + 2) + "," + mac(i) + ",2\r\n";
        frame.link().ReceivePass(pass);
        loop.advance(50);
        filled = filled || frame.link().registry().Failing();
    }
    ASSERT_TRUE(filled) << "the partition did not fill up; the case needs a smaller one";
    EXPECT_EQ(frame.devices().rowCount(), kDevices + 1) << "every device reported is listed";
    EXPECT_LT(nwtest::registryDevices(file).size(), static_cast<std::size_t>(kDevices + 1));
    EXPECT_EQ(frame.Pane1Text(), "注册表写入失败");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("注册表写入失败(database or disk is full)，待写入", 0), 0u)
        << lines[0];

    // The list is what a reload shows with the kept writes.
    const std::vector<std::string> shown = rowsOf(frame.devices());
    frame.ReloadDeviceList();
    EXPECT_EQ(rowsOf(frame.devices()), shown);

    ASSERT_TRUE(part.resize("16m"));
    loop.advance(RegistryWriter::kRetryMs);
    EXPECT_FALSE(frame.link().registry().Failing());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("注册表写入已恢复，已补写", 0), 0u) << lines[1];
    const std::vector<DeviceRecord> stored = nwtest::registryDevices(file);
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kDevices + 1));
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(stored[static_cast<std::size_t>(i + 1)].strIEEEAddr, mac(i));
        EXPECT_EQ(stored[static_cast<std::size_t>(i + 1)].strNetAddr, std::to_string(i + 2));
    }
    frame.ReloadDeviceList();
    EXPECT_EQ(rowsOf(frame.devices()), shown);
}
