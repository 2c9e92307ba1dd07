// srcspot benchmark: two batches of lookups through standard input on a large program of many
// files built with -g, each timed against llvm-symbolizer on the same addresses when that is
// installed, and decoded names per second over generated mangled names.
//   batch 1: the address of every function symbol of the program, in a shuffled order;
//   batch 2: random addresses over the program's code.
//   srcspot_bench [--smoke]     (--smoke: one run of each, and fewer names)
// Each figure is the whole run of the tool, start-up included, best of three.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <bfd.h>

#include "demangle.h"
#include "testkit/process.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The code span is half open, from code_low up to but not including code_high. The starting values
// are reversed so that the first code section sets both; with no code section they stay reversed
// and read_program returns false.
struct Program {
    std::vector<unsigned long> functions; // addresses of the function symbols in code
    unsigned long code_low = ~0ul, code_high = 0;
};

// The program's function symbols and the span of its code, as the library reads them.
bool read_program(const char* path, Program& p) {
    // The library has to be initialised before any other call to it.
    bfd_init();
    bfd* abfd = bfd_openr(path, nullptr);
    if (!abfd) return false;
    char** matching = nullptr;
    // When several formats match, the call fails and leaves a list in matching that the caller
    // must free. Otherwise the pointer is null, which free accepts.
    if (!bfd_check_format_matches(abfd, bfd_object, &matching)) {
        free(matching);
        bfd_close(abfd);
        return false;
    }
    for (asection* s = abfd->sections; s; s = s->next) {
        // Sections at 0x1000 with size 0x200 and at 0x2000 with size 0x500 give the span 0x1000 to
        // 0x2500, gap included.
        if ((bfd_section_flags(s) & SEC_CODE) == 0) continue;
        p.code_low = std::min<unsigned long>(p.code_low, bfd_section_vma(s));
        p.code_high =
            std::max<unsigned long>(p.code_high, bfd_section_vma(s) + bfd_section_size(s));
    }
    // The bound is in bytes, not entries, and is negative on an error; the batch then has no
    // functions and the read fails below.
    long storage = bfd_get_symtab_upper_bound(abfd);
    if (storage > 0) {
        std::vector<asymbol*> symbols(static_cast<size_t>(storage) / sizeof(asymbol*) + 1);
        // A failed read gives a negative n, so the loop does not run.
        long n = bfd_canonicalize_symtab(abfd, symbols.data());
        for (long i = 0; i < n; ++i) {
            asymbol* sym = symbols[static_cast<size_t>(i)];
            // Undefined functions belong to a section without the code flag, so symbols imported
            // from other libraries are left out.
            if ((sym->flags & BSF_FUNCTION) && sym->section &&
                (bfd_section_flags(sym->section) & SEC_CODE))
                p.functions.push_back(bfd_asymbol_value(sym));
        }
    }
    // The symbols belong to the bfd and die with it, so their addresses are copied out first.
    bfd_close(abfd);
    // Aliases share an address, and unique removes only neighbours, so the sort must come first.
    // It also gives the later shuffle a fixed starting order.
    std::sort(p.functions.begin(), p.functions.end());
    p.functions.erase(std::unique(p.functions.begin(), p.functions.end()), p.functions.end());
    return !p.functions.empty() && p.code_low < p.code_high;
}

// Returns the first name that starts and exits with 0, trying the one without a version first; an
// empty string means there is no peer.
std::string peer_symbolizer() {
    for (const char* name : {"llvm-symbolizer", "llvm-symbolizer-16", "llvm-symbolizer-15",
                             "llvm-symbolizer-14", "llvm-symbolizer-13"}) {
        if (testkit::run({name, "--version"}, 30s).exit_code == 0) return name;
    }
    return {};
}

// Best of `runs` whole runs of a command over `input`; a negative result when it failed.
double timed(const std::vector<std::string>& argv, const std::string& input, int runs,
             size_t min_lines) {
    // A negative value marks that no run has finished yet, so the first good time is taken
    // whatever its size.
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        auto start = clock_type::now();
        testkit::RunResult r = testkit::run(argv, 300s, {}, input);
        double t = seconds_since(start);
        // Counting lines catches a tool that exits with 0 but answers only part of the input. The
        // count is done after t is taken and so costs the tool nothing.
        size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
        if (r.exit_code != 0 || lines < min_lines) {
            fprintf(stderr, "srcspot_bench: %s failed (status %d, %zu lines): %.200s\n",
                    argv[0].c_str(), r.exit_code, lines, r.err.c_str());
            return -1;
        }
        if (best < 0 || t < best) best = t;
    }
    return best;
}

// One batch through srcspot and, when installed, the peer; prints the report and the row.
bool bench_batch(const char* what, const std::vector<unsigned long>& addresses,
                 const std::string& peer, int runs, double size_mb) {
    std::string ours, theirs;
    char buf[32];
    // The two tools get the same addresses in different spelling: 4198400 becomes 401000 for
    // srcspot and 0x401000 for the peer.
    for (unsigned long a : addresses) {
        snprintf(buf, sizeof buf, "%lx\n", a);
        ours += buf;
        theirs += "0x";
        theirs += buf;
    }
    const size_t n = addresses.size();
    // With -f each address yields a function line and a position line, so 3 addresses must give at
    // least 6 lines.
    double t =
        timed({testkit::bin_path("srcspot"), "-f", "-C", "-e", SRCSPOT_LARGE}, ours, runs, 2 * n);
    // Only a failure of srcspot fails the batch. If the peer fails, the ratio stays "-" and the
    // result is still true.
    if (t < 0) return false;
    std::string ratio = "-";
    double peer_t = -1;
    if (!peer.empty()) {
        // SRCSPOT_LARGE must be a string literal, since it is joined to the option at compile
        // time. Inlined frames are switched off so that each address gets one function, and names
        // stay mangled.
        peer_t = timed(
            {peer, "--obj=" SRCSPOT_LARGE, "--functions=linkage", "--no-inlines", "--no-demangle"},
            theirs, runs, 2 * n);
        if (peer_t > 0) {
            snprintf(buf, sizeof buf, "%.2fx %s", peer_t / t, "llvm-symbolizer");
            ratio = buf;
        }
    }
    printf("lookups, %s: %zu addresses in %.3f s: %.0f lookups/s", what, n, t, n / t);
    if (peer_t > 0)
        printf("; %s %.3f s (%.2f times srcspot's time)\n", peer.c_str(), peer_t, peer_t / t);
    else
        printf("; no llvm-symbolizer to compare with\n");
    printf("bench-row\tsrcspot\t%.0f lookups/s (%zu %s, %.0f MB -g program, start-up "
           "included)\t>= llvm-symbolizer\t%s\n",
           n / t, n, what, size_mb, ratio.c_str());
    return true;
}

int bench_lookups(bool smoke) {
    Program p;
    if (!read_program(SRCSPOT_LARGE, p)) {
        fprintf(stderr, "srcspot_bench: cannot read the functions of %s\n", SRCSPOT_LARGE);
        return 1;
    }
    struct stat st {};
    stat(SRCSPOT_LARGE, &st);
    const double size_mb = static_cast<double>(st.st_size) / (1 << 20);
    const std::string peer = peer_symbolizer();
    const int runs = smoke ? 1 : 3;
    // The fixed seed repeats the same addresses for the same program. Both batches draw from this
    // one generator, so swapping the shuffle and the draws would change both.
    std::mt19937_64 rng(27);

    std::vector<unsigned long> symbols = p.functions;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    std::vector<unsigned long> random(smoke ? 2000 : 20000);
    // The distribution includes both ends, hence the - 1. The span may contain gaps between
    // sections, so a drawn address need not lie in a function.
    std::uniform_int_distribution<unsigned long> over(p.code_low, p.code_high - 1);
    for (unsigned long& a : random)
        a = over(rng);

    bool ok = bench_batch("symbol addresses", symbols, peer, runs, size_mb);
    // The call stands before && ok so that the second batch runs even after the first has failed.
    ok = bench_batch("random code addresses", random, peer, runs, size_mb) && ok;
    return ok ? 0 : 1;
}

// Builds all names first, then times only the decoding. The status depends on every name being
// decoded, not on reaching the target speed.
int bench_demangle(size_t count) {
    // Parameter codes to append to a name. The last entry, "e", is kept out of the loop's choice
    // because an ellipsis can only end a parameter list.
    static const char* const args[] = {"i",     "PCc",        "RC3Foo", "Q23Foo3Bar", "t3Vec1Zi",
                                       "PFi_v", "Ui",         "f",      "d",          "T0",
                                       "N20",   "PM3FooFi_v", "e"};
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string n = "method" + std::to_string(i % 977) + "__";
        std::string cls = "Class" + std::to_string(i % 131);
        // Every fifth name gets a nested class. For i = 0 the name is method0__Q26Class05Innerie,
        // with one parameter and the ellipsis; for i = 1 it is method1__6Class1PCct3Vec1Zi.
        n += (i % 5 == 0) ? "Q2" + std::to_string(cls.size()) + cls + "5Inner"
                          : std::to_string(cls.size()) + cls;
        // Gives one to four parameters, three entries apart. The modulus is 12 for the 13 entries,
        // which leaves out the last.
        for (size_t a = 0; a < 1 + i % 4; ++a)
            n += args[(i + a * 3) % (std::size(args) - 1)];
        if (i % 11 == 0) n += "e";
        names.push_back(n);
    }
    auto start = clock_type::now();
    size_t decoded = 0, bytes = 0;
    for (const std::string& n : names) {
        // The result is a heap string that the caller frees, or null when the name was not
        // decoded. The strlen and free calls are part of the measured time.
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
    printf("bench-row\tsrcspot\t%.0f names/s decoded (%zu old-style names)\t>= 1000000 "
           "names/s\t-\n",
           names.size() / t, names.size());
    return decoded == names.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
    int status = bench_lookups(smoke);
    // The two results are combined with |=, so the name benchmark runs even when the lookups
    // failed, and either failure gives a non-zero exit.
    status |= bench_demangle(smoke ? 10000 : 100000);
    return status;
}
