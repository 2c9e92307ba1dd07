/*
 * Sound data moves between the caller's buffers and a VirtualFile through a FileHandle, which
 * holds the layout of both sides. To write, a caller fills a FileSetup with the format and the
 * records the file needs, opens it, writes frames, then syncs or closes. Loops name their markers
 * by id and an instrument names its loops by id, so these records must agree with each other. The
 * number and sizes of records belong to the setup because header space is laid out at open;
 * positions and loop settings can still change on the handle.
 */
#pragma once
// Tonevault: one interface for reading and writing AIFF, AIFF-C, WAVE and NeXT/Sun sound files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

// Tracks and instruments: a file has exactly one of each.
constexpr int TVL_DEFAULT_TRACK = 1001;
constexpr int TVL_DEFAULT_INST = 2001;

// When written, AIFF-C has an FVER chunk and a longer COMM chunk than AIFF: 18 bytes, plus a
// 4-byte compression id and a 16-byte counted name, make 38.
constexpr int TVL_FILE_AIFFC = 1;
constexpr int TVL_FILE_AIFF = 2;
constexpr int TVL_FILE_NEXTSND = 3;
constexpr int TVL_FILE_WAVE = 4;

constexpr int TVL_BYTEORDER_BIGENDIAN = 501;
constexpr int TVL_BYTEORDER_LITTLEENDIAN = 502;

constexpr int TVL_SAMPLE_SIGNED = 401;
constexpr int TVL_SAMPLE_UNSIGNED = 402;
constexpr int TVL_SAMPLE_FLOAT = 403;
constexpr int TVL_SAMPLE_DOUBLE = 404;

// Codes are distinct just within their own group: this one has the same value as
// TVL_BYTEORDER_LITTLEENDIAN.
constexpr int TVL_COMPRESSION_ULAW = 502;

constexpr int TVL_INST_BASE_NOTE = 301;
constexpr int TVL_INST_DETUNE = 302;
constexpr int TVL_INST_LOW_NOTE = 303;
constexpr int TVL_INST_HIGH_NOTE = 304;
constexpr int TVL_INST_LOW_VELOCITY = 305;
constexpr int TVL_INST_HIGH_VELOCITY = 306;
constexpr int TVL_INST_GAIN = 307;
constexpr int TVL_INST_SUSTAIN_LOOP = 308;
constexpr int TVL_INST_RELEASE_LOOP = 309;

constexpr int TVL_MISC_COPYRIGHT = 201;
constexpr int TVL_MISC_AUTHOR = 202;
constexpr int TVL_MISC_SOUNDNAME = 203;
constexpr int TVL_MISC_ANNOTATION = 204;
constexpr int TVL_MISC_APPLICATION = 205;
constexpr int TVL_MISC_MIDIDATA = 206;

// The type decides how many bytes AUpvsetval and AUpvgetval copy.
constexpr int PV_TYPE_INTEGER = 1;
constexpr int PV_TYPE_DOUBLE = 2;
constexpr int PV_TYPE_POINTER = 3;

// The version timestamp every AIFF-C file written here carries.
constexpr uint32_t TVL_AIFFC_VERSION = 0xA2805140u;

// Where every byte goes: a table of operations over a caller's closure. Any operation may be
// absent. seek() takes an offset from the start (relative 0) or from the current position
// (relative 1) and gives the new position, or a negative number when it failed.
struct VirtualFile {
    ssize_t (*read)(VirtualFile* vf, void* data, size_t nbytes) = nullptr;
    int64_t (*length)(VirtualFile* vf) = nullptr;
    ssize_t (*write)(VirtualFile* vf, const void* data, size_t nbytes) = nullptr;
    void (*destroy)(VirtualFile* vf) = nullptr;
    int64_t (*seek)(VirtualFile* vf, int64_t offset, int relative) = nullptr;
    int64_t (*tell)(VirtualFile* vf) = nullptr;
    // The operations receive the VirtualFile itself and find their own state through this pointer.
    void* closure = nullptr;
};

VirtualFile* vfNew();
void vfDestroy(VirtualFile* vf);
int vfClose(VirtualFile* vf);
size_t vfRead(void* data, size_t size, size_t nitems, VirtualFile* vf);
size_t vfWrite(const void* data, size_t size, size_t nitems, VirtualFile* vf);
int64_t vfLength(VirtualFile* vf);
// Gives 0 on success, unlike the seek operation in the table, which gives the new position.
int vfSeek(VirtualFile* vf, int64_t offset, int origin);
int64_t vfTell(VirtualFile* vf);
VirtualFile* vfOpenStdio(FILE* stream);

uint16_t swap16(uint16_t value);
uint32_t swap32(uint32_t value);
float swapFloat(uint32_t bits);

// Loops refer to a marker by its id. The AIFF writer refuses to open a file when a name is longer
// than its counted string allows.
struct MarkerRecord {
    int16_t id = 0;
    int32_t position = 0;
    std::string name;
};

// The ends are marker ids, not frame numbers, so moving a marker moves each loop that uses it. The
// AIFF instrument chunk takes loops 1 and 2, the first match if an id occurs twice, and does not
// store count.
struct LoopRecord {
    int32_t id = 0;
    int16_t mode = 0;
    int16_t startMarker = 1;
    int16_t endMarker = 2;
    int32_t count = 0;
};

// The defaults cover notes 0 to 127 and velocities 1 to 127 around middle C (60). Loops 1 and 2
// are also the ids the AIFF writer looks for.
struct InstrumentRecord {
    int32_t id = TVL_DEFAULT_INST;
    int8_t baseNote = 60;
    int8_t detune = 0;
    int8_t lowNote = 0;
    int8_t highNote = 127;
    int8_t lowVelocity = 1;
    int8_t highVelocity = 127;
    int16_t gain = 0;
    int32_t sustainLoop = 1;
    int32_t releaseLoop = 2;
};

// In AIFF, data of odd size is followed by a pad byte that size does not count: 5 bytes of data
// take up 6.
struct MiscRecord {
    int32_t id = 0;
    int32_t type = 0;
    int32_t size = 0;
    int32_t offset = 0;   // file offset of the record's data; 0 when the file has no room for it
    int32_t position = 0; // where the next read or write within the data starts
};

struct FileHandle;
using TVLfilehandle = FileHandle*;

// Both functions have the signature of the PCM block routines, so a format can call either path
// with the same arguments.
struct Codec {
    int (*readFrames)(TVLfilehandle file, int track, void* samples, int frameCount);
    int (*writeFrames)(TVLfilehandle file, int track, const void* samples, int frameCount);
};

struct CompressionRecord {
    int code;
    const char* name;
    const Codec* codec;
};

// The library's one compression: G.711 u-law, one byte per sample in the file.
extern const CompressionRecord tvlUlawCompression;

struct FileHandle {
    VirtualFile* fh = nullptr; // owned
    int channelCount = 0;
    // Width of the decoded sample in bits. For u-law .snd files it is 16 although the file holds
    // one byte per sample.
    int sampleWidth = 0;
    int sampleFormat = TVL_SAMPLE_SIGNED;
    double sampleRate = 0.0;
    int frameCount = 0;
    // On a write handle, 0 means that the data has not been started. The first write or sync then
    // sets it, and the AIFF writer adds its SSND chunk at that moment.
    int dataOffset = 0;
    // Must stay at or below frameCount, which the block reader checks before it works out how many
    // frames are left.
    int currentFrame = 0;
    int trackBytes = 0;
    int byteOrder = TVL_BYTEORDER_BIGENDIAN;
    // Order of the samples in the caller's buffer, independent of byteOrder. The block routines
    // look at it on each call, so a change applies from the next one.
    int virtualByteOrder = TVL_BYTEORDER_LITTLEENDIAN;
    int fileFormat = 0;
    std::vector<MarkerRecord> markers;
    std::vector<LoopRecord> loops;
    std::vector<InstrumentRecord> instruments;
    std::vector<MiscRecord> miscellaneous;
    // When nonzero, the AIFF writer stores the 24 bytes of aesData in an AESD chunk.
    int aesFlag = 0;
    uint8_t aesData[24] = {};
    // Null means plain PCM. The .snd parser points it at the shared tvlUlawCompression record, so
    // a handle does not own it.
    const CompressionRecord* compression = nullptr;
    // Bookkeeping of the library itself.
    bool writing = false;
    // The AIFF SSND chunk starts here and its samples 16 bytes later. With 100 here, dataOffset is
    // 116 and the size patched by the sync is at 104, which is dataOffset - 12.
    int64_t headerEnd = 0; // a write handle's first byte after the header chunks
};

struct FileSetup {
    int fileFormat = TVL_FILE_AIFF;
    int channelCount = 2;
    int sampleWidth = 16;
    int sampleFormat = TVL_SAMPLE_SIGNED;
    int byteOrder = TVL_BYTEORDER_LITTLEENDIAN;
    double sampleRate = 44100.0;
    std::vector<LoopRecord> loops;
    std::vector<MarkerRecord> markers;
    std::vector<InstrumentRecord> instruments;
    std::vector<MiscRecord> miscellaneous;
    int aesFlag = 0;
    uint8_t aesData[24] = {};
    const CompressionRecord* compression = nullptr;
};
using TVLfilesetup = FileSetup*;

// Opening, syncing, closing. tvlOpenStream owns the virtual file from the call on: it is released
// with the handle, or at once when no handle can be made.
TVLfilehandle tvlOpenPath(const char* path, const char* mode, TVLfilesetup setup);
TVLfilehandle tvlOpenStream(VirtualFile* vf, const char* mode, TVLfilesetup setup);
TVLfilehandle _tvlOpenFileWrite2(VirtualFile* vf, TVLfilesetup setup);
int tvlCloseFile(TVLfilehandle file);
// AIFF sizes are written as 0 at open and filled in by the sync, so until then the file does not
// describe its data. The .snd writer renews its header after each write as well.
int tvlSyncFile(TVLfilehandle file);

int tvlReadFrames(TVLfilehandle file, int track, void* samples, int count);
int tvlWriteFrames(TVLfilehandle file, int track, const void* samples, int count);

int tvlGetFileFormat(TVLfilehandle file, int* version);
int tvlGetChannels(TVLfilehandle file, int track);
void tvlGetSampleFormat(TVLfilehandle file, int track, int* sampleFormat, int* sampleWidth);
double tvlGetRate(TVLfilehandle file, int track);
int tvlGetDataOffset(TVLfilehandle file, int track);
int tvlGetTrackBytes(TVLfilehandle file, int track);
int tvlGetTotalFrames(TVLfilehandle file, int track);
// A 24-bit sample takes 3 bytes in the file but 4 in the caller's buffer, so a stereo frame is 6
// bytes in one and 8 in the other.
int tvlGetFrameSize(TVLfilehandle file, int track, int expand3to4);
int tvlSeekFrame(TVLfilehandle file, int track, int frame);
int tvlTellFrame(TVLfilehandle file, int track);
int tvlGetByteOrder(TVLfilehandle file, int track);
int tvlGetVirtualByteOrder(TVLfilehandle file, int track);
int tvlSetVirtualByteOrder(TVLfilehandle file, int track, int byteorder);

TVLfilesetup tvlCreateFileSetup();
void tvlFreeFileSetup(TVLfilesetup setup);
void tvlInitFileFormat(TVLfilesetup setup, int fileFormat);
void tvlInitChannels(TVLfilesetup setup, int track, int channels);
void tvlInitSampleFormat(TVLfilesetup setup, int track, int sampleFormat, int sampleWidth);
void tvlInitByteOrder(TVLfilesetup setup, int track, int byteorder);
void tvlInitRate(TVLfilesetup setup, int track, double rate);

using TVLerrfunc = void (*)(long code, const char* message);
TVLerrfunc tvlInstallErrorHandler(TVLerrfunc handler);
const char* tvlErrorText(int code);
void tvlPrintError(long code, const char* message);

// Instruments.
void tvlInitInstIDs(TVLfilesetup setup, const int* ids, int count);
int tvlGetInstIDs(TVLfilehandle file, int* ids);
void tvlSetInstParamLong(TVLfilehandle file, int instid, int param, long value);
long tvlGetInstParamLong(TVLfilehandle file, int instid, int param);

// Parameter-value lists.
struct ParamValueItem {
    // Tells which member of value is in use. Changing it does not convert bytes already stored.
    int32_t valueType = PV_TYPE_INTEGER;
    int32_t parameter = 0;
    union {
        int32_t i;
        void* p;
        double d;
    } value = {0};
};
// items has exactly count entries and belongs to the list; AUpvnew allocates both and AUpvfree
// releases both.
struct ParamValueList {
    int count = 0;
    ParamValueItem* items = nullptr;
};
using aupvlist = ParamValueList*;

aupvlist AUpvnew(int count);
int AUpvfree(aupvlist list);
int AUpvgetmaxitems(aupvlist list);
int AUpvsetparam(aupvlist list, int item, int param);
int AUpvsetvaltype(aupvlist list, int item, int type);
int AUpvsetval(aupvlist list, int item, const void* value);
int AUpvgetparam(aupvlist list, int item, int* param);
int AUpvgetvaltype(aupvlist list, int item, int* type);
int AUpvgetval(aupvlist list, int item, void* value);

void tvlSetInstParams(TVLfilehandle file, int instid, aupvlist list, int count);
void tvlGetInstParams(TVLfilehandle file, int instid, aupvlist list, int count);

// Loops of the instrument.
void tvlInitLoopIDs(TVLfilesetup setup, int instid, const int* ids, int count);
int tvlGetLoopIDs(TVLfilehandle file, int instid, int* ids);
void tvlSetLoopMode(TVLfilehandle file, int instid, int loopid, int mode);
int tvlGetLoopMode(TVLfilehandle file, int instid, int loopid);
int tvlSetLoopCount(TVLfilehandle file, int instid, int loopid, int count);
int tvlGetLoopCount(TVLfilehandle file, int instid, int loopid);
void tvlSetLoopStart(TVLfilehandle file, int instid, int loopid, int markid);
int tvlGetLoopStart(TVLfilehandle file, int instid, int loopid);
void tvlSetLoopEnd(TVLfilehandle file, int instid, int loopid, int markid);
int tvlGetLoopEnd(TVLfilehandle file, int instid, int loopid);
void tvlSetLoopTrack(TVLfilehandle file, int instid, int loopid, int track);
int tvlGetLoopTrack(TVLfilehandle file, int instid, int loopid);
int tvlSetLoopStartFrame(TVLfilehandle file, int instid, int loopid, int frame);
int tvlSetLoopEndFrame(TVLfilehandle file, int instid, int loopid, int frame);
int tvlLoopStartFrame(TVLfilehandle file, int instid, int loopid);
int tvlLoopEndFrame(TVLfilehandle file, int instid, int loopid);

// Markers of the track.
void tvlInitMarkIDs(TVLfilesetup setup, int track, const int* ids, int count);
// A name's length affects the size of the AIFF marker chunk. The sync rewrites that chunk in
// place, so names must be settled before the open.
void tvlInitMarkName(TVLfilesetup setup, int track, int markid, const char* name);
int tvlGetMarkIDs(TVLfilehandle file, int track, int* ids);
const char* tvlGetMarkName(TVLfilehandle file, int track, int markid);
int tvlGetMarkPosition(TVLfilehandle file, int track, int markid);
// A position takes four bytes whatever its value, so a changed one fits when the AIFF sync
// rewrites the header chunks.
void tvlSetMarkPosition(TVLfilehandle file, int track, int markid, int position);

// Miscellaneous records (copyright, author, name, annotation, application, MIDI data).
void tvlInitMiscIDs(TVLfilesetup setup, const int* ids, int count);
void tvlInitMiscType(TVLfilesetup setup, int miscid, int type);
// The AIFF writer reserves this much room at open, ahead of the sound data. A negative size is
// reported and the record gets no room.
void tvlInitMiscSize(TVLfilesetup setup, int miscid, int size);
int tvlGetMiscIDs(TVLfilehandle file, int* ids);
int tvlGetMiscType(TVLfilehandle file, int miscid);
int tvlGetMiscSize(TVLfilehandle file, int miscid);
int tvlReadMisc(TVLfilehandle file, int miscid, void* buffer, int bytes);
int tvlWriteMisc(TVLfilehandle file, int miscid, const void* buffer, int bytes);
int tvlSeekMisc(TVLfilehandle file, int miscid, int offset);
