// Command lines as text and as words, and the tables of styles and states.
#include <gtest/gtest.h>

#include "gsm.h"

using Words = std::vector<std::string>;

TEST(Quoting, SplitsLikeTheShell) {
    struct Case {
        const char* text;
        Words words;
    } cases[] = {
        {"a \"b c\" 'd e' f\\ g", {"a", "b c", "d e", "f g"}},
        {"  xterm\t-e\n top ", {"xterm", "-e", "top"}},
        {"\"a\\$b\\`c\\\\d\\\"e\\xf\"", {"a$b`c\\d\"e\\xf"}}, // only four escapes in double quotes
        {"'a\\b\"c'", {"a\\b\"c"}},                           // single quotes take all literally
        {"x\"y\"'z'w", {"xyzw"}},                             // parts join into one word
        {"\"\"", {""}},                                       // an empty word is a word
        {"a\\\"b", {"a\"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto words = gsm_sh_split(c.text);
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, c.words);
        EXPECT_TRUE(gsm_sh_quotes_balance(c.text));
    }
}

TEST(Quoting, RefusesUnbalancedAndEmptyTexts) {
    for (const char* text : {"a \"b c", "'open", "trailing\\", "\"ends in \\", "", "  \t\n "}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(gsm_sh_split(text).has_value());
        EXPECT_FALSE(gsm_sh_quotes_balance(text));
    }
    EXPECT_FALSE(gsm_sh_quotes_balance(nullptr));
}

TEST(Quoting, JoinsWithQuotesWhereNeeded) {
    EXPECT_EQ(gsm_sh_join({"a", "b c", "it's", ""}), "a 'b c' \"it's\" ''");
    EXPECT_EQ(gsm_sh_join({"say", "it's $HOME \"x\" `y` \\"}),
              "say \"it's \\$HOME \\\"x\\\" \\`y\\` \\\\\"");
    EXPECT_EQ(gsm_sh_join({"a|b", "c&d", "e;f", "(g)", "<h>", "t\tn\nx"}),
              "'a|b' 'c&d' 'e;f' '(g)' '<h>' 't\tn\nx'");
    EXPECT_EQ(gsm_sh_join({}), "");
    // Whatever is joined splits back into the same words.
    Words tricky{"plain", "two words", "it's", "", "$x", "back\\slash", "\"q\"", "a'b\"c"};
    auto back = gsm_sh_split(gsm_sh_join(tricky));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, tricky);
}

TEST(Tables, StylesHintsAndStates) {
    for (int style = 0; style < GSM_NSTYLES; ++style)
        EXPECT_EQ(gsm_hint_to_style(gsm_style_to_hint(style)), style);
    EXPECT_EQ(gsm_style_to_hint(1), 2); // Respawn is "restart immediately"
    EXPECT_EQ(gsm_style_to_hint(3), 1); // Settings is "restart anyway"
    EXPECT_EQ(gsm_hint_to_style(4), -1);
    EXPECT_EQ(gsm_hint_to_style(255), -1);
    EXPECT_STREQ(gsm_style_table[2].label, "Trash");
    EXPECT_STREQ(gsm_state_table[4].tip, "State not reported within timeout.");
    struct {
        const char* word;
        int state;
    } states[] = {{"Start", 1},    {"Connected", 2}, {"Save", 3}, {"Unknown", 4},
                  {"Inactive", 0}, {"", 0},          {"start", 0}};
    for (const auto& s : states)
        EXPECT_EQ(gsm_state_from_word(s.word), s.state) << s.word;
}
