// A bounded random walk over mangled names for the sanitizers: seeds cut, spliced, and sprinkled
// with the scheme's own codes and huge counts. Any crash, leak, undefined behaviour or hang (the
// test's time-out) is a fault; a result must be a proper text.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demangle.h"

namespace {

// Mutates mangled names at random until a time budget runs out and feeds them to the demangler
// under a rotating set of options. main copies these seeds into a pool, mutate derives a new name
// from a pool entry, and names that decode join the pool, so later mutations build on earlier
// successes. A call slower than two seconds or a result above 32 MiB prints the name and ends the
// run with status 1; memory errors are left for the sanitizers to report.
const char* const kSeeds[] = {
    "foo__Fi",
    "foo__3Bari",
    "__3Bar",
    "_$_3Bar",
    "__ls__FRC3BarRC3Bar",
    "__apl__3Barf",
    "foo__C3Bar",
    "_vt$3Bar",
    "__vt_3Foo$3Bar",
    "__thunk_8_foo__3Bar",
    "_GLOBAL_$I$foo",
    "_3Foo$bar",
    "__tf3Bar",
    "f__FiN20",
    "foo__3BariT1",
    "f__Fin3",
    "f__Fie",
    "f__FPFi_vT0",
    "f__FQ23Foo3BarK0K1",
    "f__Ft3Vec1Zt3Vec1Zi",
    "f__FPM3FooCFi_v",
    "f__FA10_i",
    "f__FI_40_",
    "f__H2ZiZc_X01X11_PCc",
    "f__Ft3Foo1iE1pl2ml3W",
    "f__Ft3Foo1z1z1Z4List",
    "f__Ft3Foo1PFv_v7bar__Fi",
    "op$assign_plus__3Bari",
    "type$i__3Bar",
    "_imp__foo__Fi",
    "_ada_foo__bar",
    "foo__bar___XVE",
    "foo$12",
    "foo__13_GLOBAL_$N$abi",
    "f__F3Foo3BarB0",
};
// The array includes the terminating NUL, which is why indexes are drawn from sizeof kCodes - 1.
const char kCodes[] = "_$.0123456789QKtHFCVuSLBPpRATMOGXYZzNnJUIiclsxbwrdfvemWE<";

std::string mutate(std::mt19937& rng, const std::vector<std::string>& pool) {
    // n must be at least 1: with 0 the upper bound n - 1 would wrap to the largest size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::string s = pool[pick(pool.size())];
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
        // The position may equal s.size(), which lets insertions append. Erasing and overwriting
        // need a character there, so those cases check at < s.size() first.
        size_t at = s.empty() ? 0 : pick(s.size() + 1);
        switch (pick(6)) {
        case 0:
            s.insert(at, 1, kCodes[pick(sizeof kCodes - 1)]);
            break;
        case 1:
            if (!s.empty() && at < s.size()) s.erase(at, 1 + pick(3));
            break;
        case 2:
            s.resize(at);
            break;
        case 3:
            // Numbers reach 2^40, beyond 32 bits, so a length or repeat count in the name can
            // overflow an int.
            s.insert(at,
                     std::to_string(std::uniform_int_distribution<long long>(0, 1LL << 40)(rng)));
            break;
        case 4: {
            const std::string& other = pool[pick(pool.size())];
            size_t from = pick(other.size() + 1);
            // The tail of the other name is spliced in; when from equals its size, nothing is
            // added.
            s.insert(at, other, from, std::string::npos);
            break;
        }
        default:
            if (!s.empty() && at < s.size()) s[at] = kCodes[pick(sizeof kCodes - 1)];
            break;
        }
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    unsigned seed = 20261221;
    // Options are read as pairs, so a last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds")) seconds = atof(argv[i + 1]);
        if (!strcmp(argv[i], "--seed")) seed = static_cast<unsigned>(atol(argv[i + 1]));
    }
    std::mt19937 rng(seed);
    std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
    const int options[] = {3, 1, 0, 2, spot_demangle::OPT_ADA};
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long tried = 0, decoded = 0;
    while (std::chrono::steady_clock::now() < end) {
        // The deadline is looked at once per 64 names. tried runs on across batches, so tried % 5
        // keeps cycling through the option sets.
        for (int batch = 0; batch < 64; ++batch, ++tried) {
            std::string name = mutate(rng, pool);
            auto started = std::chrono::steady_clock::now();
            char* r = spot_demangle::demangle_symbol(name.c_str(), options[tried % 5]);
            // This measures a call that has returned; one that never returns is left to the test's
            // time-out.
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
                fprintf(stderr, "fuzz: %s took more than two seconds\n", name.c_str());
                return 1;
            }
            if (r) {
                ++decoded;
                if (strlen(r) > (1u << 25)) {
                    fprintf(stderr, "fuzz: runaway result for %s\n", name.c_str());
                    return 1;
                }
                // Names that decode are the most interesting parents.
                if (pool.size() < 4096) pool.push_back(name);
            }
            free(r);
        }
    }
    // The seed is printed so that --seed can repeat the sequence, though how many names are tried
    // depends on speed.
    printf("fuzz: %ld names tried, %ld decoded, seed %u\n", tried, decoded, seed);
    return 0;
}
