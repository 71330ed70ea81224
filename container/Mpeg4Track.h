// The movie parser: the per-track record (TrackData) and CMpeg4Track, which opens a
// movie, turns every trak box into one record and keeps the records until closed.
#pragma once

#include "container/Mpeg4Atom.h"
#include "container/Mpeg4CodecId.h"
#include "container/Mpeg4Metadata.h"
#include "container/Mpeg4Protection.h"
#include "container/Mpeg4Warnings.h"

// One record per trak box, in file order; zero-filled when the track array is made.
// Pointer fields own their buffers (malloc/calloc/realloc, released with free by
// CMpeg4Track::Close) unless marked "not owned". Copies of a record (the split
// streams take one) share the buffers and must not free them.
// The parser alone writes a record, and only while CMpeg4Track::Open runs; each group
// below names the part of the open that writes it. After the open every reader holds
// const TrackData* (description/, delivery/, movie/, the host through GetTrackInfo):
// what a higher layer makes per track stays with it (the movie's Mpeg4TrackFormat,
// the split stream's cursor walk). The movie's made-up MUTA record is the movie's own.
struct TrackData
{
    // Header fields: the header readers (ParseTrak, ParseMdia); the sample entry may
    // replace the picture size, the configuration step writes dwObjectType.
    DWORD dwHandlerType;      // hdlr handler type (Mpeg4FourCC packing: 'vide', 'soun', ...)
    DWORD dwTrackID;          // tkhd track ID
    DWORD dwWidth;            // picture width: tkhd, or the avc1/hvc1/s263 entry
    DWORD dwHeight;           // picture height, likewise
    DWORD dwTimeScale;        // mdhd media units per second
    DWORD dwDuration;         // media units: mdhd, or the mehd duration in media units
    DWORD dwMediaDuration;    // the mdhd duration, never replaced
    // The two durations in full: the 32-bit fields above hold them where they fit
    // and 0xFFFFFFFF where they do not. Everything that measures time reads these.
    ULONGLONG qwDuration;
    ULONGLONG qwMediaDuration;
    WORD wLanguage;           // mdhd packed language
    DWORD dwMovieTimeScale;   // mvhd time scale when the movie has mvex/mehd, else 0
    DWORD dwStreamType;       // from the handler type (Mpeg4StreamKindOf tells its kind)
    // Object type indication: the esds's own, or the value the configuration step of
    // the track's codec writes once it took the configuration (67 text, 69 AVC, 70 PCM,
    // 71 HEVC...); shown, and the sign that the configuration was taken.
    DWORD dwObjectType;

    // Sample table fields: the sample table read (Mpeg4SampleTable.cpp), grown by the
    // fragment runs (Mpeg4Fragment*.cpp); the key-frame steps (Mpeg4KeyFrames.cpp)
    // complete the key frames, the picture check and the field decision.
    DWORD dwSampleCount;
    DWORD dwSampleCapacity;       // entries in lpdwSampleSize (lpdwSampleTime: + 1)
    DWORD* lpdwSampleSize;
    // The size of every sample when lpdwSampleSize is null (PCM of one frame size,
    // which so needs no table of a size per frame); read sizes through Mpeg4SampleSize.
    DWORD dwCommonSampleSize;
    // Per-sample times plus the end entry in 32 bits: only records made by hand carry
    // them (the parser fills lpqwSampleTime instead; see Mpeg4SampleTimes).
    DWORD* lpdwSampleTime;
    DWORD dwTimeCount;            // samples that the time table describes
    DWORD dwDefaultDuration;      // first stts delta
    // AVC tracks with ctts, 32-bit form of records made by hand (signed values).
    DWORD* lpdwCompositionTime;
    // The times in media units as the parser keeps them, 64 bits wide so that no
    // timeline is cut at 2^32 ticks: per-sample times plus the end entry
    // (dwSampleCapacity + 1 entries), and for AVC tracks with composition offsets
    // each sample's decode time plus its offset (dwSampleCount entries).
    ULONGLONG* lpqwSampleTime;
    LONGLONG* lpllCompositionTime;
    // Decode time after the last sample (the sum of the sample durations), which a
    // composition ordering does not move; fragments continue from it.
    ULONGLONG qwDecodeEnd;
    // 1: no time table, sample i starts at i x dwDefaultDuration (PCM whose frames all
    // last the same, which so needs no table of a time per frame); read times through
    // Mpeg4SampleTime.
    DWORD dwUniformTimes;
    // Ticks added to every composition time so that none lies before 0 (signed
    // offsets that would present a sample before the track's start).
    ULONGLONG qwCompositionShift;
    DWORD dwStscCount;
    DWORD dwStscCapacity;
    DWORD* lpdwFirstChunk;        // 1-based
    DWORD* lpdwSamplesPerChunk;
    DWORD* lpdwSampleDescIndex;
    DWORD dwChunkCount;
    DWORD dwChunkCapacity;
    DWORD dwUse64BitOffsets;      // 1: lpqwChunkOffset is in use
    DWORD* lpdwChunkOffset;
    ULONGLONG* lpqwChunkOffset;
    DWORD dwKeyFrameCount;
    DWORD dwKeyFrameCapacity;
    DWORD* lpdwKeyFrame;          // 1-based sample numbers, or null
    ULONGLONG* lpqwSampleOffset;  // AVC/HEVC video with stss: position of every sample
    DWORD dwKeyFrameTableIncomplete;
    DWORD dwFieldSamples;
    DWORD dwDroppedRuns;          // fragment runs of this track whose bytes lie in no mdat
    // Samples the tables place where their bytes cannot be (past the end of the file,
    // inside the moov box): delivery passes over them, keeping their time. Pairs of
    // 0-based [first, end) in ascending order, dwDroppedRanges pairs; null when none.
    DWORD* lpdwDroppedRange;
    DWORD dwDroppedRanges;

    // Sample description fields: the first sample entry's read (Mpeg4SampleEntry.cpp;
    // configuration payloads: the box content after its 8-byte header).
    DWORD dwSampleEntry;          // type of the first sample entry (Mpeg4FourCC packing), 0: none
    // The codec, decided once from the first sample entry's registry row (or, for an
    // entry with an esds, from its object type); everything that treats codecs apart
    // reads this. The flags below (dwAvc, dwHevc, bAmr, bH263, bText, dwPcm) are views
    // of it that Mpeg4SetCodec alone writes.
    Mpeg4CodecId dwCodecId;
    BYTE* lpEsds;
    DWORD dwEsdsSize;             // esds box size including the header
    DWORD dwAvc;
    BYTE* lpAvcC;
    DWORD dwAvcCSize;             // content length
    DWORD dwHevc;
    BYTE* lpHvcC;
    DWORD dwHvcCSize;             // content length
    BYTE bAmr;
    BYTE* lpDamr;
    DWORD dwDamrSize;             // damr box size including the header
    BYTE bH263;
    BYTE* lpD263;
    DWORD dwD263Size;             // d263 box size including the header
    BYTE bText;
    DWORD dwPcm;
    DWORD dwPcmLittleEndian;
    BYTE* lpPcmEntry;
    DWORD dwPcmEntrySize;         // content length

    // Audio sample entry fields (sound description versions 0, 1 and 2), the PCM layout
    // and the configuration box below: the entry reads of Mpeg4CodecEntry.cpp.
    WORD wSoundVersion;
    WORD wEntryChannels;          // version 2: numAudioChannels
    WORD wEntrySampleSize;        // bits per sample as the entry gives them
    DWORD dwEntrySampleRate;      // Hz: the 16.16 rate's integer part, or the version 2 rate
    DWORD dwEntryFormatFlags;     // version 2: formatSpecificFlags
    DWORD dwEntryBytesPerFrame;   // version 1 bytesPerFrame, version 2 bytes per packet
    DWORD dwEntryEndian;          // enda inside wave: 1 little-endian, 2 big-endian, 0 none

    // PCM layout (set by the PCM step): what one frame holds and how it is stored.
    DWORD dwPcmBits;              // 8, 16, 24, 32 or 64
    DWORD dwPcmChannels;
    DWORD dwPcmFloat;             // IEEE float samples
    DWORD dwPcmUnsigned;          // 8-bit samples stored unsigned
    // G.711 (alaw, ulaw): WAVE_FORMAT_ALAW or WAVE_FORMAT_MULAW, the 8-bit samples being
    // its code words, delivered as stored; 0 for linear PCM.
    DWORD dwPcmCompanding;
    DWORD dwPcmBytesPerFrame;
    DWORD dwPcmSampleRate;

    // The configuration box of the entries read through the codec table (dac3, dec3,
    // dOps, dfLa, alac, av1C, vpcC): its content after the 8-byte header. For wvtt and
    // stpp it is the whole sample entry after its header (their media types carry it).
    BYTE* lpEntryConfig;
    DWORD dwEntryConfigSize;
    // What the configuration step (container/config/) read from it.
    DWORD dwConfigSampleRate;
    DWORD dwConfigChannels;
    DWORD dwConfigBits;
    // Why the configuration step refused the track's entry (empty when it did not).
    char szConfigError[96];

    // Configuration fields: the track's configuration step (container/config/), run by
    // the open after the tables.
    DWORD dwAudioObjectType;
    BYTE* lpCodecFormat;          // not owned: points into lpEsds, lpAvcC or lpHvcC
    DWORD dwCodecFormatLength;
    // The configuration prefix the media types bring (lpFormatBox, dwFormatBoxSize) is
    // no part of the record: the movie keeps it per track and gives it to the split
    // stream (Mpeg4TrackFormat, description/Mpeg4MediaTypes.h).
    DWORD dwAvcNalLengthSize;
    DWORD dwHevcNalLengthSize;
    WORD wHevcDependentSliceSegments;
    WORD wHevcExtraSliceHeaderBits;
    WORD wHevcLog2MinCbSizeMinus3;
    WORD wHevcLog2DiffMaxMinCbSize;
    WORD wHevcPicWidth;
    WORD wHevcPicHeight;
    WORD wAmrModeSet;
    BYTE bAmrModeChangePeriod;
    BYTE bAmrFramesPerSample;
    BYTE bH263Level;
    BYTE bH263Profile;

    // A protected sample entry (encv, enca, enct, encs): its own type (dwSampleEntry
    // holds the original format, read as that entry is), what its sinf says, why its
    // samples cannot be decrypted (empty when they can), and every sample's IV and
    // subsample map from senc or saiz/saio, in sample order. The sample entry's read
    // writes the entry and its sinf, Mpeg4SampleAux.cpp (and the fragments) the
    // per-sample information and the seig groups.
    DWORD dwProtectedEntry;       // 0: the track is clear
    Mpeg4Protection Protection;
    char szProtectionError[96];
    Mpeg4AuxTable SampleAux;
    // Sample groups of type seig: their descriptions (the stbl's first, dwSeigMoovCount
    // of them, then each traf's) and every sample's group, 1-based into lpSeig, 0 for
    // the track's defaults; lpdwSampleGroup is null without groups.
    Mpeg4Protection* lpSeig;
    DWORD dwSeigCount;
    DWORD dwSeigCapacity;
    DWORD dwSeigMoovCount;
    DWORD* lpdwSampleGroup;
    DWORD dwGroupCount;
    DWORD dwGroupCapacity;

    // The record keeps no read position: a cursor over its sample tables is a walk of
    // its reader's own (CMpeg4SampleWalk, whose Fields() names it as the cursor fields),
    // so that the tables stay read-only after the open.
};

// Frees every buffer a record owns (the parser's records and the movie's made-up ones
// alike) and clears the record.
void Mpeg4FreeTrackData(TrackData* pTrack);

// True when the record has chunks and the offset table that dwUse64BitOffsets names.
inline bool Mpeg4HasChunkOffsets(const TrackData* pTrack)
{
    return pTrack->dwChunkCount != 0 &&
           (pTrack->dwUse64BitOffsets ? pTrack->lpqwChunkOffset != nullptr : pTrack->lpdwChunkOffset != nullptr);
}

// The file offset of chunk c from the table in use; the caller checks c.
inline ULONGLONG Mpeg4ChunkOffset(const TrackData* pTrack, ULONGLONG c)
{
    return pTrack->dwUse64BitOffsets ? pTrack->lpqwChunkOffset[c] : pTrack->lpdwChunkOffset[c];
}

// True when sample i lies in one of the record's dropped ranges.
inline bool Mpeg4IsDroppedSample(const TrackData* pTrack, DWORD i)
{
    DWORD lo = 0, hi = pTrack->dwDroppedRanges;
    const DWORD* r = pTrack->lpdwDroppedRange;
    while (lo < hi) {
        DWORD mid = lo + (hi - lo) / 2;
        if (i < r[2 * mid])
            hi = mid;
        else if (i >= r[2 * mid + 1])
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// The record's durations: the 64-bit values, or for a record made by hand that only
// has the 32-bit fields, those.
inline ULONGLONG Mpeg4TrackDuration(const TrackData* pTrack)
{
    return pTrack->qwDuration ? pTrack->qwDuration : pTrack->dwDuration;
}
inline ULONGLONG Mpeg4TrackMediaDuration(const TrackData* pTrack)
{
    return pTrack->qwMediaDuration ? pTrack->qwMediaDuration : pTrack->dwMediaDuration;
}

// True when the record knows its sample sizes: a table, or one size for all.
inline bool Mpeg4HasSampleSizes(const TrackData* pTrack)
{
    return pTrack->lpdwSampleSize != nullptr || pTrack->dwCommonSampleSize != 0;
}

// The size of sample i; the caller checks i.
inline DWORD Mpeg4SampleSize(const TrackData* pTrack, DWORD i)
{
    return pTrack->lpdwSampleSize ? pTrack->lpdwSampleSize[i] : pTrack->dwCommonSampleSize;
}

// The bytes of samples [first, first + count); the caller checks the range.
inline ULONGLONG Mpeg4SampleBytes(const TrackData* pTrack, DWORD first, DWORD count)
{
    if (!pTrack->lpdwSampleSize)
        return (ULONGLONG)count * pTrack->dwCommonSampleSize;
    ULONGLONG qwTotal = 0;
    for (DWORD i = 0; i < count; i++)
        qwTotal += pTrack->lpdwSampleSize[first + i];
    return qwTotal;
}

// True when the record has a time table (64-bit, or 32-bit in a record made by hand).
inline bool Mpeg4HasSampleTimes(const TrackData* pTrack)
{
    return pTrack->lpqwSampleTime != nullptr || pTrack->dwUniformTimes || pTrack->lpdwSampleTime != nullptr;
}

// Entry i of the time table in use; the caller checks i.
inline ULONGLONG Mpeg4SampleTime(const TrackData* pTrack, DWORD i)
{
    if (pTrack->lpqwSampleTime)
        return pTrack->lpqwSampleTime[i];
    if (pTrack->dwUniformTimes)
        return (ULONGLONG)i * pTrack->dwDefaultDuration;
    return pTrack->lpdwSampleTime[i];
}

// The end of the time table when it has one that lies inside the table, else 0.
inline ULONGLONG Mpeg4TimeTableEnd(const TrackData* pTrack)
{
    if (!Mpeg4HasSampleTimes(pTrack) || !pTrack->dwTimeCount || pTrack->dwTimeCount > pTrack->dwSampleCapacity)
        return 0;
    return Mpeg4SampleTime(pTrack, pTrack->dwTimeCount);
}

// v media units at time scale ts as 100-ns units, v * 10 000 000 / ts rounded toward
// zero once, in integer arithmetic wide enough for every 64-bit v (held at the 64-bit
// maximum beyond it). A zero time scale gives 0.
inline LONGLONG Mpeg4UnitsToTime(ULONGLONG v, DWORD ts)
{
    if (!ts)
        return 0;
    if (v <= 0xFFFFFFFFFFFFFFFFULL / 10000000ULL) {
        ULONGLONG r = v * 10000000ULL / ts;
        return r > 0x7FFFFFFFFFFFFFFFULL ? 0x7FFFFFFFFFFFFFFFLL : (LONGLONG)r;
    }
    unsigned __int128 r = (unsigned __int128)v * 10000000ULL / ts;
    return r > 0x7FFFFFFFFFFFFFFFULL ? 0x7FFFFFFFFFFFFFFFLL : (LONGLONG)r;
}

// The same for a signed value (composition times): rounded toward zero.
inline LONGLONG Mpeg4SignedUnitsToTime(LONGLONG v, DWORD ts)
{
    if (v >= 0)
        return Mpeg4UnitsToTime((ULONGLONG)v, ts);
    ULONGLONG magnitude = v == (-0x7FFFFFFFFFFFFFFFLL - 1) ? 0x8000000000000000ULL : (ULONGLONG)-v;
    LONGLONG r = Mpeg4UnitsToTime(magnitude, ts);
    return -r;
}

// A 64-bit value in a 32-bit record field: itself where it fits, else 0xFFFFFFFF.
inline DWORD Mpeg4Saturate32(ULONGLONG qw)
{
    return qw > 0xFFFFFFFFULL ? 0xFFFFFFFF : (DWORD)qw;
}

// Open modes the parser tells apart: 1 parses the movie, 5 refuses at once, any
// other opens with no tracks.
#define MPEG4_OPEN_PARSE 1
#define MPEG4_OPEN_REFUSE 5


// Orders of SortTimes.
#define MPEG4_SORT_SINGLE 0
#define MPEG4_SORT_PAIRS 1

// Most entries an edit list may have for its first edit to be followed.
#define MPEG4_MAX_EDITS 1024

// Bytes of each sample the picture check looks at.
#define MPEG4_PICTURE_CHECK_BYTES 6000

class CMpeg4Track;
class CMpeg4SampleWalk;
struct Mpeg4SampleEntryRow;

// A track run of a movie fragment as handed to AppendRun.
struct Mpeg4TrackRun
{
    DWORD dwFlags;        // the 24-bit trun flags
    DWORD dwSampleCount;  // samples in the run
    DWORD dwDataOffset;   // taken as an absolute file position
};

class CMpeg4Track : public CMpeg4Atom
{
public:
    CMpeg4Track();
    virtual ~CMpeg4Track();

    // The outcome goes into *pStatus (may be null): the result, and the kind and text
    // of the failure that was written (a step that only costs a track its pin or a
    // run of fragments may write one while the open still succeeds).
    HRESULT Open(CMpeg4ByteSource* pSource, DWORD dwMode, Mpeg4Status* pStatus);
    void Close();
    DWORD GetTrackCount() const { return dwTrackCount; }
    TrackData* GetTrack(DWORD i) { return i < dwTrackCount ? &pTracks[i] : nullptr; }
    TrackData** GetTrackArray() { return &pTracks; }

    // Movie and track headers.
    HRESULT OpenSteps(CMpeg4ByteSource* pSource, DWORD dwMode, Mpeg4Status* pStatus);
    HRESULT ParseMoov(Mpeg4Status* pStatus);
    HRESULT ParseTrak(AtomNode* pTrak, TrackData* pTrack, Mpeg4Status* pStatus);
    HRESULT ParseMdia(AtomNode* pTrak, TrackData* pTrack, Mpeg4Status* pStatus);
    // One function per header box. A null box fails without a text of its own (the
    // FindRequiredAtom that looked for it wrote one); a null mvhd for mehd fails with
    // "failed get mvhd atom data".
    HRESULT ParseTkhd(AtomNode* pTkhd, TrackData* pTrack, Mpeg4Status* pStatus);
    HRESULT ParseMdhd(AtomNode* pMdhd, TrackData* pTrack, Mpeg4Status* pStatus);
    HRESULT ParseMehd(AtomNode* pMehd, AtomNode* pMvhd, TrackData* pTrack, Mpeg4Status* pStatus);
    HRESULT ParseHdlr(AtomNode* pHdlr, TrackData* pTrack, Mpeg4Status* pStatus);

    // The sample table box: the first sample entry, then the sample tables.
    HRESULT ParseStbl(AtomNode* pMinf, TrackData* pTrack, Mpeg4Status* pStatus);

    // Sample lookups on a record's tables (no file access): the cursor is the caller's
    // walk over the same record (container/Mpeg4SampleWalk.h), the record is only read.
    static HRESULT SeekSample(const TrackData* pTrack, CMpeg4SampleWalk* pCursor, DWORD dwSample);
    static HRESULT GetSampleNumber(const TrackData* pTrack, const CMpeg4SampleWalk* pCursor, DWORD* pdwNumber);
    static HRESULT NextSample(const TrackData* pTrack, CMpeg4SampleWalk* pCursor, ULONGLONG* pqwPosition,
                              DWORD* pdwSize);

    // Key frames and presentation order.
    HRESULT CheckPictures(TrackData* pTrack);
    // qwLastDuration: the decode duration of the last sample, which the last presented
    // sample is given when it ends past the decode end.
    void OrderCompositionTimes(TrackData* pTrack, DWORD dwLastKeyFrame, DWORD dwFieldCoded,
                               DWORD dwFrameRate, ULONGLONG qwLastDuration = 0);
    // The bubble sort of the ordering over pdwTimes[0..dwCount] (the end entry
    // included); touches no entry past dwCount.
    static void SortTimes(ULONGLONG* pqwTimes, DWORD dwCount, DWORD dwStart, DWORD dwEnd, int nMode);
    HRESULT ScanKeyFrames(TrackData* pTrack, Mpeg4Status* pStatus);

    // Movie fragments (container/Mpeg4Fragments.cpp).
    HRESULT ParseFragments(AtomNode* pFirstTopAtom, Mpeg4Status* pStatus);
    HRESULT AppendRun(DWORD dwTrackIndex, const Mpeg4TrackRun* pRun, DWORD** lppdwColumns);

    // Edit lists (container/Mpeg4EditList.cpp), read only when asked, while the movie
    // is open: the shift in 100-ns units that the first edit of track i gives its
    // presentation times. S_OK with the shift, S_FALSE when the track has no edit,
    // E_FAIL for an edit list no player could follow, with the reason in pReason.
    HRESULT GetEditShift(DWORD dwTrack, LONGLONG* pllShift, Mpeg4Status* pReason);

    TrackData* pTracks;
    DWORD dwTrackCount;
    DWORD bOpen;
    // What the open movie lost (samples that will not be delivered and why); cleared
    // by Close, added to by the open and by whatever reads the movie later.
    CMpeg4Warnings Warnings;
    // The movie's chapters, tags, cover and timecodes, read by the open (cleared by Close).
    Mpeg4Metadata Metadata;
    // The index of a record of pTracks (MPEG4_WARNING_MOVIE for any other record).
    DWORD TrackIndex(const TrackData* pTrack) const
    {
        return pTracks && pTrack >= pTracks && pTrack < pTracks + dwTrackCount ? (DWORD)(pTrack - pTracks)
                                                                                : MPEG4_WARNING_MOVIE;
    }

    // The content of a configuration box into a new zero-padded buffer; pName (the box
    // type) goes into the failure text.
    HRESULT ReadConfigBox(AtomNode* pBox, BYTE** lppContent, DWORD* pdwContent, const char* pName,
                          Mpeg4Status* pStatus);
    // ReadConfigBox for a configuration box whose header is read first ("failed get
    // <name> atom data"); *pdwBoxSize receives its size field, *pdwContent the content
    // length (either may be null).
    HRESULT ReadConfigChild(AtomNode* pBox, BYTE** lppContent, DWORD* pdwBoxSize, DWORD* pdwContent,
                            const char* pName, Mpeg4Status* pStatus);
    // A box read whole and let go: only its being readable counts (timed text).
    HRESULT CheckTextBox(AtomNode* pBox, const char* pName, Mpeg4Status* pStatus);
    // The entries of Mpeg4CodecEntry.cpp (ac-3, ec-3, Opus, fLaC, alac, av01, vp09): the
    // fixed fields and the configuration box their registry row names.
    HRESULT ParseCodecEntry(AtomNode* pEntry, TrackData* pTrack, const Mpeg4SampleEntryRow* pRow,
                            Mpeg4Status* pStatus);

private:
    // The sinf of a protected entry into the record.
    HRESULT ReadProtection(AtomNode* pEntry, TrackData* pTrack, Mpeg4Status* pStatus);
    // Every sample's IV and subsample map from the stbl (saiz/saio, or senc).
    HRESULT ReadSampleAux(AtomNode* pStbl, TrackData* pTrack, Mpeg4Status* pStatus);
    HRESULT ParseSampleEntry(AtomNode* pStsd, TrackData* pTrack, DWORD* pdwFrameRate,
                             DWORD* pdwFieldCoded, Mpeg4Status* pStatus);
    // After the fragments: samples whose sample-to-chunk entry names another sample
    // description than the first (which the track's media type is built from). One of
    // another codec is dropped; one of the same codec but another configuration goes
    // out under the first one's type; both are reported, an identical copy is not.
    HRESULT CheckSampleDescriptions(Mpeg4Status* pStatus);
    HRESULT ParseSampleTables(AtomNode* pStbl, TrackData* pTrack, DWORD dwFrameRate,
                              DWORD dwFieldCoded, Mpeg4Status* pStatus);
    DWORD DecideFieldSamples(TrackData* pTrack, DWORD dwFieldCoded, DWORD dwFrameRate);
};

// The samples' IVs and subsample maps of a protected track, from the bytes of the senc,
// saiz and saio boxes of one stbl or traf (any may be null): saiz/saio where both are
// there, their offset from qwBase, else senc. They belong to the samples from
// dwFirstSample to the record's end; earlier samples without information get an empty
// record. A problem goes into szProtectionError; always S_OK.
HRESULT Mpeg4ReadAuxInfo(CMpeg4File* pFile, ULONGLONG qwFileLength, const BYTE* pSenc, DWORD cbSenc,
                         const BYTE* pSaiz, DWORD cbSaiz, const BYTE* pSaio, DWORD cbSaio, ULONGLONG qwBase,
                         TrackData* pTrack, DWORD dwFirstSample);

// The seig sample groups of one stbl (bFragment false) or traf: sgpd's descriptions and
// sbgp's runs (either may be null) for the samples from dwFirstSample on. A problem goes
// into szProtectionError; always S_OK.
HRESULT Mpeg4ReadSampleGroups(TrackData* pTrack, const BYTE* pSgpd, DWORD cbSgpd, const BYTE* pSbgp, DWORD cbSbgp,
                              DWORD dwFirstSample, bool bFragment);
// The protection of sample i: its seig group's, else the track's.
inline const Mpeg4Protection* Mpeg4SampleProtection(const TrackData* pTrack, DWORD i)
{
    if (pTrack->lpdwSampleGroup && i < pTrack->dwGroupCount) {
        const DWORD g = pTrack->lpdwSampleGroup[i];
        if (g && g <= pTrack->dwSeigCount)
            return &pTrack->lpSeig[g - 1];
    }
    return &pTrack->Protection;
}

// The PCM configuration step: marks a twos/sowt track as PCM (object type 70) when it
// captured its sample entry. Always succeeds.
int SetPcmConfig(TrackData* pTrack);
