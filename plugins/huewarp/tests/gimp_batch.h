#pragma once
// The real host program in batch mode, with a settings folder of its own that holds only what a
// run needs: Script-Fu, the PNG loader and saver, and the plug-in under test. A user's settings
// are never read or written.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace huewarp_test {

class GimpBatch {
  public:
    GimpBatch();
    // Empty when everything needed is there, else why not (for a skip message).
    const std::string& missing() const { return missing_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // Starts the host with `script` (Scheme) run as one batch command, then quit.
    testkit::Child start(const std::string& script,
                         const std::map<std::string, std::string>& env = {}) const;
    testkit::RunResult run(const std::string& script, std::chrono::milliseconds deadline,
                           const std::map<std::string, std::string>& env = {}) const;

  private:
    testkit::TempDir dir_{"huewarp-gimp"};
    std::string missing_;
    std::string console_;
};

// Lines that the sanitizers print in the plug-in's process, which runs under the host.
bool sanitizer_complained(const std::string& text);

// Scheme helpers that batch scripts start with: `out` (a results file), `status-of` (a thunk's
// result or the error it raised), `load-png` and `save-png`.
std::string scheme_prelude(const std::string& results_path);
std::string scheme_string(const std::string& s);
std::string scheme_bytes(const std::vector<std::uint8_t>& bytes);

// 8-bit RGB or RGBA pictures, row by row.
struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> data;
    const std::uint8_t* at(int x, int y) const {
        return &data[(std::size_t(y) * width + x) * channels];
    }
};
bool write_picture(const Picture& p, const std::string& path);
bool read_picture(const std::string& path, Picture& p);

} // namespace huewarp_test
