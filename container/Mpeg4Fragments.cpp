// Movie fragments: the track runs of every top-level moof are appended to the sample
// tables of their tracks, so that the rest of the system sees one long table per
// track. Runs are read as ISO/IEC 14496-12 has them (trex and tfhd defaults, tfdt,
// data offsets chained from the moof or the tfhd base). Older files of ours wrote
// three fixed trun layouts with data offsets meant as file positions and no usable
// tfhd; a run in one of those layouts whose bytes the standard reading does not find
// in an mdat is read that older way (by kind, offset as a file position).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "container/Mpeg4FragmentReader.h"
#include "container/Mpeg4SampleEntries.h"

namespace fragments {
namespace {

// Reads the bytes of a box that lie in the file behind its header (8 bytes, or 16
// with a 64-bit size), at most cbMax of them.
bool ReadBoxBytes(CMpeg4File* pFile, const AtomNode* pNode, LONGLONG llFileLength, std::vector<BYTE>* pBytes,
                  ULONGLONG cbMax = ~0ULL)
{
    const ULONGLONG qwHeader = kHeaderBytes + Mpeg4HeaderExtra(pNode);
    ULONGLONG cb = Mpeg4BoxBytesInFile(pNode, llFileLength);
    if (cb < qwHeader)
        return false;
    cb -= qwHeader;
    if (cb > cbMax)
        cb = cbMax;
    if (cb > 0xFFFFFFFFULL)
        return false;
    pBytes->assign((size_t)cb, 0);
    pFile->Seek(pNode->qwOffset + (LONGLONG)qwHeader);
    return !cb || SUCCEEDED(pFile->Read(pBytes->data(), (DWORD)cb));
}

// trex: the defaults of one track.
bool ParseTrex(CMpeg4BoxReader* r, DWORD* pdwTrackID, SampleDefaults* d)
{
    Mpeg4Trex trex;
    if (!Mpeg4ReadTrex(*r, &trex))
        return false;
    *pdwTrackID = trex.dwTrackID;
    d->dwDescIndex = trex.dwDescIndex;
    d->dwDuration = trex.dwDefaultDuration;
    d->dwSize = trex.dwDefaultSize;
    d->dwFlags = trex.dwDefaultFlags;
    d->bDuration = d->bSize = d->bFlags = true;
    return true;
}

// tfhd: the track and the defaults of its runs (trex's where it gives none).
bool ParseTfhd(CMpeg4BoxReader* r, FragmentHeader* h)
{
    Mpeg4Tfhd tfhd;
    if (!Mpeg4ReadTfhd(*r, &tfhd))
        return false;
    h->dwTrackID = tfhd.dwTrackID;
    h->dwFlags = tfhd.dwFlags;
    h->qwBase = tfhd.qwBaseDataOffset;
    if (tfhd.dwFlags & MPEG4_TFHD_DESCRIPTION_INDEX)
        h->defaults.dwDescIndex = tfhd.dwDescIndex;
    if (tfhd.dwFlags & MPEG4_TFHD_DEFAULT_DURATION) {
        h->defaults.dwDuration = tfhd.dwDefaultDuration;
        h->defaults.bDuration = true;
    }
    if (tfhd.dwFlags & MPEG4_TFHD_DEFAULT_SIZE) {
        h->defaults.dwSize = tfhd.dwDefaultSize;
        h->defaults.bSize = true;
    }
    if (tfhd.dwFlags & MPEG4_TFHD_DEFAULT_FLAGS) {
        h->defaults.dwFlags = tfhd.dwDefaultFlags;
        h->defaults.bFlags = true;
    }
    return true;
}

// tfdt: the decode time of the fragment's first sample.
bool ParseTfdt(CMpeg4BoxReader* r, FragmentHeader* h)
{
    Mpeg4Tfdt tfdt;
    if (!Mpeg4ReadTfdt(*r, &tfdt))
        return false;
    h->bDecodeTime = true;
    h->qwDecodeTime = tfdt.qwDecodeTime;
    return true;
}

// Bytes of a sample without flags that the picture check looks at.
constexpr DWORD kPictureProbe = 512;

// The picture check of a video sample that no flags describe: for AVC and HEVC, true
// when its first slice is an IDR (AVC) or IRAP (HEVC) picture; every other video
// sample counts as a key frame, as in a movie without stss.
bool IsKeyPicture(CMpeg4File* pFile, const TrackData* t, ULONGLONG qwPosition, DWORD cbSample)
{
    DWORD L = 0;
    if (t->dwCodecId == MPEG4_CODEC_H264)
        L = t->lpAvcC && t->dwAvcCSize > 4 ? (t->lpAvcC[4] & 3) + 1 : 0;
    else if (t->dwCodecId == MPEG4_CODEC_HEVC)
        L = t->lpHvcC && t->dwHvcCSize > 21 ? (t->lpHvcC[21] & 3) + 1 : 0;
    else
        return true;
    if (L == 0)
        return false;
    BYTE buffer[kPictureProbe];
    DWORD cb = cbSample < kPictureProbe ? cbSample : kPictureProbe;
    memset(buffer, 0, sizeof(buffer));
    pFile->Seek((LONGLONG)qwPosition);
    if (FAILED(pFile->Read(buffer, cb)))
        return false;
    for (ULONGLONG pos = 0; pos + L < cb;) {
        ULONGLONG n = 0;
        for (DWORD k = 0; k < L; k++)
            n = (n << 8) | buffer[pos + k];
        pos += L;
        if (n == 0)
            return false;
        BYTE b = buffer[pos];
        if (t->dwCodecId == MPEG4_CODEC_H264) {
            if ((b & 31) == 5)
                return true;
            if ((b & 31) == 1)
                return false;
        } else {
            DWORD dwType = (b >> 1) & 63;
            if (dwType >= 16 && dwType <= 21)
                return true;
            if (dwType <= 9)
                return false;
        }
        pos += n;
    }
    return false;
}

// The first fragment of track i: the moov samples end where their time table ends. A
// track whose composition times were already ordered gets them back in decode order,
// so that the whole table is ordered once more with the fragments.
static void StartTrack(FragmentReader* fr, DWORD i)
{
    TrackData* t = fr->Track(i);
    FragmentTrack* f = &fr->tracks[i];
    if (f->bStarted)
        return;
    // (A table that cannot be made here fails the run's GrowSampleTables.)
    UniformTimesToTable(t);
    // Fragments continue behind the moov samples: at their decode end, or behind the
    // latest composition time of a moov ctts when that lies later (as this reader has
    // always placed them).
    f->qwDecode = t->lpqwSampleTime ? Mpeg4ContinuationTime(t) - t->qwCompositionShift : 0;
    // The last moov sample starts no later than their decode end (its time in an
    // ordered table may be a composition time past it).
    f->qwLastStart = 0;
    if (t->dwSampleCount && t->lpqwSampleTime) {
        ULONGLONG qwLast = t->lpqwSampleTime[t->dwSampleCount - 1];
        qwLast = qwLast > t->qwCompositionShift ? qwLast - t->qwCompositionShift : 0;
        f->qwLastStart = qwLast < t->qwDecodeEnd ? qwLast : t->qwDecodeEnd;
    }
    // The composition table covers the moov samples only: samples that runs of the
    // older layouts appended before this one were presented at their decode times.
    const DWORD dwCovered = t->dwSampleCount < f->dwMoovSamples ? t->dwSampleCount : f->dwMoovSamples;
    if (t->lpllCompositionTime && dwCovered) {
        memcpy(t->lpqwSampleTime, t->lpllCompositionTime, (size_t)dwCovered * sizeof(ULONGLONG));
        f->bOffsets = true;
    }
    f->bStarted = true;
}

// tfdt: the fragment's first sample is decoded at its time, less the movie's rebase.
// A gap shows as a longer last sample; an overlap never takes a time back before the
// start of the sample before it.
static void PlaceFragment(FragmentReader* fr, DWORD i, ULONGLONG qwDecodeTime)
{
    StartTrack(fr, i);
    FragmentTrack* f = &fr->tracks[i];
    bool bEmpty = fr->Track(i)->dwSampleCount == 0;
    ULONGLONG qwTime = qwDecodeTime > f->qwRebase ? qwDecodeTime - f->qwRebase : 0;
    f->qwDecode = qwTime > f->qwLastStart || bEmpty ? qwTime : f->qwLastStart;
}

// tfhd and tfdt of a traf. They come before the runs in valid files, but they are
// taken from wherever they are in the traf. True when tfhd was read.
static bool ReadTrafHeader(CMpeg4BoxReader traf, FragmentHeader* h)
{
    bool bHeader = false;
    CMpeg4BoxReader child;
    DWORD dwType = 0;
    char name[5];
    while (traf.Left() >= kHeaderBytes && traf.ReadChild(&child, &dwType, name)) {
        if (dwType == Mpeg4FourCC("tfhd") && !bHeader)
            bHeader = ParseTfhd(&child, h);
        else if (dwType == Mpeg4FourCC("tfdt") && !h->bDecodeTime)
            ParseTfdt(&child, h);
    }
    return bHeader;
}

static ULONGLONG AddCapped(ULONGLONG a, ULONGLONG b)
{
    return a + b < a ? ~0ULL : a + b;
}

static ULONGLONG GreatestCommonDivisor(ULONGLONG a, ULONGLONG b)
{
    while (b) {
        ULONGLONG r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// What DecideRebase learns of one track from its track fragment headers.
struct TrackSpan
{
    bool bSeen = false;    // some traf names the track
    ULONGLONG qwFirst = 0; // tfdt of its first traf in file order
    ULONGLONG qwNext = 0;  // decode time after its runs so far
    ULONGLONG qwEnd = 0;   // the latest decode end of its runs
};

// The ticks the walk's current run lasts, as AppendStandardRun will count them; 0 for
// a run that ReadTrafRun drops without placing it.
static ULONGLONG RunTicks(FragmentReader* fr, CTrafWalk* walk, const RunDefaults& d)
{
    const Mpeg4Trun& run = walk->Run();
    if (d.bEmptyDurations || run.dwCount == 0 || !walk->HasSizes())
        return 0;
    if (run.cbRow == 0 && (LONGLONG)run.dwCount > fr->llFileLength)
        return 0;
    if (!(run.dwFlags & MPEG4_TRUN_DURATION))
        return (ULONGLONG)run.dwCount * d.dwDuration;
    return WalkRunTotals(walk).qwTicks;
}

// A movie recorded from a live stream has tfdt counted from an epoch, far past 32 bits
// of ticks. Its times are then moved back by one amount
// of time for the whole movie, so that the first fragment starts near 0 and the
// tracks keep their places to each other. The amount is a whole number of 1/G
// seconds, G the greatest common divisor of the time scales of the fragmented
// tracks, so that it is a whole number of ticks in every one of them (exact, with no
// drift between tracks): the largest such amount not past any track's first tfdt.
// Nothing moves when the times fit 32 bits as they are, when a track has samples in
// moov (its moov times stay, and the others stay in step with it), or when a track's
// first traf has no tfdt (it continues from its moov). One pass over the moof boxes,
// stopped as soon as the amount is known to be 0.
static void DecideRebase(FragmentReader* fr, const AtomNode* pMoof, const std::vector<DWORD>& moovSamples)
{
    const DWORD nTracks = fr->pMovie->dwTrackCount;
    for (DWORD i = 0; i < nTracks; i++)
        if (moovSamples[i])
            return;
    std::vector<TrackSpan> spans(nTracks);
    std::vector<DWORD> seen;
    ULONGLONG qwUnits = 0; // G
    std::vector<BYTE> bytes;
    for (; pMoof; pMoof = CMpeg4Atom::FindAtom(pMoof->pNext, Mpeg4FourCC("moof"))) {
        if (!ReadBoxBytes(fr->pMovie, pMoof, fr->llFileLength, &bytes))
            continue;
        CMpeg4BoxReader moof(bytes.data(), bytes.size(), "moof", nullptr);
        CMpeg4BoxReader traf;
        DWORD dwType = 0;
        char name[5];
        while (moof.Left() >= kHeaderBytes && moof.ReadChild(&traf, &dwType, name)) {
            if (dwType != Mpeg4FourCC("traf"))
                continue;
            FragmentHeader h;
            if (!ReadTrafHeader(traf, &h))
                continue;
            DWORD i = fr->FindTrack(h.dwTrackID);
            if (i == ~0u)
                continue;
            TrackSpan* span = &spans[i];
            if (!span->bSeen) {
                DWORD dwScale = fr->Track(i)->dwTimeScale;
                if (!h.bDecodeTime || h.qwDecodeTime == 0 || dwScale == 0)
                    return;
                span->bSeen = true;
                span->qwFirst = span->qwNext = span->qwEnd = h.qwDecodeTime;
                seen.push_back(i);
                qwUnits = GreatestCommonDivisor(dwScale, qwUnits);
                // G only shrinks as tracks come in: a track less than 1/G seconds from
                // the epoch already keeps the amount at 0.
                for (DWORD k : seen)
                    if (spans[k].qwFirst < fr->Track(k)->dwTimeScale / qwUnits)
                        return;
            } else if (h.bDecodeTime) {
                span->qwNext = h.qwDecodeTime;
            }
            const RunDefaults defaults = ResolveDefaults(h, fr->tracks[i].trex, fr->Track(i)->dwDefaultDuration);
            CTrafWalk walk(traf, defaults);
            while (walk.NextRun()) {
                if (walk.RunRead() != 0)
                    continue;
                span->qwNext = AddCapped(span->qwNext, RunTicks(fr, &walk, defaults));
                if (span->qwNext > span->qwEnd)
                    span->qwEnd = span->qwNext;
            }
        }
    }
    bool bNeeded = false;
    ULONGLONG qwAmount = ~0ULL; // in 1/G seconds
    for (DWORD i : seen) {
        ULONGLONG qwPerUnit = fr->Track(i)->dwTimeScale / qwUnits;
        ULONGLONG q = spans[i].qwFirst / qwPerUnit;
        if (q < qwAmount)
            qwAmount = q;
        if (spans[i].qwEnd > 0xFFFFFFFFULL)
            bNeeded = true;
    }
    if (!bNeeded || seen.empty() || qwAmount == 0)
        return;
    for (DWORD i : seen)
        fr->tracks[i].qwRebase = qwAmount * (fr->Track(i)->dwTimeScale / qwUnits);
    DebugLine("movie fragments: decode times past 32 bits, every track moved back by %llu/%llu s\n",
              (unsigned long long)qwAmount, (unsigned long long)qwUnits);
}

// Appends the first n samples of the walk's current run, read the standard way, to
// track i from qwPosition on: decode times from where the previous run ended (or tfdt
// put the fragment), composition offsets kept for the ordering at the end.
static HRESULT AppendStandardRun(FragmentReader* fr, DWORD i, CTrafWalk* walk, ULONGLONG qwPosition, DWORD n,
                                 DWORD dwDescIndex)
{
    TrackData* t = fr->Track(i);
    FragmentTrack* f = &fr->tracks[i];
    StartTrack(fr, i);
    // The track ends before the first sample whose time, composition time or end
    // would pass kMaxTime, and its later runs are not read.
    if (f->bTimesFull) {
        fr->dwDropped++;
        return S_OK;
    }
    const ULONGLONG qwShift = t->qwCompositionShift;
    FragmentSample s;
    DWORD nFit = 0;
    walk->Rewind(qwPosition, t->dwSampleCount);
    for (ULONGLONG q = f->qwDecode; nFit < n && q <= kMaxTime && walk->NextSample(&s); nFit++) {
        LONGLONG llTime = (LONGLONG)(q + qwShift) + s.llCompositionOffset;
        q += s.dwDuration;
        if (q > kMaxTime || llTime > (LONGLONG)kMaxTime)
            break;
    }
    if (nFit < n) {
        fr->pMovie->Warnings.Add(i, "tfdt", n - nFit,
                                 "decode times pass 2^62 from sample %u on: that run's last %u samples and the "
                                 "track's later runs are dropped",
                                 t->dwSampleCount + nFit + 1, n - nFit);
        f->bTimesFull = true;
        fr->dwDropped++;
        n = nFit;
        if (n == 0)
            return S_OK;
    }
    // Every table is grown before a sample is written.
    if (FAILED(GrowSampleTables(t, (ULONGLONG)t->dwSampleCount + n)) || FAILED(GrowSampleOffsets(t, f, n)))
        return E_OUTOFMEMORY;
    const bool bVideo = Mpeg4TrackStreamKind(t) == MPEG4_STREAM_VIDEO;
    walk->Rewind(qwPosition, t->dwSampleCount);
    for (DWORD j = 0; j < n && walk->NextSample(&s); j++) {
        const int nSync = s.Sync();
        bool bKey = nSync == 1 || (nSync < 0 && bVideo && IsKeyPicture(fr->pMovie, t, s.qwOffset, s.dwSize));
        if (bKey && (bVideo || t->lpdwKeyFrame) && FAILED(AddKeyFrame(t, s.dwIndex + 1)))
            return E_OUTOFMEMORY;
    }
    if (FAILED(AppendChunk(t, qwPosition, n, dwDescIndex ? dwDescIndex : 1, true)))
        return E_OUTOFMEMORY;

    const DWORD p = t->dwSampleCount;
    ULONGLONG qwDecode = f->qwDecode;
    walk->Rewind(qwPosition, p);
    for (DWORD j = 0; j < n && walk->NextSample(&s); j++) {
        t->lpdwSampleSize[s.dwIndex] = s.dwSize;
        if (t->lpqwSampleOffset)
            t->lpqwSampleOffset[s.dwIndex] = s.qwOffset;
        // A signed offset may put a picture before the track's start: the time is kept
        // as it is (a signed value in the table) until FinishTrack moves the whole
        // track later.
        LONGLONG llTime = (LONGLONG)(qwDecode + qwShift) + s.llCompositionOffset;
        t->lpqwSampleTime[s.dwIndex] = (ULONGLONG)llTime;
        if (llTime < f->llEarliest)
            f->llEarliest = llTime;
        if (s.llCompositionOffset)
            f->bOffsets = true;
        f->qwLastStart = qwDecode;
        qwDecode += s.dwDuration;
    }
    t->lpqwSampleTime[p + n] = qwDecode + qwShift;
    t->qwDecodeEnd = qwDecode;
    f->qwDecode = qwDecode;
    t->dwSampleCount = p + n;
    t->dwTimeCount = t->dwSampleCount;
    return S_OK;
}

// What the steps of one traf share.
struct TrafState
{
    FragmentHeader h;
    bool bHeader = false;      // a tfhd was read
    DWORD i = ~0u;             // the track, ~0u when the traf names none that the movie has
    SampleDefaults trex;
    ULONGLONG qwMoof = 0;      // where the moof starts
    ULONGLONG qwBase = 0;      // what the runs' data offsets count from
    LONGLONG llNext = -1;      // where a run without a data offset starts
    DWORD dwFirstSample = 0;   // the track's samples before this traf
    ULONGLONG* pqwDataEnd = nullptr; // the end of the moof's data so far
};

// The header and defaults of a traf: its tfhd (wherever it is in the traf), its track,
// the trex defaults, and the base of its data offsets: the tfhd's, else the moof for
// the first traf or when the tfhd says so, else where the moof's data ended so far.
static void ReadTrafDefaults(FragmentReader* fr, const CMpeg4BoxReader& traf, bool bFirstTraf, TrafState* st)
{
    st->bHeader = ReadTrafHeader(traf, &st->h);
    if (st->bHeader) {
        st->i = fr->FindTrack(st->h.dwTrackID);
        if (st->i == ~0u)
            fr->pMovie->Warnings.Add(MPEG4_WARNING_MOVIE, "traf", 0,
                                     "a track fragment names track ID %u, which no trak has: its runs are dropped",
                                     st->h.dwTrackID);
    }
    const FragmentHeader& h = st->h;
    st->trex = st->i != ~0u ? fr->tracks[st->i].trex : SampleDefaults();
    st->qwBase = (h.dwFlags & MPEG4_TFHD_BASE_DATA_OFFSET)                         ? h.qwBase
                 : ((h.dwFlags & MPEG4_TFHD_BASE_IS_MOOF) || bFirstTraf) ? st->qwMoof
                                                                           : *st->pqwDataEnd;
    st->llNext = st->qwBase < kMaxRunBytes ? (LONGLONG)st->qwBase : -1;
}

// The decode time of a traf: tfdt places its first sample.
static void PlaceTraf(FragmentReader* fr, const TrafState& st)
{
    if (st.i != ~0u && st.h.bDecodeTime)
        PlaceFragment(fr, st.i, st.h.qwDecodeTime);
}

// One run of a traf, the walk's current one: dropped with a message when it cannot be
// read or placed, read the older way when it is one of the older writer's layouts
// and the standard reading finds no place for it, else appended (as far as its mdat
// goes). False when the reading of fragments stops.
static bool ReadTrafRun(FragmentReader* fr, TrafState* st, CTrafWalk* walk)
{
    const Mpeg4Trun& run = walk->Run();
    const DWORD i = st->i;
    const ULONGLONG qwMoof = st->qwMoof;
    const DWORD dwRunTrack = i != ~0u ? i : MPEG4_WARNING_MOVIE;
    if (walk->RunRead() != 0) {
        // A run whose box cannot hold what it claims costs that run only; the runs and
        // fragments after it are still read.
        const char* pKind = KindRowsError(run.dwFlags);
        const char* pWhat = walk->RunRead() == 1 ? "failed get trun atom data"
                            : pKind             ? pKind
                                                : "trun holds fewer rows than its count";
        if (walk->RunRead() == 1)
            LOSE_RUN(fr, dwRunTrack, "trun", 0,
                     "%s: a trun in the moof at byte %llu is too short for its header, dropped", pWhat,
                     (unsigned long long)qwMoof);
        else
            LOSE_RUN(fr, dwRunTrack, "trun", run.dwCount,
                     "%s: a trun in the moof at byte %llu counts %u samples but holds rows for %u, dropped", pWhat,
                     (unsigned long long)qwMoof, run.dwCount, (DWORD)(walk->RowBytes() / (run.cbRow ? run.cbRow : 1)));
        return true;
    }
    const BYTE* pBoxEnd = walk->RunEnd();
    const bool bKindLayout = IsKindLayout(run.dwFlags);
    if (run.dwCount == 0) {
        // Nothing to place; a later run without an offset starts where it points.
        if (run.dwFlags & MPEG4_TRUN_DATA_OFFSET)
            st->llNext = st->qwBase < kMaxRunBytes ? (LONGLONG)st->qwBase + run.lDataOffset : -1;
        return true;
    }
    // A run without rows still needs a byte of the file for each sample it claims.
    if (run.cbRow == 0 && (LONGLONG)run.dwCount > fr->llFileLength) {
        LOSE_RUN(fr, dwRunTrack, "trun", run.dwCount,
                 "a trun in the moof at byte %llu claims %u samples without rows, more than the file holds, dropped",
                 (unsigned long long)qwMoof, run.dwCount);
        return true;
    }
    const bool bExpanded = i != ~0u && walk->HasSizes();
    const RunTotals totals = bExpanded ? WalkRunTotals(walk) : RunTotals();
    // Offsets and lengths in 64 bits, where no sum of 32-bit fields can wrap.
    LONGLONG llStart = st->llNext;
    if (run.dwFlags & MPEG4_TRUN_DATA_OFFSET)
        llStart = st->qwBase < kMaxRunBytes ? (LONGLONG)st->qwBase + run.lDataOffset : -1;
    const bool bStandard = bExpanded && WholeRunInMediaData(fr->mdat, llStart, totals.qwBytes);
    const bool bCut = !bStandard && bExpanded && (fr->bMoofCut || RunInCutMediaData(fr->mdat, llStart));
    if (!bStandard && !bCut && bKindLayout) {
        // The older writer's run: its offset is a file position and its track the last
        // of its kind.
        ReadKindLayoutRun(fr, run, pBoxEnd, dwRunTrack, qwMoof);
        return true;
    }
    const bool bFilePosition = !bStandard && !bCut && bExpanded && (run.dwFlags & MPEG4_TRUN_DATA_OFFSET) &&
                               WholeRunInMediaData(fr->mdat, (LONGLONG)(DWORD)run.lDataOffset, totals.qwBytes);
    if (!bExpanded) {
        if (i != ~0u)
            LOSE_RUN(fr, i, "trun", run.dwCount,
                     "a run of %u sample%s (moof at byte %llu) gives no sample sizes, nor do tfhd and trex, dropped",
                     run.dwCount, Plural(run.dwCount), (unsigned long long)qwMoof);
        else if (!st->bHeader)
            LOSE_RUN(fr, MPEG4_WARNING_MOVIE, "tfhd", run.dwCount,
                     "a track fragment without a readable tfhd (moof at byte %llu): its run of %u sample%s is dropped",
                     (unsigned long long)qwMoof, run.dwCount, Plural(run.dwCount));
        else
            fr->dwDropped++;
        return true;
    }
    if (bFilePosition)
        llStart = (LONGLONG)(DWORD)run.lDataOffset;
    DWORD n = run.dwCount;
    if (!bStandard && !bFilePosition) {
        // A run cut short by the end of its mdat keeps the samples that are there.
        const LONGLONG llIn = BytesInMediaData(fr->mdat, llStart, totals.qwBytes);
        DWORD dwFit = 0;
        ULONGLONG qwSum = 0;
        FragmentSample s;
        walk->Rewind();
        while (llIn > 0 && dwFit < n && walk->NextSample(&s) && qwSum + s.dwSize <= (ULONGLONG)llIn) {
            qwSum += s.dwSize;
            dwFit++;
        }
        if (dwFit == 0) {
            if (bCut)
                LOSE_RUN(fr, i, "mdat", n,
                         "a run of %u sample%s at byte %lld (moof at byte %llu) lies past the end of the file: "
                         "%u sample%s missing (a partial file)",
                         n, Plural(n), (long long)llStart, (unsigned long long)qwMoof, n, Plural(n));
            else
                LOSE_RUN(fr, i, "trun", n, "a run of %u sample%s at byte %lld (moof at byte %llu) lies in no mdat, dropped",
                         n, Plural(n), (long long)llStart, (unsigned long long)qwMoof);
            fr->Track(i)->dwDroppedRuns++;
            // Later runs still keep their times and their chain of data.
            fr->tracks[i].qwDecode += totals.qwTicks;
            st->llNext = llStart >= 0 ? llStart + (LONGLONG)totals.qwBytes : st->llNext;
            return true;
        }
        fr->pMovie->Warnings.Add(i, "mdat", n - dwFit,
                                 "a run of %u samples (moof at byte %llu) ends past its mdat: %u samples missing "
                                 "(a partial file)",
                                 n, (unsigned long long)qwMoof, n - dwFit);
        n = dwFit;
    }
    const DWORD dwDescIndex =
        (st->h.dwFlags & MPEG4_TFHD_DESCRIPTION_INDEX) ? st->h.defaults.dwDescIndex : st->trex.dwDescIndex;
    if (FAILED(AppendStandardRun(fr, i, walk, (ULONGLONG)llStart, n, dwDescIndex))) {
        fr->Fail("Update track data error");
        return false;
    }
    st->llNext = llStart + (LONGLONG)totals.qwBytes;
    if ((ULONGLONG)st->llNext > *st->pqwDataEnd)
        *st->pqwDataEnd = (ULONGLONG)st->llNext;
    return true;
}

// The side information of a protected track's traf: the samples' IVs and subsample
// maps (senc, or saiz and saio from the data base) and the seig groups, for the samples
// the traf appended.
static void ReadTrafSideInfo(FragmentReader* fr, const TrafState& st, const TrafSideInfo& side)
{
    if (st.i == ~0u || FAILED(fr->hr) || !fr->Track(st.i)->dwProtectedEntry)
        return;
    TrackData* t = fr->Track(st.i);
    Mpeg4ReadAuxInfo(fr->pMovie, (ULONGLONG)fr->llFileLength, side.senc.pBytes, side.senc.cb, side.saiz.pBytes,
                     side.saiz.cb, side.saio.pBytes, side.saio.cb, st.qwBase, t, st.dwFirstSample);
    Mpeg4ReadSampleGroups(t, side.sgpd.pBytes, side.sgpd.cb, side.sbgp.pBytes, side.sbgp.cb, st.dwFirstSample, true);
}

// One traf: its header and defaults, its decode time, its runs in order (any other
// boxes passed over), then its side information.
static void ReadTraf(FragmentReader* fr, const CMpeg4BoxReader& traf, ULONGLONG qwMoof, ULONGLONG* pqwDataEnd,
                     bool bFirstTraf)
{
    TrafState st;
    st.qwMoof = qwMoof;
    st.pqwDataEnd = pqwDataEnd;
    ReadTrafDefaults(fr, traf, bFirstTraf, &st);
    PlaceTraf(fr, st);
    st.dwFirstSample = st.i != ~0u ? fr->Track(st.i)->dwSampleCount : 0;
    const DWORD dwFallback = st.i != ~0u ? fr->Track(st.i)->dwDefaultDuration : 0;
    CTrafWalk walk(traf, ResolveDefaults(st.h, st.trex, dwFallback));
    while (SUCCEEDED(fr->hr) && walk.NextRun())
        if (!ReadTrafRun(fr, &st, &walk))
            break;
    ReadTrafSideInfo(fr, st, walk.Side());
}

// One moof: its traf children in order, everything else passed over.
static void ReadMoof(FragmentReader* fr, const AtomNode* pMoof, std::vector<BYTE>* pBytes)
{
    if (!ReadBoxBytes(fr->pMovie, pMoof, fr->llFileLength, pBytes)) {
        fr->pMovie->Warnings.Add(MPEG4_WARNING_MOVIE, "moof", 0, "the moof at byte %lld cannot be read: skipped",
                                 (long long)pMoof->qwOffset);
        return;
    }
    CMpeg4BoxReader moof(pBytes->data(), pBytes->size(), "moof", fr->pStatus);
    ULONGLONG qwDataEnd = (ULONGLONG)pMoof->qwOffset;
    const bool bCut = Mpeg4BoxBytesInFile(pMoof, fr->llFileLength) < pMoof->qwSize;
    const DWORD dwWarnings = fr->pMovie->Warnings.Count();
    fr->bMoofCut = bCut;
    bool bAnyTraf = false;
    CMpeg4BoxReader child;
    DWORD dwType = 0;
    char name[5];
    while (moof.Left() >= kHeaderBytes && SUCCEEDED(fr->hr)) {
        if (!moof.ReadChild(&child, &dwType, name))
            break;
        if (dwType != Mpeg4FourCC("traf"))
            continue;
        ReadTraf(fr, child, (ULONGLONG)pMoof->qwOffset, &qwDataEnd, !bAnyTraf);
        bAnyTraf = true;
    }
    // A moof that the end of the file cuts short describes samples whose bytes would
    // come after it: said once, unless its runs already said what they lost.
    if (bCut && SUCCEEDED(fr->hr) && fr->pMovie->Warnings.Count() == dwWarnings) {
        fr->pMovie->Warnings.Add(MPEG4_WARNING_MOVIE, "moof", 0,
                                 "the file ends inside the moof at byte %lld: the samples it describes are missing "
                                 "(a partial file)",
                                 (long long)pMoof->qwOffset);
        return;
    }
    if (!bAnyTraf && SUCCEEDED(fr->hr))
        fr->Fail("could not find traf atom");
}

// trex of every track from mvex.
static void ReadTrackExtends(FragmentReader* fr, AtomNode* pTop)
{
    AtomNode* pMoov = CMpeg4Atom::FindAtom(pTop, Mpeg4FourCC("moov"));
    AtomNode* pMvex = pMoov ? CMpeg4Atom::FindAtom(pMoov->pFirstChild, Mpeg4FourCC("mvex")) : nullptr;
    if (!pMvex)
        return;
    std::vector<BYTE> bytes;
    for (AtomNode* p = CMpeg4Atom::FindAtom(pMvex->pFirstChild, Mpeg4FourCC("trex")); p;
         p = CMpeg4Atom::FindAtom(p->pNext, Mpeg4FourCC("trex"))) {
        if (!ReadBoxBytes(fr->pMovie, p, fr->llFileLength, &bytes, 24))
            continue;
        CMpeg4BoxReader r(bytes.data(), bytes.size(), "trex", nullptr);
        DWORD dwTrackID = 0;
        SampleDefaults d;
        if (!ParseTrex(&r, &dwTrackID, &d))
            continue;
        DWORD i = fr->FindTrack(dwTrackID);
        if (i != ~0u)
            fr->tracks[i].trex = d;
        else
            DebugLine("trex of track ID %u: no trak has that ID\n", dwTrackID);
    }
}

// After the last fragment: composition times for the appended samples, ordered with
// the rest exactly as a ctts box orders a plain movie's.
static HRESULT FinishTrack(CMpeg4Track* pMovie, TrackData* t, const FragmentTrack& f)
{
    const DWORD N = t->dwSampleCount;
    if (f.llEarliest < 0) {
        // A signed offset presents a sample before the track's start: the whole track
        // (moov samples included) moves later by the same amount.
        const ULONGLONG qwMore = (ULONGLONG)-f.llEarliest;
        for (DWORD j = 0; j <= N; j++)
            t->lpqwSampleTime[j] += qwMore;
        t->qwCompositionShift += qwMore;
    }
    if (f.bOffsets && t->dwCodecId == MPEG4_CODEC_H264) {
        LONGLONG* p = (LONGLONG*)realloc(t->lpllCompositionTime, (size_t)(N ? N : 1) * sizeof(LONGLONG));
        if (!p)
            return E_OUTOFMEMORY;
        t->lpllCompositionTime = p;
        memcpy(p, t->lpqwSampleTime, (size_t)N * sizeof(LONGLONG));
    }
    if (f.bOffsets) {
        DWORD dwFieldSamples = t->dwFieldSamples;
        pMovie->OrderCompositionTimes(t, t->dwKeyFrameCount ? t->lpdwKeyFrame[t->dwKeyFrameCount - 1] : 0, 0, 0,
                                      f.qwDecode > f.qwLastStart ? f.qwDecode - f.qwLastStart : 0);
        t->dwFieldSamples = dwFieldSamples;
    }
    return S_OK;
}

} // namespace
} // namespace fragments

HRESULT CMpeg4Track::ParseFragments(AtomNode* pFirstTopAtom, Mpeg4Status* pStatus)
{
    using namespace fragments;
    AtomNode* pMoof = FindRequiredAtom(pFirstTopAtom, "moof", pStatus);
    if (!pMoof)
        return E_FAIL;
    if (dwTrackCount == 0 || !pTracks)
        return E_FAIL;

    FragmentReader fr;
    fr.pMovie = this;
    fr.pStatus = pStatus;
    fr.llFileLength = GetLength();
    fr.mdat = FindMediaData(pFirstTopAtom, fr.llFileLength);
    fr.tracks.resize(dwTrackCount);
    for (DWORD i = 0; i < dwTrackCount; i++) {
        DWORD dwHandler = pTracks[i].dwHandlerType;
        if (dwHandler == Mpeg4FourCC("vide"))
            fr.dwVideo = i;
        else if (dwHandler == Mpeg4FourCC("soun"))
            fr.dwAudio = i;
        else if (dwHandler == Mpeg4FourCC("text"))
            fr.dwText = i;
        else
            fr.bKinds = false;
    }
    // The moov samples of each track: the composition table grows past them.
    std::vector<DWORD> moovSamples(dwTrackCount);
    for (DWORD i = 0; i < dwTrackCount; i++)
        moovSamples[i] = fr.tracks[i].dwMoovSamples = pTracks[i].dwSampleCount;
    ReadTrackExtends(&fr, pFirstTopAtom);

    DecideRebase(&fr, pMoof, moovSamples);

    std::vector<BYTE> bytes;
    for (; pMoof && SUCCEEDED(fr.hr); pMoof = FindAtom(pMoof->pNext, Mpeg4FourCC("moof")))
        ReadMoof(&fr, pMoof, &bytes);

    for (DWORD i = 0; i < dwTrackCount; i++) {
        TrackData* t = &pTracks[i];
        const FragmentTrack& f = fr.tracks[i];
        // Runs without offsets are presented at their decode times; the composition
        // table of a moov with ctts must cover them too.
        if (!f.bOffsets && t->lpllCompositionTime && t->dwSampleCount > moovSamples[i]) {
            LONGLONG* p = (LONGLONG*)realloc(t->lpllCompositionTime, (size_t)t->dwSampleCount * sizeof(LONGLONG));
            if (!p)
                return E_OUTOFMEMORY;
            t->lpllCompositionTime = p;
            for (DWORD j = moovSamples[i]; j < t->dwSampleCount; j++)
                p[j] = (LONGLONG)t->lpqwSampleTime[j];
        }
        if (FAILED(FinishTrack(this, t, f)))
            return E_OUTOFMEMORY;
        // Without a movie extends duration the track lasts to the end of its last run.
        if (t->dwSampleCount > moovSamples[i] && t->lpqwSampleTime && (!t->dwMovieTimeScale || !t->qwDuration) &&
            t->qwDecodeEnd > t->qwDuration) {
            t->qwDuration = t->qwDecodeEnd;
            t->dwDuration = Mpeg4Saturate32(t->qwDuration);
        }
    }
    if (fr.dwDropped)
        DebugLine("movie fragments: %u runs dropped\n", fr.dwDropped);
    return fr.hr;
}
