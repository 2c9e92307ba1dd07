/*
 * Makes darker or lighter variants of X pixels and matches text against wildcard patterns. A pixel
 * goes through ScalePixelBrightness, which asks the server for its RGB value, has
 * ScaleColorLightness rescale it and allocates the result in the same colormap. The matcher is
 * independent of this: WildcardMatches settles null arguments, then Matches builds a Matcher whose
 * memory of failed stars lasts for one call.
 */
#include "wmlib/shade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "picture_state.h"

namespace {

unsigned short ToChannel(double v) {
    return static_cast<unsigned short>(std::clamp(std::lround(v), 0L, 65535L));
}

// '*', '?' and backslash escapes. A star's tries are remembered where they failed: a pattern
// of many stars against a long window name (both come from outside) would otherwise take time
// exponential in the number of stars.
struct Matcher {
    const char* pat;
    size_t P;
    const char* txt;
    size_t T;
    // Per star of the pattern: from this text position on, what follows the star cannot match.
    std::vector<size_t> fails_from;

    // Walks pattern and text together and recurses only at a star, once per candidate start. For
    // "a*c" and "abc" the star first tries "bc", which fails, then "c", which matches.
    bool Match(size_t p, size_t t) {
        while (t < T) {
            if (p == P) return false;
            if (pat[p] == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pat[p] == '*') {
                if (p + 1 == P) return true;
                for (size_t s = t; s < T && s < fails_from[p]; ++s)
                    if (Match(p + 1, s)) return true;
                fails_from[p] = std::min(fails_from[p], t);
                return false;
            }
            // A backslash makes the next pattern character literal; one at the very end of the
            // pattern matches itself.
            if (pat[p] == '\\' && p + 1 < P) ++p;
            if (pat[p] != txt[t]) return false;
            ++p;
            ++t;
        }
        return p == P || (pat[p] == '*' && p + 1 == P);
    }
};

bool Matches(const char* p, const char* t) {
    const size_t P = std::strlen(p);
    Matcher m{p, P, t, std::strlen(t), std::vector<size_t>(P, SIZE_MAX)};
    return m.Match(0, 0);
}

} // namespace

void ScaleColorLightness(unsigned short* red, unsigned short* green, unsigned short* blue,
                         double k) {
    double c[3] = {static_cast<double>(*red), static_cast<double>(*green),
                   static_cast<double>(*blue)};
    // Grays leave here, so neither max - min nor the denominator below can be zero.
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
    // Pure red (65535, 0, 0) with k 0.5: Ls is 16383.75 and Ss 0.5, so m2 is 24575.625, m1 is
    // 8191.875 and the result is (24576, 8192, 8192).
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
    // When the server cannot allocate the color, the caller gets its own pixel back.
    if (!XAllocColor(d, wmlib_internal::PictureColormap(), &color)) return pixel;
    return color.pixel;
}

unsigned long DarkenPixel(unsigned long pixel) { return ScalePixelBrightness(pixel, 0.5); }
unsigned long LightenPixel(unsigned long pixel) { return ScalePixelBrightness(pixel, 1.4); }

// A null pattern matches anything; a null text matches only the pattern "*".
int WildcardMatches(const char* pattern, const char* text) {
    if (!pattern) return 1;
    if (!text) return std::strcmp(pattern, "*") == 0 ? 1 : 0;
    return Matches(pattern, text) ? 1 : 0;
}
