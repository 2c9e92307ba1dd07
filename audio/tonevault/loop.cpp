// Loops of the instrument: play modes between a start and an end marker.
#include "tvl_internal.h"

// Keeps each loop's mode, count and two marker ids; a loop holds no frame positions itself. The
// frame functions fetch a marker id through tvlGetLoopStart or tvlGetLoopEnd and then read or move
// that marker, so loops that share a marker move together. Lookups go through loopOf, which is
// silent about an unknown loop, or knownLoop, which reports error 21. A lookup in a file with no
// loops fails its check.
LoopRecord* _tvlFindLoop(TVLfilehandle file, int loopid) {
    int count = int(file->loops.size());
    TVL_CHECK(count > 0);
    for (auto& l : file->loops)
        if (l.id == loopid) return &l;
    return nullptr;
}

namespace {

LoopRecord* loopOf(TVLfilehandle file, int instid, int loopid) {
    TVL_CHECK(file);
    // The instrument id selects nothing: loops sit in one list per file, and another id than the
    // default fails here.
    TVL_CHECK(instid == TVL_DEFAULT_INST);
    return _tvlFindLoop(file, loopid);
}

// The loop, as loopOf finds it; nullptr, with error 21 reported, where there is none.
LoopRecord* knownLoop(TVLfilehandle file, int instid, int loopid) {
    LoopRecord* l = loopOf(file, instid, loopid);
    if (!l) _tvlError(21);
    return l;
}

int markerFrame(TVLfilehandle file, int markid) {
    // -1 is what the getters return for an unknown loop. Stopping here keeps the marker lookup
    // from reporting error 31 as well.
    if (markid == -1) return -1;
    return tvlGetMarkPosition(file, TVL_DEFAULT_TRACK, markid);
}

int setMarkerFrame(TVLfilehandle file, int markid, int frame) {
    // Ids of 0 and below name no marker. A result of 0 says only that the id was positive, since
    // tvlSetMarkPosition returns nothing and reports an unknown marker itself.
    if (markid <= 0) return -1;
    tvlSetMarkPosition(file, TVL_DEFAULT_TRACK, markid, frame);
    return 0;
}

} // namespace

void tvlInitLoopIDs(TVLfilesetup setup, int instid, const int* ids, int count) {
    TVL_CHECK(setup);
    TVL_CHECK(instid == TVL_DEFAULT_INST);
    TVL_CHECK(count >= 0);
    TVL_CHECK(ids || count == 0);
    // Replaces every loop, so modes, counts and markers set earlier are gone. A count of zero
    // leaves the list empty.
    setup->loops.assign(size_t(count), LoopRecord{});
    for (int i = 0; i < count; ++i)
        setup->loops[i].id = ids[i];
}

int tvlGetLoopIDs(TVLfilehandle file, int instid, int* ids) {
    TVL_CHECK(file);
    TVL_CHECK(instid == TVL_DEFAULT_INST);
    if (ids)
        for (size_t i = 0; i < file->loops.size(); ++i)
            ids[i] = file->loops[i].id;
    return int(file->loops.size());
}

void tvlSetLoopMode(TVLfilehandle file, int instid, int loopid, int mode) {
    LoopRecord* l = knownLoop(file, instid, loopid);
    if (!l) return;
    l->mode = int16_t(mode);
}

int tvlGetLoopMode(TVLfilehandle file, int instid, int loopid) {
    LoopRecord* l = knownLoop(file, instid, loopid);
    if (!l) return -1;
    return l->mode;
}

int tvlSetLoopCount(TVLfilehandle file, int instid, int loopid, int count) {
    LoopRecord* l = knownLoop(file, instid, loopid);
    if (!l) return -1;
    l->count = count;
    return 0;
}

int tvlGetLoopCount(TVLfilehandle file, int instid, int loopid) {
    LoopRecord* l = loopOf(file, instid, loopid);
    return l ? l->count : -1;
}

void tvlSetLoopStart(TVLfilehandle file, int instid, int loopid, int markid) {
    // The marker id is stored without a lookup; whether it exists shows only when a frame function
    // uses it.
    if (LoopRecord* l = loopOf(file, instid, loopid)) l->startMarker = int16_t(markid);
}

int tvlGetLoopStart(TVLfilehandle file, int instid, int loopid) {
    LoopRecord* l = loopOf(file, instid, loopid);
    return l ? l->startMarker : -1;
}

void tvlSetLoopEnd(TVLfilehandle file, int instid, int loopid, int markid) {
    if (LoopRecord* l = loopOf(file, instid, loopid)) l->endMarker = int16_t(markid);
}

int tvlGetLoopEnd(TVLfilehandle file, int instid, int loopid) {
    LoopRecord* l = loopOf(file, instid, loopid);
    return l ? l->endMarker : -1;
}

// A file has one track, so a loop can only ever play that one.
void tvlSetLoopTrack(TVLfilehandle file, int instid, int loopid, int track) {
    (void)track;
    // Called only for its error report; the track is not stored.
    knownLoop(file, instid, loopid);
}

int tvlGetLoopTrack(TVLfilehandle file, int instid, int loopid) {
    if (!knownLoop(file, instid, loopid)) return -1;
    return TVL_DEFAULT_TRACK;
}

int tvlSetLoopStartFrame(TVLfilehandle file, int instid, int loopid, int frame) {
    // If loop 2 starts at marker 3, setting its start frame to 500 moves marker 3 to 500.
    return setMarkerFrame(file, tvlGetLoopStart(file, instid, loopid), frame);
}

int tvlSetLoopEndFrame(TVLfilehandle file, int instid, int loopid, int frame) {
    return setMarkerFrame(file, tvlGetLoopEnd(file, instid, loopid), frame);
}

int tvlLoopStartFrame(TVLfilehandle file, int instid, int loopid) {
    return markerFrame(file, tvlGetLoopStart(file, instid, loopid));
}

int tvlLoopEndFrame(TVLfilehandle file, int instid, int loopid) {
    return markerFrame(file, tvlGetLoopEnd(file, instid, loopid));
}
