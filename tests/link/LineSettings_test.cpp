/*
 * Runs stored port, baud and frame texts through nw::lineSettingsFromTexts and compares the
 * settings that come back. Malformed numbers and frame texts still give a result, with 0 or a
 * default in the field concerned. A port text shorter than its three-character prefix gives an
 * empty result instead.
 */
#include "link/LineSettings.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *com;
    const char *baud;
    // Length is counted in GBK bytes: "7中" is 1 + 2 = 3, so its '7' still counts; as UTF-8 it
    // would be 4 and fall back to 8N1.
    const char *databit;
    // Negative and oversized numbers are expected as 0, not wrapped or clamped.
    unsigned port, rate;
    int byteSize, parity;
};

TEST(LineSettings, FromStoredTexts) {
    const Case cases[] = {
        {"COM3", "115200", "8N1", 3, 115200, 8, nw::NOPARITY},
        {"COM1", "9600", "7E1", 1, 9600, 7, nw::EVENPARITY},
        {"COM12", "19200", "8O1", 12, 19200, 8, nw::ODDPARITY},
        {"COM2", "4800", "7O1", 2, 4800, 7, nw::ODDPARITY},
        {"COM2", "4800", "7N1", 2, 4800, 7, nw::NOPARITY},
        {"COM2", "4800", "8E1", 2, 4800, 8, nw::EVENPARITY},
        {"COM4", "1200", "7E2", 4, 1200, 7, nw::EVENPARITY}, // third character not read
        {"COM4", "1200", "9E1", 4, 1200, 8, nw::EVENPARITY}, // only '7' gives 7 bits
        {"COM4", "1200", "8N", 4, 1200, 8, nw::NOPARITY},    // other lengths: 8N1
        {"COM4", "1200", "7E1 ", 4, 1200, 8, nw::NOPARITY},
        {"COM4", "1200", "", 4, 1200, 8, nw::NOPARITY},
        {"COM4", "1200", "7M1", 4, 1200, 7, nw::NOPARITY}, // no N/O/E: no parity
        {"COM4", "1200", "7e1", 4, 1200, 7, nw::NOPARITY}, // letters are exact
        {"COM4", "1200", "7中", 4, 1200, 7, nw::NOPARITY}, // three bytes in GBK
        {"COM1024", "256000", "8N1", 1024, 256000, 8, nw::NOPARITY},
        {"COM", "9600", "8N1", 0, 9600, 8, nw::NOPARITY}, // no number: port 0
        {"COMx", "abc", "8N1", 0, 0, 8, nw::NOPARITY},
        {"XYZ7", " 57600baud", "8N1", 7, 57600, 8, nw::NOPARITY}, // first three skipped
        {"COM-1", "-9600", "8N1", 0, 0, 8, nw::NOPARITY},
        {"COM99999999999", "99999999999", "8N1", 0, 0, 8, nw::NOPARITY},
    };
    for (const auto &c : cases) {
        auto s = nw::lineSettingsFromTexts(c.com, c.baud, c.databit);
        // Leaves the test on an empty result, before the dereferences below.
        ASSERT_TRUE(s) << c.com;
        EXPECT_EQ(s->port, c.port) << c.com;
        EXPECT_EQ(s->baud, c.rate) << c.baud;
        EXPECT_EQ(s->byteSize, c.byteSize) << c.databit;
        EXPECT_EQ(s->parity, c.parity) << c.databit;
        // One stop bit holds for each row, even "7E2".
        EXPECT_EQ(s->stopBits, nw::ONESTOPBIT) << c.databit;
    }
}

// "COM" alone, three characters, is the shortest port text accepted above.
TEST(LineSettings, PortTextTooShortGivesNothing) {
    EXPECT_FALSE(nw::lineSettingsFromTexts("CO", "9600", "8N1"));
    EXPECT_FALSE(nw::lineSettingsFromTexts("", "9600", "8N1"));
}

} // namespace
