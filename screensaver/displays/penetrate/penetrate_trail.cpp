#include "penetrate_trail.h"

namespace {

// Progress is a float summed step by step; the trail is retraced by the same sums, since a
// position computed any other way truncates to a different pixel now and then.
constexpr float kStep = static_cast<float>(kMissileStep);

void place(Missile& m) {
    m.x = static_cast<int>(m.start_x + m.progress * (m.end_x - m.start_x));
    m.y = static_cast<int>(m.start_y + m.progress * (m.end_y - m.start_y));
}

void set_width(Display* display, GC gc, int width) {
    XSetLineAttributes(display, gc, static_cast<unsigned>(width), LineSolid, CapButt, JoinMiter);
}

} // namespace

void missile_advance(Missile& missile) {
    missile.progress += kStep;
    missile.steps++;
    place(missile);
}

std::vector<XPoint> missile_trail(const Missile& missile) {
    std::vector<XPoint> points;
    points.reserve(static_cast<size_t>(missile.steps) + 1);
    Missile replay = missile;
    replay.progress = 0;
    replay.x = missile.start_x;
    replay.y = missile.start_y;
    points.push_back(XPoint{static_cast<short>(replay.x), static_cast<short>(replay.y)});
    for (int i = 0; i < missile.steps; i++) {
        replay.progress += kStep;
        place(replay);
        points.push_back(XPoint{static_cast<short>(replay.x), static_cast<short>(replay.y)});
    }
    return points;
}

void missile_fly(Display* display, Drawable drawable, GC gc, Missile& missile) {
    const int ox = missile.x, oy = missile.y;
    missile_advance(missile);
    set_width(display, gc, 4);
    XDrawLine(display, drawable, gc, ox, oy, missile.x, missile.y);
    set_width(display, gc, 1);
}

void missile_erase_trail(Display* display, Drawable drawable, GC gc, const Missile& missile) {
    const std::vector<XPoint> points = missile_trail(missile);
    set_width(display, gc, 4);
    // One line per step as they were drawn: a joined polyline covers other pixels at the bends.
    for (size_t i = 1; i < points.size(); i++)
        XDrawLine(display, drawable, gc, points[i - 1].x, points[i - 1].y, points[i].x,
                  points[i].y);
    set_width(display, gc, 1);
}
