#pragma once
// The colour mapping itself, with no GIMP or GTK in sight: settings, the stored settings record,
// the per-channel transform, its lookup tables and the preview geometry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace huewarp {

inline constexpr const char* HUEWARP_PROC = "plug_in_huewarp";

enum HueWarpMode : std::int32_t { MODE_SINE = 0, MODE_COSINE = 1, MODE_NONE = 2 };

struct HueWarpSettings {
    double redstretch = 128.0;
    double greenstretch = 128.0;
    double bluestretch = 128.0;
    std::int32_t redmode = MODE_COSINE;
    std::int32_t greenmode = MODE_SINE;
    std::int32_t bluemode = MODE_SINE;
};

// The record the host keeps between runs. Packed: peers and earlier runs store exactly 36 bytes,
// where natural alignment would pad it to 40.
#pragma pack(push, 4)
struct HueWarpStored {
    double redstretch;
    double greenstretch;
    double bluestretch;
    std::int32_t redmode;
    std::int32_t greenmode;
    std::int32_t bluemode;
};
#pragma pack(pop)
static_assert(sizeof(HueWarpStored) == 36);
static_assert(offsetof(HueWarpStored, greenstretch) == 8);
static_assert(offsetof(HueWarpStored, redmode) == 24);
static_assert(offsetof(HueWarpStored, bluemode) == 32);

HueWarpStored huewarp_store(const HueWarpSettings& s);
// A record of any other size than ours is someone else's (or damaged); the caller keeps its
// defaults then.
std::optional<HueWarpSettings> huewarp_load(std::span<const std::uint8_t> bytes);

// One channel value 0-255 through the curve of `mode`. The result is what goes into the 16-bit
// value: -256..255 for the stretches a run can be given; the caller keeps its low 8 bits.
std::int16_t huewarp_channel(int value, double stretch, std::int32_t mode);

// The per-pixel mapping: red, green and blue through their channel's curve.
void transform(std::int16_t* red, std::int16_t* green, std::int16_t* blue, double redstretch,
               double greenstretch, double bluestretch, const HueWarpSettings& modes);

// Every byte value already mapped, per channel, so that a row is three lookups per pixel.
struct HueWarpTables {
    std::array<std::array<std::uint8_t, 256>, 3> channel{};
};
HueWarpTables huewarp_tables(const HueWarpSettings& s);

// Maps `count` pixels of `bpp` bytes: the first three through the tables, the rest (alpha) kept.
void huewarp_map_row(const HueWarpTables& t, const std::uint8_t* src, std::uint8_t* dest,
                     std::size_t count, int bpp);

// The progress to show after row y of a selection running from row y1 to y2 (exclusive): every
// tenth drawable row, as the fraction of the selection done.
std::optional<double> huewarp_progress(int y, int y1, int y2);

struct PreviewSize {
    int width;
    int height;
};
// The preview keeps the selection's aspect within 128 pixels, and never less than 2 a side so
// that sampling can divide by (size - 1).
PreviewSize huewarp_preview_size(int x1, int y1, int x2, int y2);

// The drawable coordinate that preview column (or row) `i` samples, for a selection running from
// `lo` to `hi` (exclusive) shown `size` pixels wide.
int huewarp_sample(int i, int lo, int hi, int size);

} // namespace huewarp
