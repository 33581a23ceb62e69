#include "chrome/MenuBarAccess.h"

#include "chrome/MenuBar.h"
#include "chrome/logic/BarStates.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPointer>

namespace nw::bar {

namespace {

class TitleAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TitleAccessible(CMenuBar *bar, QAction *title) : m_bar(bar), m_title(title) {}

    bool isValid() const override { return m_bar && m_title; }
    QObject *object() const override { return m_title; }
    QWindow *window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override {
        return QAccessible::queryAccessibleInterface(m_bar);
    }
    QAccessibleInterface *child(int index) const override {
        if (index != 0 || !m_title || !m_title->menu())
            return nullptr;
        return QAccessible::queryAccessibleInterface(m_title->menu());
    }
    int childCount() const override { return m_title && m_title->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && m_title && child->object() == m_title->menu() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && m_title ? m_title->text() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        const int i = index();
        if (i < 0)
            return {};
        const QRect r = m_bar->titleRect(i);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.focusable = true;
        s.hasPopup = true;
        s.disabled = !m_title || !m_title->isEnabled();
        const int i = index();
        s.pressed = i >= 0 && m_bar->openPopup() == m_title->menu();
        s.hotTracked = i >= 0 && m_bar->barState() == BarHot && m_bar->activeItem() == i + 1;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    void doAction(const QString &name) override {
        const int i = index();
        if (i >= 0 && (name == pressAction() || name == showMenuAction()))
            m_bar->OpenTitle(i, true);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    int index() const { return m_bar && m_title ? m_bar->titles().indexOf(m_title) : -1; }

    QPointer<CMenuBar> m_bar;
    QPointer<QAction> m_title;
};

class MenuBarAccessible : public QAccessibleWidget {
public:
    explicit MenuBarAccessible(CMenuBar *bar) : QAccessibleWidget(bar, QAccessible::MenuBar) {}

    int childCount() const override { return static_cast<int>(bar()->titles().size()); }
    QAccessibleInterface *child(int index) const override {
        const QList<QAction *> titles = bar()->titles();
        if (index < 0 || index >= titles.size())
            return nullptr;
        QAction *title = titles[index];
        if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(title))
            return iface;
        QAccessibleInterface *iface = new TitleAccessible(bar(), title);
        QAccessible::registerAccessibleInterface(iface);
        return iface;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child ? static_cast<int>(bar()->titles().indexOf(child->object())) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        const QPoint p = bar()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (bar()->titleRect(i).contains(p))
                return child(i);
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && bar()->accessibleName().isEmpty())
            return QStringLiteral("菜单栏");
        return QAccessibleWidget::text(t);
    }

private:
    CMenuBar *bar() const { return static_cast<CMenuBar *>(widget()); }
};

QAccessibleInterface *menuBarFactory(const QString &key, QObject *object) {
    if (key == QLatin1String("CMenuBar"))
        if (auto *bar = qobject_cast<CMenuBar *>(object))
            return new MenuBarAccessible(bar);
    return nullptr;
}

} // namespace

void InstallMenuBarAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(menuBarFactory);
        return true;
    }();
    (void)installed;
}

QAccessibleInterface *TitleInterface(CMenuBar *bar, int title) {
    QAccessibleInterface *iface = bar ? QAccessible::queryAccessibleInterface(bar) : nullptr;
    return iface ? iface->child(title) : nullptr;
}

} // namespace nw::bar
