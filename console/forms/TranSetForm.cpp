#include "console/forms/TranSetForm.h"
#include "platform/Translate.h"

#include "registry/Statements.h"

#include <cctype>

namespace nw {

TranSetForm::TranSetForm(CDbConnection &db, int dbReady, Prompter &prompter, const PortMap &ports,
                         std::string registryFile)
    : m_db(db), m_bDbReady(dbReady), m_prompter(prompter), m_ports(ports),
      m_registryFile(std::move(registryFile)) {}

const std::vector<std::string> &TranSetForm::modeItems() {
    static const std::vector<std::string> items{NW_TRANSLATE_NOOP("Nodewarden", "串口")};
    return items;
}

const std::vector<std::string> &TranSetForm::baudItems() {
    static const std::vector<std::string> items{"1200",  "2400",   "4800",   "9600",
                                                "14400", "19200",  "38400",  "56000",
                                                "57600", "115200", "128000", "256000"};
    return items;
}

const std::vector<std::string> &TranSetForm::formatItems() {
    static const std::vector<std::string> items{"8N1", "8E1", "8O1", "7O1", "7E1", "7N1"};
    return items;
}

bool TranSetForm::ensureConnected() {
    if (m_bDbReady)
        return true;
    // The dialog opens the file on its own but does not make the main window
    // think it is ready: that flag belongs to the window's creation.
    if (sql::ConnectRegistry(m_db, m_registryFile) >= 0)
        return true;
    m_prompter.message(transet::kFileMissing);
    return false;
}

TranSetForm::Opening TranSetForm::Open() {
    Opening o;
    // Every present port is listed, whatever the length of its name (COM100
    // and up included): the operator may well have such an adapter.
    o.ports = m_ports.list();
    if (o.ports.empty())
        m_prompter.message(transet::kNoPorts);

    if (!ensureConnected())
        return o; // the port list only: no mode, interval 0, empty fields

    int rows = 0;
    if (auto s = sql::SelectTransSet(m_db, &rows)) {
        if (rows > 0) {
            o.fields.port = s->COMNumb;
            o.fields.baud = s->Baudrate;
            o.fields.format = s->Databit;
            o.fields.interval = std::to_string(s->QueryInterval);
        }
    } else {
        if (!o.ports.empty()) {
            o.fields.portIndex = 0;
            o.fields.port = o.ports.front().name;
        }
        o.fields.baud = transet::kDefaultBaud;
        o.fields.format = transet::kDefaultFormat;
    }
    o.fields.modeIndex = 0;
    o.fields.mode = modeItems().front();
    return o;
}

std::optional<std::string> TranSetForm::CheckInterval(const std::string &text,
                                                      std::int32_t &value) {
    // Leading and trailing blanks are allowed around a signed decimal number,
    // nothing else.
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto blank = [&](std::size_t k) {
        return std::isspace(static_cast<unsigned char>(text[k])) != 0;
    };
    while (i < n && blank(i))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t digitsStart = i;
    std::int64_t v = 0;
    bool huge = false;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        if (v < 100000000000LL)
            v = v * 10 + (text[i] - '0');
        else
            huge = true;
        ++i;
    }
    if (i == digitsStart)
        return std::string(transet::kNotInteger);
    while (i < n && blank(i))
        ++i;
    if (i != n)
        return std::string(transet::kNotInteger);
    if (negative)
        v = -v;
    // A number too long for the field is simply out of range.
    if (huge || v < transet::kMinInterval || v > transet::kMaxInterval)
        return RangeMessage(transet::kMinInterval, transet::kMaxInterval);
    value = static_cast<std::int32_t>(v);
    return std::nullopt;
}

std::string TranSetForm::RangeMessage(std::int32_t lo, std::int32_t hi) {
    std::string s = Text(transet::kRangeTemplate);
    auto fill = [&s](const char *key, const std::string &with) {
        if (auto pos = s.find(key); pos != std::string::npos)
            s.replace(pos, 2, with);
    };
    fill("%1", std::to_string(lo));
    fill("%2", std::to_string(hi));
    return s;
}

std::string TranSetForm::PortDetail(const PortInfo &port) {
    std::string s = port.path;
    if (!port.description.empty())
        s += s.empty() ? port.description : " (" + port.description + ")";
    return s;
}

TranSetForm::OkResult TranSetForm::Ok(const Fields &f) {
    if (!ensureConnected())
        return OkResult::StayOpen;
    std::int32_t interval = 0;
    if (auto msg = CheckInterval(f.interval, interval)) {
        m_prompter.message(*msg);
        return OkResult::BadInterval;
    }
    // The three texts are stored as typed: a port that is absent today, or a
    // rate outside the list, is the operator's choice.
    sql::TransSettings s{f.port, f.baud, f.format, interval};
    if (sql::UpdateTransSet(m_db, s) == -1) {
        m_prompter.message(transet::kSaveFailed);
        return OkResult::StayOpen;
    }
    return OkResult::Saved;
}

} // namespace nw
