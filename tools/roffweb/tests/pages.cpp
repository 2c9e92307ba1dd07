/*
 * Finds manual pages on disk, lists the installed ones and reads them as plain text. The path that
 * find_page or all_pages returns is what read_page opens, and no state is kept between calls.
 * Absent files and directories come back as an empty result or false, not as an exception.
 */
#include "pages.h"

#include <algorithm>
#include <filesystem>
#include <zlib.h>

namespace fs = std::filesystem;

namespace roffweb_test {

std::string find_page(const std::string& page) {
    for (const std::string& root :
         {std::string("/usr/share/man"), std::string(TEST_BUILD_DIR) + "/manroot/usr/share/man"}) {
        for (const char* suffix : {".gz", ""}) {
            std::string path = root + "/" + page + suffix;
            std::error_code ec;
            if (fs::is_regular_file(path, ec)) return path;
        }
    }
    return {};
}

bool read_page(const std::string& path, std::string& text) {
    // gzread passes files that are not compressed through unchanged.
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    text.clear();
    char block[65536];
    int n;
    while ((n = gzread(f, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
    // gzread returns 0 at the end of the data and -1 on an error, so after a failure text may hold
    // the part read before it.
    const bool ok = n == 0;
    gzclose(f);
    return ok;
}

std::vector<std::string> all_pages() {
    std::vector<std::string> pages;
    std::error_code ec;
    for (fs::directory_iterator d("/usr/share/man", ec), end; !ec && d != end; d.increment(ec)) {
        if (!d->is_directory() || d->path().filename().string().rfind("man", 0) != 0) continue;
        for (fs::directory_iterator f(d->path(), ec); !ec && f != end; f.increment(ec))
            if (f->is_regular_file() && !f->is_symlink()) pages.push_back(f->path().string());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

} // namespace roffweb_test
