// Virtual files: every byte the library moves goes through one of these, so a handle can sit on a
// stdio stream or on whatever a caller supplies. Also the byte-order helpers.
#include "tvl_internal.h"

#include <new>

// Routes reading, writing, seeking and length queries through function pointers held in a
// VirtualFile, with stdio as the implementation supplied here. The vf functions check for a
// missing operation and turn results into item counts or 0 and -1, while the _tvl helpers build
// all-or-nothing transfers on them and report write and seek errors. The closure carries the stdio
// stream, which is closed when its VirtualFile is destroyed.
VirtualFile* vfNew() {
    return new (std::nothrow) VirtualFile{};
}

// The destroy operation runs first because it still needs the closure inside the structure that is
// then deleted.
void vfDestroy(VirtualFile* vf) {
    if (!vf) return;
    if (vf->destroy) vf->destroy(vf);
    delete vf;
}

int vfClose(VirtualFile* vf) {
    vfDestroy(vf);
    return 0;
}

size_t vfRead(void* data, size_t size, size_t nitems, VirtualFile* vf) {
    if (!vf->read || size == 0) return 0;
    ssize_t got = vf->read(vf, data, size * nitems);
    // Only whole items count: 10 bytes read as items of 4 give 2, though the last 2 bytes have
    // been consumed. An error and end of file both give 0.
    return got <= 0 ? 0 : size_t(got) / size;
}

size_t vfWrite(const void* data, size_t size, size_t nitems, VirtualFile* vf) {
    if (!vf->write || size == 0) return 0;
    ssize_t put = vf->write(vf, data, size * nitems);
    return put <= 0 ? 0 : size_t(put) / size;
}

int64_t vfLength(VirtualFile* vf) {
    return vf->length ? vf->length(vf) : 0;
}

// A seek that the operation reports as failed gives -1, so that callers can report error 7
// instead of reading or writing at the wrong place.
int vfSeek(VirtualFile* vf, int64_t offset, int origin) {
    if (origin != 0 && origin != 1) return -1;
    // Without a seek operation the call reports success and the position stays as it was.
    if (!vf->seek) return 0;
    return vf->seek(vf, offset, origin) < 0 ? -1 : 0;
}

int64_t vfTell(VirtualFile* vf) {
    return vf->tell ? vf->tell(vf) : 0;
}

namespace {

FILE* stdioStream(VirtualFile* vf) {
    return static_cast<FILE*>(vf->closure);
}

ssize_t stdioRead(VirtualFile* vf, void* data, size_t n) {
    return ssize_t(fread(data, 1, n, stdioStream(vf)));
}

ssize_t stdioWrite(VirtualFile* vf, const void* data, size_t n) {
    return ssize_t(fwrite(data, 1, n, stdioStream(vf)));
}

int64_t stdioLength(VirtualFile* vf) {
    FILE* f = stdioStream(vf);
    off_t here = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(f);
    // Puts the position back, so asking for the length does not disturb a read or write in
    // progress.
    fseeko(f, here, SEEK_SET);
    return end;
}

void stdioDestroy(VirtualFile* vf) {
    if (vf->closure) fclose(stdioStream(vf));
    vf->closure = nullptr;
}

int64_t stdioSeek(VirtualFile* vf, int64_t offset, int relative) {
    FILE* f = stdioStream(vf);
    if (fseeko(f, off_t(offset), relative ? SEEK_CUR : SEEK_SET) != 0) return -1;
    return ftello(f);
}

int64_t stdioTell(VirtualFile* vf) {
    return ftello(stdioStream(vf));
}

} // namespace

// On success the stream belongs to the result and vfDestroy closes it; on failure it stays open
// and remains the caller's.
VirtualFile* vfOpenStdio(FILE* stream) {
    if (!stream) return nullptr;
    VirtualFile* vf = vfNew();
    if (!vf) return nullptr;
    vf->read = stdioRead;
    vf->length = stdioLength;
    vf->write = stdioWrite;
    vf->destroy = stdioDestroy;
    vf->seek = stdioSeek;
    vf->tell = stdioTell;
    vf->closure = stream;
    return vf;
}

uint16_t swap16(uint16_t value) {
    return __builtin_bswap16(value);
}
uint32_t swap32(uint32_t value) {
    return __builtin_bswap32(value);
}

// Takes the bits as an integer because a swapped pattern held in a float could be a NaN that gets
// altered on the way. 0x0000803F becomes 0x3F800000, which is 1.0.
float swapFloat(uint32_t bits) {
    uint32_t swapped = swap32(bits);
    float f;
    memcpy(&f, &swapped, sizeof f);
    return f;
}

bool _tvlReadExact(VirtualFile* vf, void* data, size_t n) {
    // One item of n bytes makes a short read count as 0. Zero bytes need their own test, since
    // vfRead gives 0 for an empty size.
    return n == 0 || vfRead(data, n, 1, vf) == 1;
}

bool _tvlWriteBytes(VirtualFile* vf, const TvlBytes& bytes) {
    if (bytes.b.empty() || vfWrite(bytes.b.data(), bytes.b.size(), 1, vf) == 1) return true;
    _tvlError(6);
    return false;
}

bool _tvlWriteAt(VirtualFile* vf, int64_t offset, const TvlBytes& bytes) {
    if (vfSeek(vf, offset, 0) != 0) {
        _tvlError(7);
        return false;
    }
    return _tvlWriteBytes(vf, bytes);
}
