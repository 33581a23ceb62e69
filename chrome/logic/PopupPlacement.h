#pragma once
// Where a title's popup opens: below a horizontal title (above it when the
// popup would not fit under it on the desktop), right of a vertical one
// (left of it when it would not fit), and where a popup of a given size
// finally lands on the desktop.

#include "chrome/logic/BarGeometry.h"

namespace nw::bar {

struct PopupOrigin {
    Point origin;
    // The popup is kept off this rectangle when it cannot open at the origin.
    Rect exclude;
};

// item: the title's rectangle on the screen. entries: the popup's number of
// entries; widestText: its widest entry's text width; checkWidth: the width of
// a menu check mark.
PopupOrigin ComputePopupOrigin(const Rect &item, bool horizontal, const Rect &desktop, int entries,
                               int widestText, int checkWidth);

// The popup's rectangle: at the origin when it fits on the desktop; else moved
// off the excluded rectangle (vertically first, then horizontally) where that
// fits; else pushed inside the desktop.
Rect PlacePopup(const PopupOrigin &where, Size popup, const Rect &desktop);

} // namespace nw::bar
