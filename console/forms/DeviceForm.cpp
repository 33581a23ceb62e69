#include "console/forms/DeviceForm.h"

#include "registry/RegistryWriter.h"
#include "registry/Statements.h"
#include "console/DeviceList.h"

namespace nw {

namespace {

bool allOf(const std::string &text, bool (*pred)(char)) {
    for (char c : text)
        if (!pred(c))
            return false;
    return true;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

DeviceForm::DeviceForm(CDbConnection &db, int dbReady, Prompter &prompter, std::string registryFile)
    : m_db(db), m_bDbReady(dbReady), m_prompter(prompter), m_registryFile(std::move(registryFile)) {
}

void DeviceForm::SetDeviceInfo(int mode, std::string mac, std::string name, std::string netAddr,
                               std::string group) {
    m_nMode = mode;
    m_strInitMac = std::move(mac);
    m_strInitName = std::move(name);
    m_strInitNetAddr = std::move(netAddr);
    m_strInitGroup = std::move(group);
}

DeviceForm::Opening DeviceForm::Open() {
    Opening o;
    // The dialog opens the file on its own but leaves the main window's
    // flag alone: that one belongs to the window's creation.
    if (!m_bDbReady && sql::ConnectRegistry(m_db, m_registryFile) < 0) {
        m_prompter.message(devform::kFileMissing);
        return o;
    }
    o.groups = sql::SelectGroups(m_db);
    if (!o.groups.empty())
        o.groupIndex = 0;
    if (m_nMode == kModify) {
        o.caption = devform::kModifyCaption;
        o.okText = devform::kModifyButton;
        o.fields = {m_strInitGroup, m_strInitName, m_strInitMac, m_strInitNetAddr};
        o.fieldsGiven = true;
        o.macEnabled = false;
    }
    return o;
}

std::size_t DeviceForm::CharCount(const std::string &text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) // not a continuation byte
            ++n;
    return n;
}

DeviceForm::Decision DeviceForm::Decide(int mode, const Fields &f, const std::string &initMac) {
    using namespace devform;
    if (f.group.empty())
        return CheckFailure{1, kNoGroup};
    if (f.name.empty())
        return CheckFailure{2, kNoName};
    if (CharCount(f.mac) != kMacChars)
        return CheckFailure{3, kMacLength};
    if (!IsMacText(f.mac))
        return CheckFailure{4, kMacDigits};
    if (f.netAddr.empty())
        return CheckFailure{5, kNoNetAddr};
    // The value as atoi reads it (blanks, a sign, the leading digits), but
    // held at the ends of its range: a number too long for 32 bits is out of
    // range instead of wrapping back into it.
    const std::int64_t value = NetAddrValue(f.netAddr);
    if (value < 0 || value > kMaxNetAddr)
        return CheckFailure{6, kNetAddrRange};
    if (!allOf(f.netAddr, isDecimalDigit))
        return CheckFailure{7, kNetAddrDigits};
    Statement s;
    s.mode = mode == kModify ? kModify : kAdd;
    s.values = f;
    if (s.mode == kModify)
        s.key = initMac; // the list's MAC, not the (disabled) field's
    return s;
}

DeviceForm::OkResult DeviceForm::Ok(const Fields &fields) {
    const Decision d = Decide(fields);
    if (const auto *failure = std::get_if<CheckFailure>(&d)) {
        m_prompter.message(failure->message, devform::kCheckCaption);
        return OkResult::CheckFailed;
    }
    const auto &s = std::get<Statement>(d);
    const auto &v = s.values;
    long rows;
    if (m_writer)
        rows = m_writer->Write(s.mode == kAdd
                                   ? PendingWrite::Insert(v.mac, v.name, v.netAddr, v.group)
                                   : PendingWrite::Update(v.name, v.netAddr, v.group, s.key));
    else
        rows = s.mode == kAdd ? sql::InsertDevice(m_db, v.mac, v.name, v.netAddr, v.group)
                              : sql::UpdateDevice(m_db, v.name, v.netAddr, v.group, s.key);
    // Only a written row is a success: a closed connection answers 0 without
    // writing, and an update of a device deleted meanwhile matches no row.
    const bool stored = rows > 0;
    const char *text = s.mode == kAdd ? (stored ? devform::kAddDone : devform::kAddFailed)
                                      : (stored ? devform::kModifyDone : devform::kModifyFailed);
    m_prompter.message(text, devform::kOutcomeCaption);
    return stored ? OkResult::Stored : OkResult::NotStored;
}

} // namespace nw
