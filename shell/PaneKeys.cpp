#include "shell/PaneKeys.h"

#include "console/PaneOrder.h"

#include <QApplication>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

void InstallPaneKeys(QWidget *window, const std::array<QWidget *, 3> &panes) {
    std::array<QPointer<QWidget>, 3> guarded;
    for (std::size_t i = 0; i < panes.size(); ++i)
        guarded[i] = panes[i];
    auto move = [guarded](bool forward) {
        // The pane that holds the focus, or a part of it (a view's viewport).
        int current = nw::PANE_NONE;
        if (QWidget *focus = QApplication::focusWidget())
            for (int i = 0; i < nw::PANE_COUNT; ++i)
                if (guarded[i] && (guarded[i] == focus || guarded[i]->isAncestorOf(focus)))
                    current = i;
        const int next = nw::NextPane(current, forward);
        if (QWidget *pane = guarded[static_cast<std::size_t>(next)])
            pane->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    };
    auto *next = new QShortcut(QKeySequence(Qt::Key_F6), window);
    QObject::connect(next, &QShortcut::activated, window, [move] { move(true); });
    auto *previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), window);
    QObject::connect(previous, &QShortcut::activated, window, [move] { move(false); });
}
