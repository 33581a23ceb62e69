#include "chrome/logic/BarLayout.h"

#include <algorithm>
#include <cstdio>

namespace nw::bar {

namespace {
constexpr int kWidest = 32767;
} // namespace

void BarItem::Layout(Point pt, bool horz) {
    if (horz)
        m_rcItem = Rect::at({pt.x - 3, pt.y - 2}, m_sizeItem);
    else
        m_rcItem = Rect::at(pt, {m_sizeItem.cy, m_sizeItem.cx});
    m_bHorzItem = horz;
}

Size TitleSize(int textWidth, int textHeight, int textMargin) {
    return {textWidth + 10, textHeight + 2 * textMargin + 2};
}

int TextMargin(int fontHeight, int menuRowHeight) {
    return fontHeight + 4 < menuRowHeight ? (menuRowHeight - fontHeight) / 2 : 2;
}

void BarLayout::note(const char *text) const {
    if (trace)
        trace(text);
}

Size BarLayout::MeasureSingleLine(unsigned mode) {
    if (mode & LM_HORZ) {
        int x = x0();
        for (BarItem &item : items) {
            if (!item.shown)
                continue;
            item.Layout({x, 6}, true);
            x += item.m_rcItem.width();
        }
        return {x + 5, std::max(metrics.cySmIcon, metrics.cyTitle + 12)};
    }
    int y = x0();
    for (BarItem &item : items) {
        if (!item.shown)
            continue;
        item.Layout({3, y}, false);
        y += item.m_rcItem.height();
    }
    return {std::max(metrics.cxSmIcon, metrics.cyTitle + 6), y + 5};
}

int BarLayout::MarkWraps(int n, int width) {
    n = std::min(n, count());
    // The last shown item never ends a row: there is nothing after it.
    int last = -1;
    for (int i = 0; i < n; ++i)
        if (items[i].shown)
            last = i;
    int rows = 1;
    int x = x0();
    for (int i = 0; i < last; ++i) {
        BarItem &item = items[i];
        if (!item.shown)
            continue;
        int next = i + 1;
        while (next < last && !items[next].shown)
            ++next;
        const int cx = item.m_sizeItem.cx;
        if (width >= x + cx + 5 && width >= x + cx + 5 + items[next].m_sizeItem.cx) {
            item.m_bBreakAfter = false;
            x += cx;
        } else if (item.canBreakAfter) {
            item.m_bBreakAfter = true;
            x = x0();
            ++rows;
        }
    }
    if (last >= 0)
        items[last].m_bBreakAfter = false;
    return rows;
}

Size BarLayout::MeasureRows(int n) const {
    n = std::min(n, count());
    Point pos{5, 6};
    Size size;
    for (int i = 0; i < n; ++i) {
        const BarItem &item = items[i];
        if (!item.shown)
            continue;
        size.cx = std::max(size.cx, pos.x + item.m_sizeItem.cx);
        size.cy = std::max(size.cy, pos.y + item.m_sizeItem.cy);
        pos.x += item.m_sizeItem.cx;
        if (item.m_bBreakAfter) {
            if (trace) {
                char line[48];
                std::snprintf(line, sizeof line, "    nIndex:%d is wrapped\n", i);
                trace(line);
            }
            pos.x = 5;
            pos.y += item.m_sizeItem.cy;
        }
    }
    return {size.cx + 7, size.cy + 2};
}

void BarLayout::FitToLength(int n, int length, bool byHeight) {
    if (!byHeight && !floating()) {
        note("    just each one wrapping\n");
        MarkWraps(n, length);
        return;
    }
    MarkWraps(n, 0);
    Size narrowest = MeasureRows(n);
    MarkWraps(n, kWidest);
    Size widest = MeasureRows(n);
    if (!byHeight && length >= widest.cx)
        return;
    // Bounded: a search over pixel widths halves at most about 16 times.
    for (int turn = 0; turn < 64 && narrowest.cx < widest.cx; ++turn) {
        MarkWraps(n, (narrowest.cx + widest.cx) / 2);
        const Size mid = MeasureRows(n);
        if (mid.cx == widest.cx)
            return;
        bool narrowestMoves;
        if (byHeight) {
            if (mid.cy > length) {
                narrowestMoves = true;
            } else if (mid.cy >= length) {
                return;
            } else {
                widest = mid;
                continue;
            }
        } else {
            narrowestMoves = length >= mid.cx;
            if (!narrowestMoves) {
                widest = mid;
                continue;
            }
        }
        if (narrowestMoves) {
            if (mid == narrowest)
                break;
            narrowest = mid;
        }
    }
    // By height the widest bound is the one that fits; by width it is the
    // narrowest, whose rows stay within the requested width.
    MarkWraps(n, byHeight ? widest.cx : narrowest.cx);
}

void BarLayout::PositionItems() {
    int x = x0();
    int y = 6;
    for (BarItem &item : items) {
        if (!item.shown)
            continue;
        item.Layout({x, y}, true);
        if (item.m_bBreakAfter) {
            x = x0();
            y += item.m_sizeItem.cy;
        } else {
            x += item.m_sizeItem.cx;
        }
    }
}

Size BarLayout::CalcFixedLayout(bool, bool horz) {
    return MeasureSingleLine(horz ? LM_HORZ | LM_HORZDOCK : LM_VERTDOCK);
}

Size BarLayout::CalcDynamicLayout(int length, unsigned mode) {
    note("CMenuBar::CalcDynamicLayout\n");
    if (items.empty())
        return {};
    if (!(mode & LM_HORZ)) {
        const Size line = MeasureSingleLine(mode);
        if (floating() || !sideDocked())
            return line;
        return {line.cx, site.dockSiteHeight};
    }
    if (mode & LM_HORZDOCK) {
        if (floating() || sideDocked())
            return MeasureSingleLine(mode);
        const int width = site.frameWidth - 2 * metrics.cxBorder2;
        FitToLength(count(), width, false);
        const Size rows = MeasureRows(count());
        return {site.dockSiteFloats ? site.dockSiteWidth + metrics.cxBorder2 : width, rows.cy};
    }
    if (mode & LM_MRUWIDTH) {
        FitToLength(count(), committedWidth, false);
        return MeasureRows(count());
    }
    if (mode & LM_COMMIT) {
        committedWidth = length;
        PositionItems();
        return {};
    }
    FitToLength(count(), length, (mode & LM_LENGTHY) != 0);
    return MeasureRows(count());
}

int BarLayout::FindItemAt(Point pt) const {
    for (int i = 0; i < count(); ++i)
        if (items[i].shown && items[i].opensPopup && items[i].m_rcItem.contains(pt))
            return i;
    return -1;
}

} // namespace nw::bar
