// Button records and where they go: no X calls here, so the layout can be checked alone.
#include <algorithm>

#include "taskbar.h"

int RowsForHeight(int bar_height, int RowHeight) {
    if (RowHeight <= 0) return 1;
    return std::max(1, (bar_height + 2) / RowHeight);
}

void InitArray(ButtonArray& array, int x, int y, int w, int h, int tw) {
    array.buttons.clear();
    array.x = x;
    array.y = y;
    array.w = w;
    array.h = h;
    array.tw = tw;
}

void ArrangeButtonArray(ButtonArray& array, const Rows& rows, int ButtonWidth) {
    const int n = array.count();
    const int r = std::max(1, rows.rows);
    int tw;
    if (n == 0)
        tw = array.w;
    else if (r == 1)
        tw = array.w / n;
    else
        tw = array.w / (n / r + 1);
    tw = std::min(tw, ButtonWidth);
    if (tw < 32) tw = 32;
    if (tw != array.tw) {
        array.tw = tw;
        for (auto& b : array.buttons)
            b.needsupdate = true;
    }
}

void AddButton(ButtonArray& array, const std::string& title, const ButtonPicture* pic, int state,
               const Rows& rows, int ButtonWidth) {
    InsertButton(array, array.count(), 0, title, pic, state, rows, ButtonWidth);
}

void InsertButton(ButtonArray& array, int at, BriskWord window, const std::string& title,
                  const ButtonPicture* pic, int state, const Rows& rows, int ButtonWidth) {
    TaskButton b;
    b.window = window;
    b.title = title;
    if (pic) {
        b.p = pic->picture;
        b.mask = pic->mask;
        b.depth = pic->depth;
        b.width = pic->width;
        b.height = pic->height;
    }
    b.state = state;
    b.needsupdate = true;
    const int pos = std::clamp(at, 0, array.count());
    array.buttons.insert(array.buttons.begin() + pos, std::move(b));
    for (int i = pos; i < array.count(); ++i)
        array.buttons[static_cast<size_t>(i)].needsupdate = true;
    ArrangeButtonArray(array, rows, ButtonWidth);
}

int FindButtonByWindow(const ButtonArray& array, BriskWord window) {
    for (size_t i = 0; i < array.buttons.size(); ++i)
        if (array.buttons[i].window == window) return static_cast<int>(i);
    return -1;
}

int UpdateButton(ButtonArray& array, int index, const char* title, int state) {
    if (index < 0 || index >= array.count()) return -1;
    TaskButton& b = array.buttons[static_cast<size_t>(index)];
    if (title && b.title != title) {
        b.title = title;
        b.truncate = false;
        b.needsupdate = true;
    }
    if (state != -1 && b.state != state) {
        b.state = state;
        b.needsupdate = true;
    }
    return 1;
}

int UpdateButtonPicture(ButtonArray& array, int index, const ButtonPicture& pic) {
    if (index < 0 || index >= array.count()) return -1;
    TaskButton& b = array.buttons[static_cast<size_t>(index)];
    if (b.p == pic.picture && b.mask == pic.mask) return 1;
    b.p = pic.picture;
    b.mask = pic.mask;
    b.depth = pic.depth;
    b.width = pic.width;
    b.height = pic.height;
    b.needsupdate = true;
    return 1;
}

void RemoveButton(ButtonArray& array, int index, const Rows& rows, int ButtonWidth) {
    if (index < 0 || index >= array.count()) return;
    array.buttons.erase(array.buttons.begin() + index);
    const int from = index == 1 ? 0 : index;
    for (int i = from; i < array.count(); ++i)
        array.buttons[static_cast<size_t>(i)].needsupdate = true;
    ArrangeButtonArray(array, rows, ButtonWidth);
}

void RadioButton(ButtonArray& array, int index, int state) {
    for (int i = 0; i < array.count(); ++i) {
        TaskButton& b = array.buttons[static_cast<size_t>(i)];
        if (i == index) {
            b.state = state;
            b.needsupdate = true;
        } else if (b.state != BUTTON_UP) {
            b.state = BUTTON_UP;
            b.needsupdate = true;
        }
    }
}

std::vector<ButtonRect> LayoutButtons(const ButtonArray& array, const Rows& rows) {
    std::vector<ButtonRect> out;
    out.reserve(array.buttons.size());
    int offset = 0, row = 1, y = array.y;
    for (size_t i = 0; i < array.buttons.size(); ++i) {
        if (array.w < offset + array.tw && row < rows.rows) {
            offset = 0;
            ++row;
            y += rows.RowHeight + 2;
        }
        out.push_back({array.x + offset, y, array.tw - 3, array.h});
        offset += array.tw;
    }
    return out;
}

int LocateButton(const ButtonArray& array, const Rows& rows, int px, int py, int* bx, int* by,
                 const std::string** name, bool* trunc) {
    if (name) *name = nullptr;
    if (px < array.x || px > array.x + array.w) return -1;
    const std::vector<ButtonRect> rects = LayoutButtons(array, rows);
    for (size_t i = 0; i < rects.size(); ++i) {
        const ButtonRect& r = rects[i];
        if (r.x <= px && px <= r.x + r.w && r.y <= py && py <= r.y + r.h) {
            if (bx) *bx = r.x;
            if (by) *by = r.y;
            if (name) *name = &array.buttons[i].title;
            if (trunc) *trunc = array.buttons[i].truncate;
            return static_cast<int>(i);
        }
    }
    return -1;
}

int WhichButton(const ButtonArray& array, const Rows& rows, int px, int py) {
    return LocateButton(array, rows, px, py, nullptr, nullptr, nullptr, nullptr);
}

size_t LongestFittingPrefix(size_t n, int room, const std::function<int(size_t)>& width) {
    size_t lo = 0, hi = n; // the answer lies in [lo, hi]
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (width(mid) <= room)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}
