// The instrument: note and velocity ranges, gain and its two loops.
#include "tvl_internal.h"

// Keeps an instrument's parameters in records found by id. tvlInitInstIDs creates the records in a
// setup; the other functions work on an open file. The list forms walk their items and pass each
// known parameter to tvlSetInstParamLong or tvlGetInstParamLong, so the range rules live in one
// place. Setting reports error 28 for an unknown instrument and 52 for a bad parameter or value,
// while the single getter answers 0 for both without a report. A lookup in a file with no
// instruments fails its check.
InstrumentRecord* _tvlFindInstrument(TVLfilehandle file, int instid) {
    int count = int(file->instruments.size());
    TVL_CHECK(count > 0);
    // Where two records share an id, the first one wins. The pointer leads into the vector, so it
    // dies when the vector is refilled.
    for (auto& i : file->instruments)
        if (i.id == instid) return &i;
    return nullptr;
}

namespace {

// Accepts the whole span between the two constants, so a parameter numbered outside it is refused
// by the list forms.
bool knownParam(int param) {
    return param >= TVL_INST_BASE_NOTE && param <= TVL_INST_RELEASE_LOOP;
}

} // namespace

void tvlInitInstIDs(TVLfilesetup setup, const int* ids, int count) {
    TVL_CHECK(setup);
    TVL_CHECK(count >= 0);
    // A count of zero keeps the instruments the setup already has, and ids may then be null.
    if (count == 0) return;
    TVL_CHECK(ids);
    setup->instruments.assign(size_t(count), InstrumentRecord{});
    for (int i = 0; i < count; ++i)
        setup->instruments[i].id = ids[i];
}

int tvlGetInstIDs(TVLfilehandle file, int* ids) {
    TVL_CHECK(file);
    if (ids)
        for (size_t i = 0; i < file->instruments.size(); ++i)
            ids[i] = file->instruments[i].id;
    return int(file->instruments.size());
}

void tvlSetInstParamLong(TVLfilehandle file, int instid, int param, long value) {
    TVL_CHECK(file);
    InstrumentRecord* inst = _tvlFindInstrument(file, instid);
    if (!inst) {
        _tvlError(28);
        return;
    }
    auto inRange = [&](long lo, long hi) { return value >= lo && value <= hi; };
    // A stored value returns at once; each break leads to error 52 below.
    switch (param) {
    case TVL_INST_BASE_NOTE:
    case TVL_INST_LOW_NOTE:
    case TVL_INST_HIGH_NOTE:
        // Checked before the cast, since 128 would become -128 in an int8_t.
        if (!inRange(0, 127)) break;
        (param == TVL_INST_BASE_NOTE  ? inst->baseNote
         : param == TVL_INST_LOW_NOTE ? inst->lowNote
                                      : inst->highNote) = int8_t(value);
        return;
    case TVL_INST_LOW_VELOCITY:
    case TVL_INST_HIGH_VELOCITY:
        if (!inRange(1, 127)) break;
        (param == TVL_INST_LOW_VELOCITY ? inst->lowVelocity : inst->highVelocity) = int8_t(value);
        return;
    case TVL_INST_DETUNE:
        // Not range checked: the low eight bits are kept as a signed value, so 200 is stored as
        // -56.
        inst->detune = int8_t(value & 0xFF);
        return;
    case TVL_INST_GAIN:
        inst->gain = int16_t(value & 0xFFFF);
        return;
    case TVL_INST_SUSTAIN_LOOP:
    case TVL_INST_RELEASE_LOOP:
        if (value <= 0) break;
        (param == TVL_INST_SUSTAIN_LOOP ? inst->sustainLoop : inst->releaseLoop) = int32_t(value);
        return;
    default:
        break;
    }
    _tvlError(52);
}

long tvlGetInstParamLong(TVLfilehandle file, int instid, int param) {
    TVL_CHECK(file);
    InstrumentRecord* inst = _tvlFindInstrument(file, instid);
    if (!inst) return 0;
    switch (param) {
    case TVL_INST_BASE_NOTE:
        return inst->baseNote;
    case TVL_INST_DETUNE:
        return inst->detune;
    case TVL_INST_LOW_NOTE:
        return inst->lowNote;
    case TVL_INST_HIGH_NOTE:
        return inst->highNote;
    case TVL_INST_LOW_VELOCITY:
        return inst->lowVelocity;
    case TVL_INST_HIGH_VELOCITY:
        return inst->highVelocity;
    case TVL_INST_GAIN:
        // Read back without a sign: a gain set to -1 returns 65535.
        return uint16_t(inst->gain);
    case TVL_INST_SUSTAIN_LOOP:
        return inst->sustainLoop;
    case TVL_INST_RELEASE_LOOP:
        return inst->releaseLoop;
    default:
        return 0;
    }
}

void tvlSetInstParams(TVLfilehandle file, int instid, aupvlist list, int count) {
    TVL_CHECK(file);
    TVL_CHECK(list);
    for (int i = 0; i < count && i < list->count; ++i) {
        const ParamValueItem& item = list->items[i];
        // Items of another type are passed over without an error.
        if (item.valueType != PV_TYPE_INTEGER) continue;
        if (!knownParam(item.parameter)) {
            _tvlError(52);
            continue;
        }
        tvlSetInstParamLong(file, instid, item.parameter, item.value.i);
    }
}

void tvlGetInstParams(TVLfilehandle file, int instid, aupvlist list, int count) {
    TVL_CHECK(file);
    TVL_CHECK(list);
    for (int i = 0; i < count && i < list->count; ++i) {
        ParamValueItem& item = list->items[i];
        if (!knownParam(item.parameter)) {
            _tvlError(52);
            continue;
        }
        item.valueType = PV_TYPE_INTEGER;
        item.value.i = int32_t(tvlGetInstParamLong(file, instid, item.parameter));
    }
}
