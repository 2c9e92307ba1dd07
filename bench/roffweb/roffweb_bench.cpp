// roffweb_bench [directory] [max-pages]: converts every page below a directory (default the
// section /usr/share/man/man1; /usr/share/man sweeps the whole tree) on one core and reports
// pages per second, megabytes of roff per second (decompression is done beforehand and not
// timed) and how many pages convert without a warning.
#include "roffweb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

bool read_page(const std::string& path, std::string& text) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char block[65536];
    int n;
    while ((n = gzread(f, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
    gzclose(f);
    return n == 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/usr/share/man/man1";
    const size_t limit = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : SIZE_MAX;
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator d(dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && d != end; d.increment(ec))
        if (d->is_regular_file() && !d->is_symlink()) paths.push_back(d->path().string());
    std::sort(paths.begin(), paths.end());
    if (paths.size() > limit) paths.resize(limit);

    struct Page {
        std::string path, text;
    };
    std::vector<Page> pages;
    size_t bytes = 0;
    for (const std::string& p : paths) {
        Page page{p, {}};
        if (!read_page(p, page.text)) continue;
        bytes += page.text.size();
        pages.push_back(std::move(page));
    }
    if (pages.empty()) {
        std::fprintf(stderr, "roffweb_bench: no pages in %s\n", dir.c_str());
        return 1;
    }

    size_t quiet = 0, headerless = 0;
    double slowest = 0;
    std::string slowest_page;
    const auto start = std::chrono::steady_clock::now();
    for (const Page& page : pages) {
        const auto t0 = std::chrono::steady_clock::now();
        roffweb::Result r = roffweb::convert(page.text, "page");
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (took > slowest) {
            slowest = took;
            slowest_page = page.path;
        }
        if (r.err.empty() && r.out.find("WARNING - a .so macro") == std::string::npos) ++quiet;
        if (r.out.find("<TITLE>Invalid Manpage</TITLE>") != std::string::npos) ++headerless;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("pages:            %zu (%.1f MB of roff) from %s\n", pages.size(), bytes / 1e6,
                dir.c_str());
    std::printf("time:             %.3f s on one core\n", seconds);
    std::printf("pages per second: %.0f\n", pages.size() / seconds);
    std::printf("MB per second:    %.1f\n", bytes / 1e6 / seconds);
    std::printf("without warning:  %zu of %zu\n", quiet, pages.size());
    std::printf("without header:   %zu\n", headerless);
    std::printf("slowest page:     %.1f ms (%s)\n", slowest * 1e3, slowest_page.c_str());
    return 0;
}
