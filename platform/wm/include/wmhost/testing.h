#pragma once
// Driving wmhost from a GoogleTest: start it with one module and a configuration, inject packets,
// wait for the module's command frames, look at the windows it follows.
//
// Include <gtest/gtest.h> before this and other X headers (Xlib's None macro breaks gtest).
//
//   wmhost::Options options;
//   options.config_text = "*BriskPagerRows 1\n";
//   wmhost::Host host(testkit::bin_path("BriskPager"), {"0", "3"}, options);
//   ASSERT_TRUE(host.ok()) << host.log();
//   ASSERT_TRUE(host.expect("Send_WindowList", 5s));
//   host.inject(PktNewDesk, {2});
//   EXPECT_TRUE(host.expect("GotoPage *", 2s));
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace wmhost {

struct Options {
    std::string config_text;                 // written to a file handed to wmhost and the module
    std::string config_file;                 // or an existing file (config_text wins when set)
    bool x = true;                           // false: wmhost --no-x (no display, no windows)
    bool manage = true;                      // false: wmhost --no-manage
    std::vector<std::string> wmhost_args;    // more options, e.g. {"--icon-path", dir}
    std::map<std::string, std::string> env;  // for wmhost and the modules it starts
};

struct Frame {
    std::uint64_t seq = 0;
    int module = 0;         // -1: a command given through the host's "command" request
    std::uint32_t window = 0;
    std::string text;       // exactly as sent, a final newline included
    bool performed = false; // wmhost acted on it (false: only recorded)
};

struct ManagedWindow {
    std::uint32_t window = 0;
    int desk = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t flags = 0;
    std::uint32_t id = 0;
    std::string name;
};

struct HostState {
    int desk = 0, vx = 0, vy = 0, vx_max = 0, vy_max = 0;
    std::uint32_t focus = 0;
};

class Host {
  public:
    // Starts wmhost with the module (an empty path starts none) on the test binary's Xvfb
    // (testkit::shared_xvfb) unless options.x is false.
    explicit Host(const std::string& module_path, const std::vector<std::string>& module_args = {},
                  const Options& options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return connected_; }
    // wmhost's standard output and error so far (the modules' too), for failure messages.
    std::string log() const;
    testkit::Child& process() { return child_; }
    const std::string& config_path() const { return config_path_; }

    // One scripting request; the reply (lists end at their "." line, which is left out).
    std::string request(const std::string& line);

    // Sends a packet to the modules whose mask has its type (to `module` only when >= 0; past
    // the masks with `force`); the number of modules reached. A text follows the words.
    int inject(unsigned long type, const std::vector<std::uint32_t>& words,
               const std::optional<std::string>& text = std::nullopt, int module = -1,
               bool force = false);
    // Waits for a frame not matched before whose text without its final newline matches the
    // shell pattern (fnmatch); each frame is matched at most once.
    std::optional<Frame> expect(const std::string& pattern, std::chrono::milliseconds deadline,
                                int module = -1, std::optional<std::uint32_t> window = {});
    // True when no unmatched frame matching the pattern arrives within `period`.
    bool expect_none(const std::string& pattern, std::chrono::milliseconds period,
                     int module = -1);
    // Every frame so far, in order of arrival.
    std::vector<Frame> frames();
    // Lets no frame received so far match an expectation.
    void clear();
    // Performs a command as if a module had sent it; true when wmhost acted on it.
    bool command(const std::string& text, std::uint32_t window = 0);

    std::vector<ManagedWindow> windows();
    std::optional<ManagedWindow> window(std::uint32_t id);
    HostState state();
    unsigned long mask(int module = 0);
    int start_module(const std::string& path, const std::vector<std::string>& args = {});
    // Closes wmhost's ends of the module's pipes, as when the window manager goes away.
    void close_module(int module = 0);
    // The module's exit code (-signal when killed) once it ends within the deadline.
    std::optional<int> module_exit(std::chrono::milliseconds deadline, int module = 0);

  private:
    bool send_line(const std::string& line);
    std::optional<std::string> read_line(std::chrono::milliseconds deadline);

    std::unique_ptr<testkit::TempDir> dir_;
    std::string config_path_;
    std::string socket_path_;
    testkit::Child child_;
    int socket_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

// An xtestapp window for a test: started with `args` (see xtestapp --help) plus --stdin, its
// window id read from its first line of output.
class TestApp {
  public:
    explicit TestApp(const std::vector<std::string>& args = {});
    bool ok() const { return window_ != 0; }
    std::uint32_t window() const { return window_; }
    // One request on its standard input: "name TEXT", "icon-name TEXT", "move X Y",
    // "resize W H", "map", "withdraw", "iconify", "raise", "focus", "quit".
    void ask(const std::string& request);
    // Waits for a line of its report ("configure 10 20 100 60", "reparent 0x...", "delete").
    bool wait_for(const std::string& text, std::chrono::milliseconds deadline);
    testkit::Child& process() { return child_; }

  private:
    testkit::Child child_;
    std::uint32_t window_ = 0;
};

// A module started straight from the test, without wmhost, on descriptors select() cannot
// take: its pipes at 1030 (read) and 1031 (write), or with `x_connection_high` its pipes low
// and every descriptor below 1024 taken, so that its X connection lands above. The read pipe
// holds a PktEndConfigInfo, so a module gets past its configuration to its wait.
struct HighDescriptorRun {
    std::string skipped;          // why the run could not be made; empty when it ran
    std::optional<int> exit_code; // none: still running at the deadline (then killed)
    std::string err;              // its standard error
};
HighDescriptorRun RunOnHighDescriptors(const std::string& module_path,
                                       const std::vector<std::string>& module_args,
                                       bool x_connection_high, std::chrono::milliseconds deadline);

// Texts in wmhost's replies are C-escaped; this undoes it.
std::string unescape(const std::string& text);

} // namespace wmhost
