// Markers, loops, instruments, miscellaneous records and parameter-value lists.
#include "support.h"

namespace {

// A write handle on memory with the default setup, for the Get/Set operations.
struct WriteHandle {
    std::shared_ptr<MemoryBytes> mem = std::make_shared<MemoryBytes>();
    TVLfilehandle f = nullptr;
    // A setup passed in stays the caller's to free; the default one is freed here right after the
    // open. The tests do the same with theirs, since the open handle does not go on using the
    // setup.
    explicit WriteHandle(TVLfilesetup setup = nullptr) {
        TVLfilesetup s = setup ? setup : tvlCreateFileSetup();
        f = tvlOpenStream(memOpen(mem), "w", s);
        if (!setup) tvlFreeFileSetup(s);
    }
    // Has to be the last use of f: tvlCloseFile syncs the header and then deletes the handle, so
    // the bytes are complete only after it and f must not be touched again.
    std::vector<uint8_t> close() {
        EXPECT_EQ(tvlCloseFile(f), 0);
        return mem->data;
    }
};

} // namespace

TEST(Instrument, ParameterRanges) {
    ErrorLog log;
    WriteHandle w;
    TVLfilehandle f = w.f;
    const int inst = TVL_DEFAULT_INST;
    struct Case {
        int param;
        long value;
        bool accepted;
        long readBack;
    };
    // Row order matters, because a refused value leaves the parameter as it was: base note 128 is
    // turned down and the 127 of the row before is read back. Detune keeps its sign, while gain
    // comes back as an unsigned 16-bit number, so -3 reads as 65536 - 3 = 65533. The ids 300 and
    // 310 are refused with the same error 52 as an out-of-range value, and read as 0.
    const Case cases[] = {
        {TVL_INST_BASE_NOTE, 127, true, 127},
        {TVL_INST_BASE_NOTE, 128, false, 127},
        {TVL_INST_LOW_NOTE, -1, false, 0},
        {TVL_INST_HIGH_NOTE, 0, true, 0},
        {TVL_INST_LOW_VELOCITY, 0, false, 1},
        {TVL_INST_HIGH_VELOCITY, 1, true, 1},
        {TVL_INST_DETUNE, -5, true, -5},
        {TVL_INST_GAIN, -3, true, 65533},
        {TVL_INST_SUSTAIN_LOOP, 0, false, 1},
        {TVL_INST_RELEASE_LOOP, 7, true, 7},
        {300, 1, false, 0},
        {310, 1, false, 0},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that the check after the set sees that call's errors alone and
        // nothing left over from the previous row's read.
        ErrorLog::codes().clear();
        tvlSetInstParamLong(f, inst, c.param, c.value);
        EXPECT_EQ(ErrorLog::codes().empty(), c.accepted) << c.param << "=" << c.value;
        if (!c.accepted) {
            EXPECT_TRUE(log.saw(52));
        }
        EXPECT_EQ(tvlGetInstParamLong(f, inst, c.param), c.readBack) << c.param;
    }
    ErrorLog::codes().clear();
    // An unknown instrument is told apart from a bad parameter: the set reports 28 once and not
    // 52, and the get falls back to 0.
    tvlSetInstParamLong(f, 2002, TVL_INST_BASE_NOTE, 1);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{28});
    EXPECT_EQ(tvlGetInstParamLong(f, 2002, TVL_INST_BASE_NOTE), 0);

    int ids[1] = {};
    EXPECT_EQ(tvlGetInstIDs(f, ids), 1);
    EXPECT_EQ(ids[0], TVL_DEFAULT_INST);

    // Bulk setting uses only integer items; the values go through the same checks.
    aupvlist list = AUpvnew(3);
    int32_t note = 40, velocity = 0;
    double ignored = 99.0;
    AUpvsetparam(list, 0, TVL_INST_LOW_NOTE);
    AUpvsetval(list, 0, &note);
    AUpvsetparam(list, 1, TVL_INST_LOW_VELOCITY);
    AUpvsetval(list, 1, &velocity);
    AUpvsetparam(list, 2, TVL_INST_HIGH_NOTE);
    AUpvsetvaltype(list, 2, PV_TYPE_DOUBLE);
    AUpvsetval(list, 2, &ignored);
    ErrorLog::codes().clear();
    // The double item is passed over without an error: the list yields a single 52, for the
    // velocity of 0, and the high note stays at the 0 the table gave it instead of becoming 99.
    tvlSetInstParams(f, inst, list, 3);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{52});
    EXPECT_EQ(tvlGetInstParamLong(f, inst, TVL_INST_LOW_NOTE), 40);
    EXPECT_EQ(tvlGetInstParamLong(f, inst, TVL_INST_HIGH_NOTE), 0);

    AUpvsetparam(list, 2, TVL_INST_GAIN);
    // Item 2 is still typed as a double at this point; the get makes it an integer item and stores
    // the gain in it, which the type check below confirms.
    tvlGetInstParams(f, inst, list, 3);
    int type = 0;
    int32_t value = 0;
    AUpvgetvaltype(list, 2, &type);
    AUpvgetval(list, 2, &value);
    EXPECT_EQ(type, PV_TYPE_INTEGER);
    EXPECT_EQ(value, 65533);
    AUpvfree(list);

    // What was set reaches the file.
    auto bytes = w.close();
    TVLfilehandle r = memOpenRead(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(tvlGetInstParamLong(r, inst, TVL_INST_BASE_NOTE), 127);
    EXPECT_EQ(tvlGetInstParamLong(r, inst, TVL_INST_DETUNE), -5);
    EXPECT_EQ(tvlGetInstParamLong(r, inst, TVL_INST_LOW_NOTE), 40);
    EXPECT_EQ(tvlGetInstParamLong(r, inst, TVL_INST_GAIN), 65533);
    tvlCloseFile(r);
}

TEST(Loops, DefaultsErrorsAndFrames) {
    ErrorLog log;
    const int inst = TVL_DEFAULT_INST;
    TVLfilesetup s = tvlCreateFileSetup();
    // Ids need not start at 1. The third loop still gets markers 1 and 2, not a pair of its own
    // counted on from the earlier loops.
    int ids[3] = {5, 6, 7};
    tvlInitLoopIDs(s, inst, ids, 3);
    ASSERT_EQ(s->loops.size(), 3u);
    EXPECT_EQ(s->loops[2].id, 7);
    EXPECT_EQ(s->loops[2].startMarker, 1);
    EXPECT_EQ(s->loops[2].endMarker, 2);
    tvlFreeFileSetup(s);

    WriteHandle w;
    TVLfilehandle f = w.f;
    EXPECT_EQ(tvlGetLoopIDs(f, inst, nullptr), 2);
    EXPECT_EQ(tvlGetLoopTrack(f, inst, 1), TVL_DEFAULT_TRACK);
    EXPECT_EQ(tvlSetLoopCount(f, inst, 1, 3), 0);
    EXPECT_EQ(tvlGetLoopCount(f, inst, 1), 3);
    tvlSetLoopMode(f, inst, 2, 1);
    EXPECT_EQ(tvlGetLoopMode(f, inst, 2), 1);
    EXPECT_TRUE(ErrorLog::codes().empty());

    // A loop id that is not there, operation by operation.
    EXPECT_EQ(tvlGetLoopCount(f, inst, 9), -1);
    EXPECT_EQ(tvlGetLoopStart(f, inst, 9), -1);
    EXPECT_EQ(tvlGetLoopEnd(f, inst, 9), -1);
    tvlSetLoopStart(f, inst, 9, 1);
    tvlSetLoopEnd(f, inst, 9, 1);
    EXPECT_TRUE(ErrorLog::codes().empty());
    // From here each of the five calls reports error 21, also the setters without a result; the
    // calls before them gave no report for the same missing loop.
    EXPECT_EQ(tvlGetLoopMode(f, inst, 9), -1);
    EXPECT_EQ(tvlSetLoopCount(f, inst, 9, 1), -1);
    tvlSetLoopMode(f, inst, 9, 1);
    tvlSetLoopTrack(f, inst, 9, TVL_DEFAULT_TRACK);
    EXPECT_EQ(tvlGetLoopTrack(f, inst, 9), -1);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>(5, 21));

    // Loop frames are the positions of its markers.
    EXPECT_EQ(tvlSetLoopStartFrame(f, inst, 1, 500), 0);
    // Loop 1 starts at marker 1 in the default setup, so setting its start frame has moved that
    // marker.
    EXPECT_EQ(tvlGetMarkPosition(f, TVL_DEFAULT_TRACK, 1), 500);
    EXPECT_EQ(tvlSetLoopEndFrame(f, inst, 2, 900), 0);
    EXPECT_EQ(tvlLoopEndFrame(f, inst, 2), 900);
    EXPECT_EQ(tvlLoopStartFrame(f, inst, 1), 500);
    // 0 and -1 name no marker of this file, so neither setting nor asking for the start frame can
    // work and both give -1. Marker 3 is put back before the file is closed.
    tvlSetLoopStart(f, inst, 2, 0);
    EXPECT_EQ(tvlSetLoopStartFrame(f, inst, 2, 1), -1);
    tvlSetLoopStart(f, inst, 2, -1);
    EXPECT_EQ(tvlLoopStartFrame(f, inst, 2), -1);
    tvlSetLoopStart(f, inst, 2, 3);

    // Changes after the open are kept in the file.
    auto bytes = w.close();
    TVLfilehandle r = memOpenRead(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(tvlGetMarkPosition(r, TVL_DEFAULT_TRACK, 1), 500);
    EXPECT_EQ(tvlGetMarkPosition(r, TVL_DEFAULT_TRACK, 4), 900);
    EXPECT_EQ(tvlGetLoopMode(r, inst, 2), 1);
    tvlCloseFile(r);
}

// The INST chunk holds loop 1 first and loop 2 second, whatever order the setup gave the ids.
TEST(Loops, WrittenByIdWhateverTheirOrder) {
    ErrorLog log;
    const int inst = TVL_DEFAULT_INST;
    TVLfilesetup s = tvlCreateFileSetup();
    int ids[2] = {2, 1};
    tvlInitLoopIDs(s, inst, ids, 2);
    WriteHandle w(s);
    tvlFreeFileSetup(s);
    // Mode, start and end all differ between the two loops, and loop 2 runs from marker 2 to 1, so
    // swapped loops or swapped ends would show in the words below.
    tvlSetLoopMode(w.f, inst, 1, 1);
    tvlSetLoopStart(w.f, inst, 1, 3);
    tvlSetLoopEnd(w.f, inst, 1, 4);
    tvlSetLoopMode(w.f, inst, 2, 2);
    tvlSetLoopStart(w.f, inst, 2, 2);
    tvlSetLoopEnd(w.f, inst, 2, 1);
    auto bytes = w.close();
    EXPECT_TRUE(ErrorLog::codes().empty());

    // The chunks start behind the 12 bytes of FORM, size and form type. Each step passes an 8-byte
    // chunk header and the data rounded up to even: a size of 5 moves on by 8 + 6, a size of 20 by
    // 8 + 20.
    size_t at = 12;
    while (at + 8 <= bytes.size() && idAt(bytes, at) != "INST")
        at += 8 + ((be32At(bytes, at + 4) + 1) & ~1u);
    // Fails too if no INST chunk was found, because the walk then stops with fewer than 8 bytes
    // left. Otherwise it covers the 28 bytes used next: 8 of chunk header, 8 of notes, velocities
    // and gain, and 12 for two loops of three 16-bit words.
    ASSERT_LT(at + 28, bytes.size());
    const uint8_t* loops = &bytes[at + 8 + 8];
    const uint16_t want[6] = {1, 3, 4, 2, 2, 1}; // sustain: loop 1, release: loop 2
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(_tvlGetBE16(loops + 2 * i), want[i]) << "word " << i;

    TVLfilehandle r = memOpenRead(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(tvlGetLoopMode(r, inst, 1), 1);
    EXPECT_EQ(tvlGetLoopStart(r, inst, 1), 3);
    EXPECT_EQ(tvlGetLoopEnd(r, inst, 1), 4);
    EXPECT_EQ(tvlGetLoopMode(r, inst, 2), 2);
    EXPECT_EQ(tvlGetLoopStart(r, inst, 2), 2);
    EXPECT_EQ(tvlGetLoopEnd(r, inst, 2), 1);
    tvlCloseFile(r);
}

// A name is written behind one length byte: 255 characters fit, a longer name is refused
// with error 40 and the marker keeps the name it had.
TEST(Markers, NamesLongerThanALengthByteAreRefused) {
    ErrorLog log;
    TVLfilesetup s = tvlCreateFileSetup();
    const std::string longest(255, 'x');
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 1, "intro");
    // One character too many: it is refused, so the marker is still called intro. The single 40
    // below also shows that the 255 characters of the next call raise nothing.
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 1, std::string(256, 'y').c_str());
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 2, longest.c_str());
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{40});
    EXPECT_EQ(s->markers[0].name, "intro");

    WriteHandle w(s);
    ASSERT_NE(w.f, nullptr);
    auto bytes = w.close();
    TVLfilehandle r = memOpenRead(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(tvlGetMarkName(r, TVL_DEFAULT_TRACK, 1), "intro");
    EXPECT_EQ(tvlGetMarkName(r, TVL_DEFAULT_TRACK, 2), longest);
    tvlCloseFile(r);

    // A name that reached the setup some other way still never goes to the file cut.
    ErrorLog::codes().clear();
    s->markers[3].name.assign(300, 'z');
    auto mem = std::make_shared<MemoryBytes>();
    // Writing straight into the record went round the check in tvlInitMarkName, so the open has to
    // test the length again, and gives no handle.
    EXPECT_EQ(tvlOpenStream(memOpen(mem), "w", s), nullptr);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{40});
    tvlFreeFileSetup(s);
}

TEST(Markers, SetupAndHandle) {
    ErrorLog log;
    TVLfilesetup s = tvlCreateFileSetup();
    int ids[2] = {7, 0x10009};
    tvlInitMarkIDs(s, TVL_DEFAULT_TRACK, ids, 2);
    ASSERT_EQ(s->markers.size(), 2u);
    EXPECT_EQ(s->markers[1].id, 9); // the low 16 bits
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 7, "verse");
    // A second name replaces the first. Marker 8 was never defined, so the one error 31 comes from
    // the last of the three calls.
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 7, "chorus");
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 8, "none");
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{31});
    int loop = 1; // fewer markers and loops than the default setup has
    tvlInitLoopIDs(s, TVL_DEFAULT_INST, &loop, 1);

    WriteHandle w(s);
    tvlFreeFileSetup(s);
    TVLfilehandle f = w.f;
    int got[2] = {};
    EXPECT_EQ(tvlGetMarkIDs(f, TVL_DEFAULT_TRACK, got), 2);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 9);
    tvlSetMarkPosition(f, TVL_DEFAULT_TRACK, 9, 44);
    ErrorLog::codes().clear();
    // An unknown marker gives a null name, whereas marker 9, which exists but was never named,
    // gives an empty string in the reread file.
    EXPECT_EQ(tvlGetMarkName(f, TVL_DEFAULT_TRACK, 3), nullptr);
    EXPECT_EQ(tvlGetMarkPosition(f, TVL_DEFAULT_TRACK, 3), -1);
    tvlSetMarkPosition(f, TVL_DEFAULT_TRACK, 3, 1);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>(3, 31));

    auto bytes = w.close();
    TVLfilehandle r = memOpenRead(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(tvlGetMarkName(r, TVL_DEFAULT_TRACK, 7), "chorus");
    EXPECT_STREQ(tvlGetMarkName(r, TVL_DEFAULT_TRACK, 9), "");
    EXPECT_EQ(tvlGetMarkPosition(r, TVL_DEFAULT_TRACK, 9), 44);
    EXPECT_EQ(tvlGetLoopStart(r, TVL_DEFAULT_INST, 1), 1);
    EXPECT_EQ(tvlGetLoopStart(r, TVL_DEFAULT_INST, 2), 0); // no second loop was defined
    // Preset to 7 because tvlGetFileFormat stores a version for AIFF-C only; for this plain AIFF
    // file it must leave the variable alone.
    int version = 7;
    EXPECT_EQ(tvlGetFileFormat(r, &version), TVL_FILE_AIFF);
    EXPECT_EQ(version, 7);
    tvlCloseFile(r);
}

TEST(Misc, WrittenReadAndSought) {
    ErrorLog log;
    TVLfilesetup s = tvlCreateFileSetup();
    int ids[2] = {1, 2};
    tvlInitMiscIDs(s, ids, 2);
    tvlInitMiscType(s, 1, TVL_MISC_COPYRIGHT);
    // Sizes are set before the open, as room in the file for the later writes. 5 is odd, so the
    // chunk needs a pad byte that the position of the second record has to allow for.
    tvlInitMiscSize(s, 1, 5);
    tvlInitMiscType(s, 2, TVL_MISC_AUTHOR);
    tvlInitMiscSize(s, 2, 4);
    tvlInitMiscType(s, 3, TVL_MISC_AUTHOR);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{35});
    WriteHandle w(s);
    tvlFreeFileSetup(s);
    TVLfilehandle f = w.f;
    EXPECT_EQ(tvlWriteMisc(f, 1, "(c)99", 5), 1);
    EXPECT_EQ(tvlWriteMisc(f, 2, "ab", 2), 1);
    // The record is filled in two halves, so the position has to be set to 2 for cd to land behind
    // ab.
    EXPECT_EQ(tvlSeekMisc(f, 2, 2), 2);
    EXPECT_EQ(tvlWriteMisc(f, 2, "cd", 2), 1);
    EXPECT_EQ(tvlWriteMisc(f, 9, "x", 1), -1);
    auto samples = sine16(10, 2);
    EXPECT_EQ(tvlWriteFrames(f, TVL_DEFAULT_TRACK, samples.data(), 10), 10);
    auto bytes = w.close();

    TVLfilehandle r = memOpenRead(bytes);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(tvlGetMiscIDs(r, nullptr), 2);
    EXPECT_EQ(tvlGetMiscType(r, 1), TVL_MISC_COPYRIGHT);
    EXPECT_EQ(tvlGetMiscSize(r, 1), 5);
    EXPECT_EQ(tvlGetMiscType(r, 2), TVL_MISC_AUTHOR);
    char text[6] = {};
    EXPECT_EQ(tvlReadMisc(r, 1, text, 5), 1);
    EXPECT_STREQ(text, "(c)99");
    char four[5] = {}, again[5] = {};
    EXPECT_EQ(tvlReadMisc(r, 2, four, 4), 1);
    EXPECT_EQ(tvlReadMisc(r, 2, again, 4), 1); // the position does not move by itself
    EXPECT_STREQ(four, "abcd");
    EXPECT_STREQ(again, "abcd");
    EXPECT_EQ(tvlSeekMisc(r, 2, 1), 1);
    // Three bytes from offset 1 are bcd; the fourth place keeps the d of the earlier read, which
    // gives bcdd and shows that no more than asked was stored.
    EXPECT_EQ(tvlReadMisc(r, 2, four, 3), 1);
    EXPECT_STREQ(four, "bcdd");
    std::vector<int16_t> back(20);
    EXPECT_EQ(tvlReadFrames(r, TVL_DEFAULT_TRACK, back.data(), 10), 10);
    EXPECT_EQ(back, samples);
    ErrorLog::codes().clear();
    EXPECT_EQ(tvlGetMiscType(r, 5), -1);
    EXPECT_EQ(tvlGetMiscSize(r, 5), -1);
    // Seeking in an unknown record gives 0, not the -1 of the two getters, though it reports 35
    // like them.
    EXPECT_EQ(tvlSeekMisc(r, 5, 0), 0);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>(3, 35));
    tvlCloseFile(r);
}

TEST(Misc, EmptyChunksAndFormatsWithoutRoom) {
    ErrorLog log;
    // An AIFF file with an empty "(c) " chunk.
    TVLfilesetup s = tvlCreateFileSetup();
    int id = 1;
    tvlInitMiscIDs(s, &id, 1);
    tvlInitMiscType(s, 1, TVL_MISC_COPYRIGHT);
    auto bytes = writeToMemory({TVL_FILE_AIFF, 1, 16}, nullptr, 0, s);
    TVLfilehandle r = memOpenRead(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(tvlGetMiscSize(r, 1), 0);
    char c;
    // Even a request for 0 bytes is an error on an empty record: the read gives 0 and reports 37.
    EXPECT_EQ(tvlReadMisc(r, 1, &c, 0), 0);
    EXPECT_TRUE(log.saw(37));
    tvlCloseFile(r);

    // WAVE keeps no room: writing the record must not land on the header.
    tvlInitMiscSize(s, 1, 4);
    tvlInitFileFormat(s, TVL_FILE_WAVE);
    WriteHandle w(s);
    tvlFreeFileSetup(s);
    ErrorLog::codes().clear();
    // The record itself is known, so the failure is 39, a bad seek, and not 35. The RIFF id at
    // offset 0 then shows that the header was not overwritten.
    EXPECT_EQ(tvlWriteMisc(w.f, 1, "abcd", 4), -1);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{39});
    auto wave = w.close();
    EXPECT_EQ(idAt(wave, 0), "RIFF");
}

TEST(ParamValueList, Items) {
    EXPECT_EQ(AUpvnew(0), nullptr);
    EXPECT_EQ(AUpvnew(-1), nullptr);
    aupvlist list = AUpvnew(2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(AUpvgetmaxitems(list), 2);
    int type = 0, param = -1;
    int32_t value = -1;
    AUpvgetvaltype(list, 1, &type);
    AUpvgetparam(list, 1, &param);
    AUpvgetval(list, 1, &value);
    EXPECT_EQ(type, PV_TYPE_INTEGER);
    EXPECT_EQ(param, 0);
    EXPECT_EQ(value, 0);

    double d = 2.5, dout = 0;
    AUpvsetvaltype(list, 0, PV_TYPE_DOUBLE);
    AUpvsetval(list, 0, &d);
    AUpvgetval(list, 0, &dout);
    EXPECT_EQ(dout, 2.5);
    void* p = &d;
    void* pout = nullptr;
    AUpvsetvaltype(list, 1, PV_TYPE_POINTER);
    // A pointer item takes the address of the pointer variable, as the double item takes the
    // address of a double; what comes back is the pointer itself.
    AUpvsetval(list, 1, &p);
    AUpvgetval(list, 1, &pout);
    EXPECT_EQ(pout, p);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With two items the valid indexes are 0 and 1; the index equal to the count and the one below
    // zero both end the program, with the failed condition in the message.
    EXPECT_DEATH(AUpvsetparam(list, 2, 1), "item < list->count");
    EXPECT_DEATH(AUpvsetparam(list, -1, 1), "item >= 0");
    AUpvfree(list);
}
