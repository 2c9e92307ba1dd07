/*
 * Drives the fixture: main stores the load base, then prints marks of its own around calls into
 * the other sources, and report subtracts that base from every address.
 */
#include "marks.h"

#include <cstdio>
#include <link.h>

namespace {

uintptr_t load_base = 0;

int first_object(struct dl_phdr_info* info, size_t, void* data) {
    *static_cast<uintptr_t*>(data) = info->dlpi_addr;
    // Nonzero stops the iteration after the first object, the executable itself.
    return 1;
}

int twice(int x) {
    MARK(main_twice);
    return x * 2;
}

} // namespace

void report(const char* label, const void* where, const char* file, int line) {
    std::printf("%s %lx %s %d\n", label,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(where) - load_base), file,
                line);
}

// The first address past the code.
extern "C" char etext[];

int main(int argc, char** argv) {
    // Has to precede the first report.
    dl_iterate_phdr(first_object, &load_base);
    report("text_end", etext, "", 0);
    int total = twice(argc);
    MARK(main_body);
    total += shapes_area(argc, 3);
    total += text_count(argv[0]);
    MARK(main_end);
    return total == 12345 ? 1 : 0;
}
