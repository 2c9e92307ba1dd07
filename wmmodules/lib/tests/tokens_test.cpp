// The configuration tokenizer and the readers built on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wmlib/tokens.h"

namespace {

// Frees the string it is given, and turns null into "(null)" so that the tables below can expect a
// missing token.
std::string Take(char* s) {
    std::string out = s ? s : "(null)";
    std::free(s);
    return out;
}

TEST(TakeToken, QuotesEscapesAndDelimiters) {
    // Quoted runs that touch join into one token, so 'it''s' gives its. A backslash keeps the next
    // character both inside and outside quotes, and a missing end quote takes the rest of the
    // line. Empty quotes give a null token, yet the rest still moves past them, so null alone does
    // not mean the line has ended.
    struct {
        const char* in;
        const char* token;
        const char* rest;
    } cases[] = {
        {"  Label 1 Desk", "Label", "1 Desk"},
        {"\"two words\" next", "two words", "next"},
        {"'it''s' x", "its", "x"},
        {"`back` x", "back", "x"},
        {"a\\ b c", "a b", "c"},
        {"\"esc \\\" quote\" z", "esc \" quote", "z"},
        {"\"unterminated run", "unterminated run", ""},
        {"\"\" after", "(null)", "after"},
        {"", "(null)", ""},
        {"   ", "(null)", ""},
        {"last", "last", ""},
    };
    for (const auto& c : cases) {
        char* token = nullptr;
        const char* rest = TakeNextToken(c.in, &token);
        EXPECT_EQ(Take(token), c.token) << c.in;
        EXPECT_STREQ(rest, c.rest) << c.in;
    }
    // Starts as an unusable address to show that null input still sets the token to null.
    char* token = reinterpret_cast<char*>(1);
    EXPECT_EQ(TakeNextToken(nullptr, &token), nullptr);
    EXPECT_EQ(token, nullptr);

    char delim = 'x';
    // The delimiter ends the token, is stored in delim and is left out of both the token and the
    // rest.
    const char* rest = TakeToken("key=value", &token, nullptr, "=", &delim);
    EXPECT_EQ(Take(token), "key");
    EXPECT_EQ(delim, '=');
    EXPECT_STREQ(rest, "value");
    // Leading blanks and commas are skipped, so they give no empty tokens.
    rest = NextCommaToken(" ,, a,b", &token);
    EXPECT_EQ(Take(token), "a");
    EXPECT_STREQ(rest, "b");
}

TEST(MatchModuleOption, PrefixOfTheModuleName) {
    // Star and module name are compared without regard to case, and the keyword is whatever
    // follows up to a blank. With nothing after the name it is empty, not null. Null means another
    // module's line, which comes back whole.
    struct {
        const char* line;
        const char* keyword;
        const char* rest;
    } cases[] = {
        {"*BriskPagerGeometry 100x50", "Geometry", "100x50"},
        {"*briskpagergeometry 1", "geometry", "1"},
        {"*BriskPagerBalloonsFoo x", "BalloonsFoo", "x"},   // the module name is only a prefix
        {"*BriskPager", "", ""},
        {"BriskPagerGeometry 1", "(null)", "BriskPagerGeometry 1"},
        {"*OtherGeometry 1", "(null)", "*OtherGeometry 1"},
        {"*Brisk", "(null)", "*Brisk"},
        {"", "(null)", ""},
    };
    for (const auto& c : cases) {
        char* keyword = nullptr;
        const char* rest = MatchModuleOption(c.line, &keyword, "BriskPager");
        EXPECT_EQ(Take(keyword), c.keyword) << c.line;
        EXPECT_STREQ(rest, c.rest) << c.line;
    }
    // A module whose name is a prefix of another's sees that one's lines too.
    char* keyword = nullptr;
    // Such a line gives a keyword the module does not know, here XLabel, so callers have to expect
    // unknown keywords.
    MatchModuleOption("*BriskPagerXLabel 1 a", &keyword, "BriskPager");
    EXPECT_EQ(Take(keyword), "XLabel");
}

TEST(Readers, IntegersListsPairsPercentages) {
    int v[4] = {0, 0, 0, 0};
    const char* rest = nullptr;
    EXPECT_EQ(ReadIntegerList("1 -2 x 4", &rest, v, 4), 2);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], -2);
    EXPECT_STREQ(rest, "4");   // past the token that did not read
    // Reading stops when the array's given size is reached, leaving the third number in the rest.
    EXPECT_EQ(ReadIntegerList("5 6 7", &rest, v, 2), 2);
    EXPECT_STREQ(rest, "7");
    EXPECT_STREQ(SkipTokens("a \"b c\" d", 2), "d");

    // The null marks the end of the list. With 0 as the third argument the whole word must match,
    // while -1 accepts a longer word and leaves its tail, "most", in the rest.
    const char* list[] = {"Left", "Right", "Top", nullptr};
    EXPECT_EQ(FindTokenInList("right", list, 0, &rest), 1);
    EXPECT_EQ(FindTokenInList("Rightmost", list, 0, &rest), -1);
    EXPECT_EQ(FindTokenInList("Rightmost", list, -1, &rest), 1);
    EXPECT_STREQ(rest, "most");
    EXPECT_EQ(FindTokenInList("Toppings", list, 3, &rest), 2);
    EXPECT_STREQ(rest, "pings");
    int index = 9;
    EXPECT_STREQ(NextTokenIndex("top 5", list, 0, &index), "5");
    EXPECT_EQ(index, 2);
    // Without a match the text comes back unmoved and the index is set to -1, replacing the 2 from
    // before.
    EXPECT_STREQ(NextTokenIndex("bottom 5", list, 0, &index), "bottom 5");
    EXPECT_EQ(index, -1);

    int a = 0, b = 0, ua = 1, ub = 1;
    EXPECT_EQ(ReadPairWithSeparator("10x20 more", &a, &b), 2);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    // One number without a partner counts as 0 read, not 1.
    EXPECT_EQ(ReadPairWithSeparator("10", &a, &b), 0);
    EXPECT_EQ(ReadPercentOrPixel("30p", &a, &ua), 1);
    EXPECT_EQ(a, 30);
    EXPECT_EQ(ua, 100);
    EXPECT_EQ(ReadPercentOrPixel("abc", &a, &ua), 0);
    EXPECT_EQ(a, 0);
    // The earlier "30p" left ua at 100, so both units are put back to 1 before the plain 50 is
    // read.
    ua = ub = 1;
    EXPECT_EQ(ReadTwoSizes("50 20p", &a, &b, &ua, &ub), 2);
    EXPECT_EQ(a, 50);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(ua, 1);
    EXPECT_EQ(ub, 100);
    EXPECT_EQ(ReadTwoSizes("640x480", &a, &b, &ua, &ub), 2);
    EXPECT_EQ(a, 640);
    EXPECT_EQ(b, 480);

    // This must be malloc'd memory, because Take frees whatever pointer DropFirstToken leaves
    // behind.
    char* owned = static_cast<char*>(std::malloc(16));
    std::strcpy(owned, "first second");
    DropFirstToken(&owned);
    EXPECT_EQ(Take(owned), "second");
}

TEST(ArgumentWords, BracketsQuotesAndLimits) {
    // Quotes and three kinds of bracket may enclose a word, with a backslash to keep a closing
    // one. An unclosed bracket gives null, unlike TakeNextToken, which accepts an unterminated
    // quote.
    struct {
        const char* in;
        const char* word;
    } cases[] = {
        {" , plain,next", "plain"},
        {"(inside parens) x", "inside parens"},
        {"[a b]", "a b"},
        {"{x\\}y}", "x}y"},
        {"\"quoted\"", "quoted"},
        {"(unclosed", "(null)"},
        {"", "(null)"},
        {"\"\"", "(null)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Take(ReadArgumentWord(c.in)), c.word) << c.in;
    EXPECT_EQ(ReadArgumentWord(nullptr), nullptr);
    const std::string longword(300, 'w');
    // A plain word is cut at 255 characters, but a quoted one that is too long is refused as a
    // whole.
    EXPECT_EQ(Take(ReadArgumentWord(longword.c_str())).size(), 255u);
    const std::string longquoted = "\"" + longword + "\"";
    EXPECT_EQ(ReadArgumentWord(longquoted.c_str()), nullptr);
    EXPECT_EQ(ArgumentWordIs("  Desk 3", "desk"), 1);
    EXPECT_EQ(ArgumentWordIs("", "desk"), 0);
    EXPECT_EQ(CompareArgumentWord("abc", "ABC"), 0);
    EXPECT_NE(CompareArgumentWord("abc", "abd"), 0);

    const char* text = "\"a,b\",c";
    // The null arguments leave the default quotes in force, so the comma inside them is passed
    // over.
    EXPECT_STREQ(SkipQuotedRun(text, nullptr, nullptr, nullptr), ",c");
    // With a separate opener and closer the result begins at the closer; with the same character
    // for both, as in the next check, it begins after the second one.
    EXPECT_STREQ(SkipQuotedRun("(x)y", nullptr, "(", ")"), ")y");
    EXPECT_STREQ(SkipQuotedRun("|x|y", nullptr, "|", "|"), "y");
    EXPECT_STREQ(SkipQuotedRun("\\,z", nullptr, nullptr, nullptr), "z");
    EXPECT_EQ(SkipQuotedRun(nullptr, nullptr, nullptr, nullptr), nullptr);
    char* copy = nullptr;
    // The comma inside the quotes does not end the copy. The quotes are kept in it, and the blank
    // after the real delimiter stays in the rest.
    const char* after = CopyUpToDelimiter("say \"a,b\", then", &copy, ",", nullptr, nullptr, nullptr);
    EXPECT_EQ(Take(copy), "say \"a,b\"");
    EXPECT_STREQ(after, " then");
}

} // namespace
