// Writing AIFF and AIFF-C: the header chunks at open, the SSND chunk with the first frames, and
// the sync that patches the sizes.
#include "tvl_internal.h"

namespace {

void putCountedString(TvlBytes& out, const std::string& text) {
    size_t len = text.size();
    TVL_CHECK(len <= kTvlMaxCountedString); // names were checked when the file was opened
    out.b.push_back(uint8_t(len));
    out.raw(text.data(), len);
    if (len % 2 == 0) out.b.push_back(0);
}

void WriteFVER(TVLfilehandle file, TvlBytes& out) {
    if (file->fileFormat != TVL_FILE_AIFFC) return;
    out.id("FVER");
    out.be32(4);
    out.be32(TVL_AIFFC_VERSION);
}

void WriteCOMM(TVLfilehandle file, TvlBytes& out) {
    bool aifc = file->fileFormat == TVL_FILE_AIFFC;
    out.id("COMM");
    out.be32(aifc ? 38 : 18);
    out.be16(uint16_t(file->channelCount));
    out.be32(uint32_t(file->frameCount));
    out.be16(uint16_t(file->sampleWidth));
    uint8_t rate[10];
    doubleToExtended80(file->sampleRate, rate);
    out.raw(rate, 10);
    if (aifc) {
        out.id("NONE");
        putCountedString(out, "not compressed");
    }
}

void WriteAESD(TVLfilehandle file, TvlBytes& out) {
    if (!file->aesFlag) return;
    out.id("AESD");
    out.be32(24);
    out.raw(file->aesData, 24);
}

void WriteMARK(TVLfilehandle file, TvlBytes& out) {
    out.id("MARK");
    size_t sizeAt = out.b.size();
    out.be32(0);
    out.be16(uint16_t(file->markers.size()));
    for (const auto& m : file->markers) {
        out.be16(uint16_t(m.id));
        out.be32(uint32_t(m.position));
        putCountedString(out, m.name);
    }
    uint32_t size = uint32_t(out.b.size() - sizeAt - 4);
    for (int i = 0; i < 4; ++i)
        out.b[sizeAt + i] = uint8_t(size >> (24 - 8 * i));
}

void WriteINST(TVLfilehandle file, TvlBytes& out) {
    if (file->instruments.empty()) return;
    const InstrumentRecord& inst = file->instruments[0];
    out.id("INST");
    out.be32(20);
    int8_t notes[6] = {inst.baseNote, inst.detune,      inst.lowNote,
                       inst.highNote, inst.lowVelocity, inst.highVelocity};
    out.raw(notes, 6);
    out.be16(uint16_t(inst.gain));
    // The chunk's two loops are loops 1 and 2, found by id wherever the setup put them; one
    // that is not there is written empty.
    for (int id = 1; id <= 2; ++id) {
        LoopRecord loop{0, 0, 0, 0, 0};
        for (const LoopRecord& l : file->loops)
            if (l.id == id) {
                loop = l;
                break;
            }
        out.be16(uint16_t(loop.mode));
        out.be16(uint16_t(loop.startMarker));
        out.be16(uint16_t(loop.endMarker));
    }
}

const char* miscChunkId(int type) {
    switch (type) {
    case TVL_MISC_COPYRIGHT:
        return "(c) ";
    case TVL_MISC_AUTHOR:
        return "AUTH";
    case TVL_MISC_SOUNDNAME:
        return "NAME";
    case TVL_MISC_ANNOTATION:
        return "ANNO";
    case TVL_MISC_APPLICATION:
        return "APPL";
    case TVL_MISC_MIDIDATA:
        return "MIDI";
    default:
        return nullptr;
    }
}

// The chunks from FVER to INST; the sync rewrites them in place, which keeps marker positions
// and loop settings changed after the open.
TvlBytes headerChunks(TVLfilehandle file) {
    TvlBytes out;
    WriteFVER(file, out);
    WriteCOMM(file, out);
    WriteAESD(file, out);
    WriteMARK(file, out);
    WriteINST(file, out);
    return out;
}

// Room for each miscellaneous record's data; the caller fills it with tvlWriteMisc.
bool WriteMiscellaneous(TVLfilehandle file) {
    for (auto& rec : file->miscellaneous) {
        const char* id = miscChunkId(rec.type);
        if (!id) {
            _tvlError(38);
            continue;
        }
        if (rec.size < 0) {
            _tvlError(37);
            continue;
        }
        TvlBytes out;
        out.id(id);
        out.be32(uint32_t(rec.size));
        if (!_tvlWriteBytes(file->fh, out)) return false;
        rec.offset = int32_t(vfTell(file->fh));
        rec.position = 0;
        int64_t room = rec.size + (rec.size % 2);
        if (vfSeek(file->fh, room, 1) != 0) {
            _tvlError(7);
            return false;
        }
    }
    return true;
}

bool WriteSSND(TVLfilehandle file) {
    TvlBytes out;
    out.id("SSND");
    out.be32(0);
    out.be32(0);
    out.be32(0);
    if (!_tvlWriteAt(file->fh, file->headerEnd, out)) return false;
    file->dataOffset = int(file->headerEnd + 16);
    return true;
}

} // namespace

bool aiffOpenFileWrite(TVLfilehandle file) {
    for (const auto& m : file->markers)
        if (m.name.size() > kTvlMaxCountedString) {
            _tvlError(40);
            return false;
        }
    TvlBytes out;
    out.id("FORM");
    out.be32(0);
    out.id(file->fileFormat == TVL_FILE_AIFFC ? "AIFC" : "AIFF");
    TvlBytes chunks = headerChunks(file);
    out.raw(chunks.b.data(), chunks.b.size());
    if (!_tvlWriteBytes(file->fh, out) || !WriteMiscellaneous(file)) return false;
    file->headerEnd = vfTell(file->fh);
    return true;
}

int aiffWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount) {
    TVL_CHECK(file);
    if (file->dataOffset == 0 && !WriteSSND(file)) return 0;
    return _tvl_blockWriteFrames(file, track, samples, frameCount);
}

int aiffSyncFile(TVLfilehandle file) {
    // A file closed without frames still gets its (empty) SSND chunk, so it stays readable.
    if (file->dataOffset == 0 && !WriteSSND(file)) return -1;
    VirtualFile* vf = file->fh;
    int64_t dataBytes = int64_t(file->frameCount) * _tvlFileFrameBytes(file);
    bool ok = _tvlPadSampleData(file, dataBytes);
    TvlBytes formSize, ssndSize;
    formSize.be32(uint32_t(vfLength(vf) - 8));
    ssndSize.be32(uint32_t(dataBytes + 8));
    ok = ok && _tvlWriteAt(vf, 4, formSize) && _tvlWriteAt(vf, file->dataOffset - 12, ssndSize) &&
         _tvlWriteAt(vf, 12, headerChunks(file));
    return ok ? 0 : -1;
}
