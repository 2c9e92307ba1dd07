// Fuzz target for the readers: any bytes, opened from memory, queried and read to the end.
// Built for libFuzzer with clang, and driven by fuzz_test.cpp everywhere else.
#include "memfile.h"

#include <algorithm>
#include <vector>

namespace {

// Damaged bytes are expected to raise errors by the thousand, so reports are dropped here.
void quiet(long, const char*) {}

void exercise(TVLfilehandle f) {
    const int track = TVL_DEFAULT_TRACK;
    int format = 0, width = 0, version = 0;
    tvlGetFileFormat(f, &version);
    tvlGetSampleFormat(f, track, &format, &width);
    (void)tvlGetRate(f, track);
    (void)tvlGetDataOffset(f, track);
    (void)tvlGetTrackBytes(f, track);
    int frames = tvlGetTotalFrames(f, track);
    // A failed or zero frame size is raised to 1, which keeps the division below defined. A frame
    // of 4 bytes then gives chunks of 262144 frames in a buffer of 1 MiB.
    int frameSize = std::max(1, tvlGetFrameSize(f, track, 1));
    int chunk = std::max(1, (1 << 20) / frameSize);
    std::vector<uint8_t> buffer(size_t(chunk) * size_t(frameSize));
    // The frame count comes from the file and may promise more than its bytes hold, so a read that
    // returns nothing or an error ends the loop.
    for (int done = 0; done < frames;) {
        int got = tvlReadFrames(f, track, buffer.data(), std::min(chunk, frames - done));
        if (got <= 0) break;
        done += got;
    }
    if (frames > 0) {
        tvlSeekFrame(f, track, frames / 2);
        tvlReadFrames(f, track, buffer.data(), 1);
    }

    // The first call only counts and the second fills the ids. A negative count becomes 0, since
    // as size_t it would ask for a huge vector.
    int markers = tvlGetMarkIDs(f, track, nullptr);
    std::vector<int> ids(size_t(std::max(markers, 0)));
    tvlGetMarkIDs(f, track, ids.data());
    for (int id : ids) {
        (void)tvlGetMarkName(f, track, id);
        (void)tvlGetMarkPosition(f, track, id);
    }
    int loops = tvlGetLoopIDs(f, TVL_DEFAULT_INST, nullptr);
    std::vector<int> loopIds(size_t(std::max(loops, 0)));
    tvlGetLoopIDs(f, TVL_DEFAULT_INST, loopIds.data());
    for (int id : loopIds) {
        (void)tvlGetLoopMode(f, TVL_DEFAULT_INST, id);
        if (markers > 0) (void)tvlLoopStartFrame(f, TVL_DEFAULT_INST, id);
    }
    if (tvlGetInstIDs(f, nullptr) > 0)
        for (int p = TVL_INST_BASE_NOTE; p <= TVL_INST_RELEASE_LOOP; ++p)
            (void)tvlGetInstParamLong(f, TVL_DEFAULT_INST, p);

    int misc = tvlGetMiscIDs(f, nullptr);
    std::vector<int> miscIds(size_t(std::max(misc, 0)));
    tvlGetMiscIDs(f, miscIds.data());
    for (int id : miscIds) {
        (void)tvlGetMiscType(f, id);
        int size = tvlGetMiscSize(f, id);
        // The size is taken from the file, so it is bounded before memory is allocated for it. The
        // extra byte keeps the buffer non-empty when the size is 0.
        if (size < 0 || size > (1 << 20)) continue;
        std::vector<uint8_t> data(size_t(size) + 1);
        tvlSeekMisc(f, id, 0);
        tvlReadMisc(f, id, data.data(), size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The handler is put back at the end because other tests can share this process.
    TVLerrfunc previous = tvlInstallErrorHandler(quiet);
    auto mem = std::make_shared<MemoryBytes>();
    mem->data.assign(data, data + size);
    // Bytes the library rejects give a null handle, and then there is nothing to query or close.
    if (TVLfilehandle f = tvlOpenStream(memOpen(mem), "r", nullptr)) {
        exercise(f);
        tvlCloseFile(f);
    }
    tvlInstallErrorHandler(previous);
    return 0;
}
