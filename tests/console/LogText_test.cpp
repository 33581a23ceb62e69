// The log pane's append rule: the break before the message, the wipe past
// 100 lines, lines counted as the edit control counts them.

#include "console/LogText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LogText, TheBreakGoesBeforeTheMessage) {
    nw::LogText log;
    log.AppendLog("成功进入通信管理状态");
    EXPECT_EQ(log.text(), "\r\n成功进入通信管理状态");
    EXPECT_EQ(log.lineCount(), 2);
    log.AppendLog("OK\r\n"); // a message with its own line end leaves an empty last line
    EXPECT_EQ(log.text(), "\r\n成功进入通信管理状态\r\nOK\r\n");
    EXPECT_EQ(log.lineCount(), 4);
    log.AppendLog("", true); // an empty message is an empty line
    EXPECT_EQ(log.lineCount(), 5);
    log.AppendLog("tail", false);
    EXPECT_EQ(log.text(), "\r\n成功进入通信管理状态\r\nOK\r\n\r\ntail");
    EXPECT_EQ(log.lineCount(), 5);
}

TEST(LogText, ANullTextDoesNothingNotEvenTheWipe) {
    nw::LogText log;
    for (int i = 0; i < 100; ++i)
        log.AppendLog("m");
    ASSERT_EQ(log.lineCount(), 101);
    int changes = 0;
    log.onChanged = [&](bool) { ++changes; };
    const std::string before = log.text();
    log.AppendLog(static_cast<const char *>(nullptr));
    EXPECT_EQ(log.text(), before);
    EXPECT_EQ(changes, 0);
}

TEST(LogText, WipesOnlyWhenItFindsMoreThan100Lines) {
    nw::LogText log;
    std::vector<bool> replaced;
    log.onChanged = [&](bool r) { replaced.push_back(r); };
    for (int i = 1; i <= 100; ++i) {
        std::string line = "m"; // appended: "m" + string trips GCC 12's false -Wrestrict
        line += std::to_string(i);
        log.AppendLog(line);
    }
    EXPECT_EQ(log.lineCount(), 101); // all 100 kept
    EXPECT_TRUE(log.text().starts_with("\r\nm1\r\n"));
    log.AppendLog("m101");
    EXPECT_EQ(log.text(), "\r\nm101");
    EXPECT_EQ(replaced.size(), 101u);
    EXPECT_FALSE(replaced[99]);
    EXPECT_TRUE(replaced[100]);

    // Exactly 100 lines are not wiped.
    nw::LogText hundred;
    for (int i = 1; i <= 99; ++i)
        hundred.AppendLog("x");
    ASSERT_EQ(hundred.lineCount(), 100);
    hundred.AppendLog("y");
    EXPECT_EQ(hundred.lineCount(), 101);
    EXPECT_TRUE(hundred.text().starts_with("\r\nx\r\n"));
}

TEST(LogText, TheBoundCountsLinesNotMessages) {
    nw::LogText log;
    std::string block;
    for (int i = 0; i < 60; ++i)
        block += "line\r\n";
    log.AppendLog(block); // 1 + 1 + 60 lines
    EXPECT_EQ(log.lineCount(), 62);
    log.AppendLog(block);
    EXPECT_EQ(log.lineCount(), 123);
    log.AppendLog("next");
    EXPECT_EQ(log.text(), "\r\nnext");
    // A lone "\n" or "\r" is no line break for the control.
    log.AppendLog("a\nb\rc");
    EXPECT_EQ(log.lineCount(), 3);
}

TEST(LogText, ClearEmptiesAndTheNextMessageStartsWithAnEmptyLine) {
    nw::LogText log;
    log.AppendLog("one");
    bool wiped = false;
    log.onChanged = [&](bool r) { wiped = r; };
    log.Clear();
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(log.lineCount(), 1);
    EXPECT_TRUE(wiped);
    log.AppendLog("two");
    EXPECT_EQ(log.text(), "\r\ntwo");
    EXPECT_FALSE(wiped);
}

TEST(LogText, ABreakJoinedAcrossTwoAppendsCounts) {
    nw::LogText log;
    log.AppendLog("a\r");
    log.AppendLog("\nb", false);
    EXPECT_EQ(log.text(), "\r\na\r\nb");
    EXPECT_EQ(log.lineCount(), 3);
}

} // namespace
