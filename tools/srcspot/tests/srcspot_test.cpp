// srcspot end to end: real programs built by the real compiler, looked up by the real tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace {

using namespace std::chrono_literals;

// Runs the srcspot binary as a child process and compares its output, error text and exit status
// with what the fixture programs report about themselves. A fixture prints the addresses and lines
// of its labelled statements; the run helpers parse that, and the tests hand the addresses back to
// srcspot as arguments or on standard input and build the expected text from the lines.
// Parameterized suites repeat checks over several builds, DWARF versions and failure cases. The
// Ada tests and the comparison with another symbolizer are skipped when what they need is absent.
std::string fixture(const std::string& name) {
    const char* dir = getenv("SRCSPOT_FIXTURES");
    return std::string(dir ? dir : TEST_BUILD_DIR "/fixtures") + "/" + name;
}

// The spelling of this path matters: a Lookup test expects srcspot to print it exactly, so it must
// equal the source name recorded in the fixture's debug information.
std::string data(const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/" + name;
}

// The 1-based line of the source that carries `marker`.
int marker_line(const std::string& file, const std::string& marker) {
    // A file that cannot be opened also ends in -1, because the first getline fails. The expected
    // text then reads like "unit.cpp:-1" and the comparison fails.
    std::ifstream in(file);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find(marker) != std::string::npos) return n;
    return -1;
}

// The program path goes in as argv[0], and the tests expect the tool's messages to begin with that
// same path.
testkit::RunResult srcspot(const std::vector<std::string>& args, const std::string& input = {},
                           const testkit::ChildOptions& options = {}) {
    std::vector<std::string> argv{testkit::bin_path("srcspot")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv, 30s, options, input);
}

// The address stays text because it is passed back to srcspot unchanged.
struct Mark {
    std::string address;
    int line = 0;
};

// The fixture prints "label address line" for each labelled statement it passes.
std::map<std::string, Mark> run_fixture(const std::string& program) {
    std::map<std::string, Mark> marks;
    // The exit status is not looked at. A run that prints nothing gives an empty map, so callers
    // check the size or an address before relying on the marks.
    testkit::RunResult r = testkit::run({program}, 30s);
    std::istringstream in(r.out);
    std::string label;
    Mark m;
    while (in >> label >> m.address >> m.line)
        marks.emplace(label, m);
    return marks;
}

// The parameter is the file name of one build of the same fixture program.
class Lookup : public testing::TestWithParam<const char*> {};

TEST_P(Lookup, LabelledStatementsMapToTheirLines) {
    const std::string program = fixture(GetParam());
    auto marks = run_fixture(program);
    // The tests use five labels: walk_start, walk_loop, walk_end, bar_foo and text_end.
    ASSERT_EQ(marks.size(), 5u) << "fixture " << program << " printed no marks";

    std::vector<std::string> args{"-f", "-e", program};
    std::string expected;
    // Three addresses go into one call, so this also checks that answers come in argument order.
    // With -f an answer has two lines: the function, then file and line.
    for (const char* label : {"walk_start", "walk_loop", "walk_end"}) {
        args.push_back(marks[label].address);
        expected +=
            "spot_walk\n" + data("spotted.cpp") + ":" + std::to_string(marks[label].line) + "\n";
    }
    testkit::RunResult r = srcspot(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_P(Lookup, OldStyleNameIsDecodedWithDemangle) {
    const std::string program = fixture(GetParam());
    auto marks = run_fixture(program);
    const Mark& bar = marks["bar_foo"];
    // operator[] inserts an empty Mark for a missing label, so the address has to be checked
    // before it is used as an argument.
    ASSERT_FALSE(bar.address.empty());
    // -s drops the directory, so the bare file name is expected here.
    const std::string at = "spotted.cpp:" + std::to_string(bar.line) + "\n";

    // The same address is asked with short options, with long options, without -C and without -f,
    // so a failure points at the option that differs.
    EXPECT_EQ(srcspot({"-f", "-C", "-s", "-e", program, bar.address}).out, "Bar::foo(int)\n" + at);
    EXPECT_EQ(
        srcspot({"--functions", "--demangle", "--basenames", "--exe=" + program, bar.address}).out,
        "Bar::foo(int)\n" + at);
    // Without -C the symbol stays encoded: in foo__3Bari, 3 is the length of the class name Bar
    // and i stands for int.
    EXPECT_EQ(srcspot({"-f", "-s", "-e", program, bar.address}).out, "foo__3Bari\n" + at);
    // Without -f no function line; a name the decoder does not know is printed as it is.
    EXPECT_EQ(srcspot({"-s", "-e", program, bar.address}).out, at);
    EXPECT_EQ(srcspot({"-f", "-C", "-s", "-e", program, marks["walk_end"].address}).out,
              "spot_walk\nspotted.cpp:" + std::to_string(marks["walk_end"].line) + "\n");
}

TEST_P(Lookup, TheAddressPastTheCodeIsUnknown) {
    // The code's last section ends there and no section starts there: asked about it, the
    // library would name the nearest symbol before it.
    const std::string program = fixture(GetParam());
    auto marks = run_fixture(program);
    ASSERT_FALSE(marks["text_end"].address.empty());
    testkit::RunResult r = srcspot({"-f", "-e", program, marks["text_end"].address});
    // An address without an answer is not an error: the status stays 0 and the placeholders go to
    // standard output.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "??\n??:0\n");
}

// srcspot sees only the file, not the running process, so for the PIE build the fixture has to
// print addresses as the file numbers them, not as they were loaded.
INSTANTIATE_TEST_SUITE_P(Builds, Lookup,
                         testing::Values("spotted-nopie", "spotted-pie", "spotted-dwarf4"));

TEST(LookupObject, RelocatableObjectAnswersByOffset) {
    int first = marker_line(data("unit.cpp"), "unit_first starts here");
    // An object file is not linked yet, so 0 is an offset to its first function. In the linked
    // program of AddressZeroWithDebugInfoIsUnknown the same 0 must find nothing.
    testkit::RunResult r = srcspot({"-f", "-s", "-e", fixture("unit.o"), "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "unit_first\nunit.cpp:" + std::to_string(first) + "\n");
}

TEST(LookupNoDebug, OnlyTheSectionHoldingTheAddressAnswers) {
    const std::string program = fixture("spotted-nodebug");
    auto marks = run_fixture(program);
    ASSERT_FALSE(marks["walk_start"].address.empty());
    // One known address is followed by both ends of the 64-bit range and one address far from the
    // code. Four addresses with -f make the eight lines expected below.
    testkit::RunResult r = srcspot(
        {"-f", "-e", program, marks["walk_start"].address, "0", "ffffffffffffffff", "7fffffff00"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The symbol table still names the function; with no file known the file is "??".
    EXPECT_EQ(r.out, "spot_walk\n??:0\n??\n??:0\n??\n??:0\n??\n??:0\n");
    EXPECT_EQ(srcspot({"-f", "-e", program, marks["text_end"].address}).out, "??\n??:0\n");
}

TEST(LookupNoDebug, AddressZeroWithDebugInfoIsUnknown) {
    testkit::RunResult r = srcspot({"-f", "-e", fixture("spotted-nopie"), "0"});
    EXPECT_EQ(r.out, "??\n??:0\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(LookupDefaults, ReadsAOutInTheWorkingDirectory) {
    testkit::TempDir dir("srcspot");
    // fixture() has to give an absolute path here, since a relative link target is resolved from
    // the directory that holds the link.
    ASSERT_EQ(symlink(fixture("spotted-nopie").c_str(), dir.file("a.out").c_str()), 0);
    auto marks = run_fixture(fixture("spotted-nopie"));
    testkit::ChildOptions options;
    options.cwd = dir.path();
    // No -e is given, so the tool has to fall back to a.out, looked up from the child's working
    // directory.
    testkit::RunResult r = srcspot({"-s", marks["walk_start"].address}, {}, options);
    EXPECT_EQ(r.out, "spotted.cpp:" + std::to_string(marks["walk_start"].line) + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A leading "@" in an argument, or "@name" up to the next colon in the message, stands for the
// path of that fixture. This lets the table be written without knowing the fixture directory.
struct Failure {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    std::vector<std::string> args;
    std::string message; // expected after "<program>: "
};

class Refuses : public testing::TestWithParam<Failure> {};

TEST_P(Refuses, WithMessageAndStatusOne) {
    const Failure& f = GetParam();
    std::vector<std::string> args;
    // For example "@libunit.a" becomes fixture("libunit.a"), while "-e" and "0" pass unchanged.
    for (const std::string& a : f.args)
        args.push_back(a.substr(0, 1) == "@" ? fixture(a.substr(1)) : a);
    testkit::RunResult r = srcspot(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    std::string message = f.message;
    // In "@libunit.a: can not get..." the mark is at 0 and the colon at 10, so the nine characters
    // between them name the fixture and the colon stays. The search restarts from the beginning,
    // so the fixture path itself must not contain "@". A message with "@name" needs a colon after
    // it.
    for (size_t at; (at = message.find('@')) != std::string::npos;) {
        size_t end = message.find(':', at);
        message.replace(at, end - at, fixture(message.substr(at + 1, end - at - 1)));
    }
    EXPECT_EQ(r.err, testkit::bin_path("srcspot") + ": " + message + "\n");
}

std::string text_file() {
    return std::string(TEST_DATA_DIR) + "/notes.txt";
}

// The last two cases name the same unknown target through -b and --target=, and both must give the
// same message.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Refuses,
    testing::Values(
        Failure{
            "archive", {"-e", "@libunit.a", "0"}, "@libunit.a: can not get addresses from archive"},
        Failure{"text", {"-e", text_file(), "0"}, text_file() + ": file format not recognized"},
        Failure{"missing",
                {"-e", "/nonexistent/prog", "0"},
                "/nonexistent/prog: No such file or directory"},
        Failure{"target",
                {"-b", "no-such-target", "-e", "@spotted-nopie", "0"},
                "@spotted-nopie: invalid bfd target"},
        Failure{"target_long",
                {"--target=no-such-target", "-e", "@spotted-nopie", "0"},
                "@spotted-nopie: invalid bfd target"}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.what); });

// Follows "Usage: " and the program path directly, hence the leading space. It is compared as one
// text, so option order, spacing and line breaks are part of the check.
const std::string kUsageHead = " [-CfsHV] [-b bfdname] [--target=bfdname]\n"
                               "       [-e executable] [--exe=executable] [--demangle] "
                               "[--lang=language]\n"
                               "       [--basenames] [--functions] [addr addr ...]\n";

TEST(CommandLine, HelpGoesToStandardOutput) {
    const std::string program = testkit::bin_path("srcspot");
    for (const char* option : {"-H", "--help"}) {
        testkit::RunResult r = srcspot({option});
        EXPECT_EQ(r.exit_code, 0);
        // rfind with position 0 can match only at the start, so this is a test that the output
        // begins with the usage text.
        EXPECT_EQ(r.out.rfind("Usage: " + program + kUsageHead, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(program + ": supported targets: "), std::string::npos);
        EXPECT_NE(r.out.find(" elf64-x86-64"), std::string::npos);
        EXPECT_NE(r.out.find("\nReport bugs to "), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, UnknownOptionGivesUsageOnStandardError) {
    const std::string program = testkit::bin_path("srcspot");
    testkit::RunResult r = srcspot({"--no-such-option"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // find accepts the usage text anywhere, which leaves room for a message about the bad option
    // before it.
    EXPECT_NE(r.err.find("Usage: " + program + kUsageHead), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(program + ": supported targets: "), std::string::npos);
    // The line on reporting bugs belongs to requested help and must not follow an error.
    EXPECT_EQ(r.err.find("Report bugs to "), std::string::npos);
}

TEST(CommandLine, VersionBanner) {
    for (const char* option : {"-V", "--version"}) {
        testkit::RunResult r = srcspot({option});
        EXPECT_EQ(r.exit_code, 0);
        // The whole banner is compared, so a new version number in the tool needs the same change
        // here.
        EXPECT_EQ(r.out, "Orrery srcspot 2.9.1\n");
    }
}

TEST(StandardInput, EmptyInputGivesNoOutput) {
    testkit::RunResult r = srcspot({"-e", fixture("spotted-nopie")}, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

TEST(StandardInput, LongLinesAreReadInPieces) {
    // The line has 150 digits and a newline, yet two answers are expected, so the tool has to take
    // it in two pieces and treat both as addresses. Wherever the cut falls, a piece has the value
    // 0 or 1, which lies outside the program's code.
    std::string line = std::string(149, '0') + "1\n";
    testkit::RunResult r = srcspot({"-e", fixture("spotted-nopie")}, line);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "??:0\n??:0\n");
}

TEST(StandardInput, EachAddressIsAnsweredAsItArrives) {
    const std::string program = fixture("spotted-nopie");
    auto marks = run_fixture(program);
    testkit::ChildOptions options;
    // Keeps the child's standard input open as a pipe, so that addresses can be sent one at a
    // time.
    options.pipe_stdin = true;
    testkit::Child child({testkit::bin_path("srcspot"), "-f", "-s", "-e", program}, options);
    ASSERT_TRUE(child.started());

    std::string expected;
    for (const char* label : {"walk_start", "walk_end", "bar_foo"}) {
        // The tool must answer before it sees the next line or the end of its input.
        ASSERT_TRUE(child.write_stdin(marks[label].address + "\n"));
        std::string function = std::string(label) == "bar_foo" ? "foo__3Bari" : "spot_walk";
        // The text grows over the loop because the child's output accumulates from one answer to
        // the next.
        expected += function + "\nspotted.cpp:" + std::to_string(marks[label].line) + "\n";
        // Standard output is a pipe here, which stdio buffers in full by default. A tool that did
        // not flush after an answer would time out at this point.
        ASSERT_TRUE(child.wait_for_output(expected, 10s)) << child.stdout_text();
    }
    // End of input is what lets the tool finish; without it the wait below would run into its
    // limit.
    child.close_stdin();
    EXPECT_EQ(child.wait_exit(10s), 0);
    EXPECT_EQ(child.stdout_text(), expected);
}

// The multi-file fixture prints "label address file line" for each labelled statement.
struct FileMark {
    std::string address, file;
    int line = 0;
};

// Returns the marks in printing order and hands the end of the code back separately. *text_end
// stays as it was if the program prints no such line.
std::vector<FileMark> run_multi_fixture(const std::string& program, std::string* text_end) {
    std::vector<FileMark> marks;
    testkit::RunResult r = testkit::run({program}, 30s);
    std::istringstream in(r.out);
    // The text_end line has two fields and the others four, so the input is split into lines
    // first. Reading it as one stream would pull fields from the following line.
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string label;
        FileMark m;
        fields >> label >> m.address;
        if (label == "text_end") {
            *text_end = m.address;
            continue;
        }
        fields >> m.file >> m.line;
        marks.push_back(m);
    }
    return marks;
}

bool is_header(const std::string& file) {
    // The size test keeps size() - 2 from wrapping on short names; a file called just ".h" does
    // not count.
    return file.size() > 2 && file.compare(file.size() - 2, 2, ".h") == 0;
}

// The parameter is the DWARF version, which selects the fixture and decides whether lines in
// headers are compared.
class MultiFile : public testing::TestWithParam<int> {
  protected:
    std::string program() const { return fixture("multi-dwarf" + std::to_string(GetParam())); }
    // libbfd 2.40 names the unit's own file for lines that a DWARF 5 table gives to a header.
    bool checkable(const std::string& file) const { return GetParam() < 5 || !is_header(file); }
};

TEST_P(MultiFile, LabelledStatementsMapToTheirFilesAndLines) {
    std::string text_end;
    std::vector<FileMark> marks = run_multi_fixture(program(), &text_end);
    ASSERT_GE(marks.size(), 12u) << "fixture " << program() << " printed too few marks";
    std::vector<std::string> args{"-e", program()};
    std::string expected;
    size_t headers = 0;
    for (const FileMark& m : marks) {
        // A skipped mark must be left out of both args and expected, or the later answers would no
        // longer line up.
        if (!checkable(m.file)) continue;
        headers += is_header(m.file);
        args.push_back(m.address);
        expected += m.file + ":" + std::to_string(m.line) + "\n";
    }
    // Without this the test could pass even if the fixture had stopped reporting marks in headers.
    if (GetParam() < 5) {
        EXPECT_GT(headers, 0u) << "no mark in a header was checked";
    }
    testkit::RunResult r = srcspot(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

// Every address of the program's code, compared with an independent symbolizer's file and line.
TEST_P(MultiFile, EveryCodeAddressAgreesWithAnIndependentSymbolizer) {
    std::string symbolizer;
    for (const char* name : {"llvm-symbolizer", "llvm-symbolizer-16", "llvm-symbolizer-15",
                             "llvm-symbolizer-14", "llvm-symbolizer-13"}) {
        // The plain name is tried first, then the versioned ones from newest to oldest; the first
        // that runs with status 0 is used.
        testkit::RunResult probe = testkit::run({name, "--version"}, 30s);
        if (probe.exit_code == 0) {
            symbolizer = name;
            break;
        }
    }
    if (symbolizer.empty()) GTEST_SKIP() << "llvm-symbolizer is not installed (package llvm)";

    std::string text_end;
    std::vector<FileMark> marks = run_multi_fixture(program(), &text_end);
    ASSERT_FALSE(marks.empty());
    ASSERT_FALSE(text_end.empty());
    unsigned long first = ~0ul;
    for (const FileMark& m : marks)
        first = std::min(first, std::stoul(m.address, nullptr, 16));
    // From a little before the first labelled function (start-up code without lines) to the
    // end of the code.
    first = first > 0x800 ? first - 0x800 : 0;
    const unsigned long last = std::stoul(text_end, nullptr, 16);
    std::string ours, theirs;
    // Steps through single bytes, so addresses inside instructions are asked too. For 0x401000 the
    // tool gets "401000" and the peer "0x401000". The end address itself is left out.
    for (unsigned long a = first; a < last; ++a) {
        char buf[32];
        snprintf(buf, sizeof buf, "%lx\n", a);
        ours += buf;
        theirs += "0x" + std::string(buf);
    }
    // The addresses go through standard input because so many could exceed the limit on the length
    // of a command line.
    testkit::RunResult mine = srcspot({"-e", program()}, ours);
    ASSERT_EQ(mine.exit_code, 0) << mine.err;
    // Without function names and inlined frames the peer gives one location per address, which the
    // pairing below depends on.
    testkit::RunResult peer = testkit::run(
        {symbolizer, "--obj=" + program(), "--functions=none", "--no-inlines"}, 60s, {}, theirs);
    ASSERT_EQ(peer.exit_code, 0) << peer.err;

    std::istringstream a(mine.out), b(peer.out);
    std::string mine_line, peer_line;
    size_t compared = 0;
    // Both streams move on by one answer per address. The continue statements come after both
    // reads, so skipping a comparison cannot shift the pairing.
    for (unsigned long addr = first; addr < last; ++addr) {
        ASSERT_TRUE(std::getline(a, mine_line)) << std::hex << addr;
        // The peer writes file:line:column and an empty line after each answer.
        do {
            ASSERT_TRUE(std::getline(b, peer_line)) << std::hex << addr;
        } while (peer_line.empty());
        if (std::count(peer_line.begin(), peer_line.end(), ':') >= 2)
            peer_line.erase(peer_line.rfind(':'));
        // Where the peer knows no line (start-up code), ours may name a file from the symbols.
        if (peer_line == "??:0") continue;
        const std::string file = peer_line.substr(0, peer_line.rfind(':'));
        if (!checkable(file)) continue;
        ++compared;
        EXPECT_EQ(mine_line, peer_line) << "address " << std::hex << addr;
    }
    // Guards against a pass in which nearly everything was skipped.
    EXPECT_GT(compared, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Dwarf, MultiFile, testing::Values(4, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             return "dwarf" + std::to_string(info.param);
                         });

class Ada : public testing::Test {
  protected:
    void SetUp() override {
        const char* program = getenv("SRCSPOT_ADA_FIXTURE");
        // An unset, empty or non-executable path skips the test. GoogleTest does not run the test
        // body after a skip or a fatal failure in SetUp, so the members below are filled whenever
        // a body runs.
        if (!program || !*program || access(program, X_OK) != 0)
            GTEST_SKIP() << "no GNAT-built fixture (gnatmake missing when configured)";
        program_ = program;
        testkit::RunResult r = testkit::run({program_}, 30s);
        std::istringstream in(r.out);
        std::string label;
        in >> label >> address_;
        ASSERT_EQ(label, "greeter.say") << r.out;
        at_ = "greeter.adb:" +
              std::to_string(marker_line(data("greeter.adb"), "greeter.say starts here")) + "\n";
    }
    // at_ holds the expected location with its newline, such as "greeter.adb:7\n", ready to follow
    // a function name.
    std::string program_, address_, at_;
};

TEST_F(Ada, GnatLanguageDecodesAdaNames) {
    // Decoding turns the "__" of greeter__say into a dot. The second call shows that the language
    // name is matched without regard to case.
    EXPECT_EQ(srcspot({"-f", "-C", "-s", "--lang=gnat", "-e", program_, address_}).out,
              "greeter.say\n" + at_);
    EXPECT_EQ(srcspot({"-f", "-C", "-s", "--lang=GNAT", "-e", program_, address_}).out,
              "greeter.say\n" + at_);
}

TEST_F(Ada, OtherLanguagesChangeNothing) {
    // Decoding takes both -C and the language name gnat: here the name is "ada", and in the second
    // call -C is missing, so the symbol stays as stored.
    EXPECT_EQ(srcspot({"-f", "-C", "-s", "--lang=ada", "-e", program_, address_}).out,
              "greeter__say\n" + at_);
    EXPECT_EQ(srcspot({"-f", "-s", "--lang=gnat", "-e", program_, address_}).out,
              "greeter__say\n" + at_);
}

} // namespace
