// One equation of a configuration file over one sample: the first byte is the number of fields
// the line gives (up to 15), then come the field values' seeds, then the equation.
#include "fuzz_support.h"
#include "perfscroll.h"

#include <cmath>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int fields = data[0] & 15;
    if (size < 1 + size_t(fields)) return 0;
    std::vector<double> prev(size_t(fields) + 1), cur(size_t(fields) + 1);
    for (int i = 0; i < fields; ++i) {
        prev[size_t(i)] = i;
        cur[size_t(i)] = std::ldexp(double(int8_t(data[1 + i])), int(data[1 + i] % 40) - 4);
    }
    sample_block before{}, now{};
    now.cpu.total = 1000;
    now.cpu.idle = 250;
    now.mem.total = 1u << 30;
    now.uptime.uptime = 12.5;
    now.net.bytes_in = ~0ull;
    const std::string equation(fuzz::text(data + 1 + fields, size - 1 - size_t(fields)));
    (void)evaluate(equation.c_str(), 0.25, now, before, fields, prev.data(), cur.data());
    (void)evaluate(equation.c_str(), 0.0, before, now, fields, prev.data(), cur.data());
    return 0;
}
