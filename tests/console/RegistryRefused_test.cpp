// A registry the console may read but not write: opened read-only (a file
// on a read-only mount; for root, file modes do not stop a write) or
// replaced while open (as `install` replaces a file). Nothing it refuses is
// lost in silence: the start says so once, each batch it refuses is one
// log line with the reason and the count until a write takes again, pane 1
// shows the failure, and the writer counts every write lost.

#include "console/FrameCore.h"
#include "console/FrameFixture.h"
#include "link/CommLink.h"
#include "platform/Prompter.h"
#include "platform/VirtualLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace nw;

namespace {

std::string reports(int first, int count) {
    std::string pass;
    for (int i = first; i < first + count; ++i) {
        char mac[17];
        std::snprintf(mac, sizeof mac, "00124B00%08X", static_cast<unsigned>(i));
        pass += "+NWS:1," + std::to_string(i + 2) + "," + mac + ",2\r\n";
    }
    return pass;
}

std::vector<std::string> linesStartingWith(const std::string &log, const std::string &prefix) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        if (const auto p = line.find(prefix); p != std::string::npos)
            out.push_back(line.substr(p));
        at = end + 1;
    }
    return out;
}

enum class Refusal { ReadOnlyMount, Replaced };

struct Case {
    Refusal how;
    const char *name;
};

class RegistryRefused : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(RegistryRefused, NothingIsLostInSilence) {
    nwtest::TempDir dir;
    const std::string folder = (dir.path() / "mnt").string();
    std::filesystem::create_directories(folder);
    const bool mounted = GetParam().how == Refusal::ReadOnlyMount;
    if (mounted && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (!at.empty())
                ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{mounted ? folder : std::string()};
    const std::string file = folder + "/Nodeward.mdb";
    nwtest::makeRegistry(file, {"A"}, {nwtest::device("00124B00FFFFFFFF", "a", "1", "A")});
    if (mounted) {
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

    VirtualLoop loop;
    nwtest::ClosedSerial serial;
    CDbConnection db;
    RecordingPrompter prompter;
    FrameCore frame(loop, serial, db, prompter, file);
    frame.OnCreate();
    ASSERT_TRUE(frame.dbReady()) << "a registry that can be read is opened";
    frame.link().state().beginCommand(CMD_NONE);
    if (mounted) {
        // Found at start, said once.
        EXPECT_EQ(linesStartingWith(frame.log().text(), "注册表不能写入(").size(), 1u)
            << frame.log().text();
        EXPECT_NE(frame.registryUnwritable(), "");
    } else {
        EXPECT_EQ(frame.registryUnwritable(), "");
        const std::string next = dir.file("next.mdb");
        nwtest::makeRegistry(next, {"B"}, {nwtest::device("00124B00EEEEEEEE", "b", "2", "B", 5)});
        std::filesystem::rename(next, file);
    }

    frame.link().ReceivePass(reports(0, 3));
    loop.advance(50);
    frame.link().ReceivePass(reports(3, 2));
    loop.advance(RegistryWriter::kRetryMs * 2);

    const RegistryWriter &registry = frame.link().registry();
    // One line for the batch that began the refusals, with why and how many;
    // the next batch is counted, not repeated.
    const std::vector<std::string> lost = linesStartingWith(frame.log().text(), "注册表拒绝写入(");
    ASSERT_EQ(lost.size(), 1u) << frame.log().text();
    EXPECT_NE(lost[0].find("readonly"), std::string::npos) << lost[0];
    EXPECT_NE(lost[0].find("已放弃3条"), std::string::npos) << lost[0];
    EXPECT_EQ(registry.LostCount(), 5u);
    EXPECT_EQ(registry.PendingCount(), 0u) << "a write refused for good is not kept";
    EXPECT_TRUE(registry.Failing());
    EXPECT_EQ(frame.Pane1Text(), "注册表写入失败");
    // Nothing landed on the file now at the registry's name either.
    const std::vector<DeviceRecord> stored = nwtest::registryDevices(file);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].nOnlineFlag, mounted ? -1 : 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryRefused,
                         ::testing::Values(Case{Refusal::ReadOnlyMount, "ReadOnlyMount"},
                                           Case{Refusal::Replaced, "Replaced"}),
                         [](const auto &info) { return std::string(info.param.name); });
