// volscope's arithmetic: levels, peaks, segments, scope columns and the manager's pans.
#include "core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

void levels_from_buffer(std::span<const int16_t, VOLSCOPE_BUFFER_WORDS> words, int& left,
                        int& right) {
    int l = 0, r = 0;
    // Word 0 is skipped; left words are the even ones from 2 up to 1024, right the odd ones.
    for (int i = 1; i <= 1024; i++) {
        int w = words[size_t(i)];
        if (w == -32768) continue; // its magnitude does not fit the meter's range
        int a = std::abs(w);
        if (i % 2 == 0)
            l = std::max(l, a);
        else
            r = std::max(r, a);
    }
    left = l / 327;
    right = r / 327;
}

namespace {
// A falloff, segment or frame count from a hand-edited setting or theme may be as large as an
// int goes; the sums and products below are taken wide so that they cannot wrap.
int to_int(int64_t v) {
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
int saturate(double v) {
    if (std::isnan(v)) return 0;
    return int(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}
} // namespace

int next_peak(int mode, int v, int p, int f) {
    const int64_t down = int64_t(p) - f, up = int64_t(p) + f;
    switch (mode) {
    case 0:
        return 0;
    case 1:
        return v >= p ? v : to_int(std::max<int64_t>(down, v));
    case 2:
        if (v > p) return to_int(std::min<int64_t>(up, v));
        if (v < p) return to_int(std::max<int64_t>(down, v));
        return p;
    default:
        return p;
    }
}

int lit_segments(int v, int n) {
    return to_int(std::clamp<int64_t>(int64_t(v) * n / 100, 0, n));
}

int peak_segment(int peak, int n) {
    return peak >= 1 ? to_int(std::min<int64_t>(int64_t(n) * peak / 100, n)) : 0;
}

int percent_frame(int percent, int frames) {
    int64_t f = int64_t(percent) * frames / 100;
    if (percent > 0) f = std::max<int64_t>(f, 1);
    return to_int(std::min<int64_t>(f, int64_t(frames) - 1));
}

int scope_frames_per_column(int scale, int count) {
    if (count > 0 && int64_t(count) * scale > 1024) return 1024 / count;
    return scale;
}

int scope_column(std::span<const int16_t, VOLSCOPE_BUFFER_WORDS> words, int c, int k, int a) {
    if (k <= 0 || a <= 0) return 0;
    const int div = k * 65536 / a;
    if (div == 0) return 0;
    int sum = 0;
    for (int f = c * k; f < c * k + k && 2 * f + 1 < VOLSCOPE_BUFFER_WORDS; f++)
        sum += (words[size_t(2 * f)] + words[size_t(2 * f + 1)]) / 2;
    return sum / div;
}

SizeClass size_class_for_pixels(int p) {
    if (p < 48) return SIZE_TINY;
    if (p < 64) return SIZE_STANDARD;
    if (p < 80) return SIZE_LARGE;
    return SIZE_HUGE;
}

int format_bits(uint32_t format) {
    return (format & 0x000F) == 1 ? 16 : 8;
}
int format_channels(uint32_t format) {
    return ((format >> 4) & 0xF) == 2 ? 2 : 1;
}

int format_stream_type(uint32_t format) {
    const uint32_t mode = (format >> 8) & 0xF, func = (format >> 12) & 0xF;
    if (mode != 0) return mode == 1 ? STREAM_SAMPLE : STREAM_PCM;
    if (func == 2) return STREAM_RECORD;
    if (func == 1) return STREAM_PLAY;
    return STREAM_MONITOR;
}

const char* stream_type_name(int type) {
    static const char* const names[] = {"Monitor", "Play", "Record", "Sample", "PCM"};
    return type >= 0 && type <= 4 ? names[type] : "PCM";
}

bool format_sample_looping(uint32_t format) {
    return ((format >> 12) & 0xF) == 2;
}
bool format_sample_playing(uint32_t format) {
    return ((format >> 12) & 0xF) == 1;
}

int volume_for(int left, int right) {
    return std::max(left, right);
}

double balance_for(int left, int right) {
    if (left == right) return 0;
    if (left < right) return 100.0 - 100.0 * left / right;
    return 100.0 * right / left - 100.0;
}

void pans_for_volume(int left, int right, double v, int& new_left, int& new_right) {
    // The pans come from the server's answer: a negative one is no level at all, and the
    // differences are taken wide so that they cannot wrap.
    left = std::max(left, 0);
    right = std::max(right, 0);
    double r = 0;
    if (right < left)
        r = -(double(left) - right) / left;
    else if (left < right)
        r = (double(right) - left) / right;
    if (r == 0) {
        new_left = new_right = saturate(v);
    } else if (r < 0) {
        new_left = saturate(v);
        new_right = saturate(std::trunc(v * (1 + r)));
    } else {
        new_left = saturate(std::trunc(v * (1 - r)));
        new_right = saturate(v);
    }
}

void pans_for_balance(int left, int right, double b, int& new_left, int& new_right) {
    const int m = std::max({left, right, 0});
    new_left = new_right = m;
    if (b > 3)
        new_left = saturate(std::trunc((100 - b) * m / 100));
    else if (b < -3)
        new_right = saturate(std::trunc(m * (b + 100) / 100));
}

std::string sample_length_text(uint32_t length, int rate, int bits, int channels, bool time) {
    char buf[64];
    if (time && rate > 0 && bits / 8 > 0 && channels > 0) {
        float x = float(length) / float(rate) / float(bits / 8) / float(channels) + 0.05f;
        // Up to about 4.3e9 seconds for the slowest rate a server may give: wide enough here.
        const long long s = static_cast<long long>(std::trunc(x));
        snprintf(buf, sizeof buf, "%0lld:%02lld.%0d", s / 60, s % 60,
                 int(std::trunc((x - float(s)) * 10)));
    } else {
        snprintf(buf, sizeof buf, "%u", length);
    }
    return buf;
}

int usable_fps(int fps) {
    return std::clamp(fps, 1, VOLSCOPE_MAX_FPS);
}

int frame_interval_ms(int fps) {
    return 1000 / usable_fps(fps);
}
