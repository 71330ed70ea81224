// The first edit of a track's edit list, as one shift of its presentation times: an
// empty edit delays the track, the media time of the first real edit moves its start.
// Read only on request, after the open, from the tree the open built.
#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4Track.h"

#include <cmath>
#include <cstdlib>

namespace {

const double kUnitsPerSecond = 10000000.0;
// Longest shift taken, in 100-ns units (about 3 hours); anything longer is no edit a
// player would follow.
const double kLongestShift = 3.0 * 3600.0 * kUnitsPerSecond;

} // namespace

HRESULT CMpeg4Track::GetEditShift(DWORD dwTrack, LONGLONG* pllShift, Mpeg4Status* pReason)
{
    *pllShift = 0;
    const TrackData* t = GetTrack(dwTrack);
    AtomNode* pMoov = FindAtom(pTopAtom, Mpeg4FourCC("moov"));
    if (!t || !pMoov)
        return S_FALSE;
    // The record of track i came from the i-th trak of moov.
    AtomNode* pTrak = FindAtom(pMoov->pFirstChild, Mpeg4FourCC("trak"));
    for (DWORD i = 0; pTrak && i < dwTrack; i++)
        pTrak = FindAtom(pTrak->pNext, Mpeg4FourCC("trak"));
    AtomNode* pEdts = pTrak ? FindAtom(pTrak->pFirstChild, Mpeg4FourCC("edts")) : nullptr;
    AtomNode* pElst = pEdts ? FindAtom(pEdts->pFirstChild, Mpeg4FourCC("elst")) : nullptr;
    if (!pElst)
        return S_FALSE;

    // elst: version, flags and the entry count, then the entries (read whole once the
    // count is known to fit the box and the bound).
    BYTE header[16];
    CMpeg4BoxReader body;
    BYTE bVersion = 0;
    DWORD dwCount = 0;
    if (FAILED(ReadAtomBody(pElst, header, sizeof(header), sizeof(header), "elst", pReason, &body)))
        return E_FAIL;
    Mpeg4TableHeader table;
    if (!Mpeg4ReadTableHeader(body, &table))
        return E_FAIL;
    bVersion = table.bVersion;
    dwCount = table.dwEntryCount;
    const ULONGLONG cbEntry = bVersion == 1 ? 20 : 12;
    if (dwCount == 0)
        return S_FALSE;
    if (dwCount > MPEG4_MAX_EDITS) {
        Mpeg4SetError(pReason, MPEG4_ERROR_UNSUPPORTED, "%u entries", dwCount);
        return E_FAIL;
    }
    const ULONGLONG cbBox = sizeof(header) + dwCount * cbEntry;
    if (Mpeg4CompactSize(pElst) < cbBox || Mpeg4BoxBytesInFile(pElst, qwFileLength) < cbBox + Mpeg4HeaderExtra(pElst)) {
        Mpeg4SetError(pReason, MPEG4_ERROR_TRUNCATED, "the box holds fewer entries than its count %u", dwCount);
        return E_FAIL;
    }
    // At most 16 + MPEG4_MAX_EDITS entries of 20 bytes.
    BYTE* pTable = Mpeg4AllocTable<BYTE>(cbBox);
    if (!pTable)
        return E_OUTOFMEMORY;
    CMpeg4BoxReader r;
    if (FAILED(ReadAtomBody(pElst, pTable, (DWORD)cbBox, (DWORD)cbBox, "elst", pReason, &r))) {
        free(pTable);
        return E_FAIL;
    }
    r.Skip(8, "version, flags and entry count");
    Mpeg4EditEntry first = {}, real = {};
    ULONGLONG qwTotal = 0;
    bool bOverflow = false;
    for (DWORD i = 0; i < dwCount; i++) {
        Mpeg4EditEntry e = {};
        if (!Mpeg4ReadEditEntry(r, bVersion, &e))
            break;
        if (i == 0)
            first = e;
        else if (i == 1)
            real = e;
        bOverflow = bOverflow || qwTotal + e.qwDuration < qwTotal;
        qwTotal += e.qwDuration;
    }
    free(pTable);
    if (r.Failed())
        return E_FAIL;
    if (bOverflow) {
        Mpeg4SetError(pReason, MPEG4_ERROR_INVALID_DATA, "edit durations overflow 64 bits");
        return E_FAIL;
    }
    if (first.llMediaTime != -1) {
        real = first;
    } else if (dwCount == 1) {
        // Only an empty edit: the track is delayed and shown from its start.
        real.llMediaTime = 0;
        real.sRate = 1;
    }

    if (real.llMediaTime < -1 || (first.llMediaTime == -1 && real.llMediaTime == -1)) {
        Mpeg4SetError(pReason, MPEG4_ERROR_INVALID_DATA, "media time %lld", (long long)real.llMediaTime);
        return E_FAIL;
    }
    if (real.sRate <= 0) {
        Mpeg4SetError(pReason, MPEG4_ERROR_UNSUPPORTED, "media rate %d", real.sRate);
        return E_FAIL;
    }
    // The track's end: its media duration, or the end of its time table when samples
    // were appended from fragments.
    ULONGLONG qwEnd = Mpeg4TrackMediaDuration(t);
    if (t->qwDecodeEnd > qwEnd)
        qwEnd = t->qwDecodeEnd;
    if (Mpeg4TimeTableEnd(t) > qwEnd)
        qwEnd = Mpeg4TimeTableEnd(t);
    if ((ULONGLONG)real.llMediaTime >= qwEnd && real.llMediaTime > 0) {
        Mpeg4SetError(pReason, MPEG4_ERROR_INVALID_DATA, "media time %lld past the track's end %llu", (long long)real.llMediaTime,
                      (unsigned long long)qwEnd);
        return E_FAIL;
    }
    if (!t->dwTimeScale) {
        Mpeg4SetError(pReason, MPEG4_ERROR_INVALID_DATA, "the track has no time scale");
        return E_FAIL;
    }
    double dDelay = 0;
    if (first.llMediaTime == -1 && first.qwDuration) {
        // The empty edit is in movie units.
        AtomNode* pMvhd = FindAtom(pMoov->pFirstChild, Mpeg4FourCC("mvhd"));
        BYTE mvhd[32];
        CMpeg4BoxReader movie;
        if (!pMvhd) {
            Mpeg4SetError(pReason, MPEG4_ERROR_INVALID_DATA, "the movie has no mvhd box for its empty edit");
            return E_FAIL;
        }
        if (FAILED(ReadAtomBody(pMvhd, mvhd, 20, sizeof(mvhd), "mvhd", pReason, &movie)))
            return E_FAIL;
        Mpeg4MediaHeader header;
        if (!Mpeg4ReadMvhd(movie, &header, MPEG4_READ_TIME_SCALE))
            return E_FAIL;
        const DWORD dwMovieScale = header.dwTimeScale;
        if (!dwMovieScale) {
            Mpeg4SetError(pReason, MPEG4_ERROR_INVALID_DATA, "the movie has no time scale");
            return E_FAIL;
        }
        dDelay = (double)first.qwDuration * kUnitsPerSecond / dwMovieScale;
    }
    // The track's times moved later by its composition shift, the edit's media time
    // with them.
    double dShift = dDelay - ((double)real.llMediaTime + (double)t->qwCompositionShift) * kUnitsPerSecond / t->dwTimeScale;
    if (!std::isfinite(dShift) || std::fabs(dShift) > kLongestShift) {
        Mpeg4SetError(pReason, MPEG4_ERROR_UNSUPPORTED, "a shift of %.0f s", dShift / kUnitsPerSecond);
        return E_FAIL;
    }
    *pllShift = (LONGLONG)dShift;
    return S_OK;
}
