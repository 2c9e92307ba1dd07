// A bounded random walk over roff for the sanitizers: seed pages cut, spliced and sprinkled with
// requests, escapes and table pieces, plus inputs built to nest, recurse and grow.
#include "fuzz_target.h"
#include "roffweb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// Throws broken and oversized roff at the converter and checks that it still ends in bounds. The
// random walk takes a seed page, passes it through mutate a few times and hands it to the fuzz
// entry point, which can abort the process when a page lacks its closing tag. The second test
// calls convert directly, because it needs the result and the time it took. Every seed has a title
// request near its top, since text without one gives only a short error page.
const char* const kSeeds[] = {
    ".TH LS 1\n.SH NAME\nls \\- list\n.SH SYNOPSIS\n.B ls\n[\\fIOPTION\\fR]...\n.TP\n.B "
    "\\-a\nall\n",
    ".Dd x\n.Dt T 1\n.Os\n.Sh NAME\n.Nm t\n.Nd test\n.Sh SYNOPSIS\n.Nm\n.Op Fl ab\n.Ar file\n"
    ".Bl -tag -width x\n.It Fl a\nall\n.El\n.Bl -bullet\n.It\none\n.El\n.Bd -literal\nx\n.Ed\n",
    ".TH T 5\n.TS\ncenter box tab(:);\nl s\nc | n.\nhead\na:1\n_\nT{\nblock\nT}:2\n.TE\n",
    ".TH T 7\n.de xx\n\\\\$1 \\\\$2\n..\n.xx a b\n.ds s \\fBbold\\fR\n\\*s\n.nr r 3\n"
    ".if \\nr>2 .B big\n.ie '\\*s'x' yes\n.el no\n.ta 4 +4\na\tb\n.nf\n\tpre\n.fi\n",
    ".TH T 1\n\\s+2big\\s0 \\(em \\(*a \\w'abc' \\h'1i' \\l'2i' \\z\\(bu \\kx \\c\nhttp://x.org "
    "a@bcde.fg "
    "ls(1) &lt;stdio.h&gt; www.example.com\n.ce 2\nx\ny\n.RS 4\nin\n.RE\n.IP \\(bu\nitem\n",
};

// Pieces that are requests bring their own newline, so they start a line wherever they land.
const char* const kPieces[] = {
    "\n.",       "\n'",        "\\",
    "\\f",       "\\s",        "\\(",
    "\\*(",      "\\n(",       "\\w'",
    "\\{",       "\\}",        "\\\"",
    "\"",        "\t",         "\n.TS\n",
    "\n.TE\n",   "\nT{\n",     "\nT}",
    "\n.T&\n",   "\n.de xx\n", "\n..\n",
    "\n.xx ",    "\n.ds xx ",  "\n.as xx \\*(xx\\*(xx",
    "\n.if ",    "\n.ie ",     "\n.el ",
    "\n.ig\n",   "\n.di xx\n", "\n.di\n",
    "\n.nr xx ", "(((",        ")))",
    "999999999", "-",          "\n.ti ",
    "\n.ta ",    "\n.ce 9\n",  "\n.Bl -enum\n",
    "\n.It ",    "\n.El\n",    "\n.RS -1\n",
    "\n.RE\n",   "\n.ec\n",    "\n.eo\n",
    "\n.cc #\n", "\n.SH ",     "\n.Sh ",
    "\n.so x\n", "\n.TH ",     "\n.Dt ",
    "Xo ",       "Ns ",        "\xff",
    "\0",
};

std::string mutate(std::mt19937& rng, std::string s) {
    std::uniform_int_distribution<int> op(0, 3);
    const int steps = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < steps; ++i) {
        // The place one past the last character is allowed, so a piece can also be appended.
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (op(rng)) {
        case 0: {
            const char* piece = kPieces[rng() % std::size(kPieces)];
            // The last piece is a NUL, which reads as an empty C string; it goes in as one real
            // zero byte, or this step would insert nothing.
            s.insert(at, piece[0] ? std::string(piece) : std::string(1, '\0'));
            break;
        }
        case 1:
            // Both erase here and substr below cut their count at the end of the string, so only
            // the start has to be in range.
            if (!s.empty()) s.erase(at, rng() % 40);
            break;
        case 2: {
            const std::string other = kSeeds[rng() % std::size(kSeeds)];
            const size_t from = rng() % other.size();
            s.insert(at, other.substr(from, rng() % 200));
            break;
        }
        default:
            // The position may equal the size, where there is no character to replace.
            if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng() % 256);
            break;
        }
    }
    return s;
}

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(Fuzz, RandomWalkOverSeeds) {
    // The fixed seed walks the same inputs again, so a failure can be repeated; the deadline only
    // changes how many are reached.
    std::mt19937 rng(20261221);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int runs = 0;
    for (; runs < 60000 && std::chrono::steady_clock::now() < deadline; ++runs) {
        std::string input = kSeeds[rng() % std::size(kSeeds)];
        // One to four rounds of one to eight changes give at most 32 edits.
        for (int depth = static_cast<int>(rng() % 4); depth >= 0; --depth)
            input = mutate(rng, input);
        run(input);
    }
    // A very slow converter would otherwise pass by running into the deadline with hardly any
    // input tried.
    EXPECT_GT(runs, 1000);
}

TEST(Fuzz, NestingRecursionAndGrowthStayBounded) {
    const std::string head = ".TH T 1\n";
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };
    // Sixty appends that each add the string twice would triple its two characters up to 2*3^60. A
    // macro that calls itself twice doubles the calls at each level, so a depth limit alone does
    // not bound the work.
    const std::vector<std::string> inputs = {
        head + repeat(".B\n", 100000) + "x\n",
        head + repeat("\\f\\", 100000) + "\n",
        head + repeat("\\w'", 50000) + "\n",
        head + ".if " + repeat("(", 100000) + "1\n",
        head + ".ds a xx\n" + repeat(".as a \\*a\\*a\n", 60) + "\\*a\n",
        head + ".de a\n.a\n.a\n..\n.a\n",
        head + ".ti 2000000000\n.ta 2000000000\n\tx\n",
        head + repeat(".RS\n", 20000) + repeat(".TS\nl.\nT{\n", 2000),
        head + repeat("\\{", 50000) + "\n" + repeat(".if n \\{\\\n", 20000),
        head + ".TS\n" + repeat("l", 20000) + ".\n" + repeat("a\t", 20000) + "\n.TE\n",
    };
    for (const std::string& input : inputs) {
        const auto start = std::chrono::steady_clock::now();
        roffweb::Result r = roffweb::convert(input, "");
        const auto took = std::chrono::steady_clock::now() - start;
        // The time is checked after the call returns, so a true hang shows as a test that does not
        // end.
        EXPECT_LT(took, std::chrono::seconds(20)) << input.substr(0, 40);
        EXPECT_LT(r.out.size(), size_t(200) << 20) << input.substr(0, 40);
        EXPECT_NE(r.out.find("</HTML>\n"), std::string::npos) << input.substr(0, 40);
    }
}

} // namespace
