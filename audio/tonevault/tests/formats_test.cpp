// AIFF, AIFF-C, WAVE and .snd headers as written and read, and malformed files.
#include "support.h"

#include <cmath>

namespace {

// Builds IFF/RIFF files chunk by chunk for the reader tests.
struct Chunks {
    // Decides the byte order of u16 and u32: true for the FORM and .snd files, false for RIFF.
    bool big;
    std::vector<uint8_t> b;
    explicit Chunks(bool bigEndian) : big(bigEndian) {}
    // Every other builder ends here. The source must not lie inside b, because the resize may move
    // b's storage.
    Chunks& append(const void* data, size_t n) {
        size_t at = b.size();
        b.resize(at + n);
        // With nothing to add, b[at] would be one past the end, and the source of an empty vector
        // may be null.
        if (n) memcpy(&b[at], data, n);
        return *this;
    }
    // Takes exactly four characters, so a short id needs its space, as in "fmt ".
    Chunks& id(const char* four) { return append(four, 4); }
    Chunks& u16(uint32_t v) {
        TvlBytes t;
        big ? t.be16(v) : t.le16(v);
        return append(t.b.data(), t.b.size());
    }
    Chunks& u32(uint32_t v) {
        TvlBytes t;
        big ? t.be32(v) : t.le32(v);
        return append(t.b.data(), t.b.size());
    }
    Chunks& bytes(const std::vector<uint8_t>& v) { return append(v.data(), v.size()); }
    // Ten bytes with the sign and exponent first, whatever the flag says; only the big-endian COMM
    // chunk uses it.
    Chunks& rate80(double r) {
        uint8_t x[10];
        doubleToExtended80(r, x);
        return append(x, 10);
    }
    Chunks& chunk(const char* four, const Chunks& body) {
        // The size counts the body without its pad byte: a body of 3 bytes is written with size 3
        // but fills 4.
        id(four).u32(uint32_t(body.b.size())).bytes(body.b);
        if (body.b.size() % 2) b.push_back(0);
        return *this;
    }
    // The container around the chunks, with its size set.
    std::vector<uint8_t> form(const char* outer, const char* type) const {
        Chunks f(big);
        // The size covers the four bytes of the type and all chunks, but not the outer id or the
        // size itself.
        f.id(outer).u32(uint32_t(b.size() + 4)).id(type).bytes(b);
        return f.b;
    }
};

Chunks comm(int channels, uint32_t frames, int width, double rate) {
    // The fields add up to 2 + 4 + 2 + 10 = 18 bytes, the COMM size of a plain AIFF file.
    Chunks c(true);
    c.u16(uint32_t(channels)).u32(frames).u16(uint32_t(width)).rate80(rate);
    return c;
}

Chunks ssnd(std::vector<uint8_t> data) {
    Chunks c(true);
    // Two zero words come before the samples, so the chunk size is always 8 more than the sample
    // bytes.
    c.u32(0).u32(0).bytes(std::move(data));
    return c;
}

Chunks fmt(int tag, int channels, uint32_t rate, int width) {
    Chunks c(false);
    // Widths round up to whole bytes: 24 bits in two channels give a block of 2 * 3 = 6 bytes.
    int block = channels * ((width + 7) / 8);
    c.u16(uint32_t(tag)).u16(uint32_t(channels)).u32(rate).u32(rate * uint32_t(block));
    c.u16(uint32_t(block)).u16(uint32_t(width));
    return c;
}

std::vector<uint8_t> sndHeader(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t rate,
                               uint32_t channels) {
    Chunks c(true);
    // Seven words make 28 bytes, so 28 is the smallest offset that clears this header. The sample
    // data is left to the caller.
    c.id(".snd").u32(offset).u32(size).u32(encoding).u32(rate).u32(channels).u32(0);
    return c.b;
}

std::vector<int16_t> readAll16(TVLfilehandle f) {
    // Sized from the frame count the reader settled on, so it suits only handles with 16-bit
    // samples. A short read fails the test that called it.
    std::vector<int16_t> out(size_t(f->frameCount) * size_t(f->channelCount));
    EXPECT_EQ(tvlReadFrames(f, TVL_DEFAULT_TRACK, out.data(), f->frameCount), f->frameCount);
    return out;
}

} // namespace

TEST(Extended80, RateTable) {
    // The exponent is biased by 0x3FFF and the leading mantissa bit is stored. 44100 is 0xAC44 and
    // lies between 2^15 and 2^16, so its exponent is 0x3FFF + 15 = 0x400E. 8000 is 0x1F40 with
    // exponent 12, giving 0x400B and, shifted up to the top bit, 0xFA00. For -2 the sign bit turns
    // 0x4000 into 0xC000.
    const std::pair<double, std::vector<uint8_t>> table[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}},
        {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-2, {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {INFINITY, {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [rate, bytes] : table) {
        uint8_t out[10];
        doubleToExtended80(rate, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 10), bytes) << rate;
        EXPECT_EQ(extended80ToDouble(bytes.data()), rate);
    }
    // Values with a fraction or a large exponent: the 64-bit mantissa has room for all 53 bits of
    // a double.
    for (double r : {11025.0, 44100.7, 96000.0, 0.001, 1e300}) {
        uint8_t out[10];
        doubleToExtended80(r, out);
        EXPECT_DOUBLE_EQ(extended80ToDouble(out), r);
    }
}

TEST(Aiff, DefaultHeadersAsWritten) {
    auto samples = sine16(1000, 2);
    for (int format : {TVL_FILE_AIFF, TVL_FILE_AIFFC}) {
        bool aifc = format == TVL_FILE_AIFFC;
        auto b = writeToMemory({format, 2, 16}, samples.data(), 1000);
        size_t comm = aifc ? 24 : 12;
        // The AIFF header is 12 bytes of FORM, 26 of COMM, 42 of MARK, 28 of INST and 16 up to the
        // first sample: 124. AIFF-C adds 12 for FVER and 20 for the longer COMM, which makes 156.
        size_t data = aifc ? 156 : 124;
        ASSERT_EQ(b.size(), data + 4000);
        EXPECT_EQ(idAt(b, 0), "FORM");
        EXPECT_EQ(be32At(b, 4), b.size() - 8);
        EXPECT_EQ(idAt(b, 8), aifc ? "AIFC" : "AIFF");
        if (aifc) {
            EXPECT_EQ(idAt(b, 12), "FVER");
            EXPECT_EQ(be32At(b, 16), 4u);
            EXPECT_EQ(be32At(b, 20), 0xA2805140u);
        }
        EXPECT_EQ(idAt(b, comm), "COMM");
        EXPECT_EQ(be32At(b, comm + 4), aifc ? 38u : 18u);
        EXPECT_EQ(_tvlGetBE16(&b[comm + 8]), 2);
        EXPECT_EQ(be32At(b, comm + 10), 1000u);
        EXPECT_EQ(_tvlGetBE16(&b[comm + 14]), 16);
        // The first two bytes of the 80-bit rate: 0x400E is the exponent of 44100.
        EXPECT_EQ(b[comm + 16], 0x40);
        EXPECT_EQ(b[comm + 17], 0x0E);
        if (aifc) {
            EXPECT_EQ(idAt(b, comm + 26), "NONE");
            // A counted string: one length byte and 14 characters make 15, so a zero pads it to an
            // even length. With the compression id, COMM grows from 18 to 38.
            EXPECT_EQ(b[comm + 30], 14);
            EXPECT_EQ(std::string(&b[comm + 31], &b[comm + 45]), "not compressed");
            EXPECT_EQ(b[comm + 45], 0);
        }
        size_t mark = comm + (aifc ? 46 : 26);
        EXPECT_EQ(idAt(b, mark), "MARK");
        // Two bytes of count and four markers of 2 + 4 + 2 bytes, an empty name taking two.
        EXPECT_EQ(be32At(b, mark + 4), 34u);
        EXPECT_EQ(idAt(b, mark + 42), "INST");
        EXPECT_EQ(be32At(b, mark + 46), 20u);
        EXPECT_EQ(b[mark + 50], 60); // base note
        EXPECT_EQ(idAt(b, data - 16), "SSND");
        // 4000 sample bytes and the two words in front of them.
        EXPECT_EQ(be32At(b, data - 12), 4008u);
        EXPECT_EQ(_tvlGetBE16(&b[data]), uint16_t(samples[0]));

        TVLfilehandle f = memOpenRead(b);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->fileFormat, format);
        EXPECT_EQ(f->dataOffset, int(data));
        EXPECT_EQ(f->frameCount, 1000);
        EXPECT_EQ(f->sampleRate, 44100.0);
        EXPECT_EQ(readAll16(f), samples);
        // The default markers and loops must survive the trip through the MARK and INST chunks.
        EXPECT_EQ(tvlGetMarkIDs(f, TVL_DEFAULT_TRACK, nullptr), 4);
        EXPECT_EQ(tvlGetLoopStart(f, TVL_DEFAULT_INST, 2), 3);
        tvlCloseFile(f);
    }
}

TEST(Aiff, LittleEndianUnsignedSetupStillWritesBigEndianSigned) {
    int8_t samples[3] = {-128, 0, 127};
    // The setup asks for unsigned samples, but AIFF stores them signed, so the caller's bytes
    // arrive unchanged.
    auto b = writeToMemory({TVL_FILE_AIFF, 1, 8, TVL_SAMPLE_UNSIGNED}, samples, 3);
    ASSERT_EQ(b.size(), 124u + 3 + 1); // odd data gets its pad byte
    EXPECT_EQ(b[124], 0x80);
    EXPECT_EQ(b[125], 0x00);
    EXPECT_EQ(b[126], 0x7F);
    // The pad byte counts in the FORM size but not in the SSND size checked next, which stays at 3
    // + 8.
    EXPECT_EQ(be32At(b, 4), b.size() - 8);
    EXPECT_EQ(be32At(b, 112), 3u + 8);
}

TEST(Aiff, ClosedWithoutFramesIsStillValid) {
    for (int format : {TVL_FILE_AIFF, TVL_FILE_AIFFC}) {
        // No frames are ever written, so the complete header has to come from opening and closing
        // alone.
        auto b = writeToMemory({format, 2, 16}, nullptr, 0);
        size_t data = format == TVL_FILE_AIFFC ? 156 : 124;
        ASSERT_EQ(b.size(), data);
        EXPECT_EQ(be32At(b, 4), data - 8);
        EXPECT_EQ(idAt(b, data - 16), "SSND");
        // Only the two words before the samples are counted.
        EXPECT_EQ(be32At(b, data - 12), 8u);
        TVLfilehandle f = memOpenRead(b);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->frameCount, 0);
        tvlCloseFile(f);
    }
}

TEST(Aiff, ChunkOrderPadsAndMarkerNames) {
    ErrorLog log;
    Chunks mark(true);
    mark.u16(2)
        .u16(1)
        .u32(10)
        .bytes({3, 'a', 'b', 'c'})
        .u16(2)
        .u32(20)
        .bytes({4, 'w', 'x', 'y', 'z', 0});
    Chunks odd(true);
    // Three bytes force a pad byte; a reader that did not skip it would look for MARK one byte too
    // early.
    odd.bytes({1, 2, 3});
    Chunks c(true);
    // The samples come before the COMM chunk that describes them, so the reader cannot work out
    // the frames until it has seen both.
    c.chunk("SSND", ssnd({0, 1, 0, 2, 0, 3, 0, 4}))
        .chunk("ANNO", odd)
        .chunk("MARK", mark)
        .chunk("COMM", comm(1, 4, 16, 8000));
    auto file = c.form("FORM", "AIFF");
    TVLfilehandle f = memOpenRead(file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frameCount, 4);
    EXPECT_EQ(readAll16(f), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_STREQ(tvlGetMarkName(f, TVL_DEFAULT_TRACK, 1), "abc");
    EXPECT_STREQ(tvlGetMarkName(f, TVL_DEFAULT_TRACK, 2), "wxyz");
    EXPECT_EQ(tvlGetMarkPosition(f, TVL_DEFAULT_TRACK, 2), 20);
    // The annotation becomes miscellaneous record 1, the first id given out on reading.
    EXPECT_EQ(tvlGetMiscType(f, 1), TVL_MISC_ANNOTATION);
    uint8_t anno[3];
    // The result 1 means that all bytes were moved; it is not a byte count.
    EXPECT_EQ(tvlReadMisc(f, 1, anno, 3), 1);
    EXPECT_EQ(anno[2], 3);
    tvlCloseFile(f);
    EXPECT_TRUE(ErrorLog::codes().empty());

    // Written names: 3 characters take 4 bytes, 4 take 6.
    TVLfilesetup s = tvlCreateFileSetup();
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 1, "abc");
    tvlInitMarkName(s, TVL_DEFAULT_TRACK, 2, "wxyz");
    auto b = writeToMemory({TVL_FILE_AIFF, 1, 16}, nullptr, 0, s);
    tvlFreeFileSetup(s);
    // The names "abc" and "wxyz" take 4 and 6 bytes, so the chunk grows by 2 and 4.
    EXPECT_EQ(be32At(b, 42), 34u + 2 + 4); // against two bytes of an empty name
    EXPECT_EQ(b[54], 3);
    // The zero is the high byte of the next marker's 16-bit id, which shows that no pad follows an
    // odd-length name.
    EXPECT_EQ(idAt(b, 55), std::string("abc") + char(0)); // the next marker's id follows at once
}

TEST(Aiff, MalformedFilesAreErrors) {
    // Chunks are written in the order listed, so a case also fixes what the reader meets first.
    auto body = [](std::initializer_list<std::pair<const char*, Chunks>> chunks) {
        Chunks c(true);
        for (const auto& [id, content] : chunks)
            c.chunk(id, content);
        return c;
    };
    Chunks aesd(true);
    aesd.bytes(std::vector<uint8_t>(20, 0));
    Chunks aifcComm = comm(1, 2, 16, 8000);
    // Names a compression other than "NONE", followed by an empty counted name and its pad.
    aifcComm.id("ulaw").bytes({0, 0});
    Chunks shortMark(true);
    // Announces three markers but ends after the id and position of the first.
    shortMark.u16(3).u16(1).u32(0);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int code;
    };
    std::vector<Case> cases = {
        {"no COMM", body({{"SSND", ssnd({0, 1})}}).form("FORM", "AIFF"), 112},
        {"no channels", body({{"COMM", comm(0, 1, 16, 8000)}}).form("FORM", "AIFF"), 15},
        {"width 0", body({{"COMM", comm(1, 1, 0, 8000)}}).form("FORM", "AIFF"), 17},
        {"width 40", body({{"COMM", comm(1, 1, 40, 8000)}}).form("FORM", "AIFF"), 17},
        {"NaN rate", body({{"COMM", comm(1, 1, 16, NAN)}}).form("FORM", "AIFF"), 14},
        {"huge rate", body({{"COMM", comm(1, 1, 16, 1e30)}}).form("FORM", "AIFF"), 14},
        {"zero rate", body({{"COMM", comm(1, 1, 16, 0)}}).form("FORM", "AIFF"), 14},
        {"short AESD", body({{"COMM", comm(1, 1, 16, 8000)}, {"AESD", aesd}}).form("FORM", "AIFF"),
         62},
        {"compressed AIFF-C", body({{"COMM", aifcComm}}).form("FORM", "AIFC"), 50},
        {"short MARK",
         body({{"COMM", comm(1, 1, 16, 8000)}, {"MARK", shortMark}}).form("FORM", "AIFF"), 114},
    };
    // A COMM chunk whose size runs past the end of the file.
    auto truncated = body({{"COMM", comm(1, 1, 16, 8000)}}).form("FORM", "AIFF");
    // Cuts into the COMM body: its size still says 18 while 12 bytes are left.
    truncated.resize(truncated.size() - 6);
    cases.push_back({"truncated COMM", truncated, 112});
    auto hugeSize = body({{"COMM", comm(1, 1, 16, 8000)}}).form("FORM", "AIFF");
    // Byte 16 is the top byte of the COMM size, after the 12-byte FORM header and the chunk's id.
    hugeSize[16] = 0x7F;
    cases.push_back({"huge COMM size", hugeSize, 112});
    cases.push_back(
        {"FORM header only", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, 112});

    for (const auto& c : cases) {
        // A fresh log for each file, so a code from one case cannot satisfy the next.
        ErrorLog log;
        EXPECT_EQ(memOpenRead(c.file), nullptr) << c.name;
        EXPECT_TRUE(log.saw(c.code)) << c.name;
    }
}

TEST(Aiff, OversizedSampleDataIsReadAsFarAsItGoes) {
    ErrorLog log;
    Chunks c(true);
    // COMM promises a million frames while the sample data has four bytes. The reader must settle
    // for the two frames that exist and report nothing.
    c.chunk("COMM", comm(1, 1000000, 16, 8000)).chunk("SSND", ssnd({0, 5, 0, 6}));
    auto file = c.form("FORM", "AIFF");
    file[4] = 0x7F; // a FORM size far beyond the file
    size_t ssndSize = file.size() - 12 + 4;
    file[ssndSize] = 0x7F;
    TVLfilehandle f = memOpenRead(file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frameCount, 2);
    EXPECT_EQ(readAll16(f), (std::vector<int16_t>{5, 6}));
    tvlCloseFile(f);
    EXPECT_TRUE(ErrorLog::codes().empty());
}

TEST(Wave, HeaderAsWrittenAndSync) {
    auto samples = sine16(1000, 2);
    auto b = writeToMemory({TVL_FILE_WAVE, 2, 16}, samples.data(), 1000);
    ASSERT_EQ(b.size(), 44u + 4000);
    EXPECT_EQ(idAt(b, 0), "RIFF");
    // The whole file less the first eight bytes: 44 + 4000 - 8.
    EXPECT_EQ(le32At(b, 4), 4036u);
    EXPECT_EQ(idAt(b, 8), "WAVE");
    EXPECT_EQ(idAt(b, 12), "fmt ");
    EXPECT_EQ(le32At(b, 16), 16u);
    EXPECT_EQ(_tvlGetLE16(&b[20]), 1);
    EXPECT_EQ(_tvlGetLE16(&b[22]), 2);
    EXPECT_EQ(le32At(b, 24), 44100u);
    // Bytes per second: two channels of two bytes at 44100 frames.
    EXPECT_EQ(le32At(b, 28), 4u * 44100);
    EXPECT_EQ(_tvlGetLE16(&b[32]), 4);
    EXPECT_EQ(_tvlGetLE16(&b[34]), 16);
    EXPECT_EQ(idAt(b, 36), "data");
    EXPECT_EQ(le32At(b, 40), 4000u);
    EXPECT_EQ(_tvlGetLE16(&b[44]), uint16_t(samples[0]));

    // Widths that are not whole bytes still count whole bytes per sample.
    std::vector<int32_t> s20 = {-524288, 524287, 3};
    auto w20 = writeToMemory({TVL_FILE_WAVE, 1, 20, TVL_SAMPLE_SIGNED, 8000}, s20.data(), 3);
    EXPECT_EQ(le32At(w20, 28), 3u * 8000);
    EXPECT_EQ(_tvlGetLE16(&w20[32]), 3);
    // Three samples take 9 bytes, and an odd data chunk gets a pad byte, which the RIFF size
    // includes.
    EXPECT_EQ(w20.size(), 44u + 9 + 1);
    EXPECT_EQ(le32At(w20, 4), w20.size() - 8);

    auto empty = writeToMemory({TVL_FILE_WAVE, 1, 16}, nullptr, 0);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(le32At(empty, 4), 36u);
    EXPECT_EQ(le32At(empty, 40), 0u);
}

TEST(Wave, ReadsPcmAndSkipsOtherChunks) {
    ErrorLog log;
    Chunks list(false);
    // Seven bytes in all, so the reader also has to skip a pad byte to find the data chunk.
    list.id("INFO").bytes({'a', 'b', 'c'});
    Chunks data(false);
    data.bytes({0x00, 0x80, 0xFF, 0x7F});
    Chunks c(false);
    c.chunk("fmt ", fmt(1, 1, 11025, 8)).chunk("LIST", list).chunk("data", data);
    TVLfilehandle f = memOpenRead(c.form("RIFF", "WAVE"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sampleFormat, TVL_SAMPLE_UNSIGNED);
    EXPECT_EQ(f->frameCount, 4);
    EXPECT_EQ(f->sampleRate, 11025.0);
    int8_t out[4];
    EXPECT_EQ(tvlReadFrames(f, TVL_DEFAULT_TRACK, out, 4), 4);
    // The file's 8-bit samples are unsigned and the caller gets signed ones, each 128 lower: 0x00
    // becomes -128, 0x80 becomes 0 and 0x7F becomes -1.
    EXPECT_EQ(std::vector<int8_t>(out, out + 4), (std::vector<int8_t>{-128, 0, 127, -1}));
    tvlCloseFile(f);
    EXPECT_TRUE(ErrorLog::codes().empty());
}

TEST(Wave, MalformedFilesAreErrors) {
    Chunks data(false);
    data.bytes({1, 2, 3, 4});
    Chunks fmtShort(false);
    // Stops after the tag and the channels, 4 bytes instead of 16.
    fmtShort.u16(1).u16(1);
    struct Case {
        const char* name;
        Chunks body;
        int code;
    };
    auto make = [&](std::initializer_list<std::pair<const char*, Chunks>> chunks) {
        Chunks c(false);
        for (const auto& [id, content] : chunks)
            c.chunk(id, content);
        return c;
    };
    // Unlike SSND and COMM, the order matters here: data ahead of "fmt " is error 62, the same
    // code as a missing chunk.
    const Case cases[] = {
        {"extensible", make({{"fmt ", fmt(0xFFFE, 2, 44100, 24)}, {"data", data}}), 50},
        {"float tag", make({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", data}}), 50},
        {"width 0", make({{"fmt ", fmt(1, 1, 44100, 0)}, {"data", data}}), 17},
        {"width 33", make({{"fmt ", fmt(1, 1, 44100, 33)}, {"data", data}}), 17},
        {"no channels", make({{"fmt ", fmt(1, 0, 44100, 16)}, {"data", data}}), 15},
        {"rate 0", make({{"fmt ", fmt(1, 1, 0, 16)}, {"data", data}}), 14},
        {"data first", make({{"data", data}, {"fmt ", fmt(1, 1, 44100, 16)}}), 62},
        {"no data", make({{"fmt ", fmt(1, 1, 44100, 16)}}), 62},
        {"no fmt", make({}), 62},
        {"short fmt", make({{"fmt ", fmtShort}, {"data", data}}), 62},
    };
    for (const auto& c : cases) {
        ErrorLog log;
        EXPECT_EQ(memOpenRead(c.body.form("RIFF", "WAVE")), nullptr) << c.name;
        EXPECT_TRUE(log.saw(c.code)) << c.name;
    }
}

TEST(Snd, HeaderAsWrittenInTwoCalls) {
    auto samples = sine16(200, 2);
    TVLfilesetup s = tvlCreateFileSetup();
    tvlInitFileFormat(s, TVL_FILE_NEXTSND);
    // The header has room for a whole number only; the fraction is dropped, so 44100 is expected
    // and not 44101.
    tvlInitRate(s, TVL_DEFAULT_TRACK, 44100.7);
    auto mem = std::make_shared<MemoryBytes>();
    TVLfilehandle f = tvlOpenStream(memOpen(mem), "w", s);
    tvlFreeFileSetup(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tvlWriteFrames(f, TVL_DEFAULT_TRACK, samples.data(), 100), 100);
    EXPECT_EQ(be32At(mem->data, 8), 400u); // complete after each call
    // The pointer advances by 200 values because 100 stereo frames were already written.
    EXPECT_EQ(tvlWriteFrames(f, TVL_DEFAULT_TRACK, samples.data() + 200, 100), 100);
    EXPECT_EQ(tvlCloseFile(f), 0);
    auto& b = mem->data;
    ASSERT_EQ(b.size(), 28u + 800);
    // The size field has grown from 400 to 800, so the second call rewrote the header without
    // disturbing the samples.
    EXPECT_EQ(sndHeader(28, 800, 3, 44100, 2), std::vector<uint8_t>(b.begin(), b.begin() + 28));
    TVLfilehandle r = memOpenRead(b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(readAll16(r), samples);
    tvlCloseFile(r);

    auto empty = writeToMemory({TVL_FILE_NEXTSND, 1, 16}, nullptr, 0);
    EXPECT_EQ(empty, sndHeader(28, 0, 3, 44100, 1));
    // No unsigned encoding exists: 8-bit unsigned becomes signed (encoding 2).
    int8_t s8[2] = {-5, 5};
    auto u8 = writeToMemory({TVL_FILE_NEXTSND, 1, 8, TVL_SAMPLE_UNSIGNED}, s8, 2);
    EXPECT_EQ(be32At(u8, 12), 2u);
    // 0xFB is -5 as a signed byte, the caller's value unchanged.
    EXPECT_EQ(u8[28], 0xFB);
}

TEST(Snd, EncodingsUlawAndSizes) {
    ErrorLog log;
    auto ulaw = sndHeader(28, 8000, 1, 8000, 2);
    // Each encoded sample is one byte, so 8000 bytes in two channels are 4000 frames, although the
    // handle shows the decoded width of 16.
    ulaw.resize(28 + 8000, 0x80);
    TVLfilehandle f = memOpenRead(ulaw);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frameCount, 4000);
    EXPECT_EQ(f->sampleWidth, 16);
    EXPECT_EQ(f->compression, &tvlUlawCompression);
    auto pcm = readAll16(f);
    // The byte 0x80 decodes to 32124, the largest u-law value; index 7999 is the last sample of
    // the last frame.
    EXPECT_EQ(pcm[7999], 32124);
    tvlCloseFile(f);

    auto s8 = sndHeader(28, 2, 2, 8000, 1);
    s8.insert(s8.end(), {0xFE, 0x05});
    f = memOpenRead(s8);
    ASSERT_NE(f, nullptr);
    int8_t out[2];
    EXPECT_EQ(tvlReadFrames(f, TVL_DEFAULT_TRACK, out, 2), 2);
    // 0xFE is read as signed, unlike an 8-bit WAVE sample, so no 128 is subtracted.
    EXPECT_EQ(out[0], -2);
    tvlCloseFile(f);

    // "Unknown size" and sizes past the end read what the file holds.
    for (uint32_t size : {0xFFFFFFFFu, 1000u}) {
        auto u = sndHeader(28, size, 3, 8000, 1);
        u.insert(u.end(), {0, 1, 0, 2, 0, 3});
        f = memOpenRead(u);
        ASSERT_NE(f, nullptr);
        // Six bytes of 16-bit mono hold three frames, whatever the header claims.
        EXPECT_EQ(f->frameCount, 3);
        tvlCloseFile(f);
    }

    // Float samples are recognised when the file is opened, but the block routines convert only
    // integers. The read therefore moves nothing and reports error 22.
    auto fl = sndHeader(28, 8, 6, 8000, 1);
    fl.resize(36);
    f = memOpenRead(fl);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sampleFormat, TVL_SAMPLE_FLOAT);
    float fo[2];
    EXPECT_EQ(tvlReadFrames(f, TVL_DEFAULT_TRACK, fo, 2), 0);
    EXPECT_TRUE(log.saw(22));
    tvlCloseFile(f);

    // The last column is the expected code. An offset of 8 would start the samples inside the
    // header, and 5000 lies beyond the 28 bytes of the file.
    const std::tuple<const char*, std::vector<uint8_t>, int> bad[] = {
        {"encoding 0", sndHeader(28, 0, 0, 8000, 1), 50},
        {"encoding 27", sndHeader(28, 0, 27, 8000, 1), 50},
        {"no channels", sndHeader(28, 0, 3, 8000, 0), 15},
        {"rate 0", sndHeader(28, 0, 3, 0, 1), 14},
        {"offset in header", sndHeader(8, 0, 3, 8000, 1), 56},
        {"offset past end", sndHeader(5000, 0, 3, 8000, 1), 56},
        {"short header", {'.', 's', 'n', 'd', 0, 0}, 62},
    };
    for (const auto& [name, bytes, code] : bad) {
        ErrorLog l;
        EXPECT_EQ(memOpenRead(bytes), nullptr) << name;
        EXPECT_TRUE(l.saw(code)) << name;
    }
}
