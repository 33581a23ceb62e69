#pragma once
// Driving modal dialogs from a test: the test schedules what to do with the
// dialog, then runs the command that shows it; the dialog's own event loop
// runs the scheduled steps.

#include "gui/GuiTest.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace nwtest {

template <class T> void onModalTry(std::shared_ptr<std::function<void(T *)>> act, int left) {
    if (auto *dlg = qobject_cast<T *>(QApplication::activeModalWidget())) {
        (*act)(dlg);
        return;
    }
    if (left == 0) {
        ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " appeared";
        return;
    }
    QTimer::singleShot(10, [act, left] { onModalTry<T>(act, left - 1); });
}

// Runs `act` with the modal dialog of type T once it is the active modal
// widget. `act` must close the dialog. If none shows within `tries` turns of
// the event loop, the test fails and nothing is run.
template <class T> void onModal(std::function<void(T *)> act, int tries = 200) {
    auto p = std::make_shared<std::function<void(T *)>>(std::move(act));
    QTimer::singleShot(0, [p, tries] { onModalTry<T>(p, tries); });
}

// Types `text` into `w` key by key, Chinese included (QTest::keyClicks
// takes ASCII only): each character arrives as a key event carrying it.
inline void typeText(QWidget *w, const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && c.isPrint())
            QTest::keyClick(w, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace nwtest
