#pragma once
// Property lists of the session protocol built from fuzz input, allocated as the ICE library
// allocates what it hands over (SmFreeProperty and free release them).
#include <X11/SM/SMlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz {

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool more() const { return p < end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    // A counted text; allocated with malloc, as the ICE library hands texts over.
    char* text(int* length = nullptr) {
        size_t n = std::min<size_t>(byte(), size_t(end - p));
        char* s = static_cast<char*>(malloc(n + 1));
        std::memcpy(s, p, n);
        s[n] = '\0';
        p += n;
        if (length) *length = int(n);
        return s;
    }
};

inline const char* const kTypes[] = {SmLISTofARRAY8, SmCARD8, SmARRAY8};

inline SmProp* read_prop(Reader& r) {
    auto* prop = static_cast<SmProp*>(malloc(sizeof(SmProp)));
    prop->name = r.text();
    const uint8_t t = r.byte();
    prop->type = t < 3 ? strdup(kTypes[t]) : r.text();
    prop->num_vals = r.byte() % 16;
    prop->vals = static_cast<SmPropValue*>(calloc(size_t(prop->num_vals) + 1, sizeof(SmPropValue)));
    for (int i = 0; i < prop->num_vals; ++i)
        prop->vals[i].value = r.text(&prop->vals[i].length);
    return prop;
}

} // namespace fuzz
