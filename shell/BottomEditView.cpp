#include "shell/BottomEditView.h"
#include "platform/qt/Translation.h"

#include "console/LogText.h"

#include <QScrollBar>
#include <QTextCursor>

#include <string>
#include <string_view>

namespace {
const QColor kLogBack(230, 230, 230);
const QColor kLogText(20, 20, 20);

// Line breaks of the log are "\r\n"; a lone CR or LF in received data breaks
// the line as well. `afterCr`: the text shown so far ended in a CR, whose
// break is already shown, so an LF at the start only completes it.
QString displayText(std::string_view text, bool afterCr) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            if (!(i == 0 && afterCr))
                out += '\n';
        } else {
            out += c;
        }
    }
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}
} // namespace

CBottomEditView::CBottomEditView(nw::LogText &log, QWidget *parent)
    : QPlainTextEdit(parent), m_log(log) {
    setAccessibleName(nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "日志")));
    setReadOnly(true);
    // Read-only, but the caret moves with the keys so that a screen reader
    // can read the log line by line; Tab leaves the pane.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    QPalette pal = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, kLogBack);
        pal.setColor(group, QPalette::Text, kLogText);
    }
    setPalette(pal);
    m_log.onChanged = [this](bool replaced) { onLogChanged(replaced); };
    onLogChanged(true);
}

CBottomEditView::~CBottomEditView() {
    m_log.onChanged = nullptr;
}

void CBottomEditView::onLogChanged(bool replaced) {
    const std::string &text = m_log.text();
    if (replaced || m_shown > text.size()) {
        setPlainText(displayText(text, false));
    } else {
        const bool afterCr = m_shown > 0 && text[m_shown - 1] == '\r';
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(displayText(std::string_view(text).substr(m_shown), afterCr));
    }
    m_shown = text.size();
    // The last line in view, whatever the operator scrolled to before.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
