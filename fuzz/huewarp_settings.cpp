// The settings record the host program keeps between runs (any bytes: an earlier run, another
// version, a damaged store): loaded, turned into the tables, a row mapped with and without
// alpha, the preview's transform run over every value, and stored again.
#include "fuzz_support.h"
#include "huewarp_core.h"

#include <array>

using namespace huewarp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto loaded = huewarp_load({data, size});
    if (!loaded) return 0;
    const HueWarpSettings& s = *loaded;
    const HueWarpTables t = huewarp_tables(s);
    std::array<uint8_t, 256 * 4> src{}, dest{};
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 7);
    huewarp_map_row(t, src.data(), dest.data(), 256, 4);
    huewarp_map_row(t, src.data(), dest.data(), 256, 3);
    for (int v = 0; v < 256; ++v) {
        std::int16_t r = std::int16_t(v), g = std::int16_t(255 - v), b = std::int16_t(v / 2);
        transform(&r, &g, &b, s.redstretch, s.greenstretch, s.bluestretch, s);
    }
    const HueWarpStored back = huewarp_store(s);
    (void)back;
    return 0;
}
