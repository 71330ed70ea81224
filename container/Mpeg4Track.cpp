// The movie open: the driver, the movie and track headers (tkhd, mdia, mdhd,
// mvex/mehd, mvhd, hdlr), the sample table box, and closing.
#include "container/Mpeg4SampleWalk.h"

#include "container/config/Mpeg4Config.h"

#include <cstdlib>
#include <cstring>

namespace {

struct HandlerStreamType
{
    DWORD dwHandler;
    DWORD dwStreamType;
};

const HandlerStreamType kHandlerStreamTypes[] = {
    {Mpeg4FourCC("odsm"), 1}, {Mpeg4FourCC("crsm"), 2}, {Mpeg4FourCC("sdsm"), 3},
    {Mpeg4FourCC("vide"), 4}, {Mpeg4FourCC("soun"), 5}, {Mpeg4FourCC("m7sm"), 6},
    {Mpeg4FourCC("ipsm"), 7}, {Mpeg4FourCC("ocsm"), 8}, {Mpeg4FourCC("mjsm"), 9},
    {Mpeg4FourCC("hint"), 16}, {Mpeg4FourCC("text"), 65},
};

} // namespace

CMpeg4Track::CMpeg4Track() : pTracks(nullptr), dwTrackCount(0), bOpen(0)
{
}

CMpeg4Track::~CMpeg4Track()
{
    Close();
}

void CMpeg4Track::FreeTrack(TrackData* t)
{
    free(t->lpdwSampleSize);
    free(t->lpdwSampleTime);
    free(t->lpdwCompositionTime);
    free(t->lpdwFirstChunk);
    free(t->lpdwSamplesPerChunk);
    free(t->lpdwSampleDescIndex);
    free(t->lpdwChunkOffset);
    free(t->lpqwChunkOffset);
    free(t->lpdwKeyFrame);
    free(t->lpqwSampleOffset);
    free(t->lpEsds);
    free(t->lpAvcC);
    free(t->lpHvcC);
    free(t->lpDamr);
    free(t->lpD263);
    free(t->lpPcmEntry);
    memset(t, 0, sizeof(*t));
}

void CMpeg4Track::Close()
{
    FreeTree();
    for (DWORD i = 0; i < dwTrackCount; i++)
        FreeTrack(&pTracks[i]);
    free(pTracks);
    pTracks = nullptr;
    dwTrackCount = 0;
    bOpen = 0;
}

HRESULT CMpeg4Track::Open(CMpeg4ByteSource* pSource, DWORD dwMode, char* pErrorText)
{
    // Whatever an earlier open left, also a failed one, goes first.
    Close();
    if (dwMode != MPEG4_OPEN_PARSE) {
        if (dwMode == MPEG4_OPEN_REFUSE)
            return E_FAIL;
        bOpen = 1;
        return S_OK;
    }
    if (FAILED(ParseFile(pSource, pErrorText)))
        return E_FAIL;
    if (FAILED(ParseMoov(pErrorText)))
        return E_FAIL;
    // A plain movie has no fragments; a failure keeps the runs appended so far.
    ParseFragments(pTopAtom, pErrorText);

    for (DWORD i = 0; i < dwTrackCount; i++) {
        TrackData* t = &pTracks[i];
        HRESULT hr = S_OK;
        if (t->bAmr) {
            hr = SetAmrConfig(t);
        } else if (t->bH263) {
            hr = SetH263Config(t);
            if (hr >= 0)
                hr = ScanKeyFrames(t, pErrorText);
        } else if (t->dwAvc) {
            hr = SetAvcConfig(t);
            if (hr >= 0)
                hr = ScanKeyFrames(t, pErrorText);
        } else if (t->dwHevc) {
            hr = SetHevcConfig(t);
            if (hr >= 0)
                hr = ScanKeyFrames(t, pErrorText);
        } else if (t->dwPcm) {
            hr = SetPcmConfig(t);
        } else if (t->bText) {
            hr = S_OK;
        } else {
            hr = ParseEsds(t, pErrorText);
            if (hr >= 0)
                hr = ScanKeyFrames(t, pErrorText);
        }
        if (hr < 0)
            return E_FAIL;
    }
    bOpen = 1;
    return S_OK;
}

HRESULT CMpeg4Track::ParseMoov(char* pErrorText)
{
    AtomNode* pMoov = FindRequiredAtom(pTopAtom, "moov", pErrorText);
    if (!pMoov)
        return E_FAIL;
    const DWORD dwTrak = Mpeg4FourCC("trak");
    AtomNode* pFirstTrak = FindRequiredAtom(pMoov->pFirstChild, "trak", pErrorText);
    if (!pFirstTrak)
        return E_FAIL;
    DWORD dwCount = 0;
    for (AtomNode* p = pFirstTrak; p; p = FindAtom(p->pNext, dwTrak))
        dwCount++;
    if (dwCount > MPEG4_MAX_TRACKS) {
        Mpeg4SetError(pErrorText, "too many tracks: %u (at most %u)", dwCount, (DWORD)MPEG4_MAX_TRACKS);
        return E_FAIL;
    }
    for (DWORD i = 0; i < dwTrackCount; i++)
        FreeTrack(&pTracks[i]);
    free(pTracks);
    dwTrackCount = 0;
    pTracks = (TrackData*)calloc(dwCount, sizeof(TrackData));
    if (!pTracks)
        return E_OUTOFMEMORY;
    dwTrackCount = dwCount;
    DWORD i = 0;
    for (AtomNode* p = pFirstTrak; p; p = FindAtom(p->pNext, dwTrak))
        if (FAILED(ParseTrak(p, &pTracks[i++], pErrorText)))
            return E_FAIL;
    return S_OK;
}

HRESULT CMpeg4Track::ParseTrak(AtomNode* pTrak, TrackData* t, char* pErrorText)
{
    AtomNode* pTkhd = FindRequiredAtom(pTrak->pFirstChild, "tkhd", pErrorText);
    BYTE tkhd[92];
    if (!pTkhd || FAILED(ReadAtomData(pTkhd, tkhd, sizeof(tkhd), "tkhd", pErrorText)))
        return E_FAIL;
    t->dwTrackID = GetBE32(tkhd + 20);
    t->dwWidth = GetBE16(tkhd + 84);
    t->dwHeight = GetBE16(tkhd + 88);
    if (FAILED(ParseMdia(pTrak, t, pErrorText)))
        return E_FAIL;
    Mpeg4RewindCursor(t);
    return S_OK;
}

HRESULT CMpeg4Track::ParseMdia(AtomNode* pTrak, TrackData* t, char* pErrorText)
{
    AtomNode* pMdia = FindRequiredAtom(pTrak->pFirstChild, "mdia", pErrorText);
    if (!pMdia)
        return E_FAIL;
    AtomNode* pMdhd = FindRequiredAtom(pMdia->pFirstChild, "mdhd", pErrorText);
    BYTE buffer[108];
    if (!pMdhd || FAILED(ReadAtomData(pMdhd, buffer, 32, "mdhd", pErrorText)))
        return E_FAIL;
    t->dwTimeScale = GetBE32(buffer + 20);
    t->dwMediaDuration = t->dwDuration = GetBE32(buffer + 24);
    t->wLanguage = GetBE16(buffer + 28);

    // A fragmented movie gives the whole duration in mehd, in movie units.
    AtomNode* pMvex = FindAtom(pTrak, Mpeg4FourCC("mvex"));
    AtomNode* pMehd = pMvex ? FindAtom(pMvex->pFirstChild, Mpeg4FourCC("mehd")) : nullptr;
    if (pMehd) {
        if (FAILED(ReadAtomData(pMehd, buffer, 16, "mehd", pErrorText)))
            return E_FAIL;
        DWORD dwFragmentDuration = GetBE32(buffer + 12);
        AtomNode* pMoov = pTrak->pParent;
        AtomNode* pMvhd = pMoov ? FindAtom(pMoov->pFirstChild, Mpeg4FourCC("mvhd")) : nullptr;
        if (FAILED(ReadAtomData(pMvhd, buffer, 108, "mvhd", pErrorText)))
            return E_FAIL;
        DWORD dwMovieTimeScale = GetBE32(buffer + 20);
        t->dwMovieTimeScale = dwMovieTimeScale;
        if (dwMovieTimeScale)
            t->dwDuration =
                (DWORD)((ULONGLONG)dwFragmentDuration * t->dwTimeScale / dwMovieTimeScale);
    }

    AtomNode* pHdlr = FindRequiredAtom(pMdia->pFirstChild, "hdlr", pErrorText);
    if (!pHdlr || FAILED(ReadAtomData(pHdlr, buffer, 32, "hdlr", pErrorText)))
        return E_FAIL;
    t->dwHandlerType = GetFourCC(buffer + 16);
    t->dwStreamType = 0;
    for (const HandlerStreamType& h : kHandlerStreamTypes)
        if (h.dwHandler == t->dwHandlerType)
            t->dwStreamType = h.dwStreamType;
    if (t->dwHandlerType == Mpeg4FourCC("text"))
        t->dwObjectType = 67;

    AtomNode* pMinf = FindRequiredAtom(pMdia->pFirstChild, "minf", pErrorText);
    if (!pMinf)
        return E_FAIL;
    return ParseStbl(pMinf, t, pErrorText);
}

HRESULT CMpeg4Track::ParseStbl(AtomNode* pMinf, TrackData* t, char* pErrorText)
{
    AtomNode* pStbl = FindRequiredAtom(pMinf->pFirstChild, "stbl", pErrorText);
    if (!pStbl)
        return E_FAIL;
    AtomNode* pStsd = FindRequiredAtom(pStbl->pFirstChild, "stsd", pErrorText);
    if (!pStsd)
        return E_FAIL;
    DWORD dwFrameRate = 0, dwFieldCoded = 0;
    if (FAILED(ParseSampleEntry(pStsd, t, &dwFrameRate, &dwFieldCoded, pErrorText)))
        return E_FAIL;
    return ParseSampleTables(pStbl, t, dwFrameRate, dwFieldCoded, pErrorText);
}

int SetPcmConfig(TrackData* pTrack)
{
    if (pTrack->lpPcmEntry && pTrack->dwPcmEntrySize) {
        pTrack->dwObjectType = 70;
        pTrack->lpCodecFormat = nullptr;
        pTrack->dwCodecFormatLength = 0;
    }
    return 0;
}
