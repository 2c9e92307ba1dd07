// Markers: named frame positions of the track.
#include "tvl_internal.h"

namespace {

// Finds markers by id in the vector it is given, so a setup and an open file share one search and
// one error report. tvlInitMarkIDs has to come before tvlInitMarkName: it creates the records, and
// running it again discards their names. Names are set on a setup only, positions on a file only.
// A search of an empty list fails its check, while an unknown id gives nullptr.
MarkerRecord* findIn(std::vector<MarkerRecord>& markers, int markid) {
    // The variable's name is part of the failed check's message, and a death test matches
    // "markerCount > 0".
    int markerCount = int(markers.size());
    TVL_CHECK(markerCount > 0);
    for (auto& m : markers)
        if (m.id == markid) return &m;
    return nullptr;
}

// The marker with this id; nullptr, with error 31 reported, where there is none.
MarkerRecord* knownIn(std::vector<MarkerRecord>& markers, int markid) {
    MarkerRecord* m = findIn(markers, markid);
    if (!m) _tvlError(31);
    return m;
}

} // namespace

MarkerRecord* _tvlFindMarker(TVLfilehandle file, int markid) {
    return findIn(file->markers, markid);
}

void tvlInitMarkIDs(TVLfilesetup setup, int track, const int* ids, int count) {
    TVL_CHECK(setup);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    TVL_CHECK(count >= 0);
    TVL_CHECK(ids || count == 0);
    setup->markers.clear();
    // Ids are narrowed to 16 bits, and each marker starts at frame 0 with an empty name.
    for (int i = 0; i < count; ++i)
        setup->markers.push_back({int16_t(ids[i]), 0, ""});
}

void tvlInitMarkName(TVLfilesetup setup, int track, int markid, const char* name) {
    TVL_CHECK(setup);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    TVL_CHECK(name);
    MarkerRecord* m = knownIn(setup->markers, markid);
    if (!m) return;
    // The file keeps a name behind one length byte: a longer one is refused, not cut.
    if (strlen(name) > kTvlMaxCountedString) {
        _tvlError(40);
        return;
    }
    m->name = name;
}

int tvlGetMarkIDs(TVLfilehandle file, int track, int* ids) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    if (ids)
        for (size_t i = 0; i < file->markers.size(); ++i)
            ids[i] = file->markers[i].id;
    return int(file->markers.size());
}

const char* tvlGetMarkName(TVLfilehandle file, int track, int markid) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    MarkerRecord* m = knownIn(file->markers, markid);
    if (!m) return nullptr;
    // The text belongs to the record, so the pointer must not outlive the file or a change of the
    // name.
    return m->name.c_str();
}

int tvlGetMarkPosition(TVLfilehandle file, int track, int markid) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    MarkerRecord* m = knownIn(file->markers, markid);
    if (!m) return -1;
    return m->position;
}

void tvlSetMarkPosition(TVLfilehandle file, int track, int markid, int position) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    MarkerRecord* m = knownIn(file->markers, markid);
    if (!m) return;
    m->position = position;
}
