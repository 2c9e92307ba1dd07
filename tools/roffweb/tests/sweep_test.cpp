// A fixed sample of 1,000 pages of this machine through the program, each in its own process
// with a deadline, several at a time: no page may crash it, trip a sanitizer or hang it.
#include "pages.h"

#include "testkit/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Every page ends the document; an empty one (some packages ship a page file with nothing in it)
// gets the page that says it could not be converted, which closes its body on one line.
bool finished_page(const std::string& text, const std::string& html) {
    if (text.empty())
        return html.rfind("<HTML><HEAD><TITLE>Bad manpage.</TITLE>", 0) == 0 &&
               ends_with(html, "</BODY></HTML>\n");
    return ends_with(html, "</BODY>\n</HTML>\n");
}

TEST(Sweep, ThousandPagesConvertWithoutFault) {
    std::vector<std::string> pages = roffweb_test::all_pages();
    if (pages.size() < 100)
        GTEST_SKIP() << "only " << pages.size() << " pages under /usr/share/man";
    // Every n-th page of the sorted list: the same sample on every run of one machine.
    std::vector<std::string> sample;
    const size_t stride = std::max<size_t>(1, pages.size() / 1000);
    for (size_t i = 0; i < pages.size() && sample.size() < 1000; i += stride)
        sample.push_back(pages[i]);

    testkit::ChildOptions piped;
    piped.pipe_stdin = true;
    std::atomic<size_t> next{0};
    std::atomic<size_t> converted{0};
    std::atomic<size_t> unreadable{0};
    std::mutex lock;
    std::vector<std::string> faults;
    auto worker = [&] {
        for (size_t i; (i = next++) < sample.size();) {
            std::string text;
            if (!roffweb_test::read_page(sample[i], text)) {
                ++unreadable;
                continue;
            }
            testkit::RunResult r =
                testkit::run({testkit::bin_path("roffweb"), "-n", "page"}, 30s, piped, text);
            std::string fault;
            if (r.exit_code == -1000)
                fault = "hang";
            else if (r.exit_code != 0)
                fault = "exit " + std::to_string(r.exit_code);
            else if (r.err.find("runtime error") != std::string::npos ||
                     r.err.find("Sanitizer") != std::string::npos)
                fault = "sanitizer";
            else if (!finished_page(text, r.out))
                fault = "unfinished page";
            if (fault.empty()) {
                ++converted;
                continue;
            }
            std::lock_guard<std::mutex> g(lock);
            faults.push_back(sample[i] + ": " + fault + "\n" + r.err.substr(0, 2000));
        }
    };
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();

    for (const std::string& f : faults)
        ADD_FAILURE() << f;
    // Pages in a compression zlib does not read are passed over, but most must have been read.
    EXPECT_GT(converted.load(), sample.size() * 9 / 10) << unreadable.load() << " unreadable";
}

TEST(Sweep, EmptyPageCountsAsFinished) {
    testkit::ChildOptions piped;
    piped.pipe_stdin = true;
    testkit::RunResult r =
        testkit::run({testkit::bin_path("roffweb"), "-n", "page"}, 30s, piped, "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(finished_page("", r.out)) << r.out;
    EXPECT_FALSE(finished_page(".TH T 1\n", r.out));
}

} // namespace
