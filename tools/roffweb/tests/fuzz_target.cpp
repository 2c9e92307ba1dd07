// The converter as a fuzz target: any input must give a finished page or a clean stop, never a
// crash, a hang or undefined behaviour. Built into the random-walk test below; with a fuzzing
// engine the same entry point runs under it.
#include "fuzz_target.h"

#include "roffweb.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    roffweb::Result r = roffweb::convert(input, "fuzz");
    const std::string end = "</HTML>\n";
    const bool finished = r.out.size() >= end.size() &&
                          r.out.compare(r.out.size() - end.size(), end.size(), end) == 0;
    // Only the ab and ex requests end a page early.
    if (!finished && input.find("ab") == std::string_view::npos &&
        input.find("ex") == std::string_view::npos)
        std::abort();
    return 0;
}
