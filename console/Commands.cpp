#include "console/Commands.h"
#include "platform/Translate.h"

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
    {ID_ENTER_COMM_MANAGE, NW_TRANSLATE_NOOP("Nodewarden", "启动服务"),
     NW_TRANSLATE_NOOP("Nodewarden", "启动")},
    {ID_EXIT_COMM_MANAGE, NW_TRANSLATE_NOOP("Nodewarden", "停止服务"),
     NW_TRANSLATE_NOOP("Nodewarden", "停止")},
    {ID_CLEAR_LOG, NW_TRANSLATE_NOOP("Nodewarden", "清空"),
     NW_TRANSLATE_NOOP("Nodewarden", "清空")},
    {ID_SEND_DATA, NW_TRANSLATE_NOOP("Nodewarden", "发送数据"),
     NW_TRANSLATE_NOOP("Nodewarden", "发送")},
    {ID_APP_EXIT_CMD, NW_TRANSLATE_NOOP("Nodewarden", "退出"),
     NW_TRANSLATE_NOOP("Nodewarden", "退出")},
    {ID_APP_ABOUT, NW_TRANSLATE_NOOP("Nodewarden", "显示程序信息，版本号和版权"),
     NW_TRANSLATE_NOOP("Nodewarden", "关于")},
    {ID_VIEW_STATUS_BAR, NW_TRANSLATE_NOOP("Nodewarden", "显示或隐藏状态栏"),
     NW_TRANSLATE_NOOP("Nodewarden", "显隐状态栏")},
    {ID_NETWORK_OVERVIEW,
     NW_TRANSLATE_NOOP("Nodewarden", "显示网络的历史：在线设备数、可用率和掉线次数"),
     NW_TRANSLATE_NOOP("Nodewarden", "网络概况")},
    {ID_SITES, NW_TRANSLATE_NOOP("Nodewarden", "显示经消息总线关注的所有站点及其设备"),
     NW_TRANSLATE_NOOP("Nodewarden", "站点总览")},
    {ID_SITES_SETTINGS, NW_TRANSLATE_NOOP("Nodewarden", "设置站点总览所用的消息服务器和主题"),
     NW_TRANSLATE_NOOP("Nodewarden", "站点设置")},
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
