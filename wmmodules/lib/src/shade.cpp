#include "wmlib/shade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "picture_state.h"

namespace {

unsigned short ToChannel(double v) {
    return static_cast<unsigned short>(std::clamp(std::lround(v), 0L, 65535L));
}

bool Matches(const char* p, const char* t) {
    while (*t) {
        if (!*p) return false;
        if (*p == '?') {
            ++p;
            ++t;
            continue;
        }
        if (*p == '*') {
            if (p[1] == '\0') return true;
            for (const char* s = t; *s; ++s)
                if (Matches(p + 1, s)) return true;
            return false;
        }
        if (*p == '\\' && p[1]) ++p;
        if (*p != *t) return false;
        ++p;
        ++t;
    }
    return *p == '\0' || (p[0] == '*' && p[1] == '\0');
}

} // namespace

void ScaleColorLightness(unsigned short* red, unsigned short* green, unsigned short* blue,
                         double k) {
    double c[3] = {static_cast<double>(*red), static_cast<double>(*green),
                   static_cast<double>(*blue)};
    if (c[0] == c[1] && c[1] == c[2]) {
        const unsigned short v = ToChannel(std::min(65535.0, k * c[0]));
        *red = *green = *blue = v;
        return;
    }
    // Which channel is largest, smallest and in between; equal pairs keep the later as larger.
    int hi = c[0] > c[1] ? 0 : 1;
    int lo = 1 - hi;
    int mid;
    if (c[hi] > c[2]) {
        if (c[lo] > c[2]) {
            mid = lo;
            lo = 2;
        } else {
            mid = 2;
        }
    } else {
        mid = hi;
        hi = 2;
    }
    const double max = c[hi], min = c[lo];
    const double sum = max + min;
    const double L = sum / 2;
    const double denominator = L <= 32767.5 ? sum : 131070.0 - sum;
    const double Ls = std::min(65535.0, L * k);
    const double Ss = std::min(1.0, ((max - min) / denominator) * k);
    const double m2 = Ls > 32767.5 ? Ss * 65535.0 + Ls - Ss * Ls : Ls * (Ss + 1);
    const double m1 = 2 * Ls - m2;
    const double middle = m1 + (m2 - m1) * (c[mid] - min) / (max - min);
    double out[3];
    out[hi] = m2;
    out[lo] = m1;
    out[mid] = middle;
    *red = ToChannel(out[0]);
    *green = ToChannel(out[1]);
    *blue = ToChannel(out[2]);
}

unsigned long ScalePixelBrightness(unsigned long pixel, double k) {
    Display* d = wmlib_internal::PictureDisplay();
    if (!d) return pixel;
    XColor color{};
    color.pixel = pixel;
    XQueryColor(d, wmlib_internal::PictureColormap(), &color);
    ScaleColorLightness(&color.red, &color.green, &color.blue, k);
    if (!XAllocColor(d, wmlib_internal::PictureColormap(), &color)) return pixel;
    return color.pixel;
}

unsigned long DarkenPixel(unsigned long pixel) { return ScalePixelBrightness(pixel, 0.5); }
unsigned long LightenPixel(unsigned long pixel) { return ScalePixelBrightness(pixel, 1.4); }

int WildcardMatches(const char* pattern, const char* text) {
    if (!pattern) return 1;
    if (!text) return std::strcmp(pattern, "*") == 0 ? 1 : 0;
    return Matches(pattern, text) ? 1 : 0;
}
