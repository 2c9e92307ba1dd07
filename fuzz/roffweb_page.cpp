// A whole manual page from a user: converted to the end, or stopped by ab/ex.
#include "fuzz_support.h"
#include "roffweb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::text(data, size);
    roffweb::Result r = roffweb::convert(input, "fuzz");
    const std::string_view end = "</HTML>\n";
    const bool finished = r.out.size() >= end.size() &&
                          std::string_view(r.out).substr(r.out.size() - end.size()) == end;
    if (!finished && input.find("ab") == std::string_view::npos &&
        input.find("ex") == std::string_view::npos)
        std::abort();
    return 0;
}
