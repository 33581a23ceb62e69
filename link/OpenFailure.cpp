/*
 * Turns a failed open into a log line in two stages. RecordOpenFailure looks up the real path,
 * group and user at once and keeps them in a plain record; OpenFailureText later builds the
 * message from that record alone. LogOpenFailure joins the two for the port's last failure.
 */
#include "link/OpenFailure.h"

#include "link/LinkHost.h"
#include "link/SerialPort.h"
#include "platform/Translate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nw {

namespace {

bool AccessRefused(int error) {
    return error == EACCES || error == EPERM;
}

std::string GroupName(gid_t gid) {
    std::vector<char> buf(4096);
    group g{};
    group *found = nullptr;
    // An id without an entry gives 0 and a null result, so both are tested; the number then stands
    // in for the name.
    if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) != 0 || !found)
        return std::to_string(gid);
    return found->gr_name;
}

std::string UserName(uid_t uid) {
    std::vector<char> buf(4096);
    passwd p{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &p, buf.data(), buf.size(), &found) != 0 || !found)
        return std::to_string(uid);
    return found->pw_name;
}

} // namespace

OpenFailure RecordOpenFailure(unsigned port, std::string path, int error) {
    // A link in the ports folder names the device the operator has to look at.
    if (char *real = path.empty() ? nullptr : ::realpath(path.c_str(), nullptr)) {
        // When the path cannot be resolved, it stays as it was given.
        path = real;
        std::free(real);
    }
    OpenFailure f{port, std::move(path), error, {}, {}};
    struct stat st {};
    // Only a group that grants read and write is worth naming: a device
    // closed to its group (or owned by root's) needs the administrator.
    if (AccessRefused(error) && !f.path.empty() && ::stat(f.path.c_str(), &st) == 0 &&
        st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        f.group = GroupName(st.st_gid);
    // The effective user is the one the system checks on open.
    if (AccessRefused(error))
        f.user = UserName(::geteuid());
    return f;
}

std::string OpenFailureText(const OpenFailure &f) {
    // CSerial::Open resets the record first, so a successful open also ends here with no text.
    if (f.port == 0)
        return {};
    const std::string com = "COM" + std::to_string(f.port);
    if (f.path.empty())
        return FormatText(NW_TRANSLATE_NOOP("Nodewarden", "找不到%1对应的串口设备"), {com});
    std::string text =
        FormatText(NW_TRANSLATE_NOOP("Nodewarden", "打开%1 (%2) 失败"), {com, f.path});
    // Error 0 means the system gave no reason, and strerror would then report success.
    if (f.error != 0)
        text += std::string(": ") + std::strerror(f.error);
    // In the first message %1 is the group and %2 the user, so "dialout" and "op" give "sudo
    // adduser op dialout".
    if (AccessRefused(f.error)) {
        if (!f.group.empty())
            text +=
                FormatText(NW_TRANSLATE_NOOP("Nodewarden", "。串口设备属于%1组: 请把用户%2加入该组 "
                                                           "(sudo adduser %2 %1)，重新登录后再试"),
                           {f.group, f.user});
        else
            text +=
                FormatText(NW_TRANSLATE_NOOP("Nodewarden",
                                             "。当前用户%1没有读写该设备的权限，请联系系统管理员"),
                           {f.user});
    } else if (f.error == EBUSY) {
        text += Text(NW_TRANSLATE_NOOP("Nodewarden", "。串口正被其他程序使用"));
    }
    return text;
}

void LogOpenFailure(LinkHost &host, const SerialPort &port) {
    if (std::string text = OpenFailureText(port.LastOpenFailure()); !text.empty())
        host.AppendLog(text);
}

} // namespace nw
