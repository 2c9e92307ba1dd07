// A module built on the library completes the whole start-up exchange with wmhost on a real X
// server: mask, configuration lines, window list, then packets as windows change.
#include <gtest/gtest.h>
// gtest before the X headers: Xlib's None and Bool macros break gtest's templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"

using namespace std::chrono_literals;

namespace {

std::string ToyModule() { return std::string(TEST_BUILD_DIR) + "/ToyModule"; }

TEST(Handshake, ToyModuleCompletesStartupUnderWmhost) {
    testkit::XConnection x;
    ASSERT_NE(x.get(), nullptr);
    // A window that exists before the manager starts is adopted and listed.
    const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x.get()), 10, 20, 100, 50, 0, 0, 0);
    XStoreName(x, w, "early bird");
    XMapWindow(x, w);
    XSync(x, False);

    wmhost::Options options;
    options.config_text = "*ToyModuleGreeting hello there\n*OtherModuleThing 1\n";
    wmhost::Host host(ToyModule(), {}, options);
    ASSERT_TRUE(host.ok()) << host.log();
    ASSERT_TRUE(host.expect("SET_MASK *", 5s)) << host.log();
    EXPECT_TRUE(host.expect("Send_ConfigInfo", 5s));
    EXPECT_TRUE(host.expect("CONFIG \\*ToyModuleGreeting hello there", 5s));
    EXPECT_TRUE(host.expect("CONFIG IconPath ", 5s));
    EXPECT_TRUE(host.expect("Send_WindowList", 5s));
    EXPECT_TRUE(host.expect("GOT PktNewPage 0 0 0", 5s));
    EXPECT_TRUE(host.expect("GOT PktNewDesk 0 *", 5s));
    const std::string id = std::to_string(w);
    EXPECT_TRUE(host.expect("GOT PktConfigureWindow " + id + " " + id + " *", 5s));
    EXPECT_TRUE(host.expect("GOT PktWindowName " + id + " * early bird", 5s));
    EXPECT_TRUE(host.expect("GOT PktFocusChange *", 5s));
    EXPECT_TRUE(host.expect("GOT PktEndWindowList *", 5s)) << host.log();
    EXPECT_TRUE(host.expect_none("CONFIG \\*OtherModule*", 100ms));

    // After the list, changes arrive as packets.
    XStoreName(x, w, "renamed");
    XFlush(x);
    EXPECT_TRUE(host.expect("GOT PktWindowName " + id + " * renamed", 5s)) << host.log();
    XDestroyWindow(x, w);
    XFlush(x);
    EXPECT_TRUE(host.expect("GOT PktDestroyWindow " + id + " *", 5s));

    host.close_module();
    EXPECT_EQ(host.module_exit(5s), 0);
}

} // namespace
