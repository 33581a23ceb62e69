// The coordinator link's words: one type, its wire word, and its class.

#include "bus/Link.h"

#include <gtest/gtest.h>

using namespace nw::bus;

TEST(Link, WordsClassesAndUnknown) {
    const struct {
        LinkState state;
        const char *word;
        LinkClass cls;
    } cases[] = {
        {LinkState::Idle, "idle", LinkClass::Other},
        {LinkState::Entering, "entering", LinkClass::Other},
        {LinkState::Managing, "managing", LinkClass::Good},
        {LinkState::Lost, "lost", LinkClass::Bad},
        {LinkState::Reconnecting, "reconnecting", LinkClass::Bad},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(WireWord(c.state), c.word);
        EXPECT_EQ(LinkStateOf(c.word), c.state);
        EXPECT_EQ(ClassOf(c.state), c.cls);
    }
    for (const char *word : {"", "Managing", "managing ", "rebooting", "lost\n"})
        EXPECT_EQ(LinkStateOf(word), LinkState::Unknown) << word;
    EXPECT_EQ(WireWord(LinkState::Unknown), "");
    EXPECT_EQ(ClassOf(LinkState::Unknown), LinkClass::Other);
}
