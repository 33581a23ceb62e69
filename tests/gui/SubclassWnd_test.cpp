// The hook chain on real widgets: the order hooks see messages in, removal
// from the head, the middle and the end, the window's destruction, the
// current-message record, and hooks that handle what they see.

#include "chrome/SubclassWnd.h"
#include "gui/GuiTest.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace nw;
using namespace nw::wnd;

namespace {

constexpr UINT kPing = WM_USER + 7;

std::vector<std::string> g_seen;

// The window's own procedure in these tests: it notes what reaches it and
// lets Qt deliver the rest.
LRESULT OwnProc(HWND, UINT message, WPARAM, LPARAM) {
    if (message == kPing)
        g_seen.push_back("own");
    if (message == WM_NCDESTROY)
        g_seen.push_back("own:ncdestroy");
    return kDeliverNormally;
}

class TestHook : public CSubclassWnd {
public:
    explicit TestHook(std::string name) : name(std::move(name)) {}
    std::string name;
    bool handle = false;
    MessageRecord during;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kPing || message == WM_NCDESTROY) {
            g_seen.push_back(name);
            during = CurrentMessage();
        }
        if (message == WM_QTEVENT && wParam == QEvent::User)
            g_seen.push_back(name + ":user");
        if (handle)
            return 42;
        return CSubclassWnd::OnMessage(message, wParam, lParam);
    }
};

class CountingWidget : public QWidget {
public:
    int userEvents = 0;
    int pings = 0;

protected:
    bool event(QEvent *e) override {
        if (e->type() == QEvent::User)
            ++userEvents;
        if (e->type() == WndMessageEvent::eventType() &&
            static_cast<WndMessageEvent *>(e)->message == kPing)
            ++pings;
        return QWidget::event(e);
    }
};

class SubclassWndTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { nwtest::setUpApplication(); }

protected:
    std::unique_ptr<CountingWidget> window = std::make_unique<CountingWidget>();

    void SetUp() override {
        g_seen.clear();
        SetWindowProc(window.get(), &OwnProc);
    }
    std::vector<std::string> ping() {
        g_seen.clear();
        SendMessage(window.get(), kPing, 1, 2);
        return g_seen;
    }
    using Seen = std::vector<std::string>;
};

} // namespace

TEST_F(SubclassWndTest, OneHook) {
    TestHook a("A");
    EXPECT_TRUE(a.Hook(window.get()));
    EXPECT_EQ(a.hookedWindow(), window.get());
    EXPECT_EQ(a.savedProc(), &OwnProc);
    EXPECT_EQ(GetWindowProc(window.get()), &ChainWndProc);
    EXPECT_EQ(CHookRegistry::Instance().FindFirst(window.get()), &a);
    EXPECT_EQ(ping(), (Seen{"A", "own"}));
    EXPECT_EQ(window->pings, 1) << "Qt's delivery reaches the widget after its own procedure";

    // Qt's own events pass through the chain too.
    QEvent user(QEvent::User);
    QApplication::sendEvent(window.get(), &user);
    EXPECT_EQ(g_seen.back(), "A:user");
    EXPECT_EQ(window->userEvents, 1);

    a.Hook(nullptr);
    EXPECT_FALSE(a.IsHooked());
    EXPECT_EQ(a.savedProc(), nullptr);
    EXPECT_EQ(GetWindowProc(window.get()), &OwnProc);
    EXPECT_EQ(CHookRegistry::Instance().FindFirst(window.get()), nullptr);
    EXPECT_EQ(ping(), (Seen{"own"}));
    EXPECT_TRUE(a.Hook(nullptr)) << "unhooking an uninstalled hook changes nothing";
    EXPECT_FALSE(a.IsHooked());
}

TEST_F(SubclassWndTest, ChainNewestFirstAndRemovalAnywhere) {
    TestHook a("A"), b("B"), c("C");
    a.Hook(window.get());
    b.Hook(window.get());
    EXPECT_EQ(b.savedProc(), &OwnProc) << "every hook of a chain keeps the same procedure";
    EXPECT_EQ(b.nextHook(), &a);
    EXPECT_EQ(ping(), (Seen{"B", "A", "own"}));

    // The older one goes: B passes straight to the window's own procedure.
    a.Hook(nullptr);
    EXPECT_EQ(b.nextHook(), nullptr);
    EXPECT_EQ(GetWindowProc(window.get()), &ChainWndProc);
    EXPECT_EQ(ping(), (Seen{"B", "own"}));

    // The newer one goes: the registry's entry is the older again.
    a.Hook(window.get());
    EXPECT_EQ(ping(), (Seen{"A", "B", "own"}));
    a.Hook(nullptr);
    a.Hook(window.get()); // B older, A newer
    b.Hook(nullptr);
    EXPECT_EQ(CHookRegistry::Instance().FindFirst(window.get()), &a);
    EXPECT_EQ(ping(), (Seen{"A", "own"}));

    // From the middle of three.
    b.Hook(window.get());
    c.Hook(window.get());
    EXPECT_EQ(ping(), (Seen{"C", "B", "A", "own"}));
    b.Hook(nullptr);
    EXPECT_EQ(c.nextHook(), &a);
    EXPECT_EQ(ping(), (Seen{"C", "A", "own"}));
    c.AssertValid();
    a.AssertValid();
}

TEST_F(SubclassWndTest, HookThatHandlesEndsTheDelivery) {
    TestHook a("A"), b("B");
    a.Hook(window.get());
    b.Hook(window.get());
    b.handle = true;
    g_seen.clear();
    EXPECT_EQ(SendMessage(window.get(), kPing, 0, 0), 42);
    EXPECT_EQ(g_seen, (Seen{"B"}));
    EXPECT_EQ(window->pings, 0);
    QEvent user(QEvent::User);
    QApplication::sendEvent(window.get(), &user);
    EXPECT_EQ(window->userEvents, 0) << "a handled Qt event does not reach the widget";
}

TEST_F(SubclassWndTest, CurrentMessageDuringTheChain) {
    TestHook a("A");
    a.Hook(window.get());
    CurrentMessage() = MessageRecord{nullptr, 0x1234, 5, 6, 77, 8, 9};
    SendMessage(window.get(), kPing, 10, 20);
    EXPECT_EQ(a.during.hwnd, window.get());
    EXPECT_EQ(a.during.message, kPing);
    EXPECT_EQ(a.during.wParam, 10u);
    EXPECT_EQ(a.during.lParam, 20);
    const MessageRecord after = CurrentMessage();
    EXPECT_EQ(after.message, 0x1234u);
    EXPECT_EQ(after.wParam, 5u);
    EXPECT_EQ(after.time, 77);
    EXPECT_EQ(after.ptY, 9) << "the whole record is restored";
    CurrentMessage() = {};
}

// At its destruction the window's hooks come off and its own procedure,
// back in place, sees WM_NCDESTROY last.
TEST_F(SubclassWndTest, DestroyingTheWindowUnhooksEveryHook) {
    TestHook a("A"), b("B");
    a.Hook(window.get());
    b.Hook(window.get());
    HWND gone = window.get();
    g_seen.clear();
    window.reset();
    EXPECT_EQ(g_seen, (Seen{"own:ncdestroy"}));
    for (TestHook *h : {&a, &b}) {
        EXPECT_FALSE(h->IsHooked()) << h->name;
        EXPECT_EQ(h->savedProc(), nullptr) << h->name;
        EXPECT_EQ(h->nextHook(), nullptr) << h->name;
    }
    EXPECT_EQ(CHookRegistry::Instance().FindFirst(gone), nullptr);
    EXPECT_FALSE(IsWindow(gone));
}

TEST_F(SubclassWndTest, DestroyingAnInstalledHookUnhooksIt) {
    TestHook a("A");
    a.Hook(window.get());
    {
        TestHook b("B");
        b.Hook(window.get());
        EXPECT_EQ(ping(), (Seen{"B", "A", "own"}));
    }
    EXPECT_EQ(CHookRegistry::Instance().FindFirst(window.get()), &a);
    EXPECT_EQ(ping(), (Seen{"A", "own"}));
    {
        TestHook c("C");
        c.Hook(window.get());
        a.Hook(nullptr);
    }
    EXPECT_EQ(GetWindowProc(window.get()), &OwnProc);
    EXPECT_EQ(ping(), (Seen{"own"}));
}

// A hook that leaves its chain while it handles a message and then passes
// the message on: the rest of the chain and the window still see it, the
// same in release builds (where no assertion stands guard).
TEST_F(SubclassWndTest, HookThatUnhooksItselfThenPassesOn) {
    class Leaving : public TestHook {
    public:
        using TestHook::TestHook;
        TestHook *alsoUnhook = nullptr;

    protected:
        LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == kPing || (message == WM_QTEVENT && wParam == QEvent::User)) {
                g_seen.push_back(name + ":leaves");
                if (alsoUnhook)
                    alsoUnhook->Hook(nullptr);
                Hook(nullptr);
            }
            return CSubclassWnd::OnMessage(message, wParam, lParam);
        }
    };
    struct Case {
        const char *what;
        std::vector<std::string> chain; // oldest first; "L" leaves
        const char *alsoUnhook;         // a hook L takes out before itself, or null
        Seen seen;
    } cases[] = {
        {"the only hook", {"L"}, nullptr, {"L:leaves", "own"}},
        {"the newest of two", {"A", "L"}, nullptr, {"L:leaves", "A", "own"}},
        {"the oldest of two", {"L", "C"}, nullptr, {"C", "L:leaves", "own"}},
        {"the middle of three", {"A", "L", "C"}, nullptr, {"C", "L:leaves", "A", "own"}},
        {"taking the next one out too", {"A", "L", "C"}, "A", {"C", "L:leaves", "own"}},
    };
    for (const Case &c : cases) {
        TestHook a("A"), newer("C");
        Leaving leaving("L");
        std::map<std::string, CSubclassWnd *> byName{{"A", &a}, {"C", &newer}, {"L", &leaving}};
        for (const std::string &name : c.chain)
            byName[name]->Hook(window.get());
        if (c.alsoUnhook)
            leaving.alsoUnhook = &a;
        window->pings = 0;
        EXPECT_EQ(ping(), c.seen) << c.what;
        EXPECT_EQ(window->pings, 1) << c.what << ": Qt's delivery reached the widget";
        EXPECT_FALSE(leaving.IsHooked()) << c.what;
        for (const std::string &name : c.chain)
            byName[name]->Hook(nullptr);
        EXPECT_EQ(GetWindowProc(window.get()), &OwnProc) << c.what;
    }

    // A Qt event takes the same road.
    Leaving leaving("L");
    leaving.Hook(window.get());
    g_seen.clear();
    QEvent user(QEvent::User);
    QApplication::sendEvent(window.get(), &user);
    EXPECT_EQ(g_seen, (Seen{"L:leaves"}));
    EXPECT_EQ(window->userEvents, 1);
    EXPECT_EQ(GetWindowProc(window.get()), &OwnProc);
}

// Misuse is caught by assertions in debug builds only.
TEST_F(SubclassWndTest, MisuseAssertsInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TestHook a("A");
            a.Hook(window.get());
            a.Hook(window.get());
        },
        "installed already");
    EXPECT_DEATH(
        {
            TestHook a("A");
            QWidget *w = new QWidget;
            delete w;
            a.Hook(w);
        },
        "IsWindow");
}
