/*
 * Answers Qt's accessibility queries for the bar and its popups by building a tree of interfaces
 * over the live widgets and actions. A factory gives Qt an interface for the bar and for a popup
 * that one of its titles opens; title and entry interfaces are created on demand by their parent's
 * child() and registered with Qt, which caches them by action and owns them from then on. Walking
 * down goes through child(), walking up goes back through Qt's cache, so both directions meet the
 * same objects. The interfaces hold guarded pointers and read texts, states and rectangles afresh
 * at each call.
 */
#include "chrome/MenuBarAccess.h"
#include "platform/qt/Translation.h"

#include "chrome/MenuBar.h"
#include "chrome/logic/BarStates.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

namespace nw::bar {

namespace {

// A menu text as it is read out: "&&" is an ampersand, a single "&" only
// marks the access key.
QString withoutMnemonic(const QString &text) {
    // For example, "&File" gives "File" and "A && B" gives "A & B".
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skipping the mark and then copying the next character unseen is what keeps the second
        // "&" of a pair. An "&" at the very end has nothing to mark, so it is copied as it stands.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// The bar whose title opens this popup, or null for any other menu (the
// device list's context menu keeps Qt's own interface).
CMenuBar *barOfPopup(const QMenu *popup) {
    // Compares menu actions, so only a popup directly under a title matches; a submenu inside such
    // a popup gives null.
    for (QWidget *w : QApplication::allWidgets())
        if (auto *bar = qobject_cast<CMenuBar *>(w))
            if (bar->titles().contains(popup->menuAction()))
                return bar;
    return nullptr;
}

// One entry of a bar's popup.
class EntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryAccessible(QMenu *popup, QAction *entry) : m_popup(popup), m_entry(entry) {}

    // Qt owns this object and may ask it after the popup or the entry has been deleted; both
    // guarded pointers are then null and the interface reports itself invalid.
    bool isValid() const override { return m_popup && m_entry; }
    QObject *object() const override { return m_entry; }
    QWindow *window() const override { return m_popup ? m_popup->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override {
        return QAccessible::queryAccessibleInterface(m_popup);
    }
    QAccessibleInterface *child(int index) const override {
        if (index != 0 || !m_entry || !m_entry->menu())
            return nullptr;
        // The submenu is no title's popup, so the factory here declines it and the interface comes
        // from another factory, such as Qt's own.
        return QAccessible::queryAccessibleInterface(m_entry->menu());
    }
    int childCount() const override { return m_entry && m_entry->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && m_entry && child->object() == m_entry->menu() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!m_entry)
            return {};
        switch (t) {
        case QAccessible::Name:
            return withoutMnemonic(m_entry->text());
        case QAccessible::Accelerator:
            if (!m_entry->shortcut().isEmpty())
                return m_entry->shortcut().toString(QKeySequence::NativeText);
            // Without a shortcut, the access key stands in: "&Open" yields Alt+O where the
            // platform has mnemonics. With Ctrl+O set as shortcut, the branch above answers first.
            return QKeySequence::mnemonic(m_entry->text()).toString(QKeySequence::NativeText);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!m_popup || !m_entry)
            return {};
        // actionGeometry is relative to the popup, while accessibility wants screen coordinates.
        // With the popup at (100, 50), an entry at (1, 20) is reported at (101, 70), its size
        // unchanged.
        const QRect r = m_popup->actionGeometry(m_entry);
        return r.translated(m_popup->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override {
        return m_entry && m_entry->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!m_popup || !m_entry)
            return s;
        // Entries can be reached while their popup is closed, so a closed popup makes them
        // invisible rather than absent.
        s.invisible = !m_popup->isVisible() || !m_entry->isVisible();
        s.focusable = !m_entry->isSeparator();
        // The highlighted entry counts as focused; an entry is an action, not a widget, and has no
        // keyboard focus of its own.
        s.focused = m_popup->activeAction() == m_entry;
        s.disabled = m_entry->isSeparator() || !m_entry->isEnabled();
        s.checkable = m_entry->isCheckable();
        s.checked = m_entry->isChecked();
        s.hasPopup = m_entry->menu() != nullptr;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the action interface is the second base, at a different address from
        // this object's start, and the caller gets the pointer back as void with no type left to
        // correct it.
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }
    QStringList actionNames() const override {
        if (!m_entry || m_entry->isSeparator())
            return {};
        // An entry with a submenu offers to show it instead of being pressed; a checkable one
        // offers toggling as well.
        QStringList names{m_entry->menu() ? showMenuAction() : pressAction()};
        if (m_entry->isCheckable())
            names << toggleAction();
        return names;
    }
    void doAction(const QString &name) override {
        if (!m_entry || !m_entry->isEnabled())
            return;
        // trigger() runs the entry's command as a click would, while toggle() only flips the check
        // mark and emits no triggered signal. Showing a submenu makes its entry current in the
        // popup, which needs a valid geometry there.
        if (name == pressAction())
            m_entry->trigger();
        else if (name == toggleAction())
            m_entry->toggle();
        else if (name == showMenuAction() && m_popup && m_popup->actionGeometry(m_entry).isValid())
            m_popup->setActiveAction(m_entry);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QMenu> m_popup;
    QPointer<QAction> m_entry;
};

QAccessibleInterface *entryInterface(QMenu *popup, QAction *entry) {
    // Looking in Qt's cache first keeps one interface per action, so repeated walks return the
    // same pointer. It stays bound to the popup for which it was created.
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(entry))
        return iface;
    QAccessibleInterface *iface = new EntryAccessible(popup, entry);
    // Registration hands ownership to Qt's cache, which deletes the interface when the action is
    // destroyed; nothing here may delete it.
    QAccessible::registerAccessibleInterface(iface);
    return iface;
}

// A bar's popup: its entries in menu order, and its title as its parent.
class PopupAccessible : public QAccessibleWidget {
public:
    PopupAccessible(QMenu *popup, CMenuBar *bar)
        : QAccessibleWidget(popup, QAccessible::PopupMenu), m_bar(bar) {}

    QAccessibleInterface *parent() const override {
        if (m_bar) {
            // If the popup is no longer among the titles, the index is -1, TitleInterface gives
            // null and the widget's ordinary parent is used.
            const int title = static_cast<int>(m_bar->titles().indexOf(popup()->menuAction()));
            if (QAccessibleInterface *iface = TitleInterface(m_bar, title))
                return iface;
        }
        return QAccessibleWidget::parent();
    }
    // Separators and hidden entries count too, so that child(), indexOfChild() and this number
    // agree on the same list.
    int childCount() const override { return static_cast<int>(popup()->actions().size()); }
    QAccessibleInterface *child(int index) const override {
        const QList<QAction *> entries = popup()->actions();
        if (index < 0 || index >= entries.size())
            return nullptr;
        return entryInterface(popup(), entries[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        if (!child)
            return -1;
        // A child whose object is not an action casts to null, which is not in the list, and so
        // gives -1.
        return static_cast<int>(
            popup()->actions().indexOf(qobject_cast<QAction *>(child->object())));
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        QAction *entry = popup()->actionAt(popup()->mapFromGlobal(QPoint(x, y)));
        return entry && !entry->isSeparator() ? entryInterface(popup(), entry) : nullptr;
    }
    QAccessibleInterface *focusChild() const override {
        QAction *active = popup()->activeAction();
        return active ? entryInterface(popup(), active) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        if (own.isEmpty() && t == QAccessible::Name)
            return withoutMnemonic(popup()->title());
        return own;
    }

private:
    QMenu *popup() const { return static_cast<QMenu *>(widget()); }

    QPointer<CMenuBar> m_bar;
};

// One title of the bar. It keeps the title's action rather than its position, and finds the
// position again at each call, so it stays right when the order of titles changes.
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
        // A title that has left the bar, or whose bar is gone, has no position and so an empty
        // rectangle.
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
        // The bar's active item counts the hidden icon item in front of the titles, hence the
        // offset: title 0 is hot when the active item is 1.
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
        // Pressing and showing the menu are the same act for a title. The second argument tells
        // the bar to treat the opening as one from the keyboard.
        if (i >= 0 && (name == pressAction() || name == showMenuAction()))
            m_bar->OpenTitle(i, true);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    int index() const { return m_bar && m_title ? m_bar->titles().indexOf(m_title) : -1; }

    QPointer<CMenuBar> m_bar;
    QPointer<QAction> m_title;
};

// The root of the tree: titles are its children, in the order of titles().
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
        // As with entries, Qt's cache takes ownership, and the lookup above finds this interface
        // the next time.
        QAccessible::registerAccessibleInterface(iface);
        return iface;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child ? static_cast<int>(bar()->titles().indexOf(child->object())) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        // titleRect works in bar coordinates, so the screen point is converted once before the
        // search. A point on no title, such as on the gripper, gives null.
        const QPoint p = bar()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (bar()->titleRect(i).contains(p))
                return child(i);
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        // A name set on the widget wins over this default.
        if (t == QAccessible::Name && bar()->accessibleName().isEmpty())
            return nw::trText(NW_TRANSLATE_NOOP("Nodewarden", "菜单栏"));
        return QAccessibleWidget::text(t);
    }

private:
    CMenuBar *bar() const { return static_cast<CMenuBar *>(widget()); }
};

QAccessibleInterface *menuBarFactory(const QString &key, QObject *object) {
    // Qt calls the factory with the object's class name, then with those of its base classes, so a
    // class derived from QMenu also arrives under "QMenu". The keys are plain strings and must
    // follow a renaming of the class.
    if (key == QLatin1String("CMenuBar")) {
        if (auto *bar = qobject_cast<CMenuBar *>(object))
            return new MenuBarAccessible(bar);
    } else if (key == QLatin1String("QMenu")) {
        if (auto *popup = qobject_cast<QMenu *>(object))
            if (CMenuBar *bar = barOfPopup(popup))
                return new PopupAccessible(popup, bar);
    }
    // Null lets Qt go on to the other factories. A non-null answer is cached for the object, so
    // whether a popup belongs to a bar is settled when its interface is first created.
    return nullptr;
}

} // namespace

void InstallMenuBarAccessibility() {
    // The initialiser of a static local runs once, on the first call; later calls find it done and
    // install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(menuBarFactory);
        return true;
    }();
    (void)installed;
}

QAccessibleInterface *TitleInterface(CMenuBar *bar, int title) {
    // Goes through Qt's query and child() so that callers get the registered interface; child()
    // also turns an index out of range into null.
    QAccessibleInterface *iface = bar ? QAccessible::queryAccessibleInterface(bar) : nullptr;
    return iface ? iface->child(title) : nullptr;
}

} // namespace nw::bar
