#pragma once
// The log pane's text and its one append rule. The pane keeps no list of
// messages: the text is the whole content, lines separated by "\r\n". An
// append that finds more than 100 lines wipes the text first; the line break
// goes before the message, so the first line stays empty.
//
// Thread rules: loop thread only.

#include <functional>
#include <string>
#include <string_view>

namespace nw {

class LogText {
public:
    static constexpr int kMaxLines = 100;

    // A null text does nothing (not even the wipe).
    void AppendLog(const char* text, bool newLine = true);
    void AppendLog(std::string_view text, bool newLine = true);
    // Command "清除日志": the text becomes "".
    void Clear();

    const std::string& text() const { return m_text; }
    // Lines as an edit control counts them: separators + 1 (an empty text is one line).
    int lineCount() const;

    // Called after every change, with whether the text was wiped or cleared
    // (true) or only grew (false): the Qt pane shows the text and scrolls to
    // its last line.
    std::function<void(bool replaced)> onChanged;

private:
    std::string m_text;
    int m_lines = 1;
};

} // namespace nw
