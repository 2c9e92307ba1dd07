#pragma once
// Scratch directories and a private HOME per test.
#include <string>

namespace testkit {

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Points HOME at a fresh directory and makes another one the working directory for the lifetime
// of the object; both are restored afterwards.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& home() const { return home_.path(); }
    const std::string& work() const { return work_.path(); }

  private:
    TempDir home_{"home"};
    TempDir work_{"work"};
    std::string old_home_;
    bool had_home_ = false;
    std::string old_cwd_;
};

} // namespace testkit
