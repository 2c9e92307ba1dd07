// What a conversion holds in memory at its peak: every allocation of this test program goes
// through the counting operators below, so the figure is the same with or without sanitizers.
#include "roffweb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>

namespace {

size_t live_bytes = 0;
size_t peak_bytes = 0;

void* counted_alloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    live_bytes += malloc_usable_size(p);
    peak_bytes = std::max(peak_bytes, live_bytes);
    return p;
}

void counted_free(void* p) {
    if (!p) return;
    live_bytes -= malloc_usable_size(p);
    std::free(p);
}

} // namespace

void* operator new(size_t n) {
    return counted_alloc(n);
}
void* operator new[](size_t n) {
    return counted_alloc(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n ? n : 1);
    if (p) {
        live_bytes += malloc_usable_size(p);
        peak_bytes = std::max(peak_bytes, live_bytes);
    }
    return p;
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    counted_free(p);
}

namespace {

constexpr size_t kMB = 1 << 20;

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Measured {
    roffweb::Result result;
    size_t peak; // bytes held at the peak of the conversion, beyond what was held before it
};

Measured convert_measured(const std::string& input) {
    const size_t before = live_bytes;
    peak_bytes = live_bytes;
    Measured m{roffweb::convert(input, ""), 0};
    m.peak = peak_bytes - before;
    return m;
}

TEST(TableMemory, WideFormatsGrowWithTheInputNotWithRowsTimesColumns) {
    // Formats of 5000 columns and 5000 short data lines: without sharing, every data line
    // would copy the whole format, and the page would repeat its empty cells 25 million times.
    const std::string head = ".TH T 1\n.TS\n";
    const std::string data = repeat("x\n", 5000) + ".TE\n";
    const std::string cut =
        "roffweb: table too large; its rows end after their last filled cell.\n";
    const struct {
        const char* name;
        std::string input;
        std::string err;
    } cases[] = {
        {"letters", head + repeat("l", 5000) + ".\n" + data, cut},
        {"rules", head + repeat("_", 5000) + ".\n" + data, cut},
        {"padded numbers", head + repeat("n999", 5000) + ".\n" + data, cut},
        {"row spans", head + repeat("l", 5000) + "\n" + repeat("l^", 2500) + ".\n" + data, cut},
        {"rule lines", head + repeat("l", 5000) + ".\n" + repeat("x\n_\n", 2500) + ".TE\n", cut},
        {"many cells a line",
         head + repeat("l", 5000) + ".\n" + repeat(repeat("x\t", 4999) + "x\n", 20) + ".TE\n", ""},
        // One cell spanning the whole width is no expansion.
        {"column spans", head + "l" + repeat("s", 4999) + ".\n" + data, ""},
    };
    for (const auto& c : cases) {
        Measured m = convert_measured(c.input);
        EXPECT_LT(m.peak, 64 * kMB) << c.name;
        EXPECT_LT(m.result.out.size(), 16 * kMB) << c.name;
        EXPECT_NE(m.result.out.find("</HTML>\n"), std::string::npos) << c.name;
        EXPECT_EQ(m.result.err, c.err) << c.name;
    }
}

TEST(TableMemory, NothingOfTheDataIsLeftOut) {
    // Past the allowance only the format's own empty cells and padding go; every data cell of
    // every line stays, in order, and the row spans stay as they were.
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += "r" + std::to_string(i) + "\tb" + std::to_string(i) + "\n";
    Measured m = convert_measured(".TH T 1\n.TS\n" + repeat("l", 5000) + ".\n" + data + ".TE\n");
    const std::string& out = m.result.out;
    EXPECT_LT(m.peak, 64 * kMB);
    size_t at = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string cells =
            "<TD>r" + std::to_string(i) + "</TD><TD>b" + std::to_string(i) + "</TD>";
        at = out.find(cells, at);
        ASSERT_NE(at, std::string::npos) << "row " << i;
    }
    EXPECT_EQ(count(out, "<TR VALIGN=top>"), 5000u);

    // An empty cell of the format that spans rows stays, so the rows below keep their columns.
    Measured spans = convert_measured(".TH T 1\n.TS\n" + repeat("l", 5000) + ".\n" + data +
                                      "a\n\t\\^\tb\n.TE\n");
    EXPECT_NE(spans.result.out.find("<TR VALIGN=top><TD>a</TD><TD VALIGN=center "
                                    "ROWSPAN=2></TD></TR>\n<TR VALIGN=top><TD></TD><TD>b</TD>"
                                    "</TR>\n</TABLE>"),
              std::string::npos);
}

TEST(TableMemory, OrdinaryTablesAreWrittenWhole) {
    Measured m = convert_measured(".TH T 1\n.TS\nl l l.\n" + repeat("a\n", 2000) + ".TE\n");
    EXPECT_EQ(m.result.err, "");
    EXPECT_EQ(count(m.result.out, "<TD>a</TD><TD></TD><TD><BR></TD>"), 2000u);
}

} // namespace
