// The popup origin near the desktop's edges and the bar's states and popup
// loop, without a window.

#include "chrome/logic/BarStates.h"
#include "chrome/logic/PopupPlacement.h"

#include <gtest/gtest.h>

using namespace nw::bar;

namespace {
const Rect kDesktop{0, 0, 800, 600};
} // namespace

TEST(PopupOrigin, NearTheDesktopEdges) {
    struct Case {
        const char *what;
        Rect item;
        bool horizontal;
        int entries;
        Point origin;
        Rect exclude;
        Rect placed; // a 120 x 90 popup
    } cases[] = {
        {"below a top title", {100, 10, 146, 30}, true, 4, {99, 31}, kDesktop, {99, 31, 219, 121}},
        {"fits exactly", {100, 500, 146, 520}, true, 4, {99, 521}, kDesktop, {99, 510, 219, 600}},
        {"above a title near the bottom",
         {100, 560, 146, 580},
         true,
         4,
         {99, 561},
         {0, 560, 800, 600},
         {99, 470, 219, 560}},
        {"below, pushed left at the right edge",
         {760, 10, 800, 30},
         true,
         4,
         {759, 31},
         kDesktop,
         {680, 31, 800, 121}},
        {"right of a left title",
         {0, 100, 20, 146},
         false,
         4,
         {21, 99},
         {0, 0, 20, 600},
         {21, 99, 141, 189}},
        {"left of a title at the right edge",
         {780, 100, 800, 146},
         false,
         4,
         {781, 99},
         {780, 0, 800, 600},
         {660, 99, 780, 189}},
    };
    for (const Case &c : cases) {
        const PopupOrigin got = ComputePopupOrigin(c.item, c.horizontal, kDesktop, c.entries,
                                                   /*widestText*/ 60, /*checkWidth*/ 13);
        EXPECT_EQ(got.origin, c.origin) << c.what;
        EXPECT_EQ(got.exclude, c.exclude) << c.what;
        EXPECT_EQ(PlacePopup(got, {120, 90}, kDesktop), c.placed) << c.what;
    }
    // A vertical title's popup is as wide as its widest entry plus two check
    // marks and 18: 60 + 26 + 18 = 104 fits right of 696, not of 697.
    EXPECT_EQ(ComputePopupOrigin({676, 0, 696, 40}, false, kDesktop, 1, 60, 13).origin,
              (Point{697, -1}));
    EXPECT_EQ(ComputePopupOrigin({677, 0, 697, 40}, false, kDesktop, 1, 60, 13).origin,
              (Point{678, -1}));
}

namespace {

class BarStatesTest : public ::testing::Test {
protected:
    BarLayout layout;
    BarStates states{layout};

    void SetUp() override {
        layout.items.push_back(BarItem::iconItem());
        for (int i = 0; i < 7; ++i)
            layout.items.push_back(BarItem::title({46, 20}));
        layout.items.push_back(BarItem::controlItem());
        layout.metrics.cyTitle = 20;
        layout.CalcFixedLayout(true, true);
    }
    Point on(int item) const {
        const Rect r = layout.items[item].m_rcItem;
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    std::vector<int> itemStates() const {
        std::vector<int> out;
        for (const BarItem &item : layout.items)
            out.push_back(item.m_nItemState);
        return out;
    }
};

} // namespace

TEST_F(BarStatesTest, HotFollowsThePointer) {
    EXPECT_EQ(states.state(), BarIdle);
    EXPECT_EQ(states.activeItem(), -1);
    states.OnMouseMove(on(2), false);
    EXPECT_EQ(states.state(), BarIdle) << "an inactive frame's bar stays flat";
    states.OnMouseMove(on(2), true);
    EXPECT_EQ(states.state(), BarHot);
    EXPECT_EQ(states.activeItem(), 2);
    EXPECT_EQ(itemStates(), (std::vector<int>{0, 0, ItemRaised, 0, 0, 0, 0, 0, 0}));
    states.OnMouseMove(on(3), true);
    EXPECT_EQ(itemStates(), (std::vector<int>{0, 0, 0, ItemRaised, 0, 0, 0, 0, 0}));
    states.OnMouseMove({2, 2}, true);
    EXPECT_EQ(states.state(), BarIdle);
    EXPECT_EQ(itemStates(), std::vector<int>(9, ItemFlat));
    states.OnMouseMove(on(3), true);
    states.OnKillFocus();
    EXPECT_EQ(states.state(), BarIdle);
    states.OnMouseMove(on(4), true);
    states.OnMouseLeave();
    EXPECT_EQ(states.state(), BarIdle);
    EXPECT_EQ(states.OnLButtonDown(on(5)), 5);
    EXPECT_EQ(states.OnLButtonDown({2, 2}), -1) << "the gripper: dragging";
}

// A click opens a title; the pointer onto another title closes the popup and
// opens that one; the popup closing by itself ends the loop.
TEST_F(BarStatesTest, PopupLoopSwitchesTitlesByPointer) {
    states.BeginPopupLoop(2);
    ASSERT_TRUE(states.StartTurn());
    EXPECT_EQ(states.state(), BarPopup);
    EXPECT_EQ(states.activeItem(), 2);
    EXPECT_EQ(layout.items[2].m_nItemState, ItemPressed);

    // Moves within the open title or off the titles change nothing.
    EXPECT_FALSE(states.FilterMenuMessage(MenuInput::MouseMove, on(2), true).closePopup);
    EXPECT_FALSE(states.FilterMenuMessage(MenuInput::MouseMove, {400, 300}, true).closePopup);
    states.OnMouseMove(on(5), true);
    EXPECT_EQ(states.activeItem(), 2) << "the bar's own moves wait for the loop";

    const FilterAnswer a = states.FilterMenuMessage(MenuInput::MouseMove, on(4), true);
    EXPECT_TRUE(a.closePopup);
    EXPECT_FALSE(a.consumed);
    EXPECT_TRUE(states.reopen());
    EXPECT_EQ(states.activeItem(), 4);
    ASSERT_TRUE(states.StartTurn());
    EXPECT_EQ(states.activeItem(), 4);
    EXPECT_EQ(itemStates(), (std::vector<int>{0, 0, 0, 0, ItemPressed, 0, 0, 0, 0}));
    // The same point again (the popup's own repeat) is no new move.
    EXPECT_FALSE(states.FilterMenuMessage(MenuInput::MouseMove, on(4), true).closePopup);

    EXPECT_FALSE(states.StartTurn()) << "closed without a reopen: the loop ends";
    EXPECT_EQ(states.state(), BarIdle);
    EXPECT_EQ(states.activeItem(), -1);
    EXPECT_FALSE(states.loopRunning());
}

TEST_F(BarStatesTest, ArrowsStepAndWrap) {
    struct Case {
        int from;
        MenuInput key;
        int to;
    } cases[] = {
        {1, MenuInput::KeyRight, 2},
        {7, MenuInput::KeyRight, 1}, // past the hidden control item, around to the first title
        {1, MenuInput::KeyLeft, 7},  // past the hidden icon item
        {4, MenuInput::KeyLeft, 3},
        // On a bar docked on a side, Up and Down.
        {1, MenuInput::KeyDown, 2},
        {7, MenuInput::KeyDown, 1},
        {1, MenuInput::KeyUp, 7},
        {4, MenuInput::KeyUp, 3},
    };
    for (const Case &c : cases) {
        const bool horizontal = c.key == MenuInput::KeyLeft || c.key == MenuInput::KeyRight;
        states.BeginPopupLoop(c.from);
        ASSERT_TRUE(states.StartTurn());
        const FilterAnswer a = states.FilterMenuMessage(c.key, {}, horizontal);
        EXPECT_TRUE(a.consumed);
        EXPECT_TRUE(a.closePopup);
        EXPECT_EQ(states.activeItem(), c.to) << c.from;
        ASSERT_TRUE(states.StartTurn());
        EXPECT_EQ(states.state(), BarPopup);
        EXPECT_EQ(states.activeItem(), c.to);
        EXPECT_FALSE(states.StartTurn());
    }
    // Across the bar the arrows stay the popup's own: Up and Down on a
    // horizontal bar, Left and Right on a vertical one.
    states.BeginPopupLoop(3);
    ASSERT_TRUE(states.StartTurn());
    for (MenuInput across : {MenuInput::KeyUp, MenuInput::KeyDown})
        EXPECT_FALSE(states.FilterMenuMessage(across, {}, true).consumed);
    for (MenuInput across : {MenuInput::KeyLeft, MenuInput::KeyRight})
        EXPECT_FALSE(states.FilterMenuMessage(across, {}, false).consumed);
    EXPECT_EQ(states.activeItem(), 3);
    // An entry with a submenu keeps the right arrow for the submenu; the next
    // selection without one gives it back.
    states.NoteMenuSelection(true);
    EXPECT_FALSE(states.FilterMenuMessage(MenuInput::KeyRight, {}, true).consumed);
    EXPECT_TRUE(states.leftMovesOn());
    EXPECT_TRUE(states.FilterMenuMessage(MenuInput::KeyDown, {}, false).consumed)
        << "Down on a side bar never opens a submenu";
    EXPECT_EQ(states.activeItem(), 4);
    ASSERT_TRUE(states.StartTurn());
    states.NoteMenuSelection(false);
    EXPECT_TRUE(states.FilterMenuMessage(MenuInput::KeyRight, {}, true).consumed);
    EXPECT_EQ(states.activeItem(), 5);
}

// With wrapped rows the open popup lies over titles of the next row (or of
// the row above, on a bottom bar): the pointer inside the popup is the
// popup's, not a title's.
TEST_F(BarStatesTest, PointerInsideThePopupNeverSwitchesTitles) {
    layout.site.frameWidth = 150; // two titles a row
    layout.CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK);
    layout.PositionItems();
    ASSERT_GT(layout.items[3].m_rcItem.top, layout.items[1].m_rcItem.top);
    states.BeginPopupLoop(1);
    ASSERT_TRUE(states.StartTurn());
    const Rect r1 = layout.items[1].m_rcItem;
    const Rect popup{r1.left - 1, r1.bottom + 1, r1.left + 120, r1.bottom + 200};
    for (int covered : {3, 4}) {
        ASSERT_TRUE(popup.contains(on(covered))) << covered;
        const FilterAnswer a =
            states.FilterMenuMessage(MenuInput::MouseMove, on(covered), true, popup);
        EXPECT_FALSE(a.closePopup) << covered;
        EXPECT_EQ(states.activeItem(), 1) << covered;
        EXPECT_FALSE(
            states.FilterMenuMessage(MenuInput::LButtonDown, on(covered), true, popup).consumed)
            << "a press on an entry over a title is the entry's";
    }
    // Outside the popup a title still takes over, even one of the same row.
    EXPECT_TRUE(states.FilterMenuMessage(MenuInput::MouseMove, on(2), true, popup).closePopup);
    EXPECT_EQ(states.activeItem(), 2);
}

// A click on the open title closes the popup and leaves the title raised
// until the loop ends.
TEST_F(BarStatesTest, ClickOnTheOpenTitle) {
    states.BeginPopupLoop(3);
    ASSERT_TRUE(states.StartTurn());
    EXPECT_FALSE(states.FilterMenuMessage(MenuInput::LButtonDown, on(5), true).consumed)
        << "another title: the popup's own outside click";
    const FilterAnswer a = states.FilterMenuMessage(MenuInput::LButtonDown, on(3), true);
    EXPECT_TRUE(a.consumed);
    EXPECT_TRUE(a.closePopup);
    EXPECT_EQ(states.state(), BarButton);
    EXPECT_EQ(layout.items[3].m_nItemState, ItemRaised);
    EXPECT_FALSE(states.reopen());
    EXPECT_FALSE(states.StartTurn());
    EXPECT_EQ(states.state(), BarIdle);
    EXPECT_EQ(layout.items[3].m_nItemState, ItemFlat);
}

TEST_F(BarStatesTest, StepSkipsHiddenAndNonOpeningItems) {
    EXPECT_EQ(states.StepToButton(7, false), 1);
    EXPECT_EQ(states.StepToButton(1, true), 7);
    EXPECT_EQ(states.StepToButton(8, false), 1);
    layout.items[0].shown = true; // an icon item that shows opens a popup
    EXPECT_EQ(states.StepToButton(7, false), 0);
    BarLayout none;
    BarStates empty(none);
    EXPECT_EQ(empty.StepToButton(0, false), -1);
}
