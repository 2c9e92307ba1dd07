// Symbol names from an object file: the first byte picks the options (parameters, qualifiers,
// GNAT names), the rest is the name. A decoded name is a proper text of bounded length.
#include "demangle.h"
#include "fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int options = data[0] & (spot_demangle::OPT_PARAMS | spot_demangle::OPT_ANSI);
    const bool ada = data[0] & 0x80;
    if (ada) options |= spot_demangle::OPT_ADA;
    // Names hold no NUL: what follows one is never seen by the decoder.
    const std::string name(fuzz::text(data + 1, size - 1));
    char* r = spot_demangle::demangle_symbol(name.c_str(), options);
    if (r && std::strlen(r) > (1u << 24)) std::abort();
    free(r);
    return 0;
}
