// Fixture: prints the file address of each labelled statement with its source line, so that a
// lookup of that address can be checked against the line that produced it.
#include <cstdint>
#include <cstdio>
#include <link.h>

namespace {

uintptr_t load_base = 0;

int first_object(struct dl_phdr_info* info, size_t, void* data) {
    *static_cast<uintptr_t*>(data) = info->dlpi_addr;
    return 1;
}

void report(const char* label, const void* where, int line) {
    std::printf("%s %lx %d\n", label,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(where) - load_base), line);
}

} // namespace

#define MARK(label) label: report(#label, &&label, __LINE__)

// The first address past the code, which no section holds.
extern "C" char etext[];

extern "C" int spot_walk(int n) {
    int total = n;
    MARK(walk_start); total += 3;
    for (int i = 0; i < n; ++i) {
        MARK(walk_loop); total *= 2;
    }
    MARK(walk_end); total -= 1;
    return total;
}

// A function under the old two-underscore mangled name of Bar::foo(int).
constexpr int kBarFooLine = __LINE__ + 1;
extern "C" int bar_foo(int x) __asm__("foo__3Bari");
extern "C" int bar_foo(int x) {
    return x * 7;
}

int main(int argc, char**) {
    dl_iterate_phdr(first_object, &load_base);
    report("bar_foo", reinterpret_cast<const void*>(&bar_foo), kBarFooLine + 1);
    report("text_end", etext, 0);
    return spot_walk(argc) + bar_foo(argc) == 12345 ? 1 : 0;
}
