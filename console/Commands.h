#pragma once
// The main window's commands: their ids, menu 128 (the menu bar) and menu
// 144 (the device list's context menu), and the status-bar prompt of each.
// Both menus are data so that any menu bar (the standard one, or a drawn
// one) shows the same titles, entries and ids.

#include "platform/Translate.h"
#include <array>
#include <span>

namespace nw {

enum CommandId : int {
    ID_ENTER_COMM_MANAGE = 32772, // "进入通信管理状态"
    ID_EXIT_COMM_MANAGE = 32773,  // "退出通信管理状态"
    ID_CLEAR_LOG = 32775,         // "清除日志"
    ID_SEND_DATA = 32777,         // "发送数据"
    ID_APP_EXIT_CMD = 32778,      // "退出"
    ID_ADD_DEVICE = 32801,        // "添加设备"
    ID_GROUP_MANAGER = 32802,     // "分组管理"
    ID_QUERY_ALL = 32803,         // "手动查询所有设备网络状态"
    ID_DELETE_DEVICE = 32804,     // "删除选中设备"
    ID_COMM_SETTINGS = 32805,     // "通信设置"
    ID_QUERY_BY_MAC = 32809,      // "按MAC地址查询网络状态(&O)"
    ID_QUERY_BY_NETADDR = 32810,  // "按网络地址查询网络状态(&A)"
    ID_MODIFY_DEVICE = 32811,     // "修改选中设备"
    ID_NETWORK_OVERVIEW = 32812,  // "网络概况"
    ID_BRIDGE_SETTINGS = 32813,   // "消息总线设置"
    ID_SITES = 32814,             // "站点总览"
    ID_SITES_SETTINGS = 32815,    // "站点设置"
    ID_APP_ABOUT = 57664,         // "关于Nodewarden(&A)..."
    ID_VIEW_STATUS_BAR = 59393,   // "状态栏(&S)"
};

// Shown in status-bar pane 0 while no menu entry is highlighted.
inline constexpr const char *kIdlePrompt = NW_TRANSLATE_NOOP("Nodewarden", "就绪");

struct MenuEntry {
    int id;
    const char *text;
};

struct MenuPopup {
    const char *title;
    std::span<const MenuEntry> entries;
};

namespace detail {
inline constexpr std::array<MenuEntry, 1> kMenuSystem{
    {{ID_APP_EXIT_CMD, NW_TRANSLATE_NOOP("Nodewarden", "退出")}}};
inline constexpr std::array<MenuEntry, 4> kMenuControl{{
    {ID_ENTER_COMM_MANAGE, NW_TRANSLATE_NOOP("Nodewarden", "进入通信管理状态")},
    {ID_EXIT_COMM_MANAGE, NW_TRANSLATE_NOOP("Nodewarden", "退出通信管理状态")},
    {ID_CLEAR_LOG, NW_TRANSLATE_NOOP("Nodewarden", "清除日志")},
    {ID_SEND_DATA, NW_TRANSLATE_NOOP("Nodewarden", "发送数据")},
}};
inline constexpr std::array<MenuEntry, 3> kMenuDevices{{
    {ID_ADD_DEVICE, NW_TRANSLATE_NOOP("Nodewarden", "添加设备")},
    {ID_MODIFY_DEVICE, NW_TRANSLATE_NOOP("Nodewarden", "修改选中设备")},
    {ID_DELETE_DEVICE, NW_TRANSLATE_NOOP("Nodewarden", "删除选中设备")},
}};
inline constexpr std::array<MenuEntry, 1> kMenuGroups{
    {{ID_GROUP_MANAGER, NW_TRANSLATE_NOOP("Nodewarden", "分组管理")}}};
inline constexpr std::array<MenuEntry, 3> kMenuSettings{{
    {ID_COMM_SETTINGS, NW_TRANSLATE_NOOP("Nodewarden", "通信设置")},
    {ID_BRIDGE_SETTINGS, NW_TRANSLATE_NOOP("Nodewarden", "消息总线设置")},
    {ID_SITES_SETTINGS, NW_TRANSLATE_NOOP("Nodewarden", "站点设置")},
}};
inline constexpr std::array<MenuEntry, 3> kMenuView{{
    {ID_VIEW_STATUS_BAR, NW_TRANSLATE_NOOP("Nodewarden", "状态栏(&S)")},
    {ID_NETWORK_OVERVIEW, NW_TRANSLATE_NOOP("Nodewarden", "网络概况")},
    {ID_SITES, NW_TRANSLATE_NOOP("Nodewarden", "站点总览")},
}};
inline constexpr std::array<MenuEntry, 1> kMenuHelp{
    {{ID_APP_ABOUT, NW_TRANSLATE_NOOP("Nodewarden", "关于Nodewarden(&A)...")}}};
inline constexpr std::array<MenuEntry, 6> kMenuShortcut{{
    {ID_SEND_DATA, NW_TRANSLATE_NOOP("Nodewarden", "发送数据(&S)")},
    {ID_QUERY_BY_MAC, NW_TRANSLATE_NOOP("Nodewarden", "按MAC地址查询网络状态(&O)")},
    {ID_QUERY_BY_NETADDR, NW_TRANSLATE_NOOP("Nodewarden", "按网络地址查询网络状态(&A)")},
    {ID_QUERY_ALL, NW_TRANSLATE_NOOP("Nodewarden", "手动查询所有设备网络状态")},
    {ID_DELETE_DEVICE, NW_TRANSLATE_NOOP("Nodewarden", "删除选中设备")},
    {ID_MODIFY_DEVICE, NW_TRANSLATE_NOOP("Nodewarden", "修改选中设备")},
}};
} // namespace detail

// Menu 128: seven titles, with their blanks.
inline constexpr std::array<MenuPopup, 7> kMenu128{{
    {NW_TRANSLATE_NOOP("Nodewarden", " 系统 "), detail::kMenuSystem},
    {NW_TRANSLATE_NOOP("Nodewarden", " 控制 "), detail::kMenuControl},
    {NW_TRANSLATE_NOOP("Nodewarden", " 设备管理 "), detail::kMenuDevices},
    {NW_TRANSLATE_NOOP("Nodewarden", " 分组管理 "), detail::kMenuGroups},
    {NW_TRANSLATE_NOOP("Nodewarden", " 通信设置 "), detail::kMenuSettings},
    {NW_TRANSLATE_NOOP("Nodewarden", " 查看 "), detail::kMenuView},
    {NW_TRANSLATE_NOOP("Nodewarden", " 帮助 "), detail::kMenuHelp},
}};

// Menu 144, popup 0.
inline constexpr MenuPopup kMenu144{NW_TRANSLATE_NOOP("Nodewarden", "快捷菜单"),
                                    detail::kMenuShortcut};

// The status-bar prompt of a command: the first line of its string; "" for
// a command without one.
const char *CommandPrompt(int id);

} // namespace nw
