/*
 * Places marks in a member function, a template, a loop and an inline header function, reached
 * from shapes_area.
 */
#include "marks.h"

namespace geo {

class Rect {
  public:
    Rect(int w, int h) : w_(w), h_(h) {}
    int area() const {
        MARK(shapes_member);
        return w_ * h_;
    }

  private:
    int w_, h_;
};

template <class T> T clamp_to(T v, T hi) {
    MARK(shapes_template);
    return v > hi ? hi : v;
}

} // namespace geo

static int shapes_helper(int v) {
    int sum = 0;
    for (int i = 0; i < v; ++i) {
        MARK(shapes_loop);
        sum += i;
    }
    return sum;
}

// The definition must stay on the very next line.
constexpr int kAreaLine = __LINE__ + 1;
int shapes_area(int w, int h) {
    ENTRY("shapes_area_entry", &shapes_area, kAreaLine);
    geo::Rect r(w, h);
    int a = r.area();
    MARK(shapes_body);
    // Instantiates int and long versions, which report the same label.
    a = geo::clamp_to(a, 1000) + geo::clamp_to<long>(a, 10);
    a += shapes_helper(2) + scaled(a, 2);
    return a;
}
