#include "shell/logic/Commands.h"

namespace nw {

namespace {
// The command strings: the status-bar prompt, then (after "\n" in the first
// console's string table) the tool-tip, which nothing shows.
struct CommandString {
    int id;
    const char *prompt;
    const char *tip;
};
constexpr CommandString kStrings[] = {
    {ID_ENTER_COMM_MANAGE, "启动服务", "启动"},
    {ID_EXIT_COMM_MANAGE, "停止服务", "停止"},
    {ID_CLEAR_LOG, "清空", "清空"},
    {ID_SEND_DATA, "发送数据", "发送"},
    {ID_APP_EXIT_CMD, "退出", "退出"},
    {ID_APP_ABOUT, "显示程序信息，版本号和版权", "关于"},
    {ID_VIEW_STATUS_BAR, "显示或隐藏状态栏", "显隐状态栏"},
    {ID_NETWORK_OVERVIEW, "显示网络的历史：在线设备数、可用率和掉线次数", "网络概况"},
};
} // namespace

const char *CommandPrompt(int id) {
    for (const CommandString &s : kStrings) {
        if (s.id == id)
            return s.prompt;
    }
    return "";
}

} // namespace nw
