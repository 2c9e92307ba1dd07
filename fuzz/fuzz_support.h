#pragma once
// What several fuzz targets share: the input as text, and a private folder for readers that
// only take a path. The folder lives under the temporary directory and goes when the run ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline const std::string& private_dir() {
    static const std::string dir = [] {
        std::string base = std::filesystem::temp_directory_path().string() + "/fuzz.XXXXXX";
        if (!mkdtemp(base.data())) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        static std::string remove_me;
        remove_me = base;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove_me, ec);
        });
        return base;
    }();
    return dir;
}

// Writes the bytes to a file of this name in the private folder and returns its path.
inline std::string put_file(const std::string& name, std::string_view bytes) {
    std::string path = private_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// Splits the input at the first byte of this value: a prefix for one reader, the rest for the
// next.
inline std::pair<std::string_view, std::string_view> split(std::string_view in, char at) {
    size_t p = in.find(at);
    if (p == std::string_view::npos) return {in, {}};
    return {in.substr(0, p), in.substr(p + 1)};
}

} // namespace fuzz
