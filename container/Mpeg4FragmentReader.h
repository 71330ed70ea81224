// What the fragment reader's files share: the defaults and state it keeps per track,
// the walk over a traf's runs and samples, the mdat boxes the runs point into, and the
// appending to a track's tables. Only the fragment reader (and its tests) include it.
#pragma once

#include <vector>

#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4FragmentBoxes.h"
#include "container/Mpeg4Track.h"

namespace fragments {

constexpr DWORD kHeaderBytes = 8; // size and type of a box inside moof/moov

// Positions and run lengths beyond this lie in no file; keeping below it keeps every
// sum of a position and a length inside 63 bits.
constexpr ULONGLONG kMaxRunBytes = 1ULL << 62;

// Media times beyond this are not kept (no file lasts that long at any time scale):
// below it every time, composition offset added, is a valid signed 64-bit value.
constexpr ULONGLONG kMaxTime = 1ULL << 62;

// Defaults of one track: trex, then overridden by each tfhd.
struct SampleDefaults
{
    DWORD dwDescIndex = 1;
    DWORD dwDuration = 0;
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    bool bDuration = false;
    bool bSize = false;
    bool bFlags = false;
};

// What the reader keeps per track between fragments.
struct FragmentTrack
{
    SampleDefaults trex;
    bool bStarted = false;       // a standard run was appended
    ULONGLONG qwDecode = 0;      // decode time of the next sample
    ULONGLONG qwLastStart = 0;   // decode time of the last sample appended
    bool bOffsets = false;       // some appended sample has a composition offset
    DWORD dwOffsetCapacity = 0;  // entries in lpqwSampleOffset
    ULONGLONG qwRebase = 0;      // ticks taken off every tfdt (see DecideRebase)
    bool bTimesFull = false;     // a time past kMaxTime stopped the track's runs
    LONGLONG llEarliest = 0;     // the earliest composition time appended, when below 0
    DWORD dwMoovSamples = 0;     // samples the moov tables gave (what a moov ctts covers)
};

// The track fragment header with the defaults that apply to its runs.
struct FragmentHeader
{
    DWORD dwTrackID = 0;
    DWORD dwFlags = 0;
    ULONGLONG qwBase = 0;
    SampleDefaults defaults;
    bool bDecodeTime = false;
    ULONGLONG qwDecodeTime = 0;
};

// The values a run's samples take where their rows give none: the tfhd's, else the
// trex's (the duration, else the track's default duration).
struct RunDefaults
{
    DWORD dwDuration = 0;
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    bool bFlags = false;       // some default gives the sample flags
    bool bSize = false;        // some default gives the size
    bool bEmptyDurations = false; // tfhd says every duration is 0
};
RunDefaults ResolveDefaults(const FragmentHeader& h, const SampleDefaults& trex, DWORD dwFallbackDuration);

// One sample of a run, every field resolved.
struct FragmentSample
{
    DWORD dwIndex = 0;     // 0-based number in the track
    ULONGLONG qwOffset = 0; // file position
    DWORD dwSize = 0;
    DWORD dwDuration = 0;
    DWORD dwFlags = 0;     // the sample flags, when bFlags
    bool bFlags = false;
    LONGLONG llCompositionOffset = 0;

    // 1 a sync sample, 0 not, -1 unknown (no flags describe it).
    int Sync() const { return bFlags ? ((dwFlags & MPEG4_SAMPLE_NON_SYNC) ? 0 : 1) : -1; }
};

// The side information boxes of one traf: the bytes of its senc, saiz and saio, and of
// its sgpd and sbgp of the seig grouping, behind their headers (null when absent).
struct SideBox
{
    const BYTE* pBytes = nullptr;
    DWORD cb = 0;
};
struct TrafSideInfo
{
    SideBox senc, saiz, saio, sgpd, sbgp;
};

// The walk over one traf: its trun boxes in order (NextRun), and the samples of the
// current run (Rewind, NextSample) with every field resolved from the row, the tfhd
// and the trex. The side information boxes met on the way are kept for the traf's end.
// Everything the fragment reader learns of a sample comes from here.
class CTrafWalk
{
public:
    CTrafWalk(const CMpeg4BoxReader& traf, const RunDefaults& defaults) : traf(traf), defaults(defaults) {}

    // The next trun: false when the traf has no child left or its next child cannot be
    // read.
    bool NextRun();
    // 0 when the run was read, 1 when its header is cut short, 2 when its rows are.
    int RunRead() const { return nRead; }
    const Mpeg4Trun& Run() const { return run; }
    // The bytes of the run's box after its header (where the rows are).
    size_t RowBytes() const { return (size_t)(pRunEnd - run.pRows); }
    const BYTE* RunEnd() const { return pRunEnd; }
    // Whether the run's samples have sizes: in its rows, or from a default.
    bool HasSizes() const { return (run.dwFlags & MPEG4_TRUN_SIZE) || defaults.bSize; }

    // Back to the run's first sample, which lies at qwStart and is sample dwFirstIndex
    // (0-based) of the track; the samples after it follow it in the file.
    void Rewind(ULONGLONG qwStart = 0, DWORD dwFirstIndex = 0)
    {
        j = 0;
        qwNext = qwStart;
        dwIndex = dwFirstIndex;
    }
    // The run's next sample (its rows were found in its box); false after the last.
    bool NextSample(FragmentSample* s)
    {
        if (j >= run.dwCount)
            return false;
        Mpeg4TrunRow row;
        row.dwDuration = defaults.dwDuration;
        row.dwSize = defaults.dwSize;
        row.dwFlags = defaults.dwFlags;
        if (run.cbRow)
            Mpeg4ReadTrunRow(run, j, &row);
        s->bFlags = defaults.bFlags || (run.dwFlags & MPEG4_TRUN_FLAGS);
        if (j == 0 && (run.dwFlags & MPEG4_TRUN_FIRST_FLAGS)) {
            row.dwFlags = run.dwFirstFlags;
            s->bFlags = true;
        }
        s->dwIndex = dwIndex + j;
        s->qwOffset = qwNext;
        s->dwSize = row.dwSize;
        s->dwDuration = defaults.bEmptyDurations ? 0 : row.dwDuration;
        s->dwFlags = row.dwFlags;
        s->llCompositionOffset = row.llCompositionOffset;
        qwNext += row.dwSize;
        j++;
        return true;
    }

    const TrafSideInfo& Side() const { return side; }

private:
    CMpeg4BoxReader traf;
    RunDefaults defaults;
    Mpeg4Trun run;
    int nRead = 1;
    const BYTE* pRunEnd = nullptr;
    DWORD j = 0;
    ULONGLONG qwNext = 0;
    DWORD dwIndex = 0;
    TrafSideInfo side;
};

// Bytes (summed up to kMaxRunBytes, where no run fits any file) and ticks of the
// current run of a walk.
struct RunTotals
{
    ULONGLONG qwBytes = 0;
    ULONGLONG qwTicks = 0;
};
RunTotals WalkRunTotals(CTrafWalk* walk);

void DebugLine(const char* pFormat, ...);

// The media data boxes at the top level, in file order: [begin, end) of their
// payloads, inside the file.
struct MediaData
{
    ULONGLONG qwBegin;
    ULONGLONG qwEnd;
    ULONGLONG qwDeclaredEnd; // past qwEnd when the file ends inside the box
};

std::vector<MediaData> FindMediaData(const AtomNode* pTop, LONGLONG llFileLength);
LONGLONG BytesInMediaData(const std::vector<MediaData>& list, LONGLONG llStart, ULONGLONG qwBytes);
bool WholeRunInMediaData(const std::vector<MediaData>& list, LONGLONG llStart, ULONGLONG qwBytes);
bool RunInCutMediaData(const std::vector<MediaData>& list, LONGLONG llStart);

HRESULT UniformTimesToTable(TrackData* t);
HRESULT GrowSampleTables(TrackData* t, ULONGLONG qwNeeded);
HRESULT GrowChunkTables(TrackData* t);
HRESULT AddKeyFrame(TrackData* t, DWORD dwNumber);
HRESULT AppendChunk(TrackData* t, ULONGLONG qwPosition, DWORD n, DWORD dwDescIndex, bool bMerge);
HRESULT GrowSampleOffsets(TrackData* t, FragmentTrack* f, DWORD n);
HRESULT AppendSampleOffsets(TrackData* t, FragmentTrack* f, ULONGLONG qwPosition, const DWORD* pSizes, DWORD n);
ULONGLONG Mpeg4ContinuationTime(const TrackData* t);

// Everything ParseFragments works with while it walks the fragments.
struct FragmentReader
{
    CMpeg4Track* pMovie;
    Mpeg4Status* pStatus;
    LONGLONG llFileLength;
    std::vector<MediaData> mdat;
    std::vector<FragmentTrack> tracks;
    // The older writer's runs go to the last track of their kind; false when the
    // movie has a track of another handler (then no such run is read).
    bool bKinds = true;
    DWORD dwVideo = 0, dwAudio = 0, dwText = 0;
    DWORD dwDropped = 0;
    // The moof being read is cut short by the end of the file.
    bool bMoofCut = false;
    HRESULT hr = S_OK;

    TrackData* Track(DWORD i) { return &pMovie->pTracks[i]; }

    DWORD FindTrack(DWORD dwTrackID) const
    {
        for (DWORD i = 0; i < pMovie->dwTrackCount; i++)
            if (pMovie->pTracks[i].dwTrackID == dwTrackID)
                return i;
        return ~0u;
    }

    void Fail(const char* pText)
    {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "%s", pText);
        hr = E_FAIL;
    }
};

inline const char* Plural(DWORD n)
{
    return n == 1 ? "" : "s";
}

// A run (or a fragment) dropped: counted, and reported once in the movie's losses.
#define LOSE_RUN(fr, dwTrack, pBox, qwLost, ...)                                                  \
    do {                                                                                          \
        (fr)->dwDropped++;                                                                        \
        (fr)->pMovie->Warnings.Add((dwTrack), (pBox), (qwLost), __VA_ARGS__);                     \
    } while (0)

// The older writer's three trun layouts (container/Mpeg4FragmentLayouts.cpp).
bool IsKindLayout(DWORD dwTrunFlags);
// The text for a run in one of those layouts whose rows its box cannot hold; null for
// any other run.
const char* KindRowsError(DWORD dwTrunFlags);
// A run in one of those layouts that the standard reading found no place for: read
// the older way when its bytes lie in an mdat that way, else dropped with a message.
void ReadKindLayoutRun(FragmentReader* fr, const Mpeg4Trun& run, const BYTE* pBoxEnd, DWORD dwRunTrack,
                       ULONGLONG qwMoof);

} // namespace fragments
