#pragma once
// Decoder for the two-underscore C++ symbol mangling of the older g++ releases, and for GNAT's
// Ada names. Kept in a namespace of its own: libbfd exports functions of the same names, and a
// global definition here would interpose into the library.

namespace spot_demangle {

// Bits of the options word.
inline constexpr int OPT_PARAMS = 1;   // print parameter lists
inline constexpr int OPT_ANSI = 2;     // print const, volatile and __restrict
inline constexpr int OPT_ADA = 0x4000; // decode as GNAT names

// A newly allocated (xmalloc) text that the caller frees, or nullptr when the name cannot be
// decoded.
char* demangle_symbol(const char* mangled, int options);
char* demangle_ada(const char* name);

} // namespace spot_demangle
