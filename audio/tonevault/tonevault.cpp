// The library's front: errors and their handler, opening and closing handles, setups, the track
// queries and the dispatch of frame I/O to the format and codec modules.
#include "tvl_internal.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

// One handler for the whole process, not one per handle. If a caller installs null, _tvlError
// stays silent.
TVLerrfunc errorHandler = tvlPrintError;

struct ErrorText {
    int code;
    const char* text;
};

// The codes have gaps, so the table is searched by code and not indexed; 9, for one, has no entry
// and gets the text for unknown errors.
constexpr ErrorText errorTexts[] = {
    {0, "not implemented yet"},
    {1, "tried to use invalid filehandle"},
    {3, "Unix open failed"},
    {4, "Unix close failed"},
    {5, "Unix read failed"},
    {6, "Unix write failed"},
    {7, "Unix lseek failed"},
    {8, "failed to allocate a filehandle structure"},
    {10, "unrecognized audio file access mode"},
    {11, "file not open for writing"},
    {12, "file not open for reading"},
    {13, "unrecognized audio file format"},
    {14, "invalid sample rate"},
    {15, "invalid number of channel"},
    {16, "invalid sample count"},
    {17, "invalid sample width"},
    {18, "invalid seek mode"},
    {19, "failed to allocate loop struct"},
    {20, "malloc failed somewhere"},
    {21, "bad loop id"},
    {22, "bad sample format"},
    {23, "bad file setup structure"},
    {24, "no track corresponding to id"},
    {25, "wrong number of tracks for file format"},
    {26, "failed to allocate a filesetup struct"},
    {27, "unrecognized loop mode value"},
    {28, "invalid instrument id"},
    {29, "bad number of loops"},
    {30, "bad number of markers"},
    {31, "bad marker id"},
    {32, "invalid marker position value"},
    {33, "invalid number of instruments"},
    {34, "no AES data"},
    {35, "bad miscellaneous id"},
    {36, "bad miscellaneous count"},
    {37, "bad miscellaneous size"},
    {38, "bad miscellaneous type"},
    {39, "bad miscellaneous seek"},
    {40, "invalid string length"},
    {45, "bad rate conversion"},
    {46, "bad file synchronization"},
    {47, "improperly configured codec"},
    {48, "invalid codec state: can't recover"},
    {50, "unsupported codec type"},
    {51, "invalid instrument parameter type"},
    {52, "invalid instrument parameter id"},
    {53, "bad file byte order"},
    {54, "unrecognized file format parameter"},
    {55, "unrecognized compression parameter"},
    {56, "bad data offset"},
    {57, "bad frame count"},
    {58, "bad query type"},
    {59, "bad argument to tvlQuery()"},
    {60, "using 8k instead of codec rate 8012"},
    {61, "warning about rate conversion used"},
    {62, "failed to parse header"},
    {63, "bad frame number"},
    {64, "bad loop count"},
    {65, "error in dmedia subsystem call"},
    {108, "failed to parse chunk header"},
    {109, "failed to parse FORM chunk"},
    {110, "failed to parse SSND chunk"},
    {111, "unrecognized AIFF/AIFF-C chunk id"},
    {112, "failed to parse COMM chunk"},
    {113, "failed to parse INST chunk"},
    {114, "failed to parse MARK chunk"},
    {115, "failed to skip unsupported chunk"},
    {116, "unrecognized loop mode (forw, etc)"},
};

const Codec ulawCodec = {_tvl_g711_ulawReadFrames, _tvl_g711_ulawWriteFrames};

// The handle owns its stream, so both go together. A sync has to come first, as it still works
// through the handle.
void freeHandle(TVLfilehandle file) {
    vfDestroy(file->fh);
    delete file;
}

} // namespace

const CompressionRecord tvlUlawCompression = {TVL_COMPRESSION_ULAW, "G.711 u-law", &ulawCodec};

const char* tvlErrorText(int code) {
    for (const auto& e : errorTexts)
        if (e.code == code) return e.text;
    return "unknown error";
}

void tvlPrintError(long code, const char* message) {
    fprintf(stderr, "Tonevault Library: error %ld: %s\n", code, message);
}

// Hands back the old handler so that a caller can reinstall it later, as the destructor of
// ErrorLog in the tests does.
TVLerrfunc tvlInstallErrorHandler(TVLerrfunc handler) {
    TVLerrfunc previous = errorHandler;
    errorHandler = handler;
    return previous;
}

void _tvlCheckFailed(const char* cond, const char* file, int line, const char* func) {
    fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name, file,
            line, func, cond);
    // abort() need not flush open streams, so the message is pushed out first.
    fflush(stderr);
    abort();
}

void _tvlError(int code) {
    if (errorHandler) errorHandler(code, tvlErrorText(code));
}

// Ownership moves in steps: until vfOpenStdio succeeds the FILE has to be closed here; afterwards
// the stream is handed on to tvlOpenStream and this function cleans up nothing more.
TVLfilehandle tvlOpenPath(const char* path, const char* mode, TVLfilesetup setup) {
    TVL_CHECK(path);
    TVL_CHECK(mode);
    FILE* stream = fopen(path, mode);
    if (!stream) {
        _tvlError(3);
        return nullptr;
    }
    VirtualFile* vf = vfOpenStdio(stream);
    if (!vf) {
        fclose(stream);
        _tvlError(8);
        return nullptr;
    }
    return tvlOpenStream(vf, mode, setup);
}

// Takes over vf: when reading, it is destroyed on failure and otherwise lives as long as the
// handle. The first bytes of the file choose the parser that fills the handle; setup is used for
// writing only.
TVLfilehandle tvlOpenStream(VirtualFile* vf, const char* mode, TVLfilesetup setup) {
    TVL_CHECK(vf);
    TVL_CHECK(mode);
    // Only the exact string w starts a write; any other mode goes on to read.
    if (strcmp(mode, "w") == 0) return _tvlOpenFileWrite2(vf, setup);

    TVLfilehandle file = new (std::nothrow) FileHandle{};
    if (!file) {
        vfDestroy(vf);
        _tvlError(8);
        return nullptr;
    }
    file->fh = vf;
    // Twelve bytes hold the id, size and type of a FORM or RIFF file. They start as zeros, so a
    // short file is compared against defined bytes.
    uint8_t magic[12] = {};
    size_t got = vfRead(magic, 1, sizeof magic, vf);
    // Undoes the probe, so that the parser starts at the first byte of the file and not behind the
    // magic.
    vfSeek(vf, 0, 0);

    bool parsed = false;
    if (got == 12 && memcmp(magic, "FORM", 4) == 0 &&
        (memcmp(magic + 8, "AIFC", 4) == 0 || memcmp(magic + 8, "AIFF", 4) == 0)) {
        file->fileFormat = memcmp(magic + 8, "AIFC", 4) == 0 ? TVL_FILE_AIFFC : TVL_FILE_AIFF;
        file->sampleFormat = TVL_SAMPLE_SIGNED;
        file->byteOrder = TVL_BYTEORDER_BIGENDIAN;
        parsed = _tvl_parseaiff(file);
    } else if (got == 12 && memcmp(magic, "RIFF", 4) == 0 && memcmp(magic + 8, "WAVE", 4) == 0) {
        file->fileFormat = TVL_FILE_WAVE;
        file->sampleFormat = TVL_SAMPLE_SIGNED;
        file->byteOrder = TVL_BYTEORDER_LITTLEENDIAN;
        parsed = _tvl_parsewave(file);
    } else if (got >= 4 && memcmp(magic, ".snd", 4) == 0) {
        // Four matching bytes are enough here, so a file cut off after the magic still reaches the
        // parser. Unlike the branches above, this one sets no sample format in advance.
        file->fileFormat = TVL_FILE_NEXTSND;
        file->byteOrder = TVL_BYTEORDER_BIGENDIAN;
        parsed = _tvl_parseau(file);
    }
    // Covers an unknown magic as well as a failed parser, because parsed is then still false.
    // freeHandle destroys vf along with the handle.
    if (!parsed) {
        freeHandle(file);
        return nullptr;
    }
    file->currentFrame = 0;
    return file;
}

int tvlSyncFile(TVLfilehandle file) {
    TVL_CHECK(file);
    TVL_CHECK(file->fileFormat == TVL_FILE_AIFFC || file->fileFormat == TVL_FILE_AIFF ||
              file->fileFormat == TVL_FILE_WAVE || file->fileFormat == TVL_FILE_NEXTSND);
    // Only a file being written has header fields to patch; a read handle is left untouched.
    if (!file->writing) return 0;
    // The check above lets just four formats through, so default means AIFF or AIFF-C, which share
    // one routine.
    switch (file->fileFormat) {
    case TVL_FILE_WAVE:
        return waveSyncFile(file);
    case TVL_FILE_NEXTSND:
        return auSyncFile(file);
    default:
        return aiffSyncFile(file);
    }
}

// A failed sync is reported to the caller, but the handle is released all the same: nothing can
// be done with it afterwards.
int tvlCloseFile(TVLfilehandle file) {
    TVL_CHECK(file);
    int result = tvlSyncFile(file);
    freeHandle(file);
    return result;
}

int tvlReadFrames(TVLfilehandle file, int track, void* samples, int count) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    // Compressed data goes to the codec, anything else to the plain block reader. A compression
    // without a reading codec counts as misuse and ends the program.
    if (file->compression) {
        TVL_CHECK(file->compression->codec);
        TVL_CHECK(file->compression->codec->readFrames);
        return file->compression->codec->readFrames(file, track, samples, count);
    }
    return _tvl_blockReadFrames(file, track, samples, count);
}

// Writing is sorted by file format, not by compression as reading is. A format without a writer
// gives -1 and no error report.
int tvlWriteFrames(TVLfilehandle file, int track, const void* samples, int count) {
    TVL_CHECK(file);
    switch (file->fileFormat) {
    case TVL_FILE_AIFF:
    case TVL_FILE_AIFFC:
        return aiffWriteFrames(file, track, samples, count);
    case TVL_FILE_NEXTSND:
        return auWriteFrames(file, track, samples, count);
    case TVL_FILE_WAVE:
        return waveWriteFrames(file, track, samples, count);
    default:
        return -1;
    }
}

int tvlGetFileFormat(TVLfilehandle file, int* version) {
    TVL_CHECK(file);
    // For formats other than AIFF-C the caller's variable keeps its value, so it has to be set
    // beforehand if it is read regardless.
    if (file->fileFormat == TVL_FILE_AIFFC && version) *version = int(TVL_AIFFC_VERSION);
    return file->fileFormat;
}

// Expands to two statements, so it needs a function body or braces around it and cannot be the
// sole body of an if. Being a macro, it lets TVL_CHECK report the query that used it.
#define TVL_TRACK_QUERY(file, track)                                                               \
    TVL_CHECK(file);                                                                               \
    TVL_CHECK(track == TVL_DEFAULT_TRACK)

int tvlGetChannels(TVLfilehandle file, int track) {
    TVL_TRACK_QUERY(file, track);
    return file->channelCount;
}

void tvlGetSampleFormat(TVLfilehandle file, int track, int* sampleFormat, int* sampleWidth) {
    TVL_TRACK_QUERY(file, track);
    if (sampleFormat) *sampleFormat = file->sampleFormat;
    if (sampleWidth) *sampleWidth = file->sampleWidth;
}

double tvlGetRate(TVLfilehandle file, int track) {
    TVL_TRACK_QUERY(file, track);
    return file->sampleRate;
}

int tvlGetDataOffset(TVLfilehandle file, int track) {
    TVL_TRACK_QUERY(file, track);
    return file->dataOffset;
}

int tvlGetTrackBytes(TVLfilehandle file, int track) {
    TVL_TRACK_QUERY(file, track);
    return file->trackBytes;
}

int tvlGetTotalFrames(TVLfilehandle file, int track) {
    // Unlike in the neighbouring queries, a null handle here is an error report and -1, not the
    // end of the program.
    if (!file) {
        _tvlError(1);
        return -1;
    }
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    return file->frameCount;
}

// The width is rounded up to whole bytes and multiplied by the channels. With expand3to4 a sample
// of 17 to 24 bits counts as 4 bytes: 24-bit stereo gives 8, without it 6, and 12-bit stereo gives
// 4 either way.
int tvlGetFrameSize(TVLfilehandle file, int track, int expand3to4) {
    TVL_TRACK_QUERY(file, track);
    int width = file->sampleWidth;
    int bytes;
    if (width <= 8)
        bytes = 1;
    else if (width <= 16)
        bytes = 2;
    else if (width <= 24)
        bytes = expand3to4 ? 4 : 3;
    else if (width <= 32)
        bytes = 4;
    else
        bytes = (width + 7) / 8;
    return bytes * file->channelCount;
}

int tvlSeekFrame(TVLfilehandle file, int track, int frame) {
    TVL_TRACK_QUERY(file, track);
    // -1 is a question, not a position: nothing moves and the current frame is returned. Other
    // negative frames are errors.
    if (frame == -1) return tvlTellFrame(file, track);
    // Before the first frame lies the header, which must never be read as samples.
    if (frame < 0) {
        _tvlError(63);
        return -1;
    }
    // Set before the seek, because _tvlSeekCurrentFrame works out the file position from it: with
    // data at offset 100, 16-bit stereo and frame 10, that is 100 + 10 * 4 = 140.
    file->currentFrame = frame;
    if (!_tvlSeekCurrentFrame(file, _tvlFileFrameBytes(file))) return -1;
    return frame;
}

int tvlTellFrame(TVLfilehandle file, int track) {
    TVL_TRACK_QUERY(file, track);
    return file->currentFrame;
}

int tvlGetByteOrder(TVLfilehandle file, int track) {
    TVL_TRACK_QUERY(file, track);
    return file->byteOrder;
}

int tvlGetVirtualByteOrder(TVLfilehandle file, int track) {
    TVL_TRACK_QUERY(file, track);
    return file->virtualByteOrder;
}

int tvlSetVirtualByteOrder(TVLfilehandle file, int track, int byteorder) {
    TVL_TRACK_QUERY(file, track);
    TVL_CHECK(byteorder == TVL_BYTEORDER_BIGENDIAN || byteorder == TVL_BYTEORDER_LITTLEENDIAN);
    file->virtualByteOrder = byteorder;
    return 0;
}

TVLfilesetup tvlCreateFileSetup() {
    TVLfilesetup setup = new (std::nothrow) FileSetup{};
    if (!setup) {
        _tvlError(26);
        return nullptr;
    }
    // Loop 1 runs from marker 1 to 2 and loop 2 from 3 to 4, so the loops refer to exactly the
    // four markers made below.
    setup->loops = {{1, 0, 1, 2, 0}, {2, 0, 3, 4, 0}};
    for (int16_t id = 1; id <= 4; ++id)
        setup->markers.push_back({id, 0, ""});
    setup->instruments.push_back(InstrumentRecord{});
    return setup;
}

void tvlFreeFileSetup(TVLfilesetup setup) {
    TVL_CHECK(setup);
    delete setup;
}

void tvlInitFileFormat(TVLfilesetup setup, int fileFormat) {
    TVL_CHECK(setup);
    setup->fileFormat = fileFormat;
}

void tvlInitChannels(TVLfilesetup setup, int track, int channels) {
    TVL_CHECK(setup);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    // A channel count of 0 would later be a division by zero, since samples are turned into frames
    // by dividing by it.
    TVL_CHECK(channels > 0);
    setup->channelCount = channels;
}

void tvlInitSampleFormat(TVLfilesetup setup, int track, int sampleFormat, int sampleWidth) {
    TVL_CHECK(setup);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    setup->sampleFormat = sampleFormat;
    setup->sampleWidth = sampleWidth;
}

void tvlInitByteOrder(TVLfilesetup setup, int track, int byteorder) {
    TVL_CHECK(setup);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    TVL_CHECK(byteorder == TVL_BYTEORDER_BIGENDIAN || byteorder == TVL_BYTEORDER_LITTLEENDIAN);
    setup->byteOrder = byteorder;
}

// Writers store the rate as a whole 32-bit number (WAVE, .snd) or as an 80-bit float (AIFF); a
// NaN, infinite or out-of-range rate would make that conversion undefined.
void tvlInitRate(TVLfilesetup setup, int track, double rate) {
    TVL_CHECK(setup);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    // A NaN fails here too, since both comparisons with it are false. A refused rate leaves the
    // earlier one in the setup; the lower limit is 1, so 0.5 is refused like a negative rate.
    if (!_tvlRateValid(rate)) {
        _tvlError(14);
        return;
    }
    setup->sampleRate = rate;
}
