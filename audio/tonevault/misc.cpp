// Miscellaneous records: copyright, author, name, annotation, application and MIDI chunks.
#include "tvl_internal.h"

namespace {

MiscRecord* findIn(std::vector<MiscRecord>& records, int miscid) {
    for (auto& r : records)
        if (r.id == miscid) return &r;
    return nullptr;
}

// The record with this id; nullptr, with error 35 reported, where there is none.
MiscRecord* knownIn(std::vector<MiscRecord>& records, int miscid) {
    MiscRecord* r = findIn(records, miscid);
    if (!r) _tvlError(35);
    return r;
}

// Only AIFF and AIFF-C keep room for a record's data; elsewhere its offset is 0, and reading or
// writing there would hit the header.
bool hasRoom(const MiscRecord* miscellaneous) {
    if (miscellaneous->offset > 0) return true;
    _tvlError(39);
    return false;
}

// Moves bytes at the record's position and returns to where the file was; 1 when all moved.
template <typename Transfer>
int transferAt(TVLfilehandle file, const MiscRecord* miscellaneous, int bytes, Transfer transfer) {
    int64_t here = vfTell(file->fh);
    vfSeek(file->fh, int64_t(miscellaneous->offset) + miscellaneous->position, 0);
    bool all = bytes == 0 || transfer() == 1;
    vfSeek(file->fh, here, 0);
    return all ? 1 : 0;
}

} // namespace

MiscRecord* _tvlFindMisc(TVLfilehandle file, int miscid) {
    return findIn(file->miscellaneous, miscid);
}

void tvlInitMiscIDs(TVLfilesetup setup, const int* ids, int count) {
    TVL_CHECK(setup);
    TVL_CHECK(count >= 0);
    TVL_CHECK(ids || count == 0);
    setup->miscellaneous.assign(size_t(count), MiscRecord{});
    for (int i = 0; i < count; ++i)
        setup->miscellaneous[i].id = ids[i];
}

void tvlInitMiscType(TVLfilesetup setup, int miscid, int type) {
    TVL_CHECK(setup);
    if (MiscRecord* r = knownIn(setup->miscellaneous, miscid)) r->type = type;
}

void tvlInitMiscSize(TVLfilesetup setup, int miscid, int size) {
    TVL_CHECK(setup);
    if (MiscRecord* r = knownIn(setup->miscellaneous, miscid)) r->size = size;
}

int tvlGetMiscIDs(TVLfilehandle file, int* ids) {
    TVL_CHECK(file);
    if (ids)
        for (size_t i = 0; i < file->miscellaneous.size(); ++i)
            ids[i] = file->miscellaneous[i].id;
    return int(file->miscellaneous.size());
}

int tvlGetMiscType(TVLfilehandle file, int miscid) {
    TVL_CHECK(file);
    if (MiscRecord* r = knownIn(file->miscellaneous, miscid)) return r->type;
    return -1;
}

int tvlGetMiscSize(TVLfilehandle file, int miscid) {
    TVL_CHECK(file);
    if (MiscRecord* r = knownIn(file->miscellaneous, miscid)) return r->size;
    return -1;
}

int tvlWriteMisc(TVLfilehandle file, int miscid, const void* buffer, int bytes) {
    TVL_CHECK(file);
    TVL_CHECK(buffer || bytes == 0);
    TVL_CHECK(bytes >= 0);
    MiscRecord* miscellaneous = knownIn(file->miscellaneous, miscid);
    if (!miscellaneous) return -1;
    TVL_CHECK(bytes + miscellaneous->position <= miscellaneous->size);
    if (!hasRoom(miscellaneous)) return -1;
    return transferAt(file, miscellaneous, bytes,
                      [&] { return vfWrite(buffer, size_t(bytes), 1, file->fh); });
}

int tvlReadMisc(TVLfilehandle file, int miscid, void* buffer, int bytes) {
    TVL_CHECK(file);
    TVL_CHECK(buffer || bytes == 0);
    TVL_CHECK(bytes >= 0);
    MiscRecord* miscellaneous = knownIn(file->miscellaneous, miscid);
    if (!miscellaneous) return -1;
    // An empty chunk is a fact of the file, not a caller's mistake.
    if (miscellaneous->size == 0) {
        _tvlError(37);
        return 0;
    }
    TVL_CHECK(bytes + miscellaneous->position <= miscellaneous->size);
    if (!hasRoom(miscellaneous)) return -1;
    return transferAt(file, miscellaneous, bytes,
                      [&] { return vfRead(buffer, size_t(bytes), 1, file->fh); });
}

int tvlSeekMisc(TVLfilehandle file, int miscid, int offset) {
    TVL_CHECK(file);
    MiscRecord* miscellaneous = knownIn(file->miscellaneous, miscid);
    if (!miscellaneous) return 0;
    TVL_CHECK(offset >= 0);
    TVL_CHECK(offset <= miscellaneous->size);
    miscellaneous->position = offset;
    return offset;
}
