// All displays at once, half a minute each in tiny windows of their own, then told to quit: the
// sanitizers of the instrumented build must have nothing to say, at run time or at exit.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <map>
#include <memory>

#include "display_run.h"

using namespace testkit;
using namespace displays_test;

namespace {

TEST(Sanitizers, ThirtySecondsOfEveryDisplay) {
    if (!shared_xvfb().ok()) GTEST_SKIP() << "Xvfb could not be started";
    XConnection dpy;
    ASSERT_NE(dpy.get(), nullptr);
    std::map<std::string, Child> children;
    for (const std::string& name : kDisplays) {
        std::vector<std::string> args = quick_options(name);
        args.insert(args.end(), {"-geometry", "64x48"});
        children.emplace(name, start_display(name, args));
    }
    std::map<std::string, Window> windows;
    for (const std::string& name : kDisplays) {
        std::optional<Window> w = wait_for_window(dpy, name, 20s);
        ASSERT_TRUE(w) << name << ": " << children[name].stderr_text();
        windows[name] = *w;
    }
    // Half a minute in which every program must stay up.
    auto start = std::chrono::steady_clock::now();
    poll_until(
        [&] {
            for (auto& [name, child] : children)
                if (!child.running()) return true;
            return std::chrono::steady_clock::now() - start > 30s;
        },
        40s, 200ms);
    for (auto& [name, child] : children) {
        EXPECT_TRUE(child.running()) << name << ": " << child.stderr_text();
        send_key(dpy, windows[name], XK_q);
    }
    XSync(dpy, False);
    for (auto& [name, child] : children) {
        EXPECT_EQ(child.wait_exit(30s), std::optional<int>(0))
            << name << ": " << child.stderr_text();
        EXPECT_TRUE(clean_report(child.stderr_text())) << name << ": " << child.stderr_text();
    }
}

} // namespace
