#pragma once
// The menu bar's items and layout without any window: item sizes in,
// rectangles and row breaks out. The Qt bar measures its titles with its
// fonts, hands the sizes here, and paints and hit-tests the rectangles this
// computes.
//
// Thread rules: none of its own; the bar uses it on the GUI thread.

#include "chrome/logic/BarGeometry.h"

#include <functional>
#include <vector>

namespace nw::bar {

enum ItemState { ItemFlat = 0, ItemPressed = 1, ItemRaised = 2 };

// The layout request bits a dock site or floating frame passes in.
enum LayoutMode : unsigned {
    LM_STRETCH = 0x01,
    LM_HORZ = 0x02,
    LM_MRUWIDTH = 0x04,
    LM_HORZDOCK = 0x08,
    LM_VERTDOCK = 0x10,
    LM_LENGTHY = 0x20,
    LM_COMMIT = 0x40,
};

// One item of the bar. Titles open popups, are always shown and may end a
// row; the icon and window-control items of multiple-document frames are
// kept hidden here (hidden items take no part in painting, hit-testing or
// layout).
struct BarItem {
    ItemState m_nItemState = ItemFlat;
    Rect m_rcItem;
    Size m_sizeItem; // in horizontal form
    bool m_bHorzItem = true;
    bool m_bBreakAfter = false;
    bool shown = true;
    bool opensPopup = true;
    bool canBreakAfter = true;

    static BarItem title(Size size) {
        BarItem item;
        item.m_sizeItem = size;
        return item;
    }
    static BarItem iconItem() {
        BarItem item;
        item.shown = false;
        item.canBreakAfter = false;
        return item;
    }
    static BarItem controlItem() {
        BarItem item;
        item.shown = false;
        item.opensPopup = false;
        return item;
    }

    // Places a title at a point: horizontally its button starts 3 left of
    // and 2 above the point; vertically it stands turned at the point.
    void Layout(Point pt, bool horz);
};

// Size of a title button: text width + 10 by text height + 2 margins + 2.
Size TitleSize(int textWidth, int textHeight, int textMargin);
// The text's vertical margin inside a title: centred in a menu row when the
// font leaves room, else 2.
int TextMargin(int fontHeight, int menuRowHeight);

enum class DockEdge { Floating, Top, Bottom, Left, Right };

// What the bar needs to know of the window around it.
struct BarSite {
    DockEdge edge = DockEdge::Top;
    int frameWidth = 0;     // width of the main window
    int dockSiteHeight = 0; // height of the side dock site
    bool dockSiteFloats = false;
    int dockSiteWidth = 0;
};

struct BarMetrics {
    int cyTitle = 0; // the first title's height; every row is this high
    int cxSmIcon = 16;
    int cySmIcon = 16;
    int cxBorder2 = 2;
    int cyBorder2 = 2;
};

class BarLayout {
public:
    std::vector<BarItem> items;
    BarMetrics metrics;
    BarSite site;
    int committedWidth = 32767; // the floating width last committed
    // Diagnostic traces; nothing by default.
    std::function<void(const char *)> trace;

    bool floating() const { return site.edge == DockEdge::Floating; }
    bool sideDocked() const { return site.edge == DockEdge::Left || site.edge == DockEdge::Right; }
    // Room for the gripper when docked.
    int x0() const { return floating() ? 5 : 12; }
    int count() const { return static_cast<int>(items.size()); }

    Size MeasureSingleLine(unsigned mode);
    int MarkWraps(int count, int width);
    Size MeasureRows(int count) const;
    void FitToLength(int count, int length, bool byHeight);
    void PositionItems();
    Size CalcFixedLayout(bool stretch, bool horz);
    Size CalcDynamicLayout(int length, unsigned mode);

    // The shown item that opens a popup under the point, or -1.
    int FindItemAt(Point pt) const;

private:
    void note(const char *text) const;
};

} // namespace nw::bar
