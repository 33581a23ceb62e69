#pragma once
// The log pane: a read-only text view of the core log text (nw::LogText),
// dark grey on light grey, both scroll bars, no wrapping. It follows every
// change of the text and ends scrolled to the last line after each append.
//
// Thread rules: GUI thread only.

#include <QPlainTextEdit>

#include <cstddef>

namespace nw {
class LogText;
}

class CBottomEditView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CBottomEditView(nw::LogText &log, QWidget *parent = nullptr);
    ~CBottomEditView() override;

    // The pane's text as lines, for assistive tools and tests.
    QString shownText() const { return toPlainText(); }

private:
    void onLogChanged(bool replaced);

    nw::LogText &m_log;
    std::size_t m_shown = 0; // bytes of the log text already in the pane
};
