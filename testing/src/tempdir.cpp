#include "testkit/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace testkit {

TempDir::TempDir(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + "-XXXXXX";
    if (mkdtemp(templ.data())) path_ = templ;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() {
    if (const char* h = std::getenv("HOME")) {
        had_home_ = true;
        old_home_ = h;
    }
    old_cwd_ = std::filesystem::current_path().string();
    setenv("HOME", home_.path().c_str(), 1);
    if (chdir(work_.path().c_str()) != 0) {
        // the directory was just made; a failure here leaves the old one, which tests will notice
    }
}

TempHome::~TempHome() {
    if (had_home_) setenv("HOME", old_home_.c_str(), 1);
    else unsetenv("HOME");
    if (chdir(old_cwd_.c_str()) != 0) {
    }
}

} // namespace testkit
