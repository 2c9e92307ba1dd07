// roffweb [-n name]: the manual page on standard input as HTML on standard output.
#include "roffweb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Runs when an allocation has already failed, so it uses a static message, write and _exit, none
// of which needs the heap.
void out_of_memory() {
    static const char kMessage[] = "roffweb: out of memory\n";
    ssize_t ignored = write(2, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(1);
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may take just part of the text, so the loop moves on by the count it returns.
        ssize_t n = write(fd, p, left);
        if (n < 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    std::string docname;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) docname = argv[2];

    std::string input;
    char block[8192];
    for (;;) {
        ssize_t n = read(0, block, sizeof block);
        // End of input and a read error both end the loop; whatever was read by then is still
        // converted.
        if (n <= 0) break;
        input.append(block, static_cast<size_t>(n));
    }
    roffweb::Result r = roffweb::convert(input, docname);
    write_all(1, r.out);
    write_all(2, r.err);
    return r.status;
}
