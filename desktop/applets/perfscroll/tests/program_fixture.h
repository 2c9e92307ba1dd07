#pragma once
// A scratch directory that is the program's HOME and working directory, with its configuration
// file, for the tests that run the perfscroll program.
#include <gtest/gtest.h>

#include "testkit/process.h"
#include "testkit/tempdir.h"

struct ProgramFixture : ::testing::Test {
    testkit::TempDir dir{"perfscroll"};
    std::string config(const std::string& text) {
        std::string f = dir.file("test.conf");
        testkit::write_file(f, text);
        return f;
    }
    // No session manager: only the test that brings one wants the program to meet it.
    testkit::ChildOptions options() {
        testkit::ChildOptions o;
        o.env["HOME"] = dir.path();
        o.cwd = dir.path();
        o.unset_env = {"SESSION_MANAGER"};
        return o;
    }
};
