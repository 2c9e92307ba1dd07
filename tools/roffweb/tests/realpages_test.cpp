// Real pages of this machine through the real program, read back by an independent HTML parser.
#include "pages.h"

#include "testkit/process.h"
#include "testkit/tempdir.h"

#include <gtest/gtest.h>

#include <map>
// g++ 12 with the sanitizers reports an uninitialised read deep inside <regex> that is not there.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <set>

namespace {

using namespace std::chrono_literals;

struct PageCase {
    const char* page;
    bool clean_html; // whether the page's own structure allows well-nested HTML
};

// uri.7 opens indented paragraphs inside a no-fill block, so its lists sit inside <PRE>, which
// an HTML parser closes early; its other checks still hold.
const PageCase kPages[] = {
    {"man1/ls.1", true},     {"man1/gzip.1", true},  {"man1/bash.1", true},
    {"man1/tmux.1", true},   {"man1/dash.1", true},  {"man5/ssh_config.5", true},
    {"man3/printf.3", true}, {"man7/ascii.7", true}, {"man5/terminfo.5", true},
    {"man7/man.7", true},    {"man7/uri.7", false},
};

// The title and section from the page's own TH or Dt line, quotes taken off.
bool page_header(const std::string& text, std::string& title, std::string& section) {
    static const std::regex header(
        R"re((?:^|\n)\.(?:TH|Dt)[ \t]+("[^"]*"|\S+)[ \t]+("[^"]*"|\S+))re");
    std::smatch m;
    if (!std::regex_search(text, m, header)) return false;
    auto unquote = [](std::string s) {
        if (s.size() >= 2 && s.front() == '"') s = s.substr(1, s.size() - 2);
        return s;
    };
    title = unquote(m[1]);
    section = unquote(m[2]);
    return true;
}

testkit::ChildOptions piped() {
    testkit::ChildOptions o;
    o.pipe_stdin = true;
    return o;
}

class RealPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(RealPage, ConvertsToAWellFormedPage) {
    const PageCase& pc = GetParam();
    const std::string path = roffweb_test::find_page(pc.page);
    if (path.empty()) GTEST_SKIP() << pc.page << " is not on this machine (see fetch-pages.sh)";
    std::string text;
    ASSERT_TRUE(roffweb_test::read_page(path, text)) << path;
    const std::string docname = std::string(pc.page).substr(5) + ".html";

    testkit::RunResult r =
        testkit::run({testkit::bin_path("roffweb"), "-n", docname}, 60s, piped(), text);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string& html = r.out;

    std::string title, section;
    ASSERT_TRUE(page_header(text, title, section)) << "no header line in " << path;
    EXPECT_EQ(html.rfind("<HTML><HEAD><TITLE>Manpage of " + title + "</TITLE>\n", 0), 0u);
    EXPECT_NE(html.find("Name: <B>" + title + "</B><BR>\nSection: "), std::string::npos);
    EXPECT_NE(html.find(" (" + section + ")\n<HR>\n"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 16), "</BODY>\n</HTML>\n");

    // One table-of-contents entry per heading, every anchor defined once.
    static const std::regex heading(R"re(<A NAME="(lb[A-Z]{2})">&nbsp;</A>\n<H[23]>)re");
    static const std::regex anchor(R"re(<A NAME="([^"]*)">)re");
    static const std::regex entry(R"re(<LI><A HREF="([^"#]*)#(lb[A-Z]{2})">)re");
    std::vector<std::string> headings, entries;
    std::set<std::string> anchors;
    for (std::sregex_iterator i(html.begin(), html.end(), heading), e; i != e; ++i)
        headings.push_back((*i)[1]);
    for (std::sregex_iterator i(html.begin(), html.end(), anchor), e; i != e; ++i)
        EXPECT_TRUE(anchors.insert((*i)[1]).second) << "anchor " << (*i)[1] << " twice";
    const size_t toc = html.find("<H2>Table of Contents</H2>");
    ASSERT_NE(toc, std::string::npos);
    for (std::sregex_iterator i(html.begin() + static_cast<long>(toc), html.end(), entry), e;
         i != e; ++i) {
        EXPECT_EQ((*i)[1], docname);
        entries.push_back((*i)[2]);
    }
    EXPECT_FALSE(headings.empty());
    EXPECT_EQ(headings, entries);

    // Links only of the forms the link pass makes.
    static const std::regex href(R"re(HREF="([^"]*)")re");
    static const std::regex known(
        R"re(([a-z]{3,6}://[^\s"<>&]+)|(mailto:[A-Za-z0-9%+._-]{2,}@[A-Za-z0-9+._-]{4,})|)re"
        R"re((man:[A-Za-z0-9._-]+\([1-9nl][a-z]?\))|(file:/usr/include/[^"]+\.h)|([^"#]*#lb[A-Z]{2}))re");
    for (std::sregex_iterator i(html.begin(), html.end(), href), e; i != e; ++i)
        EXPECT_TRUE(std::regex_match((*i)[1].str(), known)) << "link " << (*i)[1];

    if (!pc.clean_html) return;
    testkit::TempDir dir("roffweb");
    const std::string file = dir.file("page.html");
    ASSERT_TRUE(testkit::write_file(file, html));
    testkit::RunResult lint = testkit::run({"xmllint", "--html", "--noout", file}, 60s);
    if (lint.exit_code == 127) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    // xmllint exits 0 even when it reports errors; they show on its standard error.
    EXPECT_EQ(lint.err, "") << pc.page;
}

TEST(Program, CommandLineAndInput) {
    const std::string bin = testkit::bin_path("roffweb");
    testkit::RunResult none = testkit::run({bin}, 30s);
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out.rfind("<HTML><HEAD><TITLE>Bad manpage.</TITLE>", 0), 0u);

    const std::string page = ".TH T 1\n.SH NAME\nx\n";
    const std::pair<std::vector<std::string>, std::string> lines[] = {
        {{bin, "-n", "t.html"}, "<LI><A HREF=\"t.html#lbAB\">Name</A>"},
        {{bin, "-n"}, "<LI><A HREF=\"#lbAB\">Name</A>"},
        {{bin, "x", "-n", "t.html"}, "<LI><A HREF=\"#lbAB\">Name</A>"},
        {{bin, "-n", "a\"><b>"}, "<LI><A HREF=\"a&quot;&gt;&lt;b&gt;#lbAB\">Name</A>"},
    };
    for (const auto& [argv, toc] : lines) {
        testkit::RunResult r = testkit::run(argv, 30s, piped(), page);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(toc), std::string::npos) << argv.size();
    }
    // ex ends the program at once, with success and without the page end.
    testkit::RunResult ex = testkit::run({bin}, 30s, piped(), ".TH T 1\na\n.ex\nb\n");
    EXPECT_EQ(ex.exit_code, 0);
    EXPECT_EQ(ex.out.find("</HTML>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pages, RealPage, ::testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& info) {
                             std::string name = std::string(info.param.page).substr(5);
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
