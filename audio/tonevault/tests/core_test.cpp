// Handles, setups, queries, errors and virtual files.
#include "support.h"

#include <testkit/tempdir.h>

#include <cmath>

// Exercises virtual files, byte swaps, error texts, setup defaults and the state of file handles.
// The stream tests run on MemoryBytes, whose destroyed flag shows whether the library let go of
// the virtual file, and ErrorLog collects the reported codes. Setups are freed right after the
// open, so a handle has to work without the setup it came from. The last test covers misuse that
// ends the process instead of reporting a code.
TEST(VirtualFile, ItemsByteOrderAndSeeking) {
    auto mem = std::make_shared<MemoryBytes>();
    mem->data.assign(10, 0xAB);
    VirtualFile* vf = memOpen(mem);
    uint32_t items[3];
    EXPECT_EQ(vfRead(items, 4, 3, vf), 2u); // 10 bytes hold two whole items
    EXPECT_EQ(vfSeek(vf, 3, 0), 0);
    // A refused seek must not move the file: the position is still 3 afterwards.
    EXPECT_EQ(vfSeek(vf, 1, 2), -1);
    EXPECT_EQ(vfTell(vf), 3);
    EXPECT_EQ(vfSeek(vf, -10, 0), -1); // a failing operation is not reported as success
    vfDestroy(vf);
    EXPECT_TRUE(mem->destroyed);

    EXPECT_EQ(swap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(swap16(0x1234), 0x3412);
    // The swapped bits are 0x3F800000, which is 1.0 as an IEEE float.
    EXPECT_EQ(swapFloat(0x0000803Fu), 1.0f);

    // A virtual file straight from vfNew has no data source, yet reading, measuring and closing it
    // must work.
    VirtualFile* empty = vfNew();
    EXPECT_EQ(vfRead(items, 4, 1, empty), 0u);
    EXPECT_EQ(vfLength(empty), 0);
    EXPECT_EQ(vfClose(empty), 0);
}

TEST(VirtualFile, StdioLengthKeepsPosition) {
    testkit::TempDir dir;
    FILE* f = fopen(dir.file("x").c_str(), "w+");
    ASSERT_NE(f, nullptr);
    fwrite("0123456789", 1, 10, f);
    VirtualFile* vf = vfOpenStdio(f);
    // The seek also makes the later read legal: C wants a positioning call between writing and
    // reading an update stream.
    vfSeek(vf, 4, 0);
    EXPECT_EQ(vfLength(vf), 10);
    EXPECT_EQ(vfTell(vf), 4);
    char c;
    // Reading '4' proves that the stream itself went back to offset 4 after the length was
    // measured, not just the reported position.
    EXPECT_EQ(vfRead(&c, 1, 1, vf), 1u);
    EXPECT_EQ(c, '4');
    vfDestroy(vf);
    EXPECT_EQ(vfOpenStdio(nullptr), nullptr);
}

TEST(Errors, TextsAndHandler) {
    // Code 2 is a gap between used codes and 999 lies far outside them; both fall back to the same
    // text.
    const std::pair<int, const char*> table[] = {{0, "not implemented yet"},
                                                 {1, "tried to use invalid filehandle"},
                                                 {15, "invalid number of channel"},
                                                 {59, "bad argument to tvlQuery()"},
                                                 {112, "failed to parse COMM chunk"},
                                                 {116, "unrecognized loop mode (forw, etc)"},
                                                 {2, "unknown error"},
                                                 {999, "unknown error"}};
    for (auto [code, text] : table)
        EXPECT_STREQ(tvlErrorText(code), text) << code;

    testing::internal::CaptureStderr();
    tvlPrintError(3, tvlErrorText(3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tonevault Library: error 3: Unix open failed\n");

    ErrorLog log;
    // A null handle is a reported error, unlike the misuse in the death test below.
    EXPECT_EQ(tvlGetTotalFrames(nullptr, TVL_DEFAULT_TRACK), -1);
    EXPECT_TRUE(log.saw(1));
    testkit::TempDir dir;
    EXPECT_EQ(tvlOpenPath(dir.file("missing").c_str(), "r", nullptr), nullptr);
    EXPECT_TRUE(log.saw(3));

    // Installing a handler returns the previous one. It is put back at the end so that reports
    // reach the log again.
    TVLerrfunc mine = tvlInstallErrorHandler(nullptr);
    EXPECT_NE(mine, nullptr);
    _tvlError(5); // no handler: nothing happens
    tvlInstallErrorHandler(mine);
}

TEST(Setup, Defaults) {
    TVLfilesetup s = tvlCreateFileSetup();
    EXPECT_EQ(s->fileFormat, TVL_FILE_AIFF);
    EXPECT_EQ(s->channelCount, 2);
    EXPECT_EQ(s->sampleWidth, 16);
    EXPECT_EQ(s->sampleFormat, TVL_SAMPLE_SIGNED);
    EXPECT_EQ(s->byteOrder, TVL_BYTEORDER_LITTLEENDIAN);
    EXPECT_EQ(s->sampleRate, 44100.0);
    // Two loops with two markers each account for the four default markers; the second loop runs
    // from marker 3 to marker 4.
    ASSERT_EQ(s->loops.size(), 2u);
    EXPECT_EQ(s->loops[1].startMarker, 3);
    EXPECT_EQ(s->loops[1].endMarker, 4);
    ASSERT_EQ(s->markers.size(), 4u);
    EXPECT_EQ(s->markers[3].id, 4);
    EXPECT_EQ(s->markers[3].name, "");
    ASSERT_EQ(s->instruments.size(), 1u);
    EXPECT_EQ(s->instruments[0].baseNote, 60);
    EXPECT_TRUE(s->miscellaneous.empty());
    EXPECT_EQ(s->compression, nullptr);

    ErrorLog log;
    // 1e12 is finite but still refused as too large. Each bad rate leaves the old one in place.
    for (double bad : {0.0, -8000.0, double(NAN), double(INFINITY), 1e12}) {
        tvlInitRate(s, TVL_DEFAULT_TRACK, bad);
        EXPECT_EQ(s->sampleRate, 44100.0);
    }
    // Exactly five codes: one report of error 14 for each bad rate.
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>(5, 14));
    tvlFreeFileSetup(s);
}

TEST(Handle, QueriesOfAWriteHandle) {
    ErrorLog log;
    TVLfilesetup s = tvlCreateFileSetup();
    tvlInitFileFormat(s, TVL_FILE_AIFFC);
    tvlInitChannels(s, TVL_DEFAULT_TRACK, 2);
    // AIFF-C takes neither unsigned nor little-endian samples here, so the handle must show signed
    // and big-endian whatever the setup asked for.
    tvlInitSampleFormat(s, TVL_DEFAULT_TRACK, TVL_SAMPLE_UNSIGNED, 24);
    tvlInitByteOrder(s, TVL_DEFAULT_TRACK, TVL_BYTEORDER_LITTLEENDIAN);
    auto mem = std::make_shared<MemoryBytes>();
    TVLfilehandle f = tvlOpenStream(memOpen(mem), "w", s);
    tvlFreeFileSetup(s);
    ASSERT_NE(f, nullptr);
    int version = 0;
    EXPECT_EQ(tvlGetFileFormat(f, &version), TVL_FILE_AIFFC);
    // The top bit is set, so the value is negative as an int and is compared unsigned.
    EXPECT_EQ(uint32_t(version), 0xA2805140u);
    EXPECT_EQ(tvlGetByteOrder(f, TVL_DEFAULT_TRACK), TVL_BYTEORDER_BIGENDIAN);
    int fmt = 0, width = 0;
    tvlGetSampleFormat(f, TVL_DEFAULT_TRACK, &fmt, &width);
    EXPECT_EQ(fmt, TVL_SAMPLE_SIGNED);
    EXPECT_EQ(width, 24);
    // A 24-bit stereo frame takes 2 * 3 bytes packed in the file and 2 * 4 bytes in the caller's
    // buffer.
    EXPECT_EQ(tvlGetFrameSize(f, TVL_DEFAULT_TRACK, 0), 6);
    EXPECT_EQ(tvlGetFrameSize(f, TVL_DEFAULT_TRACK, 1), 8);
    // The byte order of the caller's buffer is kept apart from that of the file, which is
    // big-endian here.
    EXPECT_EQ(tvlGetVirtualByteOrder(f, TVL_DEFAULT_TRACK), TVL_BYTEORDER_LITTLEENDIAN);
    EXPECT_EQ(tvlSeekFrame(f, TVL_DEFAULT_TRACK, 5), 5);
    // -1 asks for the current frame without moving or reporting. Anything lower is error 63 and
    // leaves the position at 5.
    EXPECT_EQ(tvlSeekFrame(f, TVL_DEFAULT_TRACK, -1), 5);
    EXPECT_EQ(tvlTellFrame(f, TVL_DEFAULT_TRACK), 5);
    EXPECT_TRUE(ErrorLog::codes().empty());
    EXPECT_EQ(tvlSeekFrame(f, TVL_DEFAULT_TRACK, -2), -1);
    EXPECT_EQ(ErrorLog::codes(), std::vector<int>{63});
    EXPECT_EQ(tvlTellFrame(f, TVL_DEFAULT_TRACK), 5);
    EXPECT_EQ(tvlCloseFile(f), 0);
}

TEST(Handle, CloseReportsAFailedSyncAndStillReleases) {
    ErrorLog log;
    TVLfilesetup s = tvlCreateFileSetup();
    tvlInitFileFormat(s, TVL_FILE_WAVE);
    auto mem = std::make_shared<MemoryBytes>();
    VirtualFile* vf = memOpen(mem);
    // Replaced before the open, so the header meets the full disk too. The open still succeeds and
    // the failure surfaces at the close, as error 6.
    vf->write = [](VirtualFile*, const void*, size_t) -> ssize_t { return 0; }; // a full disk
    TVLfilehandle f = tvlOpenStream(vf, "w", s);
    tvlFreeFileSetup(s);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(tvlCloseFile(f), 0);
    EXPECT_TRUE(log.saw(6));
    EXPECT_TRUE(mem->destroyed);
}

TEST(Handle, FrameSizeByWidth) {
    FileHandle h;
    h.channelCount = 3;
    // Columns are width, packed size and expanded size for three channels. Widths round up to
    // whole bytes, so 17 bits give 3 * 3 = 9 packed; expanded, 17 to 24 bits take four bytes a
    // sample, giving 12.
    const int table[][3] = {{1, 3, 3},   {8, 3, 3},    {9, 6, 6},    {16, 6, 6},  {17, 9, 12},
                            {24, 9, 12}, {25, 12, 12}, {32, 12, 12}, {64, 24, 24}};
    for (auto [width, plain, expanded] : table) {
        h.sampleWidth = width;
        EXPECT_EQ(tvlGetFrameSize(&h, TVL_DEFAULT_TRACK, 0), plain) << width;
        EXPECT_EQ(tvlGetFrameSize(&h, TVL_DEFAULT_TRACK, 1), expanded) << width;
    }
}

TEST(Handle, UnrecognisedFilesAreNotOpened) {
    ErrorLog log;
    for (std::string head : {"FORM\0\0\0\x04XXXX", "RIFF\0\0\0\x04WAVX", "snd.", "", "FOR"}) {
        std::vector<uint8_t> bytes(head.begin(), head.end());
        // Every head is padded to at least twelve bytes, so it is refused for its content and not
        // for its length.
        bytes.resize(std::max<size_t>(bytes.size(), 12));
        auto mem = std::make_shared<MemoryBytes>();
        mem->data = bytes;
        EXPECT_EQ(tvlOpenStream(memOpen(mem), "r", nullptr), nullptr);
        // A refused open still takes ownership: the virtual file is destroyed although no handle
        // came back.
        EXPECT_TRUE(mem->destroyed);
    }
    // An unrecognised file yields nullptr with no error code at all.
    EXPECT_TRUE(ErrorLog::codes().empty());
}

TEST(Handle, UnknownFormatWritesNothing) {
    TVLfilesetup s = tvlCreateFileSetup();
    tvlInitFileFormat(s, 77);
    auto mem = std::make_shared<MemoryBytes>();
    TVLfilehandle f = tvlOpenStream(memOpen(mem), "w", s);
    tvlFreeFileSetup(s);
    ASSERT_NE(f, nullptr);
    int16_t samples[2] = {};
    // The unknown format is accepted by the setup and the open; the first write refuses it, before
    // any byte goes out.
    EXPECT_EQ(tvlWriteFrames(f, TVL_DEFAULT_TRACK, samples, 1), -1);
    EXPECT_TRUE(mem->data.empty());
    f->fileFormat = TVL_FILE_WAVE; // let the handle be closed
    f->writing = false;
    tvlCloseFile(f);
}

using MisuseDeathTest = testing::Test;

TEST(MisuseDeathTest, ProgrammingErrorsEndTheProgram) {
    // Each death runs in a child process, so the handle and the setup stay usable for the next
    // case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FileHandle h;
    h.fileFormat = TVL_FILE_WAVE;
    h.channelCount = 1;
    h.sampleWidth = 16;
    TVLfilesetup s = tvlCreateFileSetup();
    int16_t buf[4] = {};
    // The expected texts quote the checked expressions, so renaming a parameter in the library
    // breaks these matches.
    EXPECT_DEATH(tvlGetChannels(&h, 1002), "Assertion `track == TVL_DEFAULT_TRACK' failed");
    EXPECT_DEATH(tvlSetVirtualByteOrder(&h, TVL_DEFAULT_TRACK, 503),
                 "byteorder == TVL_BYTEORDER_BIGENDIAN");
    EXPECT_DEATH(tvlInitChannels(s, TVL_DEFAULT_TRACK, 0), "channels > 0");
    EXPECT_DEATH(tvlReadFrames(&h, TVL_DEFAULT_TRACK, buf, -1), "frameCount >= 0");
    EXPECT_DEATH(tvlReadFrames(&h, TVL_DEFAULT_TRACK, nullptr, 1), "samples");
    EXPECT_DEATH(tvlGetMarkPosition(&h, TVL_DEFAULT_TRACK, 1), "markerCount > 0");
    // Changed last, because the cases above need a handle with a known format.
    h.fileFormat = 9;
    EXPECT_DEATH(tvlSyncFile(&h), "file->fileFormat == TVL_FILE_AIFFC");
    tvlFreeFileSetup(s);
}
