// roffweb_bench [directory] [max-pages] [peer-pages]: converts every page below a directory
// (default the section /usr/share/man/man1; /usr/share/man sweeps the whole tree) on one core and
// reports pages per second, megabytes of roff per second (decompression is done beforehand and
// not timed) and how many pages convert without a warning. Then the first peer-pages pages
// (default 300) go through the roffweb program and through the independent converters that are
// installed (mandoc -Thtml, groff -Thtml), one process per page for each, and the times compare.
#include "roffweb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

// POSIX leaves this declaration to the program; run_on hands it to posix_spawnp so that converters
// get this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Appends the unpacked file to text. zlib passes a file without a gzip header through unchanged,
// so compressed and plain pages take the same path. On false, text may already hold part of the
// page.
bool read_page(const std::string& path, std::string& text) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char block[65536];
    int n;
    while ((n = gzread(f, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
    gzclose(f);
    // gzread gives 0 at the end of the data and a negative number on an error, so the last n tells
    // a full read from a broken one.
    return n == 0;
}

// Runs a program with its standard input from a file and its output thrown away; whether it
// exited with status 0.
bool run_on(const std::vector<std::string>& argv, const std::string& input) {
    // The pointers borrow the strings in argv, which must stay alive and unchanged until the spawn
    // returns. The cast only satisfies the parameter type; the array has to end with a null
    // pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child, on descriptors 0, 1 and 2, so this process keeps its own
    // streams. An input that cannot be opened makes the run count as failed.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // A name without a slash is looked up on PATH, as for mandoc and groff; a name with a slash is
    // used as a path.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Released before rc is tested, so both outcomes free it.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait while the child is still running, so only errors other than
    // EINTR give up.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // A child ended by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The initial -1 stays in place when the probe page fails, and main tests the sign before it
// divides by the time.
struct PeerRun {
    double seconds = -1; // -1: the program is not there
    size_t failed = 0;
};

// Every input through one converter; a converter that fails on a tiny page is taken as absent.
PeerRun time_converter(const std::vector<std::string>& argv, const std::vector<std::string>& inputs,
                       const std::string& probe) {
    PeerRun run;
    // The probe runs before the clock starts, so it adds nothing to the measured time.
    if (!run_on(argv, probe)) return run;
    const auto start = std::chrono::steady_clock::now();
    // Pages go one after another, each process waited for before the next starts. A failed page is
    // counted, but its time stays in the total.
    for (const std::string& in : inputs)
        run.failed += !run_on(argv, in);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// Buffered data may reach the disk only at fclose, so its result counts too. It is called first in
// the condition, which closes the file even after a short write.
bool write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

// Loads the pages, times the conversion in process, then repeats a part of them with one process
// per page. Only an empty set of pages gives status 1; trouble with the comparison leaves it at 0.
int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/usr/share/man/man1";
    const size_t limit = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : SIZE_MAX;
    const size_t peer_pages = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 300;
    std::vector<std::string> paths;
    std::error_code ec;
    // Errors of the walk itself go to ec and end it, keeping the paths found so far. Symbolic
    // links are left out because is_regular_file follows them, and an alias would count its page
    // twice.
    for (fs::recursive_directory_iterator d(dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && d != end; d.increment(ec))
        if (d->is_regular_file() && !d->is_symlink()) paths.push_back(d->path().string());
    // Directory order is unspecified; sorting makes a limit pick the same pages on each run over
    // an unchanged tree.
    std::sort(paths.begin(), paths.end());
    if (paths.size() > limit) paths.resize(limit);

    // The text is held in memory so that the timed loop does no file reading.
    struct Page {
        std::string path, text;
    };
    std::vector<Page> pages;
    size_t bytes = 0;
    for (const std::string& p : paths) {
        Page page{p, {}};
        // A page that cannot be read is dropped here and appears in none of the totals.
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
    // The total also covers the per-page clock reads and the searches through the output, so it is
    // slightly more than the conversions alone.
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
        // Warnings can arrive in r.err or inside the page itself, as for a .so macro, so a quiet
        // page must pass both tests.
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
    const std::string section = fs::path(dir).filename().string();
    std::printf("bench-row\troffweb\t%.0f pages/s, %.1f MB/s (%s, %zu pages, in process)\t"
                "> 2000 pages/s\t-\n",
                pages.size() / seconds, bytes / 1e6 / seconds, section.c_str(), pages.size());

    // The same pages through each program, a process per page.
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. mkdtemp replaces the six X characters in
    // place, so the string must be writable.
    std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/roffweb-bench-XXXXXX";
    if (!mkdtemp(work.data())) {
        std::perror("roffweb_bench: mkdtemp");
        // The in-process figures are already printed, so only the comparison is lost.
        return 0;
    }
    std::vector<std::string> inputs;
    // Files are named by page index. A page that cannot be written is passed over and the next one
    // tried, so inputs may reach beyond the first peer_pages pages.
    for (size_t i = 0; i < pages.size() && inputs.size() < peer_pages; ++i) {
        const std::string path = work + "/" + std::to_string(i);
        if (write_text(path, pages[i].text)) inputs.push_back(path);
    }
    const std::string probe = work + "/probe";
    write_text(probe, ".TH PROBE 1\n.SH NAME\nprobe \\- a page\n");
    const std::string self = argv[0];
    // The program is expected beside this one: build/roffweb_bench leads to build/roffweb. Without
    // a slash find_last_of gives npos, npos + 1 wraps to 0, and the bare name is left for the PATH
    // search.
    const std::string roffweb = self.substr(0, self.find_last_of('/') + 1) + "roffweb";
    const PeerRun ours = time_converter({roffweb, "-n", "page"}, inputs, probe);
    struct Peer {
        const char* name;
        std::vector<std::string> argv;
    };
    const Peer peers[] = {{"mandoc", {"mandoc", "-Thtml"}},
                          {"groff -Thtml", {"groff", "-Thtml", "-mandoc"}}};
    std::string ratios;
    // A roffweb that failed the probe has -1 here, which also keeps the divisions below away from
    // a meaningless time.
    if (ours.seconds > 0) {
        std::printf("\n%zu pages, a process each:\n", inputs.size());
        std::printf("  %-14s %8.3f s  %6.0f pages/s  (%zu failed)\n", "roffweb", ours.seconds,
                    inputs.size() / ours.seconds, ours.failed);
        for (const Peer& peer : peers) {
            const PeerRun run = time_converter(peer.argv, inputs, probe);
            if (run.seconds < 0) {
                std::printf("  %-14s not installed\n", peer.name);
                continue;
            }
            std::printf("  %-14s %8.3f s  %6.0f pages/s  (%zu failed)\n", peer.name, run.seconds,
                        inputs.size() / run.seconds, run.failed);
            char ratio[64];
            // The peer's time is divided by ours, so 6.0 s against 1.5 s prints 4.0x, and a value
            // above 1 means roffweb was faster.
            std::snprintf(ratio, sizeof ratio, "%.1fx %s", run.seconds / ours.seconds, peer.name);
            ratios += (ratios.empty() ? "" : ", ") + std::string(ratio);
        }
        std::printf("bench-row\troffweb\t%.0f pages/s (%zu pages, a process each)\t-\t%s\n",
                    inputs.size() / ours.seconds, inputs.size(),
                    ratios.empty() ? "-" : ratios.c_str());
    } else {
        std::printf("no roffweb program at %s: the comparison is left out\n", roffweb.c_str());
    }
    // The error_code form does not throw for a file that cannot be removed, so the status stays 0.
    fs::remove_all(work, ec);
    return 0;
}
