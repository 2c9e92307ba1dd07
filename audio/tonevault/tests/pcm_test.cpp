// PCM block conversion over width, signedness and byte order, and the G.711 u-law codec.
#include "support.h"

namespace {

// A handle filled in by hand over an empty memory file, so the block functions can be tested
// without any header. The test keeps a reference to the bytes through mem.
struct Block {
    std::shared_ptr<MemoryBytes> mem = std::make_shared<MemoryBytes>();
    FileHandle h;
    Block(int width, int format, int order, int channels = 1) {
        h.fh = memOpen(mem);
        h.sampleWidth = width;
        h.sampleFormat = format;
        h.byteOrder = order;
        h.channelCount = channels;
        h.fileFormat = TVL_FILE_WAVE;
    }
    ~Block() { vfDestroy(h.fh); }
    // Resets the frame counters only. The position in mem stays where the last write left it, so
    // the reader has to find its place from currentFrame.
    void rewind(int frames) {
        h.currentFrame = 0;
        h.frameCount = frames;
    }
};

// The caller's buffer holds samples of 1, 2 or 4 bytes in the machine's order.
std::vector<uint8_t> bufferOf(const std::vector<int64_t>& values, int width) {
    // A width of 12 takes 2 bytes here, and both 20 and 24 take 4. The bytes are laid down low
    // first, which is the order of a little-endian machine.
    int bytes = width <= 8 ? 1 : width <= 16 ? 2 : 4;
    std::vector<uint8_t> out;
    for (int64_t v : values)
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return out;
}

// What the file must hold, computed from the values by arithmetic only.
std::vector<uint8_t> fileOf(const std::vector<int64_t>& values, int width, bool isUnsigned,
                            bool bigEndian) {
    // File samples are rounded up to whole bytes, so 12 bits take 2 and 20 bits take 3, one less
    // than in the caller's buffer.
    int bytes = (width + 7) / 8;
    std::vector<uint8_t> out;
    for (int64_t v : values) {
        // Unsigned files store the value plus half the range of the whole bytes, not of the width.
        // With two bytes 32768 is added, so -32768 is stored as 0 and -1 as 0x7FFF.
        uint64_t stored = uint64_t(v + (isUnsigned ? int64_t(1) << (8 * bytes - 1) : 0));
        for (int i = 0; i < bytes; ++i) {
            // For three big-endian bytes the shifts are 16, 8 and 0, and for little-endian ones 0,
            // 8 and 16.
            int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(uint8_t(stored >> shift));
        }
    }
    return out;
}

} // namespace

TEST(Pcm, ConversionTable) {
    ErrorLog log;
    for (int width : {8, 12, 16, 20, 24, 32}) {
        int bytes = (width + 7) / 8;
        // The extremes fill the stored bytes rather than the nominal width: 12-bit samples are
        // tested up to 32767, not 2047.
        int64_t top = (int64_t(1) << (8 * bytes - 1)) - 1;
        std::vector<int64_t> values = {-top - 1, -2, -1, 0, 1, 0x12, top};
        for (int format : {TVL_SAMPLE_SIGNED, TVL_SAMPLE_UNSIGNED}) {
            // Unsigned samples of three bytes are not covered by this table.
            if (bytes == 3 && format == TVL_SAMPLE_UNSIGNED) continue;
            for (int order : {TVL_BYTEORDER_BIGENDIAN, TVL_BYTEORDER_LITTLEENDIAN}) {
                SCOPED_TRACE(testing::Message() << width << "/" << format << "/" << order);
                Block b(width, format, order);
                auto buf = bufferOf(values, width);
                ASSERT_EQ(
                    _tvl_blockWriteFrames(&b.h, TVL_DEFAULT_TRACK, buf.data(), int(values.size())),
                    int(values.size()));
                EXPECT_EQ(b.mem->data, fileOf(values, width, format == TVL_SAMPLE_UNSIGNED,
                                              order == TVL_BYTEORDER_BIGENDIAN));
                EXPECT_EQ(b.h.frameCount, int(values.size()));

                b.rewind(int(values.size()));
                std::vector<uint8_t> back(buf.size());
                ASSERT_EQ(
                    _tvl_blockReadFrames(&b.h, TVL_DEFAULT_TRACK, back.data(), int(values.size())),
                    int(values.size()));
                EXPECT_EQ(back, buf);

                // A big-endian caller gets every sample with its bytes the other way round.
                b.rewind(int(values.size()));
                b.h.virtualByteOrder = TVL_BYTEORDER_BIGENDIAN;
                ASSERT_EQ(
                    _tvl_blockReadFrames(&b.h, TVL_DEFAULT_TRACK, back.data(), int(values.size())),
                    int(values.size()));
                // The bytes of one caller sample: at width 24, 28 bytes over 7 values give 4.
                // After the reversal buf is no longer in machine order, which is fine as each pass
                // builds a new one.
                size_t step = buf.size() / values.size();
                for (size_t i = 0; i < buf.size(); i += step)
                    std::reverse(buf.begin() + long(i), buf.begin() + long(i + step));
                EXPECT_EQ(back, buf);
            }
        }
    }
    EXPECT_TRUE(ErrorLog::codes().empty());
}

TEST(Pcm, Goldens) {
    {
        // Literal bytes check the table's helpers as well. The file holds 0x1234 high byte first,
        // and the caller gets the low byte first.
        Block b(16, TVL_SAMPLE_SIGNED, TVL_BYTEORDER_BIGENDIAN);
        b.mem->data = {0x12, 0x34};
        b.rewind(1);
        uint8_t out[2];
        EXPECT_EQ(_tvl_blockReadFrames(&b.h, TVL_DEFAULT_TRACK, out, 1), 1);
        EXPECT_EQ(out[0], 0x34);
        EXPECT_EQ(out[1], 0x12);
    }
    {
        // The top bit of the three bytes must spread into the fourth: 0xFFFFFE has to read as -2,
        // not as 16777214.
        Block b(24, TVL_SAMPLE_SIGNED, TVL_BYTEORDER_BIGENDIAN);
        b.mem->data = {0xFF, 0xFF, 0xFE};
        b.rewind(1);
        int32_t v = 0;
        EXPECT_EQ(_tvl_blockReadFrames(&b.h, TVL_DEFAULT_TRACK, &v, 1), 1);
        EXPECT_EQ(v, -2);
    }
    for (auto [order, expect] :
         {std::pair{TVL_BYTEORDER_BIGENDIAN, std::vector<uint8_t>{0xFF, 0xFF, 0xFE}},
          std::pair{TVL_BYTEORDER_LITTLEENDIAN, std::vector<uint8_t>{0xFE, 0xFF, 0xFF}}}) {
        Block b(24, TVL_SAMPLE_SIGNED, order);
        int32_t v = -2;
        EXPECT_EQ(_tvl_blockWriteFrames(&b.h, TVL_DEFAULT_TRACK, &v, 1), 1);
        EXPECT_EQ(b.mem->data, expect);
    }
    {
        // The caller's samples are signed even when the file's are not, so silence is stored as
        // the middle value 0x80.
        Block b(8, TVL_SAMPLE_UNSIGNED, TVL_BYTEORDER_LITTLEENDIAN);
        int8_t zero = 0;
        EXPECT_EQ(_tvl_blockWriteFrames(&b.h, TVL_DEFAULT_TRACK, &zero, 1), 1);
        EXPECT_EQ(b.mem->data, std::vector<uint8_t>{0x80});
    }
}

TEST(Pcm, ShortReadsFailuresAndFormats) {
    ErrorLog log;
    Block b(16, TVL_SAMPLE_SIGNED, TVL_BYTEORDER_LITTLEENDIAN, 2);
    b.mem->data.assign(40, 0); // ten stereo frames
    b.h.frameCount = 10;
    b.h.currentFrame = 6;
    int16_t out[40];
    // Four frames are left between frame 6 and frame 10. Asking for more than the header's count
    // is a normal short read and reports no error.
    EXPECT_EQ(_tvl_blockReadFrames(&b.h, TVL_DEFAULT_TRACK, out, 10), 4);
    EXPECT_EQ(b.h.currentFrame, 10);
    EXPECT_TRUE(ErrorLog::codes().empty());

    // The header said more than the file holds: the reader stops with error 5.
    b.rewind(20);
    EXPECT_EQ(_tvl_blockReadFrames(&b.h, TVL_DEFAULT_TRACK, out, 20), 10);
    EXPECT_TRUE(log.saw(5));

    for (int format : {TVL_SAMPLE_FLOAT, TVL_SAMPLE_DOUBLE}) {
        // Error 5 from the read above is still in the log, and the comparison below wants 22 to be
        // the only entry.
        ErrorLog::codes().clear();
        Block f(32, format, TVL_BYTEORDER_BIGENDIAN);
        f.mem->data.assign(8, 0);
        f.rewind(2);
        // Float and double samples are refused before any frame is delivered.
        EXPECT_EQ(_tvl_blockReadFrames(&f.h, TVL_DEFAULT_TRACK, out, 2), 0);
        EXPECT_EQ(ErrorLog::codes(), std::vector<int>{22});
    }
}

TEST(Pcm, FailedWritesAreNotCounted) {
    ErrorLog log;
    Block b(16, TVL_SAMPLE_SIGNED, TVL_BYTEORDER_LITTLEENDIAN);
    // This device takes half of what it is given: 100 mono frames are 200 bytes, 100 of them are
    // accepted, and so 50 frames count as written.
    b.h.fh->write = [](VirtualFile*, const void*, size_t n) -> ssize_t { return ssize_t(n / 2); };
    std::vector<int16_t> s(100);
    EXPECT_EQ(_tvl_blockWriteFrames(&b.h, TVL_DEFAULT_TRACK, s.data(), 100), 50);
    EXPECT_EQ(b.h.frameCount, 50);
    EXPECT_TRUE(log.saw(6));
}

namespace {

// The u-law formulas, written out again independently of the library's code.
int ulawDecode(int byte) {
    // Code words are stored inverted. For 0x80 the inverted value is 0x7F, with exponent 7 and low
    // bits 15, so t is (120 + 132) * 128 = 32256 and the result is 32124.
    int u = ~byte & 0xFF;
    int exponent = (u >> 4) & 7;
    int t = ((u & 0x0F) * 8 + 132) * (1 << exponent);
    return (byte & 0x80) ? t - 132 : 132 - t;
}

int ulawEncode(int sample) {
    // The mask inverts the code and sets the sign in one step: the top bit ends up set for samples
    // of zero and above, and clear for negative ones.
    int mask = sample < 0 ? 0x7F : 0xFF;
    int v = sample < 0 ? 132 - sample : sample + 132;
    int seg = 0;
    // Finds the first segment whose upper limit holds the biased value; the limits run 255, 511,
    // 1023 and so on to 32767. For 1000 the biased value is 1132, so the segment is 3, the low
    // bits are 1, and 0x31 inverted gives 0xCE.
    while (seg < 8 && v > (0xFF << seg | ((1 << seg) - 1)))
        ++seg;
    // Biased values above 32767 are clipped to the loudest code, so 32767 gives 0x80 and -32768
    // gives 0x00.
    if (seg == 8) return 0x7F ^ mask;
    return ((seg << 4) | ((v >> (seg + 3)) & 0x0F)) ^ mask;
}

} // namespace

TEST(Ulaw, CompleteTables) {
    // Both directions are checked over their whole input range, all 256 codes and all 65536
    // samples.
    for (int byte = 0; byte < 256; ++byte)
        ASSERT_EQ(g711UlawToLinear(uint8_t(byte)), ulawDecode(byte)) << byte;
    for (int s = -32768; s <= 32767; ++s)
        ASSERT_EQ(g711LinearToUlaw(s), ulawEncode(s)) << s;
    // Fixed codes guard against a mistake shared by the library and the formulas above. The sample
    // -1 is too small for the first negative step and lands on negative zero, 0x7F.
    const std::pair<int, int> goldens[] = {{0, 0xFF}, {-1, 0x7F}, {32767, 0x80}, {-32768, 0x00}};
    for (auto [sample, code] : goldens)
        EXPECT_EQ(g711LinearToUlaw(sample), code) << sample;
    EXPECT_EQ(g711UlawToLinear(0xFF), 0);
    EXPECT_EQ(g711UlawToLinear(0x80), 32124);
    // Every code word survives a decode and a new encode.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 0x7F) continue; // negative zero decodes to 0, which codes as 0xFF
        EXPECT_EQ(g711LinearToUlaw(g711UlawToLinear(uint8_t(byte))), byte);
    }
}

TEST(Ulaw, AlawRoundTrip) {
    // No code is left out here, unlike in the u-law loop above.
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(g711LinearToAlaw(g711AlawToLinear(uint8_t(byte))), byte) << byte;
    // A-law has no code for exact silence: 0 is coded as 0xD5, which decodes to 8.
    EXPECT_EQ(g711AlawToLinear(0xD5), 8);
    EXPECT_EQ(g711LinearToAlaw(0), 0xD5);
    for (int byte = 0; byte < 256; ++byte) {
        int linear = g711UlawToLinear(uint8_t(byte));
        // The two laws have different steps, so the detour through A-law may shift a value. The
        // allowance is 16 for quiet samples and a sixteenth of the level for loud ones, such as
        // 2007 at 32124.
        EXPECT_NEAR(g711AlawToLinear(g711UlawToAlaw(uint8_t(byte))), linear,
                    std::max(16, std::abs(linear) / 16));
    }
}

TEST(Ulaw, CodecWritesInOrderAndReadsBack) {
    ErrorLog log;
    Block b(16, TVL_SAMPLE_SIGNED, TVL_BYTEORDER_BIGENDIAN, 2);
    // The writes below call the codec directly, but the later tvlReadFrames call has to find it
    // through the handle.
    b.h.compression = &tvlUlawCompression;
    int16_t first[4] = {0, -1, 32767, -32768};
    int16_t second[2] = {1000, -1000};
    EXPECT_EQ(_tvl_g711_ulawWriteFrames(&b.h, TVL_DEFAULT_TRACK, first, 2), 2);
    // The second call must append after the first, so three stereo frames become six bytes in the
    // order they were given.
    EXPECT_EQ(_tvl_g711_ulawWriteFrames(&b.h, TVL_DEFAULT_TRACK, second, 1), 1);
    EXPECT_EQ(b.mem->data, (std::vector<uint8_t>{0xFF, 0x7F, 0x80, 0x00, g711LinearToUlaw(1000),
                                                 g711LinearToUlaw(-1000)}));
    EXPECT_EQ(b.h.frameCount, 3);

    b.rewind(3);
    b.h.virtualByteOrder = TVL_BYTEORDER_BIGENDIAN;
    uint16_t out[6];
    // Ten frames are asked for but only three remain. The buffer has room for just those six
    // samples, so the read relies on being cut to frameCount.
    EXPECT_EQ(tvlReadFrames(&b.h, TVL_DEFAULT_TRACK, out, 10), 3);
    // The handle delivers big-endian samples, so they are swapped back before comparing. Index 2
    // is the left sample of the second frame, written as 32767 and decoded as 32124.
    EXPECT_EQ(swap16(out[2]), 32124);
    // Coding loses precision, so 1000 comes back as 988 and is compared with its decoded code
    // rather than with itself.
    EXPECT_EQ(int16_t(swap16(out[4])), g711UlawToLinear(g711LinearToUlaw(1000)));
    EXPECT_TRUE(ErrorLog::codes().empty());
}
