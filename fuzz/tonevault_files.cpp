// An audio file from anywhere: opened from memory, everything the library reads out of it
// queried, then written back in each of the four formats with what it held, and the written
// file read again.
#include "fuzz_support.h"
#include "memfile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The track and instrument queries and setup calls below use these two defaults, so what other
// tracks or instruments hold is not copied.
constexpr int kTrack = TVL_DEFAULT_TRACK;
constexpr int kInst = TVL_DEFAULT_INST;
// Enough frames to reach every code path of the codecs; more only costs time.
constexpr size_t kMaxSampleBytes = 1 << 16;

// Swallows the library's error reports; failures show up only in return values, such as a null
// handle or a negative count.
void quiet(long, const char*) {}

struct Marker {
    int id;
    std::string name;
    int position;
};

// The bytes stay empty when the block's size is zero, negative or over kMaxSampleBytes; its id and
// type are still carried over.
struct Misc {
    int id;
    int type;
    std::vector<uint8_t> bytes;
};

// Owned copies of what a handle gave, so the source file can be closed before write_back uses
// them. The defaults double as "nothing there": no frames, no instrument, all parameters zero.
struct Contents {
    int format = 0, channels = 0, sampleFormat = 0, sampleWidth = 0;
    double rate = 0;
    int frameSize = 0;
    std::vector<uint8_t> frames;
    int frameCount = 0;
    std::vector<Marker> markers;
    std::vector<Misc> misc;
    bool instrument = false;
    // Both end parameters are included, hence the + 1; parameter p sits at index p -
    // TVL_INST_BASE_NOTE.
    long params[TVL_INST_RELEASE_LOOP - TVL_INST_BASE_NOTE + 1] = {};
    std::vector<int> loops;
};

// Wraps the library's two-step id queries: the caller asks for the count with a null pointer, then
// fill asks again with a buffer of that size. A negative count is taken as zero, and fill is
// skipped for an empty list, whose data pointer may be null.
std::vector<int> ids(int count, auto fill) {
    std::vector<int> v(size_t(std::max(count, 0)));
    if (!v.empty()) fill(v.data());
    return v;
}

Contents read_all(TVLfilehandle f) {
    Contents c;
    c.format = tvlGetFileFormat(f, nullptr);
    c.channels = tvlGetChannels(f, kTrack);
    tvlGetSampleFormat(f, kTrack, &c.sampleFormat, &c.sampleWidth);
    c.rate = tvlGetRate(f, kTrack);
    (void)tvlGetDataOffset(f, kTrack);
    (void)tvlGetTrackBytes(f, kTrack);
    (void)tvlGetByteOrder(f, kTrack);
    const int frames = tvlGetTotalFrames(f, kTrack);
    c.frameSize = tvlGetFrameSize(f, kTrack, 1);
    if (c.frameSize > 0 && frames > 0) {
        // The limit is in bytes, so the frame count depends on the frame size: 4-byte frames give
        // 65536 / 4 = 16384. A frame larger than the limit would give 0, which is raised to 1 so
        // that the buffer always holds one frame.
        const int room = int(std::max<size_t>(1, kMaxSampleBytes / size_t(c.frameSize)));
        const int want = std::min(frames, room);
        c.frames.resize(size_t(want) * size_t(c.frameSize));
        // A short read keeps the number of frames it got; a negative result becomes 0, and
        // write_back then writes no frames.
        c.frameCount = std::max(0, tvlReadFrames(f, kTrack, c.frames.data(), want));
        // The last frame may lie beyond the frames read above, so this also tries a seek far into
        // the file. One frame always fits, and it lands at the start of the buffer.
        tvlSeekFrame(f, kTrack, frames - 1);
        tvlReadFrames(f, kTrack, c.frames.data(), 1);
        (void)tvlTellFrame(f, kTrack);
    }
    for (int id : ids(tvlGetMarkIDs(f, kTrack, nullptr),
                      [&](int* v) { tvlGetMarkIDs(f, kTrack, v); })) {
        // A null name becomes an empty one, since a std::string cannot be built from null.
        const char* name = tvlGetMarkName(f, kTrack, id);
        c.markers.push_back({id, name ? name : "", tvlGetMarkPosition(f, kTrack, id)});
    }
    c.instrument = tvlGetInstIDs(f, nullptr) > 0;
    if (c.instrument)
        for (int p = TVL_INST_BASE_NOTE; p <= TVL_INST_RELEASE_LOOP; ++p)
            c.params[p - TVL_INST_BASE_NOTE] = tvlGetInstParamLong(f, kInst, p);
    // Loops are collected whether or not an instrument was found; write_back passes them on only
    // when there is one.
    c.loops = ids(tvlGetLoopIDs(f, kInst, nullptr), [&](int* v) { tvlGetLoopIDs(f, kInst, v); });
    for (int id : c.loops) {
        (void)tvlGetLoopMode(f, kInst, id);
        (void)tvlGetLoopCount(f, kInst, id);
        (void)tvlGetLoopStart(f, kInst, id);
        (void)tvlGetLoopEnd(f, kInst, id);
        if (!c.markers.empty()) {
            (void)tvlLoopStartFrame(f, kInst, id);
            (void)tvlLoopEndFrame(f, kInst, id);
        }
    }
    for (int id : ids(tvlGetMiscIDs(f, nullptr), [&](int* v) { tvlGetMiscIDs(f, v); })) {
        Misc m{id, tvlGetMiscType(f, id), {}};
        const int size = tvlGetMiscSize(f, id);
        // The size comes from the file, so it is checked before the resize: a huge claim costs no
        // memory.
        if (size > 0 && size <= int(kMaxSampleBytes)) {
            m.bytes.resize(size_t(size));
            tvlSeekMisc(f, id, 0);
            tvlReadMisc(f, id, m.bytes.data(), size);
        }
        c.misc.push_back(std::move(m));
    }
    return c;
}

// Works in a fixed order: the setup declares the layout and ids, the file is opened with it, then
// positions, parameters and data go in through the handle. Closing comes before the bytes are read
// back.
void write_back(const Contents& c, int format) {
    TVLfilesetup setup = tvlCreateFileSetup();
    tvlInitFileFormat(setup, format);
    tvlInitChannels(setup, kTrack, c.channels);
    tvlInitSampleFormat(setup, kTrack, c.sampleFormat, c.sampleWidth);
    tvlInitRate(setup, kTrack, c.rate);
    std::vector<int> markIds, miscIds;
    for (const Marker& m : c.markers)
        markIds.push_back(m.id);
    tvlInitMarkIDs(setup, kTrack, markIds.data(), int(markIds.size()));
    for (const Marker& m : c.markers)
        tvlInitMarkName(setup, kTrack, m.id, m.name.c_str());
    for (const Misc& m : c.misc)
        miscIds.push_back(m.id);
    tvlInitMiscIDs(setup, miscIds.data(), int(miscIds.size()));
    for (const Misc& m : c.misc) {
        tvlInitMiscType(setup, m.id, m.type);
        // The size declared is that of the bytes held, so a block that was not read is declared
        // with size 0 and skipped when the data is written.
        tvlInitMiscSize(setup, m.id, int(m.bytes.size()));
    }
    if (c.instrument) {
        const int inst = kInst;
        tvlInitInstIDs(setup, &inst, 1);
        tvlInitLoopIDs(setup, kInst, c.loops.data(), int(c.loops.size()));
    }
    // Shared ownership keeps the written bytes reachable here after the library has closed its
    // stream.
    auto bytes = std::make_shared<MemoryBytes>();
    TVLfilehandle out = tvlOpenStream(memOpen(bytes), "w", setup);
    // Freed before the check below, so a failed open does not leak the setup.
    tvlFreeFileSetup(setup);
    if (!out) return;
    // A format keeps only what it can hold: what the handle kept is set, as a converter would.
    const auto kept = [](const std::vector<int>& v, int id) {
        return std::find(v.begin(), v.end(), id) != v.end();
    };
    const auto outMarks =
        ids(tvlGetMarkIDs(out, kTrack, nullptr), [&](int* v) { tvlGetMarkIDs(out, kTrack, v); });
    for (const Marker& m : c.markers)
        if (kept(outMarks, m.id)) tvlSetMarkPosition(out, kTrack, m.id, m.position);
    if (c.instrument && tvlGetInstIDs(out, nullptr) > 0)
        for (int p = TVL_INST_BASE_NOTE; p <= TVL_INST_RELEASE_LOOP; ++p)
            tvlSetInstParamLong(out, kInst, p, c.params[p - TVL_INST_BASE_NOTE]);
    const auto outMisc = ids(tvlGetMiscIDs(out, nullptr), [&](int* v) { tvlGetMiscIDs(out, v); });
    for (const Misc& m : c.misc)
        if (!m.bytes.empty() && kept(outMisc, m.id))
            tvlWriteMisc(out, m.id, m.bytes.data(), int(m.bytes.size()));
    if (c.frameCount > 0) tvlWriteFrames(out, kTrack, c.frames.data(), c.frameCount);
    tvlCloseFile(out);

    bytes->pos = 0;
    // The second reading gets its own copy of the bytes and its own position.
    auto again = std::make_shared<MemoryBytes>();
    again->data = bytes->data;
    if (TVLfilehandle f = tvlOpenStream(memOpen(again), "r", nullptr)) {
        (void)read_all(f);
        tvlCloseFile(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The earlier handler is kept and put back at the end, so one run leaves no handler behind for
    // the next.
    TVLerrfunc previous = tvlInstallErrorHandler(quiet);
    auto mem = std::make_shared<MemoryBytes>();
    mem->data.assign(data, data + size);
    if (TVLfilehandle f = tvlOpenStream(memOpen(mem), "r", nullptr)) {
        const Contents c = read_all(f);
        tvlCloseFile(f);
        // All four formats are tried whatever the input's own format was, each from the same
        // unchanged contents.
        for (int format : {TVL_FILE_AIFFC, TVL_FILE_AIFF, TVL_FILE_NEXTSND, TVL_FILE_WAVE})
            write_back(c, format);
    }
    tvlInstallErrorHandler(previous);
    return 0;
}
