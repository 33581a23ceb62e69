#pragma once
// Points, sizes and rectangles of the menu bar's layout, in pixels, in the
// window system's convention: a rectangle holds left and top, and ends before
// right and bottom.

namespace nw::bar {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static Rect at(Point p, Size s) { return {p.x, p.y, p.x + s.cx, p.y + s.cy}; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    friend bool operator==(const Rect &, const Rect &) = default;
};

} // namespace nw::bar
