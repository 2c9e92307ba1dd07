// srcspot benchmark: lookups per second after start-up for 10,000 addresses of a large program
// read from standard input, and decoded names per second over 100,000 generated names.
//   srcspot_bench [--smoke]     (--smoke: a run of a second or two with smaller counts)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "demangle.h"
#include "testkit/process.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double timed_lookup(const std::string& input, size_t expected_lines) {
    auto start = clock_type::now();
    testkit::RunResult r = testkit::run(
        {testkit::bin_path("srcspot"), "-f", "-C", "-e", SRCSPOT_LARGE}, 300s, {}, input);
    double t = seconds_since(start);
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    if (r.exit_code != 0 || lines != 2 * expected_lines) {
        fprintf(stderr, "srcspot_bench: lookup run failed (status %d, %zu lines): %s\n",
                r.exit_code, lines, r.err.c_str());
        exit(1);
    }
    return t;
}

int bench_lookups(size_t count) {
    testkit::RunResult listing = testkit::run({SRCSPOT_LARGE}, 60s);
    std::vector<unsigned long> functions;
    std::istringstream in(listing.out);
    for (std::string line; std::getline(in, line);)
        functions.push_back(strtoul(line.c_str(), nullptr, 16));
    if (functions.empty()) {
        fprintf(stderr, "srcspot_bench: %s printed no addresses\n", SRCSPOT_LARGE);
        return 1;
    }
    // Addresses spread over the whole program, a few bytes into each function.
    std::string input;
    char buf[32];
    for (size_t i = 0; i < count; ++i) {
        snprintf(buf, sizeof buf, "%lx\n", functions[(i * 7919) % functions.size()] + i % 12);
        input += buf;
    }
    std::string first = input.substr(0, input.find('\n') + 1);
    double startup = timed_lookup(first, 1);
    double all = timed_lookup(input, count);
    double rate = (count - 1) / (all > startup ? all - startup : 1e-9);
    printf("lookups: %zu addresses over %zu functions in %.3f s, start-up %.3f s: %.0f lookups/s "
           "after start-up (target 50000)\n",
           count, functions.size(), all, startup, rate);
    return 0;
}

int bench_demangle(size_t count) {
    static const char* const args[] = {"i",     "PCc",        "RC3Foo", "Q23Foo3Bar", "t3Vec1Zi",
                                       "PFi_v", "Ui",         "f",      "d",          "T0",
                                       "N20",   "PM3FooFi_v", "e"};
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string n = "method" + std::to_string(i % 977) + "__";
        std::string cls = "Class" + std::to_string(i % 131);
        n += (i % 5 == 0) ? "Q2" + std::to_string(cls.size()) + cls + "5Inner"
                          : std::to_string(cls.size()) + cls;
        for (size_t a = 0; a < 1 + i % 4; ++a)
            n += args[(i + a * 3) % (std::size(args) - 1)];
        if (i % 11 == 0) n += "e";
        names.push_back(n);
    }
    auto start = clock_type::now();
    size_t decoded = 0, bytes = 0;
    for (const std::string& n : names) {
        char* r = spot_demangle::demangle_symbol(n.c_str(), spot_demangle::OPT_PARAMS |
                                                                spot_demangle::OPT_ANSI);
        if (r) {
            ++decoded;
            bytes += strlen(r);
        }
        free(r);
    }
    double t = seconds_since(start);
    printf("demangle: %zu names (%zu decoded, %zu bytes of text) in %.3f s: %.0f names/s "
           "(target 1000000)\n",
           names.size(), decoded, bytes, t, names.size() / t);
    return decoded == names.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
    int status = bench_lookups(smoke ? 1000 : 10000);
    status |= bench_demangle(smoke ? 10000 : 100000);
    return status;
}
