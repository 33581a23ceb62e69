// The log line that says why the serial port did not open.
#include "link/OpenFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using nw::OpenFailure;

// Each row pairs a failure record with the complete text expected for it, so a change to any word
// or punctuation mark in the log line fails here.
TEST(OpenFailureText, NamesDeviceReasonAndTheGroupThatGrantsAccess) {
    // The reasons come from strerror at run time, since their wording belongs to the C library.
    const std::string denied = std::strerror(EACCES);
    const std::string busy = std::strerror(EBUSY);
    const std::string absent = std::strerror(ENOENT);
    struct Case {
        OpenFailure failure;
        std::string text;
    };
    // An empty record gives empty text, no path gives the missing-device line, and error 0 leaves
    // out the reason. For EACCES the advice turns on whether a group is given.
    const Case cases[] = {
        {{}, ""},
        {{7, "", 0, "", ""}, "找不到COM7对应的串口设备"},
        {{3, "/dev/ttyUSB0", EACCES, "dialout", "op"},
         "打开COM3 (/dev/ttyUSB0) 失败: " + denied +
             "。串口设备属于dialout组: 请把用户op加入该组 (sudo adduser op "
             "dialout)，重新登录后再试"},
        {{3, "/dev/ttyUSB0", EACCES, "", "op"},
         "打开COM3 (/dev/ttyUSB0) 失败: " + denied +
             "。当前用户op没有读写该设备的权限，请联系系统管理员"},
        {{1, "/dev/ttyS0", EBUSY, "", ""},
         "打开COM1 (/dev/ttyS0) 失败: " + busy + "。串口正被其他程序使用"},
        {{34, "/dev/ttyUSB1", ENOENT, "", ""}, "打开COM34 (/dev/ttyUSB1) 失败: " + absent},
        {{34, "/dev/ttyUSB1", 0, "", ""}, "打开COM34 (/dev/ttyUSB1) 失败"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nw::OpenFailureText(c.failure), c.text);
    }
}

} // namespace
