// The menu bar's layout without a window: seven titles of menu 128 measured
// as a 12-pixel font gives them, docked on each edge and floating.

#include "chrome/logic/BarLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace nw::bar;

namespace {

// " 系统 ", " 控制 ", " 设备管理 ", " 分组管理 ", " 通信设置 ", " 查看 ", " 帮助 ":
// text widths 36 and 60, a 12-pixel font with a 3-pixel margin.
const int kTextWidths[] = {36, 36, 60, 60, 60, 36, 36};

BarLayout menu128(DockEdge edge) {
    BarLayout bar;
    bar.items.push_back(BarItem::iconItem());
    for (int w : kTextWidths)
        bar.items.push_back(BarItem::title(TitleSize(w, 12, TextMargin(12, 19))));
    bar.items.push_back(BarItem::controlItem());
    bar.metrics.cyTitle = bar.items[1].m_sizeItem.cy;
    bar.site.edge = edge;
    return bar;
}

// The titles row by row (item indices), by the tops of their rectangles.
std::vector<std::vector<int>> rows(const BarLayout &bar) {
    std::map<int, std::vector<int>> byTop;
    for (int i = 0; i < bar.count(); ++i)
        if (bar.items[i].shown)
            byTop[bar.items[i].m_rcItem.top].push_back(i);
    std::vector<std::vector<int>> out;
    for (auto &[top, items] : byTop)
        out.push_back(items);
    return out;
}

} // namespace

TEST(BarLayout, TitleSizeAndMargin) {
    EXPECT_EQ(TitleSize(36, 12, 3), (Size{46, 20}));
    EXPECT_EQ(TextMargin(12, 19), 3);
    EXPECT_EQ(TextMargin(15, 19), 2) << "no room: 2";
    EXPECT_EQ(TextMargin(14, 19), 2) << "h + 4 must stay below the row height";
    BarItem item = BarItem::title({46, 20});
    item.Layout({12, 6}, true);
    EXPECT_EQ(item.m_rcItem, (Rect{9, 4, 55, 24}));
    item.Layout({3, 12}, false);
    EXPECT_EQ(item.m_rcItem, (Rect{3, 12, 23, 58})) << "turned: cy wide, cx high";
    EXPECT_FALSE(item.m_bHorzItem);
}

// Docked at the top the titles wrap to the frame's width less the borders;
// each row starts at x 12 (the button 3 further left) and is one title high.
TEST(BarLayout, DockedTopWrapsToTheFrameWidth) {
    struct Case {
        int width;
        std::vector<std::vector<int>> rows;
        int height;
    } cases[] = {
        {1000, {{1, 2, 3, 4, 5, 6, 7}}, 28},
        {394 + 12 + 5, {{1, 2, 3, 4, 5, 6, 7}}, 28}, // exactly room for all
        {394 + 12 + 4, {{1, 2, 3, 4, 5, 6}, {7}}, 48},
        {200, {{1, 2, 3}, {4, 5}, {6, 7}}, 68},
        {120, {{1, 2}, {3}, {4}, {5}, {6, 7}}, 108},
        {0, {{1}, {2}, {3}, {4}, {5}, {6}, {7}}, 148},
    };
    for (const Case &c : cases) {
        BarLayout bar = menu128(DockEdge::Top);
        bar.site.frameWidth = c.width + 2 * bar.metrics.cxBorder2;
        const Size size = bar.CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK);
        EXPECT_EQ(size, (Size{c.width, c.height})) << c.width;
        EXPECT_EQ(bar.CalcDynamicLayout(c.width, LM_HORZ | LM_COMMIT), (Size{}));
        const auto got = rows(bar);
        EXPECT_EQ(got, c.rows) << c.width;
        for (size_t r = 0; r < got.size(); ++r) {
            const Rect first = bar.items[got[r].front()].m_rcItem;
            EXPECT_EQ(first.left, 9) << c.width << " row " << r;
            EXPECT_EQ(first.top, 4 + 20 * static_cast<int>(r)) << c.width << " row " << r;
        }
    }
}

TEST(BarLayout, SingleLineAndHiddenItems) {
    BarLayout bar = menu128(DockEdge::Top);
    const Size line = bar.CalcFixedLayout(true, true);
    EXPECT_EQ(line, (Size{12 + 394 + 5, 32})) << "height: max(small icon, title + 12)";
    EXPECT_TRUE(bar.items[0].m_rcItem.empty()) << "hidden items are not laid out";
    EXPECT_TRUE(bar.items[8].m_rcItem.empty());
    EXPECT_EQ(bar.items[1].m_rcItem.left, 9);
    EXPECT_EQ(bar.items[7].m_rcItem.right, 9 + 394);
    // The hit test finds titles only.
    EXPECT_EQ(bar.FindItemAt({10, 10}), 1);
    EXPECT_EQ(bar.FindItemAt({9 + 46, 10}), 2);
    EXPECT_EQ(bar.FindItemAt({5, 10}), -1) << "the gripper";
    EXPECT_EQ(bar.FindItemAt({9 + 394, 10}), -1);

    BarLayout empty;
    EXPECT_EQ(empty.CalcDynamicLayout(100, LM_HORZ), (Size{}));
}

// On a side edge the titles turn and stand one below the other from y 12;
// the bar is as tall as the dock site.
TEST(BarLayout, DockedLeftTurnsTheTitles) {
    for (DockEdge edge : {DockEdge::Left, DockEdge::Right}) {
        BarLayout bar = menu128(edge);
        bar.site.dockSiteHeight = 560;
        EXPECT_EQ(bar.CalcDynamicLayout(-1, LM_VERTDOCK), (Size{26, 560}));
        int y = 12;
        for (int i = 1; i <= 7; ++i) {
            const Rect r = bar.items[i].m_rcItem;
            EXPECT_EQ(r, (Rect{3, y, 23, y + kTextWidths[i - 1] + 10})) << i;
            EXPECT_FALSE(bar.items[i].m_bHorzItem);
            y = r.bottom;
        }
        // A horizontal request on a side edge is one line.
        EXPECT_EQ(bar.CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK), (Size{12 + 394 + 5, 32}));
    }
    // Floating, the vertical request is one vertical line too, not the site's height.
    BarLayout floating = menu128(DockEdge::Floating);
    floating.site.dockSiteHeight = 560;
    EXPECT_EQ(floating.CalcDynamicLayout(-1, LM_VERTDOCK), (Size{26, 5 + 394 + 5}));
}

// Floating, the bar searches for the layout whose width fits the committed
// width; x starts at 5.
TEST(BarLayout, FloatingSearchesTheWidth) {
    BarLayout bar = menu128(DockEdge::Floating);
    EXPECT_EQ(bar.CalcDynamicLayout(0, LM_HORZ | LM_MRUWIDTH), (Size{5 + 394 + 7, 28}))
        << "nothing committed yet: the widest";
    int lastRows = 1;
    for (int width : {406, 300, 200, 120, 60}) {
        bar.CalcDynamicLayout(width, LM_HORZ | LM_COMMIT);
        EXPECT_EQ(bar.committedWidth, width);
        const Size size = bar.CalcDynamicLayout(0, LM_HORZ | LM_MRUWIDTH);
        bar.CalcDynamicLayout(size.cx, LM_HORZ | LM_COMMIT);
        const auto got = rows(bar);
        EXPECT_LE(size.cx, std::max(width, 5 + 70 + 7)) << width << ": the rows fit";
        EXPECT_GE(static_cast<int>(got.size()), lastRows) << width;
        lastRows = static_cast<int>(got.size());
        EXPECT_EQ(size.cy, 8 + 20 * lastRows) << width;
        for (const auto &row : got)
            EXPECT_EQ(bar.items[row.front()].m_rcItem.left, 2) << width;
    }
    EXPECT_EQ(lastRows, 7);
    // The search for 200: the narrowest layout no narrower than it.
    bar.CalcDynamicLayout(200, LM_HORZ | LM_COMMIT);
    EXPECT_EQ(bar.CalcDynamicLayout(0, LM_HORZ | LM_MRUWIDTH), (Size{198, 68}));

    // By height: the widest layout no taller than asked.
    for (int height : {28, 68, 100, 148}) {
        const Size size = bar.CalcDynamicLayout(height, LM_HORZ | LM_LENGTHY);
        EXPECT_LE(size.cy, std::max(height, 28)) << height;
    }
}

TEST(BarLayout, Traces) {
    std::vector<std::string> lines;
    BarLayout bar = menu128(DockEdge::Top);
    bar.trace = [&](const char *t) { lines.emplace_back(t); };
    bar.site.frameWidth = 124;
    bar.CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "CMenuBar::CalcDynamicLayout\n");
    EXPECT_EQ(lines[1], "    just each one wrapping\n");
    EXPECT_EQ(lines[2], "    nIndex:2 is wrapped\n");
}
