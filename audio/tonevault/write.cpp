// Making a write handle from a setup.
#include "tvl_internal.h"

#include <new>

TVLfilehandle _tvlOpenFileWrite2(VirtualFile* vf, TVLfilesetup setup) {
    TVL_CHECK(vf);
    TVL_CHECK(setup);
    TVLfilehandle file = new (std::nothrow) FileHandle{};
    if (!file) {
        vfDestroy(vf);
        return nullptr;
    }
    file->fh = vf;
    file->writing = true;
    file->fileFormat = setup->fileFormat;
    file->channelCount = setup->channelCount;
    file->sampleWidth = setup->sampleWidth;
    file->sampleFormat = setup->sampleFormat;
    file->byteOrder = setup->byteOrder;
    file->sampleRate = setup->sampleRate;
    file->aesFlag = setup->aesFlag;
    memcpy(file->aesData, setup->aesData, sizeof file->aesData);
    file->compression = setup->compression;
    file->miscellaneous = setup->miscellaneous;
    file->virtualByteOrder = TVL_BYTEORDER_LITTLEENDIAN;

    switch (file->fileFormat) {
    case TVL_FILE_AIFF:
    case TVL_FILE_AIFFC:
        // The format knows only big-endian two's complement samples; the caller's buffers are
        // signed whatever the setup asked for.
        file->byteOrder = TVL_BYTEORDER_BIGENDIAN;
        file->sampleFormat = TVL_SAMPLE_SIGNED;
        file->markers = setup->markers;
        file->loops = setup->loops;
        file->instruments = setup->instruments;
        if (!aiffOpenFileWrite(file)) {
            vfDestroy(file->fh);
            delete file;
            return nullptr;
        }
        break;
    case TVL_FILE_WAVE:
        // WAVE prescribes unsigned samples up to 8 bits and two's complement above.
        file->byteOrder = TVL_BYTEORDER_LITTLEENDIAN;
        if (file->sampleFormat == TVL_SAMPLE_SIGNED || file->sampleFormat == TVL_SAMPLE_UNSIGNED)
            file->sampleFormat = file->sampleWidth <= 8 ? TVL_SAMPLE_UNSIGNED : TVL_SAMPLE_SIGNED;
        break;
    case TVL_FILE_NEXTSND:
        // .snd has no unsigned encoding; the caller's samples are signed values anyway.
        file->byteOrder = TVL_BYTEORDER_BIGENDIAN;
        if (file->sampleFormat == TVL_SAMPLE_UNSIGNED) file->sampleFormat = TVL_SAMPLE_SIGNED;
        break;
    default:
        break;
    }
    return file;
}

bool _tvlPadSampleData(TVLfilehandle file, int64_t dataBytes) {
    if (dataBytes % 2 == 0) return true;
    TvlBytes pad;
    pad.b.push_back(0);
    return _tvlWriteAt(file->fh, file->dataOffset + dataBytes, pad);
}
