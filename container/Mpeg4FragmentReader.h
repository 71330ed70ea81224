// What the fragment reader's files share: the defaults and state it keeps per track,
// the runs as read, the mdat boxes the runs point into, and the appending to a track's
// tables. Only the fragment reader includes it.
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

// The samples of one run, ready to be appended.
struct RunSamples
{
    std::vector<DWORD> sizes;
    std::vector<DWORD> durations;
    std::vector<LONGLONG> offsets;   // composition offsets
    std::vector<signed char> sync;   // 1 sync, 0 not, -1 unknown
    ULONGLONG qwBytes = 0;
    ULONGLONG qwTicks = 0;
};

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
