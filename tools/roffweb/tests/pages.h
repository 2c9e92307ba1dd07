#pragma once
// Finding and reading this machine's manual pages for the tests.
#include <string>
#include <vector>

namespace roffweb_test {

// The path of a page such as "man1/ls.1", compressed or not, in /usr/share/man or in the tree
// that fetch-pages.sh unpacked into the build directory; empty when neither has it.
std::string find_page(const std::string& page);

// The whole page, decompressed; false when it cannot be read.
bool read_page(const std::string& path, std::string& text);

// Every page file under /usr/share/man/man*/ (symbolic links left out), sorted.
std::vector<std::string> all_pages();

} // namespace roffweb_test
