/*
 * Backs the library's virtual file callbacks with a byte vector owned through a shared pointer.
 * The callbacks find the vector through the file's closure and share one position for reads and
 * writes. A caller that keeps its own reference can look at the bytes after the file is destroyed,
 * while a handle opened straight from a vector works on a private copy.
 */
#pragma once
// An in-memory virtual file for tests and the fuzz target: the bytes live in a vector the test
// can inspect after the handle is closed.
#include "tonevault/tonevault.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

struct MemoryBytes {
    std::vector<uint8_t> data;
    int64_t pos = 0;
    bool destroyed = false;
};

inline VirtualFile* memOpen(std::shared_ptr<MemoryBytes> bytes) {
    VirtualFile* vf = vfNew();
    // The closure is a raw pointer, so the shared pointer itself lives on the heap until destroy
    // deletes it.
    vf->closure = new std::shared_ptr<MemoryBytes>(std::move(bytes));
    auto mem = [](VirtualFile* v) -> MemoryBytes& {
        return **static_cast<std::shared_ptr<MemoryBytes>*>(v->closure);
    };
    // Being static, it can be used by the lambdas below without a capture.
    static MemoryBytes& (*const get)(VirtualFile*) = mem;
    vf->read = [](VirtualFile* v, void* out, size_t n) -> ssize_t {
        MemoryBytes& m = get(v);
        // A seek may leave the position past the end, where the subtraction below would wrap.
        if (m.pos >= int64_t(m.data.size())) return 0;
        size_t k = std::min(n, m.data.size() - size_t(m.pos));
        memcpy(out, m.data.data() + m.pos, k);
        m.pos += int64_t(k);
        return ssize_t(k);
    };
    vf->write = [](VirtualFile* v, const void* in, size_t n) -> ssize_t {
        MemoryBytes& m = get(v);
        // Writing past the end fills the gap with zeros: 4 bytes, position 10 and 2 new bytes give
        // a size of 12.
        if (m.data.size() < size_t(m.pos) + n) m.data.resize(size_t(m.pos) + n);
        memcpy(m.data.data() + m.pos, in, n);
        m.pos += int64_t(n);
        return ssize_t(n);
    };
    vf->length = [](VirtualFile* v) -> int64_t { return int64_t(get(v).data.size()); };
    vf->seek = [](VirtualFile* v, int64_t off, int rel) -> int64_t {
        MemoryBytes& m = get(v);
        int64_t to = rel ? m.pos + off : off;
        if (to < 0) return -1;
        m.pos = to;
        return to;
    };
    vf->tell = [](VirtualFile* v) -> int64_t { return get(v).pos; };
    vf->destroy = [](VirtualFile* v) {
        auto* holder = static_cast<std::shared_ptr<MemoryBytes>*>(v->closure);
        (*holder)->destroyed = true;
        delete holder;
        v->closure = nullptr;
    };
    return vf;
}

// Opens bytes for reading as a handle.
inline TVLfilehandle memOpenRead(const std::vector<uint8_t>& bytes) {
    auto m = std::make_shared<MemoryBytes>();
    m->data = bytes;
    return tvlOpenStream(memOpen(m), "r", nullptr);
}
