#pragma once
// roffweb: one manual page in roff (man and mdoc macros, tbl tables) to one HTML page.
#include <string>
#include <string_view>

namespace roffweb {

struct Result {
    std::string out; // what the program writes to standard output
    std::string err; // what it writes to standard error
    int status = 0;  // its exit status
};

// Converts a whole page; empty input stands for an empty standard input. `docname` is the
// document name that the table of contents links to.
Result convert(std::string_view input, const std::string& docname);

} // namespace roffweb
