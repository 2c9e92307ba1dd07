// The configuration reader, the equations, sampling and the outputs' arithmetic, without X.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include "perfscroll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using namespace testkit;

namespace {

// The program keeps its state in one object reached through perfscroll(), so SetUp swaps in a
// fresh one before the test body; settings, records and group marks from an earlier test would
// otherwise leak in. The same assignment inside a test frees the old records, so a reference from
// rec() must not be used past it.
struct Fresh : ::testing::Test {
    TempDir dir{"perfscroll"};
    void SetUp() override { perfscroll() = Perfscroll{}; }
    // Reads `text` as the configuration file into the chart; the problem, if any.
    std::optional<ConfigProblem> load(const std::string& text, int ring = 4) {
        std::string file = dir.file("test.conf");
        write_file(file, text);
        perfscroll().settings.config_file = file;
        // Must come before load_config, which sizes a record's history from it: a ring of 6 gives
        // history.size() 6 below.
        perfscroll().chart.ring_size = ring;
        return load_config(perfscroll().chart);
    }
    // Records count in file order, inactive ones included. at() throws for a missing record
    // instead of reading past the end.
    chart_param& rec(size_t i) { return *perfscroll().chart.params.at(i); }
};

} // namespace

using ConfigFile = Fresh;

// The equals sign, the colon, a blank and a tab all part key from value, the key's case does not
// matter, and blanks around the line are dropped.
TEST_F(ConfigFile, ValueSeparatorsAndGlobalKeys) {
    struct Case {
        const char* line;
        double interval;
    } cases[] = {{"chart-interval=2", 2},
                 {"chart-interval: 2", 2},
                 {"chart-interval 2", 2},
                 {"CHART-INTERVAL\t7.5", 7.5},
                 {"  chart-interval 3   ", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Several cases expect the same 2, so without a reset a line that was ignored would pass
        // on the value left by the case before it.
        perfscroll() = Perfscroll{};
        ASSERT_FALSE(load(std::string(c.line) + "\n"));
        EXPECT_DOUBLE_EQ(perfscroll().settings.chart_interval, c.interval);
    }
    // A blank, then the colon: the value begins with the colon and reads as no number.
    perfscroll() = Perfscroll{};
    ASSERT_FALSE(load("chart-filter :2\n"));
    EXPECT_DOUBLE_EQ(perfscroll().settings.chart_filter, 0);

    perfscroll() = Perfscroll{};
    // Comments and blank lines are skipped, and a file with global keys but no record loads
    // without a problem.
    ASSERT_FALSE(load("# comment\n\n   \t\nchart-filter 1.5\nslider-interval 0.5\nslider-filter "
                      "2\nmenu yes\nslider off\nstatus-outline True\nminor_ticks 10\n"
                      "major_ticks 5\n"));
    const Settings& s = perfscroll().settings;
    EXPECT_DOUBLE_EQ(s.chart_filter, 1.5);
    EXPECT_DOUBLE_EQ(s.slider_interval, 0.5);
    EXPECT_DOUBLE_EQ(s.slider_filter, 2);
    EXPECT_EQ(s.menu, 1);
    EXPECT_EQ(s.slider, 0);
    EXPECT_EQ(s.status_outline, 1);
    EXPECT_EQ(s.minor_ticks, 10);
    EXPECT_EQ(s.major_ticks, 5);
}

// A word counts up to the first character that ends it: "y-not" reads as y and is true, while
// "onward" and "truth" are longer words that match nothing and are false.
TEST_F(ConfigFile, Booleans) {
    for (const char* v : {"yes", "Y", "1", "ON", "True", "  yes", "y-not"})
        EXPECT_TRUE(config_boolean(v)) << v;
    for (const char* v : {"no", "off", "0", "", "onward", "truth"})
        EXPECT_FALSE(config_boolean(v)) << v;
    // Null is accepted and reads like the empty string, as false.
    EXPECT_FALSE(config_boolean(nullptr));
}

// Two records, one opened by identifier and one by begin. "end cpu" closes "CPU", so names are
// compared without regard to case, and the second record goes without an end line.
TEST_F(ConfigFile, RecordsWithTheirKeysAndArrays) {
    ASSERT_FALSE(load("identifier CPU\n"
                      "  filename /proc/stat\n"
                      "  pattern cpu\n"
                      "  fields 2\n"
                      "  equation ~1 + ~3\n"
                      "  maximum 100\n"
                      "  minimum 5\n"
                      "  color red\n"
                      "  scale log\n"
                      "  id_char C\n"
                      "end cpu\n"
                      "begin Net\n"
                      "  equation $1 * ~3 + $2\n"
                      "  ACTIVE no\n"
                      "  lights red, yellow\n"
                      "  lights  red ,yellow , #0000ff\n"
                      "  scale LINEAR\n",
                      6));
    ASSERT_EQ(perfscroll().chart.count(), 2);
    const chart_param& a = rec(0);
    EXPECT_EQ(a.name, "CPU");
    EXPECT_EQ(a.filename, "/proc/stat");
    EXPECT_EQ(a.pattern, "cpu");
    EXPECT_EQ(a.fields, 2); // given before the equation: kept
    EXPECT_EQ(a.equation, "~1 + ~3");
    // The place of the equation itself, not of the record: it is the fifth line of the text.
    // sample_chart hands this string to eval_equation.
    EXPECT_EQ(a.where, dir.file("test.conf") + ", line 5");
    EXPECT_FLOAT_EQ(a.expected_max, 100);
    // The drawn range starts out as the expected one; rescale_chart moves top and bottom later and
    // leaves the expected values to come back to.
    EXPECT_FLOAT_EQ(a.top, 100);
    EXPECT_FLOAT_EQ(a.expected_min, 5);
    EXPECT_FLOAT_EQ(a.bottom, 5);
    EXPECT_EQ(a.color_name, "red");
    EXPECT_EQ(a.color.red, 65535);
    EXPECT_EQ(a.color.green, 0);
    EXPECT_EQ(a.log_scale, 1);
    EXPECT_EQ(a.id_char, 'C');
    EXPECT_EQ(a.history.size(), 6u);
    // Both arrays need room for `fields` numbers, since split_fields writes up to that many
    // without checking the vector's size.
    EXPECT_EQ(a.cur_values.size(), 2u);
    EXPECT_EQ(a.prev_values.size(), 2u);

    const chart_param& b = rec(1);
    // The highest field number used, whether by $ or ~: $1, ~3 and $2 give 3.
    EXPECT_EQ(b.fields, 3); // from the equation
    EXPECT_EQ(b.active, 0);
    EXPECT_EQ(b.is_light, 1);
    ASSERT_EQ(b.light_count, 3); // the second list replaced the first
    // Blanks on either side of a comma do not belong to the colour, and the ff of "#0000ff" widens
    // to the full 65535.
    EXPECT_EQ(b.light_colors[2].blue, 65535);
    EXPECT_EQ(b.log_scale, 0);
    // No id_char and no maximum were given, so these two are the defaults.
    EXPECT_EQ(b.id_char, '*');
    EXPECT_FLOAT_EQ(b.top, 1);
    EXPECT_FALSE(b.filename);
}

// With graphical off the names are stored but not looked up, so an unknown colour is no problem
// here, though the same line fails in Problems. The lights are still counted.
TEST_F(ConfigFile, TextModeKeepsColourNamesUnparsed) {
    perfscroll().settings.graphical = 0;
    ASSERT_FALSE(load("identifier a\ncolor no-such-colour\nlights red, nonsense\n"));
    EXPECT_EQ(rec(0).color_name, "no-such-colour");
    EXPECT_EQ(rec(0).light_count, 2);
}

TEST_F(ConfigFile, Problems) {
    struct Case {
        std::string text;
        int line;
        std::string message;
    } cases[] = {
        {"identifier a\nbogus 1\n", 2, "invalid option: \"bogus\""},
        {"identifier a\n= 3 4\n", 2, "invalid option: \"= 3 4\""},
        {"1abc\n", 1, "invalid option: \"1abc\""},
        {"# fine\nequation $1\n", 2, "identifier or begin must be first"},
        {"end x\n", 1, "identifier or begin must be first"},
        {"identifier CPU\nend memory\n", 2, "found memory when expecting CPU"},
        {"identifier a\ncolor notacolour\n", 2, "unrecognized color: notacolour"},
        {"identifier a\nlights red, , blue\n", 2, "unrecognized color: "},
        {"identifier a\nscale cubic\n", 2, "scale must be either \"log\" or \"linear\""},
        {"identifier a\nscale\n", 2, "scale must be either \"log\" or \"linear\""},
        {"identifier a\nequation\n", 2, "no equation found"},
        {"chart-interval 0\n", 1, "chart-interval must be a positive number"},
        {"slider-interval -1\n", 1, "slider-interval must be a positive number"},
        {"identifier a\nfields -2\n", 2, "fields must be from 0 to 999"},
        {"identifier a\nequation $99999\n", 2, "fields must be from 0 to 999"},
        // A line longer than one read goes on as the next line.
        {"#" + std::string(998, 'x') + "bogus\n", 2, "invalid option: \"bogus\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        perfscroll() = Perfscroll{};
        auto p = load(c.text);
        // An assertion that ends the test, because the lines below dereference the optional.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->file, dir.file("test.conf"));
        EXPECT_EQ(p->line, c.line);
        EXPECT_EQ(p->message, c.message);
    }
}

TEST_F(ConfigFile, FileSearch) {
    // The search ends at two fixed system paths that a temporary home cannot hide. A file there
    // would be loaded, and the first check, which expects no file at all, would fail.
    if (access("/etc/perfscroll.conf", F_OK) == 0 ||
        access("/usr/share/perfscroll/perfscroll.conf", F_OK) == 0)
        GTEST_SKIP() << "this machine has a system-wide perfscroll.conf";
    TempHome home;
    auto p = load_config(perfscroll().chart);
    ASSERT_TRUE(p);
    // No file was opened, so the problem names none; the message lists the four places in the
    // order they are tried.
    EXPECT_FALSE(p->file);
    EXPECT_EQ(p->message, "can't open config file \"./perfscroll.conf\", \"" + home.home() +
                              "/.perfscroll.conf\", \"/etc/perfscroll.conf\", or "
                              "\"/usr/share/perfscroll/perfscroll.conf\"");

    write_file(home.home() + "/.perfscroll.conf", "identifier home\n");
    ASSERT_FALSE(load_config(perfscroll().chart));
    EXPECT_EQ(rec(0).name, "home");
    // Emptied so that rec(0) can only come from the next load and not be the "home" record left
    // over.
    perfscroll().chart.params.clear();
    // Both files now exist, and the one in the working directory wins over the one in the home
    // directory.
    write_file(home.work() + "/perfscroll.conf", "identifier here\n");
    ASSERT_FALSE(load_config(perfscroll().chart));
    EXPECT_EQ(rec(0).name, "here");

    // A file named in the settings replaces the search: the message lists that path alone,
    // although the two files above could still be found.
    perfscroll().settings.config_file = home.work() + "/missing.conf";
    p = load_config(perfscroll().chart);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->message, "can't open config file \"" + home.work() + "/missing.conf\"");
}

TEST_F(ConfigFile, ADirectoryIsNoConfigFile) {
    TempHome home;
    write_file(home.home() + "/.perfscroll.conf", "identifier home\n");
    // On Linux, opening a directory for reading with fopen succeeds and only the reads fail. A
    // check of the open alone would take this directory for an empty configuration and end the
    // search here.
    ASSERT_EQ(mkdir((home.work() + "/perfscroll.conf").c_str(), 0700), 0);
    // The search goes on past a directory of the file's name...
    ASSERT_FALSE(load_config(perfscroll().chart));
    // One record shows that the directory added nothing and that the home file was read once.
    ASSERT_EQ(perfscroll().chart.count(), 1);
    EXPECT_EQ(rec(0).name, "home");
    // ...and a directory given by name cannot be opened as one.
    perfscroll() = Perfscroll{};
    perfscroll().settings.config_file = home.work();
    auto p = load_config(perfscroll().chart);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->file);
    EXPECT_EQ(p->message, "can't open config file \"" + home.work() + "\"");
}

// ---- equations ----

namespace {

// Fixed inputs for evaluate: 0.25 seconds elapsed and three fields. $n reads cur_values[n-1], and
// ~n subtracts the previous value, so ~2 is 22 - 2 = 20. The sample blocks start zeroed, and a
// test sets just the members its equations name.
struct Equations : Fresh {
    sample_block cur{}, prev{};
    double prev_values[3] = {1, 2, 3};
    double cur_values[3] = {11, 22, 33};
    // A smaller `fields` makes $3 an error even though the array has a third value: the limit is
    // the count passed in.
    EvalResult eval(const char* e, int fields = 3) {
        return evaluate(e, 0.25, cur, prev, fields, prev_values, cur_values);
    }
};

} // namespace

TEST_F(Equations, Values) {
    Perfscroll& ps = perfscroll();
    // Any tick but 0 will do for real values, since tick 0 is the checking evaluation. 7 is also
    // what $C must give.
    ps.tick = 7;
    ps.sample_count = 40;
    ps.settings.chart_interval = 2.5;
    cur.cpu.user = 1500;
    // ~cpu_user is the plain difference, 1500 - 1000 = 500; it is not divided by the 0.25 seconds.
    prev.cpu.user = 1000;
    cur.load.loadavg[0] = 0.75;
    prev.load.loadavg[0] = 0.5;
    cur.net.bytes_in = 5;
    prev.net.bytes_in = 10; // a counter that went down
    // Operators of equal rank group from the left: 10 - 4 - 3 is 3 and 8 / 2 / 2 is 2. Division
    // and remainder by zero give 0 instead of an infinity or NaN. The remainder takes the sign of
    // its left side, so 7 % -2 is 1 and -7 % 2 is -1. "2 -3" is a subtraction, not two numbers in
    // a row.
    struct Case {
        const char* e;
        double v;
    } cases[] = {
        {"1 + 2 * 3", 7},    {"(1 + 2) * 3", 9},  {"10 - 4 - 3", 3},     {"2 -3", -1},
        {"2*-3", -6},        {"8 / 2 / 2", 2},    {"$1 / 0", 0},         {"$1 % 0", 0},
        {"7 % -2", 1},       {"-7 % 2", -1},      {"1.5e2 + .5", 150.5}, {"+4", 4},
        {"$1", 11},          {"~2", 20},          {"$3 - ~3", 3},        {"~cpu_user", 500},
        {"$CPU_USER", 1500}, {"$cpu_user", 1500}, {"$load_1m", 0.75},    {"~load_1m", 0.25},
        {"$i", 2.5},         {"~I", 2.5},         {"$t", 0.25},          {"$u", 40},
        {"$C", 7},           {"  ( $1 )  ", 11},  {"0x10", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        EvalResult r = eval(c.e);
        if (std::string(c.e) == "0x10") { // decimal only: the x is left over
            EXPECT_EQ(r.error, "extra gunk at end: \"x10\"");
            continue;
        }
        ASSERT_FALSE(r.error) << *r.error;
        EXPECT_DOUBLE_EQ(r.value, c.v);
    }
    // The counters are unsigned 64-bit, so 5 - 10 wraps to 2^64 - 5. Doubles just below 2^64 lie
    // 2048 apart and cannot hold that number exactly, hence the wide tolerance.
    EXPECT_NEAR(eval("~net_bytes_in").value, 18446744073709551611.0, 1e4);
}

TEST_F(Equations, Errors) {
    // A tick past start-up, so that the last check sees the quiet behaviour of eval_equation.
    perfscroll().tick = 3;
    // A minus sign is part of a number and not an operator of its own, so "-(3)" fails. Field
    // numbers start at 1, which makes ~0 as wrong as $3 with two fields. Names must match whole:
    // "ii" is not $i with something left over.
    struct Case {
        const char* e;
        int fields;
        const char* message;
    } cases[] = {
        {"-(3)", 3, "number expected"},
        {"", 3, "number expected"},
        {"1 +", 3, "number expected"},
        {"(1 + 2", 3, "rparen expected"},
        {"$1 $2", 3, "extra gunk at end: \"$2\""},
        {"3 4", 3, "extra gunk at end: \"4\""},
        {"$", 3, "missing variable identifer"},
        {"~ + 1", 3, "missing variable identifer"},
        {"$cpu_usr", 3, "invalid variable identifer: cpu_usr"},
        {"$ii", 3, "invalid variable identifer: ii"},
        {"$3", 2, "no such field: 3"},
        {"~0", 2, "no such field: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        EvalResult r = eval(c.e, c.fields);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, c.message);
    }
    // After start-up a faulty equation reads as 0, without a word.
    EXPECT_EQ(eval_equation("$9", "x, line 1", 1, cur, prev, 2, prev_values, cur_values), 0.0f);
}

TEST_F(Equations, CheckingEvaluationChoosesTheGroups) {
    Perfscroll& ps = perfscroll();
    // At tick 0 a statistic reads as 0 and its name marks the group it belongs to. ~cpu_user would
    // otherwise be 99 here, as the previous block is zero.
    ps.tick = 0;
    cur.cpu.user = 99;
    EXPECT_EQ(eval("~cpu_user + $mem_free + $mem_used + $net_errs_total").value, 0);
    EXPECT_EQ(ps.groups[GROUP_CPU], 1);
    // A group holds the number of times it was named, and two memory variables appear.
    // fetch_groups just asks whether it is nonzero.
    EXPECT_EQ(ps.groups[GROUP_MEM], 2);
    EXPECT_EQ(ps.groups[GROUP_NET], 1);
    EXPECT_EQ(ps.groups[GROUP_SWAP], 0);
    EXPECT_EQ(ps.groups[GROUP_UPTIME], 0);
    EXPECT_EQ(ps.groups[GROUP_LOAD], 0);
    int rows = 0;
    // The table ends at a row whose name is null. The count is fixed below, so adding or removing
    // a variable means changing it there.
    for (const gtop_var* v = gtop_vars; v->name; ++v)
        ++rows;
    EXPECT_EQ(rows, 35);
}

// ---- sampling ----

namespace {

int swap_reads = 0;
int cpu_reads = 0;
// Adds to what the block already holds, like a real counter. sample_chart copies the current block
// to the previous one before fetching, so from one sample to the next ~cpu_user is 100.
void fake_cpu(glibtop_cpu* c) {
    ++cpu_reads;
    c->user += 100;
    c->total += 400;
}
// Works on the swap cache, which keeps its content between reads, so `used` equals the number of
// reads so far.
void fake_swap(glibtop_swap* s) {
    ++swap_reads;
    s->used += 1;
}

struct Sampling : Fresh {
    void SetUp() override {
        // First, because it replaces the whole Perfscroll object and would throw away the fake
        // readers set below.
        Fresh::SetUp();
        // These counters live outside the fixture and would carry over from the test before.
        swap_reads = cpu_reads = 0;
        perfscroll().stats.cpu = fake_cpu;
        perfscroll().stats.swap = fake_swap;
        perfscroll().stats.net_dev = std::string(TEST_DATA_DIR) + "/net_dev";
    }
    // Start-up as the program does it: the checking sample, then two warm-up samples.
    void start(chart_data& c) {
        Perfscroll& ps = perfscroll();
        // All three ticks are warm-up for sample_chart (tick <= 2): they write one slot and leave
        // `current` alone.
        for (int t = 0; t <= 2; ++t) {
            ps.tick = t;
            sample_chart(c);
        }
    }
    void tick(chart_data& c) {
        // Raised before the sample, so the first call after start() runs at tick 3, the first that
        // moves the ring.
        ++perfscroll().tick;
        sample_chart(c);
    }
};

} // namespace

TEST_F(Sampling, LinesFieldsAndPatterns) {
    // "cpu0" holds the pattern too, but reading stops at the first match, "cpu 10 20 30".
    write_file(dir.file("stat"), "intr 5 6\ncpu 10 20 30\ncpu0 1 2 3\n");
    // A filename starting with | is a command whose first output line is used. A colon separates
    // fields just as blanks do, so "a:4:5" has 4 as its second field.
    ASSERT_FALSE(load("identifier cmd\nfilename |printf '1 2\\n'\nequation $1 * 10 + $2\n"
                      "identifier words\nfilename " +
                      dir.file("stat") +
                      "\npattern cpu\nfields 2\nequation $1 + $2\n"
                      "identifier colons\nfilename |echo 'a:4:5'\nequation $2 + $3\n"
                      "identifier short\nfilename |echo 7\nfields 2\nequation 100\n"
                      "identifier nomatch\nfilename " +
                      dir.file("stat") +
                      "\npattern disk\nequation 100\n"
                      "identifier missing\nfilename " +
                      dir.file("none") +
                      "\nfields 1\nequation 100\n"
                      "identifier plain\nequation 3 * 4\n"));
    perfscroll().chart.ring_size = 4;
    start(perfscroll().chart);
    tick(perfscroll().chart);
    // The newest value of record i, the one the latest tick stored.
    auto value = [&](size_t i) {
        return rec(i).history[static_cast<size_t>(perfscroll().chart.current)];
    };
    // 1 * 10 + 2, which also shows the order of the fields.
    EXPECT_FLOAT_EQ(value(0), 12);
    EXPECT_EQ(rec(0).cur_values, (std::vector<double>{1, 2}));
    EXPECT_FLOAT_EQ(value(1), 10); // "cpu" is field 1 and reads 0
    EXPECT_FLOAT_EQ(value(2), 9);
    // One word was found where fields asks for two, so the equation, a constant 100, is not
    // evaluated and the raw value stays 0.
    EXPECT_FLOAT_EQ(value(3), 0); // too few numbers
    EXPECT_FLOAT_EQ(value(4), 0); // no line holds the pattern
    EXPECT_FLOAT_EQ(value(5), 0);
    // No file means an empty line, but with no fields wanted, zero found is enough and the
    // equation runs.
    EXPECT_FLOAT_EQ(value(6), 12);
}

TEST_F(Sampling, RingWarmUpAndFilter) {
    // A constant 10 in a ring of 5, so what changes in the history comes from the filter and the
    // slot alone.
    ASSERT_FALSE(load("identifier a\nequation 10\n", 5));
    chart_data& c = perfscroll().chart;
    c.filter_factor = std::exp(-1.0); // filter equal to the interval
    start(c);
    EXPECT_EQ(c.valid, 1);
    // The warm-up fills slot 1 while `current` stays at 0, so the first real tick lands on that
    // same slot.
    EXPECT_EQ(c.current, 0);
    const float f = static_cast<float>(std::exp(-1.0));
    // About 3.68 after three samples; had they built on each other it would be higher.
    EXPECT_FLOAT_EQ(rec(0).history[1], 10 * f); // each warm-up sample starts from 0
    EXPECT_FLOAT_EQ(rec(0).history[0], 0);
    tick(c);
    EXPECT_EQ(c.current, 1);
    EXPECT_EQ(c.valid, 2);
    EXPECT_FLOAT_EQ(rec(0).history[1], 10 * f); // from slot 0, which is still 0
    tick(c);
    // Filtered from the slot before: 3.68 + (10 - 3.68) * 0.368 is about 6.00.
    EXPECT_FLOAT_EQ(rec(0).history[2], 10 * f + (10 - 10 * f) * f);
    for (int i = 0; i < 6; ++i)
        tick(c);
    // `valid` grows by one a tick and stops at the ring size.
    EXPECT_EQ(c.valid, 5);
    EXPECT_EQ(c.current, 3); // 8 ticks around a ring of 5

    // Without a filter the stored value is the raw one.
    perfscroll() = Perfscroll{};
    // With a ring of one, the warm-up has no slot 1 and uses slot 0, which is then both the
    // previous slot and the new one.
    ASSERT_FALSE(load("identifier a\nequation 10\n", 1));
    start(perfscroll().chart);
    tick(perfscroll().chart);
    EXPECT_FLOAT_EQ(rec(0).history[0], 10);
    // Three samples from start() and one tick.
    EXPECT_EQ(perfscroll().sample_count, 4);
}

TEST_F(Sampling, ValuesPastTheRangeDoNotStopTheTrace) {
    const std::string file = dir.file("value");
    write_file(file, "1\n");
    // The second equation turns an infinite $1 into infinity minus infinity, a NaN, which
    // ring_value stores as 0.
    ASSERT_FALSE(load("identifier big\nfilename " + file + "\nequation $1\n"
                      "identifier nan\nfilename " + file + "\nequation $1 - $1\n"));
    chart_data& c = perfscroll().chart;
    start(c);
    // The final 5 is there twice for a reason. After 1e300 the ring holds the largest float, about
    // 3.4e38, and 5 minus that loses the 5 even in a double, so the first 5 is stored as 0. The
    // second starts from 0 and gives 5.
    for (const char* line : {"1e999", "-1e999", "1e300", "5", "5"}) {
        SCOPED_TRACE(line);
        write_file(file, std::string(line) + "\n");
        tick(c);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(std::isfinite(rec(i).history[static_cast<size_t>(c.current)]));
    }
    EXPECT_FLOAT_EQ(rec(0).history[static_cast<size_t>(c.current)], 5);
    EXPECT_FLOAT_EQ(rec(1).history[static_cast<size_t>(c.current)], 0);
}

TEST_F(Sampling, StatisticsGroupsSwapCacheAndNetwork) {
    ASSERT_FALSE(load("identifier cpu\nequation ~cpu_user\n"
                      "identifier swap\nequation $swap_used\n"
                      "identifier net\nequation $net_bytes_in\n"
                      "identifier inactive\nactive no\nequation ~mem_used\n"));
    chart_data& c = perfscroll().chart;
    start(c);
    // sample_chart fetches before it evaluates, so at tick 0 no group is marked yet. The two
    // warm-up samples do the reading.
    EXPECT_EQ(cpu_reads, 2); // not at the checking sample
    // The second warm-up sample falls within the 15 seconds and takes the cached block.
    EXPECT_EQ(swap_reads, 1);
    EXPECT_EQ(perfscroll().groups[GROUP_MEM], 0); // named only by an inactive record
    tick(c);
    EXPECT_FLOAT_EQ(rec(0).history[static_cast<size_t>(c.current)], 100);
    EXPECT_FLOAT_EQ(rec(1).history[static_cast<size_t>(c.current)], 1);
    EXPECT_EQ(swap_reads, 1);
    // The cache is renewed when more than 15 seconds have passed, so 16 is the smallest whole step
    // that does it.
    perfscroll().swap_time -= 16; // as if a quarter of a minute had gone by
    tick(c);
    EXPECT_EQ(swap_reads, 2);
    EXPECT_FLOAT_EQ(rec(1).history[static_cast<size_t>(c.current)], 2);

    const net_totals& n = c.cur->net;
    EXPECT_EQ(n.bytes_in, 5001000u);
    EXPECT_EQ(n.pkts_in, 4010u);
    EXPECT_EQ(n.errs_in, 3u);
    EXPECT_EQ(n.bytes_out, 201000u);
    EXPECT_EQ(n.pkts_out, 1510u);
    EXPECT_EQ(n.errs_out, 2u);
    EXPECT_EQ(n.bytes_total, 5202000u);
    EXPECT_EQ(n.pkts_total, 5520u);
    EXPECT_EQ(n.errs_total, 5u);
    // read_net_totals clears the totals before it opens the file, so a missing file gives zeros
    // and not the sums of an earlier read.
    net_totals none;
    read_net_totals(dir.file("no-such-file"), none);
    EXPECT_EQ(none.bytes_total, 0u);
}

TEST_F(Sampling, LiveStatisticsAreSane) {
    // The library has to be set up before its readers are called.
    glibtop_init();
    // Puts the default readers back in place of the fakes from SetUp.
    perfscroll().stats = StatsSource{};
    // The equations name a variable from each of the six groups, so every reader runs.
    ASSERT_FALSE(
        load("identifier cpu\nequation 100 * (~cpu_user + ~cpu_nice + ~cpu_sys) / ~cpu_total\n"
             "identifier mem\nequation $mem_used / $mem_total\n"
             "identifier load\nequation $load_1m + $load_tasks * 0\n"
             "identifier up\nequation $uptime\n"
             "identifier swap\nequation $swap_total + $swap_free\n"
             "identifier net\nequation $net_bytes_total\n"));
    chart_data& c = perfscroll().chart;
    start(c);
    tick(c);
    const sample_block& b = *c.cur;
    // The machine's figures are unknown, so the checks are bounds and relations that hold on any
    // running system.
    EXPECT_GT(b.cpu.total, 0u);
    EXPECT_GE(b.cpu.total, b.cpu.user + b.cpu.sys);
    EXPECT_GT(b.mem.total, 0u);
    EXPECT_LE(b.mem.used, b.mem.total);
    EXPECT_GT(b.uptime.uptime, 0.0);
    EXPECT_GE(b.load.loadavg[0], 0.0);
    EXPECT_GT(b.load.nr_tasks, 0u);
    EXPECT_LE(b.swap.used, b.swap.total);
    // A share of the time since the last sample. Should no time have been counted, the division by
    // zero gives 0, which is still in range.
    float cpu = rec(0).history[static_cast<size_t>(c.current)];
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 100);
    float mem = rec(1).history[static_cast<size_t>(c.current)];
    EXPECT_GT(mem, 0);
    EXPECT_LE(mem, 1);
}

// ---- outputs ----

TEST(Outputs, NiceCeiling) {
    // Rounds up to 1, 2 or 5 times a power of ten. A value already of that form stays, so 2 is 2,
    // while 5.0001 goes on to 10. 1e-29 and 1e29 are still accepted.
    struct Case {
        double x, want;
    } cases[] = {{1, 1},           {1.5, 2},       {3, 5},        {7, 10},      {0.065, 0.1},
                 {0.0078, 0.01},   {1e-29, 1e-29}, {2, 2},        {5.0001, 10}, {1e29, 1e29},
                 {123456, 200000}, {0.2, 0.2},     {4.9e-7, 5e-7}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(nice_ceiling(c.x), c.want) << c.x;
    // Library calls do not clear errno, so it is zeroed before each check. A value out of range
    // comes back unchanged with EDOM set.
    errno = 0;
    EXPECT_DOUBLE_EQ(nice_ceiling(1e30), 1e30);
    EXPECT_EQ(errno, EDOM);
    errno = 0;
    EXPECT_DOUBLE_EQ(nice_ceiling(-3), -3);
    EXPECT_EQ(errno, EDOM);
}

TEST(Outputs, ValueRows) {
    chart_param p;
    // Rows count downwards: the bottom value lies on row 50 and the top on row 0, so 3 out of 10
    // is 50 - 15 = 35.
    p.top = 10;
    p.bottom = 0;
    EXPECT_EQ(value_to_y(0, 50, p), 50);
    EXPECT_EQ(value_to_y(10, 50, p), 0);
    EXPECT_EQ(value_to_y(5, 50, p), 25);
    EXPECT_EQ(value_to_y(3, 50, p), 35);
    EXPECT_EQ(value_to_y(1e30f, 50, p), -32768); // wild values stay drawable
    p.log_scale = 1;
    // The logarithm of 0 has no finite value, yet a value equal to the bottom must still land on
    // the lowest row.
    p.top = 99;
    EXPECT_EQ(value_to_y(0, 50, p), 50);
    EXPECT_EQ(value_to_y(99, 50, p), 0);
}

TEST_F(Fresh, Rescaling) {
    ASSERT_FALSE(load("identifier a\nmaximum 10\nminimum 2\n", 8));
    chart_data& c = perfscroll().chart;
    chart_param& p = rec(0);
    // Stands in for the slider's copy, which must receive the same top and bottom as the chart's
    // record.
    chart_param copy = p;
    p.slider_copy = &copy;
    // Three valid values ending at slot 2, so the window is slots 2, 1 and 0. The 5 in slot 7 is
    // old and takes no part.
    c.valid = 3;
    c.current = 2;
    p.history = {0, 4, 13, 0, 0, 0, 0, 5};
    EXPECT_TRUE(rescale_chart(c, 100));
    // The largest value, 13, passes the expected 10 and is rounded up to 20. The 0 in the window
    // does not pull the bottom below 2.
    EXPECT_FLOAT_EQ(p.top, 20);
    EXPECT_FLOAT_EQ(copy.top, 20);
    EXPECT_FLOAT_EQ(p.bottom, 2);
    EXPECT_FALSE(rescale_chart(c, 100)); // nothing moved
    // The big value leaves the window: back to the expected maximum.
    p.history[2] = 4;
    EXPECT_TRUE(rescale_chart(c, 100));
    EXPECT_FLOAT_EQ(p.top, 10);
    // Everything below the minimum: the bottom becomes the largest value.
    p.history = {0, 1, 1.5, 0, 0, 0, 0, 0};
    EXPECT_TRUE(rescale_chart(c, 100));
    EXPECT_FLOAT_EQ(p.bottom, 1.5);
    EXPECT_FLOAT_EQ(copy.bottom, 1.5);
    // A window of one pixel looks at the newest value only.
    p.history = {0, 30, 1, 0, 0, 0, 0, 0};
    // The newest value is 1, in slot 2; the 30 just before it must not raise the top.
    rescale_chart(c, 1);
    EXPECT_FLOAT_EQ(p.top, 10);
    // Negative values move the bottom as well.
    p.history = {-5, -4, -3, 0, 0, 0, 0, 0};
    EXPECT_TRUE(rescale_chart(c, 100));
    EXPECT_FLOAT_EQ(p.bottom, -3);
}

TEST(Outputs, TicksAndLights) {
    // Ticks start at the right edge, x = 99, and go left by 10. Every fifth is major, counting
    // from the first: 99 and 49.
    auto ticks = tick_marks(100, 10, 5);
    ASSERT_EQ(ticks.size(), 10u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].x, 99 - 10 * static_cast<int>(i));
        EXPECT_EQ(ticks[i].major, ticks[i].x == 99 || ticks[i].x == 49);
    }
    // A major interval of 0 means no major ticks, and must not be used as a divisor.
    for (const Tick& t : tick_marks(30, 7, 0))
        EXPECT_FALSE(t.major);
    EXPECT_TRUE(tick_marks(100, 0, 5).empty());
    EXPECT_TRUE(tick_marks(100, -3, 5).empty()); // never a loop without end

    // The value is rounded to the nearest light, halves upwards, then kept from 0 to the number of
    // lights: 2.49 is 2 and 7 is 3.
    struct Case {
        float v;
        int level;
    } cases[] = {{3.4f, 3}, {7, 3}, {0.4f, 0}, {0.5f, 1}, {1.5f, 2}, {2.49f, 2}, {-2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(light_level(c.v, 3), c.level) << c.v;
    // Converting a NaN to an integer is undefined in C++, so it needs a result of its own.
    EXPECT_EQ(light_level(NAN, 3), 0);
}

TEST_F(Fresh, TerminalLines) {
    // The inactive record takes no column, but it still counts for rec(), which is why Net is
    // rec(2).
    ASSERT_FALSE(load("identifier CPU\nmaximum 4\nidentifier off\nactive 0\n"
                      "identifier Net\nid_char N\nmaximum 2\n",
                      3));
    chart_data& c = perfscroll().chart;
    c.current = 1;
    rec(0).history[1] = 4;    // equal to top
    rec(2).history[1] = 0.5f; // a quarter
    // Columns are 13 characters wide in both lines. The names end in a carriage return instead of
    // a newline, so the next output is written over them.
    EXPECT_EQ(text_values_line(c), "        4.000        0.500\n");
    EXPECT_EQ(text_names_line(c), "          CPU          Net\r");
    std::string g = graph_line(c);
    // The line has 79 columns. The full value starts at 75 so that its mark and "100" just fit.
    EXPECT_EQ(g.substr(75), "*100");
    EXPECT_EQ(g.substr(19, 3), "N25");
    EXPECT_EQ(g.find_first_not_of(' '), 19u);
    rec(0).history[1] = 40; // far beyond top: kept at the end of the line
    rec(0).top = 4;
    g = graph_line(c);
    EXPECT_EQ(g.size(), 79u);
    EXPECT_EQ(g[78], '*');
    // A top of 0 cannot be divided by; the mark goes to the left edge as 0 percent.
    rec(0).top = 0;
    EXPECT_EQ(graph_line(c).substr(0, 2), "*0");
}

TEST(Outputs, EngineeringFormat) {
    // Three digits are kept and the rest is cut, not rounded: 999.9 gives "999." and not 1.00K.
    // Past P, and below a tenth, an exponent in steps of three takes the suffix's place. The first
    // column is a blank or the minus sign, which keeps the numbers aligned.
    struct Case {
        double v;
        const char* text;
    } cases[] = {{1234.5, " 1.23K"},  {12345, " 12.3K"},   {123456, " 123.K"},  {1234567, " 1.23M"},
                 {0.5, " .500"},      {0.05, " 50.0e-3"},  {0.005, " 5.00e-3"}, {0, " 0.00"},
                 {2e18, " 2.00e+18"}, {-1234.5, "-1.23K"}, {1, " 1.00"},        {999.9, " 999."},
                 {3e9, " 3.00G"},     {4.5e12, " 4.50T"},  {6e15, " 6.00P"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_eng(c.v), c.text) << c.v;
}
