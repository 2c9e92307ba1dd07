// The perfscroll program on a terminal: start-up errors, options over the configuration file,
// and the text and graph outputs in a real pty.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/tmux.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

struct Program : ProgramFixture {
    ChildOptions options() {
        ChildOptions o = ProgramFixture::options();
        o.unset_env.push_back("DISPLAY");
        return o;
    }
};

} // namespace

TEST_F(Program, StartupErrorsAreClearAndFatal) {
    std::string f =
        config("identifier CPU\n  filename |echo 1 2\n  fields 2\n  equation $1 + $3\n");
    std::string bad = dir.file("bad.conf");
    write_file(bad, "identifier a\nequation 1\nbogus 1\n");
    struct Case {
        std::vector<std::string> args;
        std::string err; // the whole of standard error, or a part of it with `part`
        bool part = false;
    } cases[] = {
        {{"-t", "text", "-f", f}, "perfscroll: " + f + ", line 4: no such field: 3\n"},
        {{"-t", "none", "-f", bad}, "perfscroll: " + bad + ", line 3: invalid option: \"bogus\"\n"},
        {{"-t", "graph", "-f", dir.file("none.conf")},
         "perfscroll: can't open config file \"" + dir.file("none.conf") + "\"\n"},
        {{"-t", "sideways", "-f", f}, "invalid display type: sideways\nUsage:", true},
        {{"-t", "text", "-i", "0", "-f", f}, "Usage:", true},
        {{"-t", "text", "-j", "fast", "-f", f}, "Usage:", true},
        {{"-t", "text", "--no-such-option"}, "perfscroll: --no-such-option: unknown option", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {bin_path("perfscroll")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        RunResult r = run(argv, 20s, options());
        EXPECT_EQ(r.exit_code, 1);
        if (c.part)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Program, NoConfigurationAnywhere) {
    RunResult r = run({bin_path("perfscroll"), "-t", "text"}, 20s, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("perfscroll: can't open config file \"./perfscroll.conf\", \"" +
                         dir.path() + "/.perfscroll.conf\", \"/etc/perfscroll.conf\", or "),
              std::string::npos)
        << r.err;
}

TEST_F(Program, TextOutputWithOptionsOverTheFile) {
    // The file asks for a slow, heavily filtered chart; the command line wins for both.
    std::string f = config("chart-interval 10\nchart-filter 5\n"
                           "identifier CPU\nequation 1\n"
                           "identifier ticks\nequation $c\n");
    Tmux t(bin_path("perfscroll") + " -t text -i 1 -I 1 -f '" + f + "'", 80, 24,
           {{"HOME", dir.path()}});
    ASSERT_TRUE(t.ok());
    // A factor of exp(-1), the filter over one interval, on a one-slot ring that keeps the
    // warm-up value; the chart's own ticks count on from 3.
    ASSERT_TRUE(t.wait_for_text("0.600", 20s)) << t.capture();
    std::string screen = t.capture();
    EXPECT_NE(screen.find("        0.600        1.569\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("          CPU        ticks"), std::string::npos) << screen;
}

TEST_F(Program, GraphOutput) {
    std::string f = config("identifier saw\nid_char S\nequation $c % 2\n"
                           "identifier half\nid_char H\nmaximum 4\nequation 2\n");
    Tmux t(bin_path("perfscroll") + " -t graph -i 0.2 -f '" + f + "'", 100, 24,
           {{"HOME", dir.path()}});
    ASSERT_TRUE(t.ok());
    const std::string full = std::string(38, ' ') + "H50" + std::string(34, ' ') + "S100";
    const std::string empty = "S0" + std::string(36, ' ') + "H50";
    ASSERT_TRUE(poll_until(
        [&] {
            std::string s = t.capture();
            return s.find(full + "\n") != std::string::npos &&
                   s.find("\n" + empty + "\n") != std::string::npos;
        },
        20s))
        << t.capture();
}
