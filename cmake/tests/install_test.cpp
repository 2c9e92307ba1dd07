// The build installed into a scratch DESTDIR under another prefix, and the installed copy used
// from there: the programs run, the library links through its pkg-config file, the data lies
// where the programs look for it, and the stand-ins stay out unless asked for.
#include <gtest/gtest.h>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPrefix = "/opt/collection";

class Installed : public ::testing::Test {
  protected:
    // What `cmake --install BUILD --prefix P` does is to run the build's install script with
    // that prefix. The script ends by writing a list of what it installed into the build tree,
    // which may be read-only to whoever runs the tests, so a copy of it runs with the list
    // pointed into the scratch folder.
    static void SetUpTestSuite() {
        dest_ = new testkit::TempDir("install");
        install_ = new testkit::RunResult;
        const std::string root = BUILD_ROOT;
        std::string script = testkit::read_file(root + "/cmake_install.cmake");
        const std::string manifest = "file(WRITE \"" + root + "/${CMAKE_INSTALL_MANIFEST}\"";
        const size_t at = script.find(manifest);
        if (at == std::string::npos) {
            install_->err = "no manifest line in " + root + "/cmake_install.cmake";
            return;
        }
        script.replace(at, manifest.size(),
                       "file(WRITE \"" + dest_->path() + "/${CMAKE_INSTALL_MANIFEST}\"");
        const std::string copy = dest_->path() + "/cmake_install.cmake";
        testkit::write_file(copy, script);
        testkit::ChildOptions o;
        o.env["DESTDIR"] = dest_->path();
        o.cwd = root;
        *install_ =
            testkit::run({CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + kPrefix, "-P", copy}, 300s, o);
    }
    static void TearDownTestSuite() {
        delete install_;
        delete dest_;
    }
    void SetUp() override { ASSERT_EQ(install_->exit_code, 0) << install_->out << install_->err; }

    static std::string root() { return dest_->path() + kPrefix; }
    static std::string built(const std::string& name) {
        return std::string(BUILD_ROOT) + "/bin/" + name;
    }
    static bool executable(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
    }

    static testkit::TempDir* dest_;
    static testkit::RunResult* install_;
};

testkit::TempDir* Installed::dest_ = nullptr;
testkit::RunResult* Installed::install_ = nullptr;

TEST_F(Installed, ProgramsLibraryDataAndPlugInInTheirPlaces) {
    // Every program of the collection the build made, and nothing that only tests need.
    const char* programs[] = {
        "attraction", "penetrate",   "superquadrics", "tetrafract", "glowblots",    "loopcurve",
        "lightning",  "tileshift",   "BriskLantern",  "BriskPager", "BriskIconBox", "BriskTaskBar",
        "Marigold",   "perfscroll",  "volscope",      "quickline",  "dialknob",     "dialknob-chat",
        "blankprefs", "startuplist", "horolog",       "tonecast",   "roffweb",      "srcspot",
        "backgammon", "ibravurasim", "raidrexsim"};
    std::set<std::string> expected;
    for (const char* p : programs)
        if (fs::exists(built(p))) {
            EXPECT_TRUE(executable(root() + "/bin/" + p)) << p;
            expected.insert(p);
        }
    const char* standins[] = {"wmhost",           "xtestapp",  "nocturne",
                              "nocturne-command", "panelhost", "capplethost",
                              "sessionmgr",       "soundhost", "soundcat"};
    for (const char* p : standins)
        if (fs::exists(built(p))) {
            EXPECT_EQ(fs::exists(root() + "/bin/" + p), INSTALL_STANDINS != 0) << p;
            if (INSTALL_STANDINS) expected.insert(p);
        }
    // Nothing else: no test programs, no benchmarks.
    for (const fs::directory_entry& e : fs::directory_iterator(root() + "/bin"))
        EXPECT_TRUE(expected.count(e.path().filename().string())) << e.path();

    if (fs::exists(built("huewarp"))) {
        EXPECT_TRUE(executable(root() + "/lib/gimp/2.0/plug-ins/huewarp/huewarp"));
    }
    EXPECT_FALSE(fs::exists(root() + "/bin/huewarp"));

    // The data files, as the build tree lays them out for the programs.
    const fs::path share = fs::path(BUILD_ROOT) / "share";
    size_t data_files = 0;
    if (fs::exists(share))
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(share)) {
            if (!e.is_regular_file()) continue;
            ++data_files;
            const fs::path relative = fs::relative(e.path(), share);
            EXPECT_EQ(testkit::read_file(root() + "/share/" + relative.string()),
                      testkit::read_file(e.path()))
                << relative;
        }
    if (fs::exists(built("blankprefs"))) {
        EXPECT_TRUE(fs::exists(root() + "/share/prefhall/.data/attraction.desktop"));
    }
    if (fs::exists(built("dialknob"))) {
        EXPECT_TRUE(fs::exists(root() + "/share/pixmaps/dialknob-animation.png"));
    }
    RecordProperty("data_files", std::to_string(data_files));
}

// The header, the library and the pkg-config file together make a program that writes a sound
// file, and the installed converter reads it back.
TEST_F(Installed, LibraryLinksThroughPkgConfigAndTonecastConverts) {
    const std::string pc_dir = root() + "/" + LIBDIR + "/pkgconfig";
    ASSERT_TRUE(fs::exists(pc_dir + "/tonevault.pc"));
    testkit::ChildOptions pc;
    pc.env["PKG_CONFIG_PATH"] = pc_dir;
    testkit::RunResult flags =
        testkit::run({"pkg-config", "--cflags", "--libs", "tonevault"}, 30s, pc);
    if (flags.exit_code == 127) GTEST_SKIP() << "pkg-config is not installed";
    ASSERT_EQ(flags.exit_code, 0) << flags.err;
    // The file finds its prefix from where it lies, so its folders lead into the DESTDIR.
    // pkg-config writes its flags for a shell, blanks in paths escaped with a backslash.
    const size_t include = flags.out.find("-I");
    ASSERT_NE(include, std::string::npos) << flags.out;
    std::string dir;
    for (size_t i = include + 2;
         i < flags.out.size() && flags.out[i] != ' ' && flags.out[i] != '\n'; ++i) {
        if (flags.out[i] == '\\' && i + 1 < flags.out.size()) ++i;
        dir += flags.out[i];
    }
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(dir, root() + "/include", ec)) << flags.out;

    testkit::TempDir work("work");
    const std::string source = work.file("writer.cpp");
    ASSERT_TRUE(testkit::write_file(source, R"(#include <tonevault/tonevault.h>
int main(int, char** argv) {
    TVLfilesetup setup = tvlCreateFileSetup();
    tvlInitFileFormat(setup, TVL_FILE_WAVE);
    tvlInitChannels(setup, TVL_DEFAULT_TRACK, 1);
    tvlInitSampleFormat(setup, TVL_DEFAULT_TRACK, TVL_SAMPLE_SIGNED, 16);
    TVLfilehandle f = tvlOpenPath(argv[1], "w", setup);
    tvlFreeFileSetup(setup);
    if (!f) return 1;
    short samples[100];
    for (int i = 0; i < 100; ++i) samples[i] = short(i * 300);
    int written = tvlWriteFrames(f, TVL_DEFAULT_TRACK, samples, 100);
    return tvlCloseFile(f) == 0 && written == 100 ? 0 : 2;
}
)"));
    std::string command = std::string(CXX_COMPILER) + " -std=c++20 " + SANITIZE_FLAGS + " '" +
                          source + "' -o '" + work.file("writer") + "' " + flags.out;
    testkit::RunResult cc = testkit::run({"sh", "-c", command}, 120s);
    ASSERT_EQ(cc.exit_code, 0) << command << "\n" << cc.err;
    testkit::RunResult wrote = testkit::run({work.file("writer"), work.file("in.wav")}, 30s);
    ASSERT_EQ(wrote.exit_code, 0) << wrote.err;

    testkit::RunResult r = testkit::run(
        {root() + "/bin/tonecast", work.file("in.wav"), work.file("out.aiff"), "format", "aiff"},
        30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("File Format    MS RIFF WAVE Format (wave)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("File Format    Audio Interchange File Format (aiff)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("1 channel, 100 frames\n"), std::string::npos);
}

TEST_F(Installed, RoffwebConvertsAPage) {
    testkit::ChildOptions piped;
    piped.pipe_stdin = true;
    testkit::RunResult r = testkit::run({root() + "/bin/roffweb", "-n", "t.html"}, 30s, piped,
                                        ".TH T 1\n.SH NAME\nt \\- a page\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<HTML><HEAD><TITLE>Manpage of T</TITLE>\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("<LI><A HREF=\"t.html#lbAB\">Name</A>"), std::string::npos) << r.out;
}

TEST_F(Installed, ADisplayDrawsIntoAWindow) {
    const std::string program = root() + "/bin/attraction";
    if (!fs::exists(built("attraction"))) GTEST_SKIP() << "the displays are not in this build";
    testkit::XConnection dpy;
    ASSERT_NE(dpy.get(), nullptr) << "no X server";
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy.get()), 0, 0, 200, 150, 0, 0,
                                   BlackPixel(dpy.get(), 0));
    XMapWindow(dpy, w);
    XSync(dpy, False);
    char id[32];
    snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(w));
    testkit::Child display({program, "-window-id", id});
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            testkit::Image shot = testkit::grab(dpy, w);
            for (uint32_t p : shot.pixels)
                if ((p & 0xffffff) != 0) return true;
            return false;
        },
        30s, 100ms))
        << display.stderr_text();
    EXPECT_TRUE(display.running()) << display.stderr_text();
}

} // namespace
