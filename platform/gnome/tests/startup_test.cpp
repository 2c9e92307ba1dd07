// Start-up tokens on a real X server: one holder per session, the holder may claim again, a new
// session starts afresh.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>

#include "gnome/startup.h"
#include "testkit/xvfb.h"

using namespace testkit;

namespace {

// Checks that a named token goes to one client at a time within a session. The session is taken
// from SESSION_MANAGER, so changing that variable frees the same token for another client. The
// fixture needs a working X display and GTK, and skips the test otherwise.
struct StartupToken : ::testing::Test {
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        // The static keeps the first result, so GTK start-up is tried once per process.
        static bool ready = [] {
            int argc = 1;
            char name[] = "startup_test";
            char* args[] = {name, nullptr};
            char** argv = args;
            return gtk_init_check(&argc, &argv);
        }();
        if (!ready) GTEST_SKIP() << "GTK did not start";
    }
};

} // namespace

TEST_F(StartupToken, OneHolderPerSession) {
    setenv("SESSION_MANAGER", "local/host:@/tmp/.ICE-unix/1", 1);
    EXPECT_TRUE(gnome_startup_acquire_token("TEST_TOKEN_A", "client-1"));
    EXPECT_FALSE(gnome_startup_acquire_token("TEST_TOKEN_A", "client-2"));
    EXPECT_TRUE(gnome_startup_acquire_token("TEST_TOKEN_A", "client-1")) << "the holder itself";
    EXPECT_TRUE(gnome_startup_acquire_token("TEST_TOKEN_B", "client-2")) << "another token";

    setenv("SESSION_MANAGER", "local/host:@/tmp/.ICE-unix/2", 1);
    EXPECT_TRUE(gnome_startup_acquire_token("TEST_TOKEN_A", "client-3")) << "a new session";
    // The old holder has no claim left: client-3 owns the token in this session.
    EXPECT_FALSE(gnome_startup_acquire_token("TEST_TOKEN_A", "client-1"));
    unsetenv("SESSION_MANAGER");
    EXPECT_FALSE(gnome_startup_acquire_token("", "client-1"));
}
