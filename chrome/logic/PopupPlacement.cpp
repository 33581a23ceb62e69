#include "chrome/logic/PopupPlacement.h"

#include <algorithm>

namespace nw::bar {

PopupOrigin ComputePopupOrigin(const Rect &item, bool horizontal, const Rect &desktop, int entries,
                               int widestText, int checkWidth) {
    PopupOrigin out{{}, desktop};
    if (horizontal) {
        if (desktop.bottom < item.bottom + item.height() * entries) {
            out.origin = {item.left, item.top};
            out.exclude.top = item.top;
        } else {
            out.origin = {item.left, item.bottom};
        }
        out.origin.x -= 1;
        out.origin.y += 1;
    } else {
        const int width = widestText + 2 * checkWidth + 18;
        if (desktop.right < item.right + width) {
            out.origin = {item.left, item.top};
            out.exclude.left = item.left;
        } else {
            out.origin = {item.right, item.top};
            out.exclude.right = item.right;
        }
        out.origin.x += 1;
        out.origin.y -= 1;
    }
    return out;
}

namespace {
bool overlaps(const Rect &a, const Rect &b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
bool inside(const Rect &r, const Rect &desktop) {
    return r.left >= desktop.left && r.top >= desktop.top && r.right <= desktop.right &&
           r.bottom <= desktop.bottom;
}
} // namespace

Rect PlacePopup(const PopupOrigin &where, Size popup, const Rect &desktop) {
    const Rect r = Rect::at(where.origin, popup);
    if (inside(r, desktop))
        return r;
    auto clampX = [&](int x) {
        return std::clamp(x, desktop.left, std::max(desktop.left, desktop.right - popup.cx));
    };
    auto clampY = [&](int y) {
        return std::clamp(y, desktop.top, std::max(desktop.top, desktop.bottom - popup.cy));
    };
    const Rect &ex = where.exclude;
    if (overlaps(r, ex)) {
        for (int y : {ex.top - popup.cy, ex.bottom})
            if (y >= desktop.top && y + popup.cy <= desktop.bottom)
                return Rect::at({clampX(r.left), y}, popup);
        for (int x : {ex.left - popup.cx, ex.right})
            if (x >= desktop.left && x + popup.cx <= desktop.right)
                return Rect::at({x, clampY(r.top)}, popup);
    }
    return Rect::at({clampX(r.left), clampY(r.top)}, popup);
}

} // namespace nw::bar
