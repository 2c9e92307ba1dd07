#include "huewarp_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace huewarp {

HueWarpStored huewarp_store(const HueWarpSettings& s) {
    return HueWarpStored{s.redstretch, s.greenstretch, s.bluestretch,
                         s.redmode,    s.greenmode,    s.bluemode};
}

std::optional<HueWarpSettings> huewarp_load(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != sizeof(HueWarpStored)) return std::nullopt;
    HueWarpStored r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return HueWarpSettings{r.redstretch, r.greenstretch, r.bluestretch,
                           r.redmode,    r.greenmode,    r.bluemode};
}

namespace {

// The curves need extended precision: at the ends of the range sin and cos land within an ulp of
// -1 and 1, and double rounding there moves results across an integer.
const long double kPi = 4.0L * std::atan(1.0L);

// The result wraps like the 16-bit store it feeds; a stretch no run could have been given (a
// damaged stored record) must not make the conversion undefined.
std::int16_t to_int16(long double v) {
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, -2147483648.0L, 2147483647.0L);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(v)));
}

} // namespace

std::int16_t huewarp_channel(int value, double stretch, std::int32_t mode) {
    // Modes outside the three known ones leave the channel alone rather than inventing a curve.
    if (mode != MODE_SINE && mode != MODE_COSINE) return static_cast<std::int16_t>(value);
    const long double a = kPi * (static_cast<long double>(value) / 128.0L - 1.0L);
    const long double f = mode == MODE_SINE ? std::sin(a) : std::cos(a);
    long double result = std::trunc((f + 1.0L) * std::trunc(static_cast<long double>(stretch)));
    if (result == 256.0L) result = 255.0L;
    return to_int16(result);
}

void transform(std::int16_t* red, std::int16_t* green, std::int16_t* blue, double redstretch,
               double greenstretch, double bluestretch, const HueWarpSettings& modes) {
    *red = huewarp_channel(*red, redstretch, modes.redmode);
    *green = huewarp_channel(*green, greenstretch, modes.greenmode);
    *blue = huewarp_channel(*blue, bluestretch, modes.bluemode);
}

HueWarpTables huewarp_tables(const HueWarpSettings& s) {
    HueWarpTables t;
    for (int v = 0; v < 256; ++v) {
        std::int16_t r = static_cast<std::int16_t>(v), g = r, b = r;
        transform(&r, &g, &b, s.redstretch, s.greenstretch, s.bluestretch, s);
        t.channel[0][v] = static_cast<std::uint8_t>(r);
        t.channel[1][v] = static_cast<std::uint8_t>(g);
        t.channel[2][v] = static_cast<std::uint8_t>(b);
    }
    return t;
}

void huewarp_map_row(const HueWarpTables& t, const std::uint8_t* src, std::uint8_t* dest,
                     std::size_t count, int bpp) {
    const auto& r = t.channel[0];
    const auto& g = t.channel[1];
    const auto& b = t.channel[2];
    const std::size_t step = static_cast<std::size_t>(bpp);
    for (std::size_t i = 0; i < count; ++i, src += step, dest += step) {
        dest[0] = r[src[0]];
        dest[1] = g[src[1]];
        dest[2] = b[src[2]];
        for (std::size_t k = 3; k < step; ++k)
            dest[k] = src[k];
    }
}

std::optional<double> huewarp_progress(int y, int y1, int y2) {
    if (y % 10 != 0 || y2 <= y1) return std::nullopt;
    return double(y - y1) / double(y2 - y1);
}

PreviewSize huewarp_preview_size(int x1, int y1, int x2, int y2) {
    const int w = x2 - x1;
    const int h = y2 - y1;
    PreviewSize p{};
    if (h < w) {
        p.width = std::min(w, 128);
        p.height = h * p.width / w;
    } else {
        p.height = std::min(h, 128);
        p.width = h > 0 ? w * p.height / h : 0;
    }
    p.width = std::max(p.width, 2);
    p.height = std::max(p.height, 2);
    return p;
}

int huewarp_sample(int i, int lo, int hi, int size) {
    const double pos = lo + static_cast<double>(i) * (hi - 1 - lo) / (size - 1);
    return static_cast<int>(pos);
}

} // namespace huewarp
