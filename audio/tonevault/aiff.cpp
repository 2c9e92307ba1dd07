// Reading AIFF and AIFF-C: the FORM walk, its chunks, and the 80-bit sample rate.
#include "tvl_internal.h"

#include <climits>
#include <cmath>

// Writes sign and 15-bit exponent, then a 64-bit mantissa with an explicit leading one, all
// big-endian. 44100 becomes 40 0E AC 44 followed by six zero bytes.
void doubleToExtended80(double value, uint8_t out[10]) {
    int sign = 0;
    if (value < 0) {
        sign = 0x8000;
        value = -value;
    }
    int expon = 0;
    uint32_t hiMant = 0, loMant = 0;
    if (value != 0) {
        double fMant = frexp(value, &expon);
        // Infinity and NaN fail the comparison with 1 and get the largest exponent with a zero
        // mantissa.
        if (expon > 16384 || !(fMant < 1)) {
            expon = sign | 0x7FFF;
        } else {
            // The format's bias is 16383, less one because frexp returns a fraction from 0.5 up to
            // 1 instead of 1 up to 2. For 44100 the exponent 16 becomes 16398, or 400E hex.
            expon += 16382;
            if (expon < 0) {
                fMant = ldexp(fMant, expon);
                expon = 0;
            }
            expon |= sign;
            // The mantissa is taken out in two halves of 32 bits: the whole part after scaling is
            // the upper half, and the remainder scaled again is the lower.
            fMant = ldexp(fMant, 32);
            double fsMant = floor(fMant);
            hiMant = uint32_t(fsMant);
            fMant = ldexp(fMant - fsMant, 32);
            fsMant = floor(fMant);
            loMant = uint32_t(fsMant);
        }
    }
    out[0] = uint8_t(expon >> 8);
    out[1] = uint8_t(expon);
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = uint8_t(hiMant >> (24 - 8 * i));
        out[6 + i] = uint8_t(loMant >> (24 - 8 * i));
    }
}

double extended80ToDouble(const uint8_t in[10]) {
    int expon = ((in[0] & 0x7F) << 8) | in[1];
    uint32_t hiMant = _tvlGetBE32(in + 2);
    uint32_t loMant = _tvlGetBE32(in + 6);
    double f;
    if (expon == 0 && hiMant == 0 && loMant == 0)
        f = 0;
    else if (expon == 0x7FFF)
        f = HUGE_VAL;
    else {
        // Each half is scaled by its own weight. For 400E the exponent is 15, so AC440000 hex
        // times 2 to the power -16 gives 44100.
        expon -= 16383;
        f = ldexp(double(hiMant), expon - 31) + ldexp(double(loMant), expon - 63);
    }
    return (in[0] & 0x80) ? -f : f;
}

namespace {

// What the walk collects before the track fields can be settled: the frame count lives in COMM
// and the data in SSND, in either order.
struct AiffWalk {
    int64_t fileLength = 0;
    bool haveComm = false;
    bool haveSsnd = false;
    uint32_t commFrames = 0;
    // Also the source of the ids: the first text or data record gets 1, the next 2, in file order.
    int miscCount = 0;
};

// Reports the error and returns false, so a parser can report and give up in one statement.
bool fail(int code) {
    _tvlError(code);
    return false;
}

// Reads channels at byte 0, frame count at 2, width at 6, the 80-bit rate at 8 and, for AIFF-C,
// the compression type at 18. The file's channels, width and rate are set only after the checks
// have passed.
bool ParseCOMM(TVLfilehandle file, VirtualFile* vf, uint32_t size, AiffWalk& walk) {
    uint8_t b[22];
    if (size < 18 || !_tvlReadExact(vf, b, 18)) return fail(112);
    // The fields are signed, so FFFF reads as -1 and is refused below.
    int channels = int16_t(_tvlGetBE16(b));
    int width = int16_t(_tvlGetBE16(b + 6));
    double rate = extended80ToDouble(b + 8);
    if (channels < 1) return fail(15);
    if (width < 1 || width > 32) return fail(17);
    if (!_tvlRateValid(rate)) return fail(14);
    // An AIFF-C chunk too short to hold a compression type is read as plain PCM.
    if (file->fileFormat == TVL_FILE_AIFFC && size >= 22) {
        if (!_tvlReadExact(vf, b + 18, 4)) return fail(112);
        // Other compressions would be decoded as noise; "twos" and "sowt" are plain PCM.
        if (memcmp(b + 18, "sowt", 4) == 0)
            file->byteOrder = TVL_BYTEORDER_LITTLEENDIAN;
        else if (memcmp(b + 18, "NONE", 4) != 0 && memcmp(b + 18, "twos", 4) != 0)
            return fail(50);
    }
    file->channelCount = channels;
    file->sampleWidth = width;
    file->sampleRate = rate;
    // Kept aside because the final count also depends on the size of the sample data, which may
    // come later in the file.
    walk.commFrames = _tvlGetBE32(b + 2);
    walk.haveComm = true;
    return true;
}

bool ParseSSND(TVLfilehandle file, VirtualFile* vf, uint32_t size, AiffWalk& walk) {
    uint8_t b[8];
    if (size < 8 || !_tvlReadExact(vf, b, 8)) return fail(110);
    // The first word is an offset from the end of this 8-byte header to the first sample, so it
    // moves the start forward and shortens the data. With size 4008 and offset 0 there are 4000
    // bytes.
    int64_t dataOffset = vfTell(vf) + int64_t(_tvlGetBE32(b));
    int64_t bytes = int64_t(size) - int64_t(_tvlGetBE32(b)) - 8;
    if (bytes < 0 || dataOffset > walk.fileLength || dataOffset > INT_MAX) return fail(110);
    // Sample data cut short by the end of the file is taken as far as it goes.
    bytes = std::min(bytes, walk.fileLength - dataOffset);
    file->dataOffset = int(dataOffset);
    // Both fields are ints, so a longer track is cut to INT_MAX bytes, and an offset beyond that
    // was refused above.
    file->trackBytes = int(std::min<int64_t>(bytes, INT_MAX));
    walk.haveSsnd = true;
    return true;
}

// Allocates the chunk's full size, so the caller first checks that the size fits in the file.
bool ParseMARK(TVLfilehandle file, VirtualFile* vf, uint32_t size) {
    std::vector<uint8_t> b(size);
    if (size < 2 || !_tvlReadExact(vf, b.data(), size)) return fail(114);
    unsigned count = _tvlGetBE16(b.data());
    size_t at = 2;
    std::vector<MarkerRecord> markers;
    for (unsigned i = 0; i < count; ++i) {
        // Seven bytes precede a name: two for the id, four for the position and one for the
        // length.
        if (at + 7 > size) return fail(114);
        MarkerRecord m;
        m.id = int16_t(_tvlGetBE16(&b[at]));
        m.position = int32_t(_tvlGetBE32(&b[at + 2]));
        size_t len = b[at + 6];
        at += 7;
        if (at + len > size) return fail(114);
        m.name.assign(reinterpret_cast<const char*>(&b[at]), len);
        at += len;
        if (len % 2 == 0) ++at; // the count byte and the text together stay even
        markers.push_back(std::move(m));
    }
    // Replaced only once the whole list has been read, so a broken chunk leaves no partial list.
    file->markers = std::move(markers);
    return true;
}

bool ParseINST(TVLfilehandle file, VirtualFile* vf, uint32_t size) {
    uint8_t b[20];
    if (size < 20 || !_tvlReadExact(vf, b, 20)) return fail(113);
    InstrumentRecord inst;
    inst.id = TVL_DEFAULT_INST;
    inst.baseNote = int8_t(b[0]);
    inst.detune = int8_t(b[1]);
    inst.lowNote = int8_t(b[2]);
    inst.highNote = int8_t(b[3]);
    inst.lowVelocity = int8_t(b[4]);
    inst.highVelocity = int8_t(b[5]);
    inst.gain = int16_t(_tvlGetBE16(b + 6));
    // The chunk has no loop ids, just two fixed places, so the sustain loop gets id 1 and the
    // release loop id 2, matching the records below.
    inst.sustainLoop = 1;
    inst.releaseLoop = 2;
    file->instruments = {inst};
    // Each loop takes three words from the chunk: play mode, start mark and end mark. The marks
    // are ids into the MARK chunk, which may come later, so they are not looked up here.
    file->loops = {
        {1, int16_t(_tvlGetBE16(b + 8)), int16_t(_tvlGetBE16(b + 10)), int16_t(_tvlGetBE16(b + 12)),
         0},
        {2, int16_t(_tvlGetBE16(b + 14)), int16_t(_tvlGetBE16(b + 16)),
         int16_t(_tvlGetBE16(b + 18)), 0},
    };
    return true;
}

bool ParseFVER(TVLfilehandle, VirtualFile* vf, uint32_t size) {
    uint8_t b[4];
    if (size >= 4) _tvlReadExact(vf, b, 4); // the timestamp is not kept
    return true;
}

bool ParseAESD(TVLfilehandle file, VirtualFile* vf, uint32_t size) {
    // The chunk has a fixed length, so any other size is an error; the flag is set only once the
    // data is in.
    if (size != 24 || !_tvlReadExact(vf, file->aesData, 24)) return fail(62);
    file->aesFlag = 1;
    return true;
}

int miscTypeOf(const uint8_t* id) {
    static const struct {
        const char* id;
        int type;
    } kinds[] = {{"NAME", TVL_MISC_SOUNDNAME},   {"AUTH", TVL_MISC_AUTHOR},
                 {"(c) ", TVL_MISC_COPYRIGHT},   {"ANNO", TVL_MISC_ANNOTATION},
                 {"APPL", TVL_MISC_APPLICATION}, {"MIDI", TVL_MISC_MIDIDATA}};
    for (const auto& k : kinds)
        if (memcmp(id, k.id, 4) == 0) return k.type;
    // Zero means the chunk is not one of these, and the walk tests for exactly that.
    return 0;
}

// Records only where the bytes lie and how many there are; the content is not read here.
bool ParseMiscellaneous(TVLfilehandle file, VirtualFile* vf, int type, uint32_t size,
                        AiffWalk& walk) {
    MiscRecord rec;
    rec.id = ++walk.miscCount;
    rec.type = type;
    rec.size = int32_t(size);
    rec.offset = int32_t(vfTell(vf));
    rec.position = 0;
    file->miscellaneous.push_back(rec);
    return true;
}

} // namespace

// Walks the chunks inside the FORM, hands the known ones to their parsers and skips the rest. The
// frame count is settled at the end, since COMM and SSND may come in either order.
bool _tvl_parseaiff(TVLfilehandle file) {
    VirtualFile* vf = file->fh;
    AiffWalk walk;
    walk.fileLength = vfLength(vf);
    uint8_t header[12];
    if (!_tvlReadExact(vf, header, 12)) return fail(109);
    // A FORM that claims more than the file holds is walked as far as the file goes.
    int64_t formSize = std::min<int64_t>(_tvlGetBE32(header + 4), walk.fileLength - 8);

    // Counts from byte 8, just after the FORM's size field, so it starts at 4 to pass the form
    // type, and adding 8 gives the file position.
    int64_t count = 4;
    while (count < formSize) {
        // Seeking afresh for each chunk means a parser may leave the file position anywhere.
        if (vfSeek(vf, count + 8, 0) != 0) return fail(7);
        uint8_t chunk[8];
        // Fewer than eight bytes left is treated as the end of the file, not as an error.
        if (!_tvlReadExact(vf, chunk, 8)) break;
        count += 8;
        uint32_t size = _tvlGetBE32(chunk + 4);
        int64_t dataPos = count + 8;
        // Passed to the parsers that need their whole chunk. SSND does without it, because cut-off
        // sample data is accepted.
        bool fits = int64_t(size) <= walk.fileLength - dataPos;
        bool ok = true;
        int misc = miscTypeOf(chunk);
        if (memcmp(chunk, "COMM", 4) == 0)
            ok = fits ? ParseCOMM(file, vf, size, walk) : fail(112);
        else if (memcmp(chunk, "SSND", 4) == 0)
            ok = ParseSSND(file, vf, size, walk);
        else if (memcmp(chunk, "MARK", 4) == 0)
            ok = fits ? ParseMARK(file, vf, size) : fail(114);
        else if (memcmp(chunk, "INST", 4) == 0)
            ok = fits ? ParseINST(file, vf, size) : fail(113);
        else if (memcmp(chunk, "FVER", 4) == 0)
            ok = ParseFVER(file, vf, size);
        else if (memcmp(chunk, "AESD", 4) == 0)
            ok = fits ? ParseAESD(file, vf, size) : fail(62);
        else if (misc)
            ok = fits ? ParseMiscellaneous(file, vf, misc, size, walk) : fail(108);
        if (!ok) return false;
        count += size;
        // Chunks start at even positions: an SSND of 8 + 211 = 219 bytes is followed by one pad
        // byte that its size does not count.
        if (count % 2) ++count;
    }
    // Checked before the division below, because the size of a frame depends on the channels and
    // width that COMM supplies.
    if (!walk.haveComm) return fail(112);
    // The smaller of the declared count and what the data can hold: 1000 frames of 4 bytes with
    // only 3001 bytes present become 750, and the odd byte is dropped.
    int64_t frames = walk.commFrames;
    if (walk.haveSsnd)
        frames = std::min<int64_t>(frames, file->trackBytes / _tvlFileFrameBytes(file));
    else
        frames = 0; // no sample data at all: nothing to read, rather than the header
    if (frames > INT_MAX) return fail(57);
    file->frameCount = int(frames);
    return true;
}
