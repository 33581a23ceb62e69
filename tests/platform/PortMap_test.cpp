#include "platform/PortMap.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &p, const std::string &text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A fake /dev, /sys/class/tty and ports folder:
//   ttyS0 a real UART (COM1), ttyS1 a placeholder line with no UART (COM2),
//   ttyUSB2 an adapter with a product name (COM35), ttyACM1 a modem known
//   only by its driver (COM66); links com5 (a simulator), com35 (wins over
//   ttyUSB2), com7 dangling, and names that are no port links.
struct PortMapTest : ::testing::Test {
    nwtest::TempDir tmp;
    fs::path dev = tmp.path() / "dev";
    fs::path sys = tmp.path() / "sys";
    fs::path ports = tmp.path() / "ports";
    fs::path devices = tmp.path() / "devices";

    void tty(const std::string &name, const fs::path &device, const char *type = nullptr) {
        writeFile(dev / name);
        fs::create_directories(sys / name);
        fs::create_directories(device);
        fs::create_directory_symlink(device, sys / name / "device");
        if (type)
            writeFile(sys / name / "type", std::string(type) + "\n");
    }
    void driver(const fs::path &device, const std::string &name) {
        fs::create_directories(devices / "drivers" / name);
        fs::create_directory_symlink(devices / "drivers" / name, device / "driver");
    }

    void SetUp() override {
        tty("ttyS0", devices / "platform/serial8250/tty/ttyS0", "4");
        driver(devices / "platform/serial8250/tty/ttyS0", "serial8250");
        tty("ttyS1", devices / "platform/serial8250/tty/ttyS1", "0");
        fs::path usb = devices / "usb1/1-1";
        writeFile(usb / "product", "CP2102 USB to UART Bridge Controller\n");
        tty("ttyUSB2", usb / "1-1:1.0/ttyUSB2");
        tty("ttyACM1", devices / "usb1/1-2/1-2:1.0");
        driver(devices / "usb1/1-2/1-2:1.0", "cdc_acm");
        writeFile(sys / "ttyUSB40" / "x"); // beyond the 32 of its family
        writeFile(sys / "console" / "x");

        writeFile(tmp.path() / "sim0");
        writeFile(tmp.path() / "adapter");
        fs::create_directories(ports);
        fs::create_symlink(tmp.path() / "sim0", ports / "com5");
        fs::create_symlink(tmp.path() / "adapter", ports / "COM35");
        fs::create_symlink(tmp.path() / "gone", ports / "com7");
        for (const char *junk : {"com0", "com1025", "comx", "com-3", "notes.txt"})
            fs::create_symlink(tmp.path() / "sim0", ports / junk);
    }
    nw::PortMap map() const { return nw::PortMap({ports.string(), dev.string(), sys.string()}); }
};

TEST_F(PortMapTest, PathForNumber) {
    const struct {
        int number;
        std::optional<fs::path> path;
    } cases[] = {
        {1, dev / "ttyS0"},
        {2, dev / "ttyS1"}, // opening a placeholder line fails later, at
                            // open
        {3, std::nullopt},
        {5, ports / "com5"},
        {7, ports / "com7"}, // the link wins even
                             // when its device is
                             // gone
        {35, ports / "COM35"},
        {66, dev / "ttyACM1"},
        {0, std::nullopt},
        {97, std::nullopt},
        {1025, std::nullopt},
    };
    auto m = map();
    for (const auto &c : cases) {
        auto p = m.pathFor(c.number);
        if (c.path) {
            EXPECT_EQ(p, c.path->string()) << c.number;
        } else {
            EXPECT_FALSE(p) << c.number << " " << p.value_or("");
        }
    }
}

// Whether a lost adapter is back: the device behind the name, links
// resolved; a dangling link is nothing, and a link that follows the adapter
// to another device gives that device.
TEST_F(PortMapTest, PresentDeviceFollowsTheLink) {
    auto m = map();
    const auto canon = [](const fs::path &p) { return fs::canonical(p).string(); };
    EXPECT_EQ(m.presentDeviceFor(5), canon(tmp.path() / "sim0"));
    EXPECT_EQ(m.presentDeviceFor(7), std::nullopt);
    EXPECT_EQ(m.presentDeviceFor(1), canon(dev / "ttyS0"));
    EXPECT_EQ(m.presentDeviceFor(3), std::nullopt);
    writeFile(tmp.path() / "gone");
    EXPECT_EQ(m.presentDeviceFor(7), canon(tmp.path() / "gone"));
    fs::remove(ports / "com5");
    fs::create_symlink(tmp.path() / "adapter", ports / "com5");
    EXPECT_EQ(m.presentDeviceFor(5), canon(tmp.path() / "adapter"));
}

TEST_F(PortMapTest, ListsLinksFirstThenPresentSystemPorts) {
    auto list = map().list();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "COM5");
    EXPECT_EQ(list[0].path, (ports / "com5").string());
    EXPECT_EQ(list[0].description, fs::canonical(tmp.path() / "sim0").string());
    EXPECT_EQ(list[1].name, "COM35");
    EXPECT_EQ(list[1].number, 35);
    EXPECT_EQ(list[2].name, "COM1");
    EXPECT_EQ(list[2].path, (dev / "ttyS0").string());
    EXPECT_EQ(list[2].description, "serial8250");
    EXPECT_EQ(list[3].name, "COM66");
    EXPECT_EQ(list[3].description, "cdc_acm");
}

TEST_F(PortMapTest, UsbProductNameDescribesTheAdapter) {
    fs::remove(ports / "COM35");
    auto list = map().list();
    auto it = std::find_if(list.begin(), list.end(), [](auto &p) { return p.number == 35; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->path, (dev / "ttyUSB2").string());
    EXPECT_EQ(it->description, "CP2102 USB to UART Bridge Controller");
}

TEST_F(PortMapTest, MissingFoldersGiveNothing) {
    nw::PortMap m({(tmp.path() / "none").string(), (tmp.path() / "none").string(),
                   (tmp.path() / "none").string()});
    EXPECT_TRUE(m.list().empty());
    EXPECT_FALSE(m.pathFor(1));
}

TEST(PortMap, DefaultPortsFolderFollowsTheEnvironment) {
    const char *old = std::getenv("NODEWARDEN_PORTS");
    std::string saved = old ? old : "";
    ::setenv("NODEWARDEN_PORTS", "/tmp/my-ports", 1);
    EXPECT_EQ(nw::PortMap::defaultPortsDir(), "/tmp/my-ports");
    EXPECT_EQ(nw::PortMap().roots().portsDir, "/tmp/my-ports");
    ::unsetenv("NODEWARDEN_PORTS");
    const char *home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(nw::PortMap::defaultPortsDir(), std::string(home) + "/.config/nodewarden/ports");
    }
    if (old)
        ::setenv("NODEWARDEN_PORTS", saved.c_str(), 1);
}

} // namespace
