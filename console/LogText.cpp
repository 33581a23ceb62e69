#include "console/LogText.h"

#include "platform/Translate.h"

#include <algorithm>

namespace nw {

namespace {
int countBreaks(std::string_view s) {
    // The edit control breaks lines at "\r\n".
    int n = 0;
    for (std::size_t pos = s.find("\r\n"); pos != std::string_view::npos;
         pos = s.find("\r\n", pos + 2))
        ++n;
    return n;
}
} // namespace

void LogText::AppendLog(const char *text, bool newLine) {
    if (!text)
        return;
    AppendLog(std::string_view(text), newLine);
}

void LogText::AppendLog(std::string_view text, bool newLine) {
    // The console's own fixed messages are shown in the operator's language;
    // a message formatted with values was looked up as a template where it
    // was made, and finds nothing here.
    const std::string shown = LookupText(text);
    text = shown;
    bool replaced = false;
    if (m_lines > kMaxLines) {
        m_text.clear();
        m_lines = 1;
        replaced = true;
    }
    // A "\r" ending the old text and a "\n" starting the message would join
    // into a break; count on the seam as the control would.
    const bool seamBreak = !newLine && !m_text.empty() && m_text.back() == '\r' && !text.empty() &&
                           text.front() == '\n';
    if (newLine) {
        m_text += "\r\n";
        ++m_lines;
    }
    m_text += text;
    m_lines += countBreaks(text) + (seamBreak ? 1 : 0);
    if (onChanged)
        onChanged(replaced);
}

void LogText::Clear() {
    m_text.clear();
    m_lines = 1;
    if (onChanged)
        onChanged(true);
}

int LogText::lineCount() const {
    return m_lines;
}

} // namespace nw
