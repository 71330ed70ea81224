// The movie open: the driver, the movie and track headers (tkhd, mdia, mdhd,
// mvex/mehd, mvhd, hdlr), the sample table box, and closing.
#include "container/Mpeg4SampleWalk.h"

#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4CodecEntry.h"
#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4SampleEntries.h"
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

void Mpeg4FreeTrackData(TrackData* t)
{
    free(t->lpdwSampleSize);
    free(t->lpdwSampleTime);
    free(t->lpdwCompositionTime);
    free(t->lpqwSampleTime);
    free(t->lpllCompositionTime);
    free(t->lpdwFirstChunk);
    free(t->lpdwSamplesPerChunk);
    free(t->lpdwSampleDescIndex);
    free(t->lpdwChunkOffset);
    free(t->lpqwChunkOffset);
    free(t->lpdwKeyFrame);
    free(t->lpqwSampleOffset);
    free(t->lpdwDroppedRange);
    free(t->lpEsds);
    free(t->lpAvcC);
    free(t->lpHvcC);
    free(t->lpDamr);
    free(t->lpD263);
    free(t->lpPcmEntry);
    free(t->lpEntryConfig);
    Mpeg4FreeAuxTable(&t->SampleAux);
    free(t->lpSeig);
    free(t->lpdwSampleGroup);
    memset(t, 0, sizeof(*t));
}

void CMpeg4Track::Close()
{
    FreeTree();
    for (DWORD i = 0; i < dwTrackCount; i++)
        Mpeg4FreeTrackData(&pTracks[i]);
    free(pTracks);
    pTracks = nullptr;
    dwTrackCount = 0;
    bOpen = 0;
    Warnings.Clear();
    Metadata.Clear();
}

HRESULT CMpeg4Track::Open(CMpeg4ByteSource* pSource, DWORD dwMode, Mpeg4Status* pStatus)
{
    HRESULT hr = OpenSteps(pSource, dwMode, pStatus);
    if (pStatus)
        pStatus->hr = hr;
    return hr;
}

HRESULT CMpeg4Track::OpenSteps(CMpeg4ByteSource* pSource, DWORD dwMode, Mpeg4Status* pStatus)
{
    // Whatever an earlier open left, also a failed one, goes first.
    Close();
    if (dwMode != MPEG4_OPEN_PARSE) {
        if (dwMode == MPEG4_OPEN_REFUSE)
            return E_FAIL;
        bOpen = 1;
        return S_OK;
    }
    if (FAILED(ParseFile(pSource, pStatus)))
        return E_FAIL;
    if (FAILED(ParseMoov(pStatus)))
        return E_FAIL;
    // A plain movie has no fragments; a failure keeps the runs appended so far.
    ParseFragments(pTopAtom, pStatus);
    if (FAILED(CheckSampleDescriptions(pStatus)))
        return E_FAIL;

    for (DWORD i = 0; i < dwTrackCount; i++) {
        TrackData* t = &pTracks[i];
        // The first entry's row names the step; a track without one gets the esds
        // step, which finds nothing to read.
        const Mpeg4SampleEntryRow* pRow = Mpeg4FindSampleEntry(t->dwSampleEntry);
        HRESULT hr = pRow ? pRow->pfnStep(this, t, pRow, pStatus) : Mpeg4DefaultStep(this, t, nullptr, pStatus);
        if (hr >= 0 && (!pRow || pRow->bScanKeyFrames))
            hr = ScanKeyFrames(t, pStatus);
        if (hr < 0)
            return E_FAIL;
    }
    // Chapters, tags and timecodes fail the open only when the source fails a read:
    // a box that holds nonsense costs only itself.
    if (FAILED(Mpeg4ReadMetadata(this, &Metadata))) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to read %s metadata", Metadata.readError.c_str());
        return E_FAIL;
    }
    bOpen = 1;
    return S_OK;
}

HRESULT CMpeg4Track::ParseMoov(Mpeg4Status* pStatus)
{
    AtomNode* pMoov = FindRequiredAtom(pTopAtom, "moov", pStatus);
    if (!pMoov)
        return E_FAIL;
    const DWORD dwTrak = Mpeg4FourCC("trak");
    AtomNode* pFirstTrak = FindRequiredAtom(pMoov->pFirstChild, "trak", pStatus);
    if (!pFirstTrak)
        return E_FAIL;
    DWORD dwCount = 0;
    for (AtomNode* p = pFirstTrak; p; p = FindAtom(p->pNext, dwTrak))
        dwCount++;
    if (dwCount > MPEG4_MAX_TRACKS) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "too many tracks: %u (at most %u)", dwCount, (DWORD)MPEG4_MAX_TRACKS);
        return E_FAIL;
    }
    for (DWORD i = 0; i < dwTrackCount; i++)
        Mpeg4FreeTrackData(&pTracks[i]);
    free(pTracks);
    dwTrackCount = 0;
    pTracks = (TrackData*)calloc(dwCount, sizeof(TrackData));
    if (!pTracks) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate %u track records", dwCount);
        return E_OUTOFMEMORY;
    }
    dwTrackCount = dwCount;
    DWORD i = 0;
    for (AtomNode* p = pFirstTrak; p; p = FindAtom(p->pNext, dwTrak))
        if (FAILED(ParseTrak(p, &pTracks[i++], pStatus)))
            return E_FAIL;
    return S_OK;
}

// tkhd: the track ID and the picture size (16.16 fixed point, integer part).
HRESULT CMpeg4Track::ParseTkhd(AtomNode* pTkhd, TrackData* t, Mpeg4Status* pStatus)
{
    BYTE buffer[104];
    CMpeg4BoxReader body;
    if (!pTkhd || FAILED(ReadAtomBody(pTkhd, buffer, 92, sizeof(buffer), "tkhd", pStatus, &body)))
        return E_FAIL;
    Mpeg4Tkhd tkhd;
    if (!Mpeg4ReadTkhd(body, &tkhd))
        return E_FAIL;
    t->dwTrackID = tkhd.dwTrackID;
    t->dwWidth = tkhd.dwWidth >> 16;
    t->dwHeight = tkhd.dwHeight >> 16;
    return S_OK;
}

// mdhd: the time scale, the duration and the packed language.
HRESULT CMpeg4Track::ParseMdhd(AtomNode* pMdhd, TrackData* t, Mpeg4Status* pStatus)
{
    BYTE buffer[44];
    CMpeg4BoxReader body;
    if (!pMdhd || FAILED(ReadAtomBody(pMdhd, buffer, 32, sizeof(buffer), "mdhd", pStatus, &body)))
        return E_FAIL;
    Mpeg4MediaHeader mdhd;
    if (!Mpeg4ReadMdhd(body, &mdhd))
        return E_FAIL;
    t->dwTimeScale = mdhd.dwTimeScale;
    t->qwMediaDuration = t->qwDuration = mdhd.qwDuration;
    t->dwMediaDuration = t->dwDuration = Mpeg4Saturate32(mdhd.qwDuration);
    t->wLanguage = mdhd.wLanguage;
    return S_OK;
}

// mehd (the whole duration of a fragmented movie, in movie units) with the movie time
// scale of mvhd: the track's duration in its own units.
HRESULT CMpeg4Track::ParseMehd(AtomNode* pMehd, AtomNode* pMvhd, TrackData* t, Mpeg4Status* pStatus)
{
    BYTE buffer[120];
    CMpeg4BoxReader body;
    if (FAILED(ReadAtomBody(pMehd, buffer, 16, 20, "mehd", pStatus, &body)))
        return E_FAIL;
    Mpeg4Mehd mehd;
    if (!Mpeg4ReadMehd(body, &mehd))
        return E_FAIL;
    if (FAILED(ReadAtomBody(pMvhd, buffer, 108, sizeof(buffer), "mvhd", pStatus, &body)))
        return E_FAIL;
    // Only the time scale is taken: the fields after it are not read.
    Mpeg4MediaHeader mvhd;
    if (!Mpeg4ReadMvhd(body, &mvhd, MPEG4_READ_TIME_SCALE))
        return E_FAIL;
    const DWORD dwMovieTimeScale = mvhd.dwTimeScale;
    t->dwMovieTimeScale = dwMovieTimeScale;
    if (dwMovieTimeScale) {
        unsigned __int128 qqUnits = (unsigned __int128)mehd.qwFragmentDuration * t->dwTimeScale / dwMovieTimeScale;
        t->qwDuration = qqUnits > 0xFFFFFFFFFFFFFFFFULL ? 0xFFFFFFFFFFFFFFFFULL : (ULONGLONG)qqUnits;
        t->dwDuration = Mpeg4Saturate32(t->qwDuration);
    }
    return S_OK;
}

// hdlr: the handler type and the stream type it stands for.
HRESULT CMpeg4Track::ParseHdlr(AtomNode* pHdlr, TrackData* t, Mpeg4Status* pStatus)
{
    BYTE buffer[32];
    CMpeg4BoxReader body;
    if (!pHdlr || FAILED(ReadAtomBody(pHdlr, buffer, 32, sizeof(buffer), "hdlr", pStatus, &body)))
        return E_FAIL;
    Mpeg4Hdlr hdlr;
    if (!Mpeg4ReadHdlr(body, &hdlr, MPEG4_READ_MAIN))
        return E_FAIL;
    t->dwHandlerType = hdlr.dwHandlerType;
    t->dwStreamType = 0;
    for (const HandlerStreamType& h : kHandlerStreamTypes)
        if (h.dwHandler == t->dwHandlerType)
            t->dwStreamType = h.dwStreamType;
    if (t->dwHandlerType == Mpeg4FourCC("text"))
        t->dwObjectType = MPEG4_OBJECT_TEXT;
    return S_OK;
}

HRESULT CMpeg4Track::ParseTrak(AtomNode* pTrak, TrackData* t, Mpeg4Status* pStatus)
{
    if (FAILED(ParseTkhd(FindRequiredAtom(pTrak->pFirstChild, "tkhd", pStatus), t, pStatus)) ||
        FAILED(ParseMdia(pTrak, t, pStatus)))
        return E_FAIL;
    return S_OK;
}

HRESULT CMpeg4Track::ParseMdia(AtomNode* pTrak, TrackData* t, Mpeg4Status* pStatus)
{
    AtomNode* pMdia = FindRequiredAtom(pTrak->pFirstChild, "mdia", pStatus);
    if (!pMdia || FAILED(ParseMdhd(FindRequiredAtom(pMdia->pFirstChild, "mdhd", pStatus), t, pStatus)))
        return E_FAIL;
    // A fragmented movie gives the whole duration in mehd, in movie units.
    AtomNode* pMvex = FindAtom(pTrak, Mpeg4FourCC("mvex"));
    AtomNode* pMehd = pMvex ? FindAtom(pMvex->pFirstChild, Mpeg4FourCC("mehd")) : nullptr;
    if (pMehd) {
        AtomNode* pMoov = pTrak->pParent;
        AtomNode* pMvhd = pMoov ? FindAtom(pMoov->pFirstChild, Mpeg4FourCC("mvhd")) : nullptr;
        if (FAILED(ParseMehd(pMehd, pMvhd, t, pStatus)))
            return E_FAIL;
    }
    if (FAILED(ParseHdlr(FindRequiredAtom(pMdia->pFirstChild, "hdlr", pStatus), t, pStatus)))
        return E_FAIL;
    AtomNode* pMinf = FindRequiredAtom(pMdia->pFirstChild, "minf", pStatus);
    if (!pMinf)
        return E_FAIL;
    return ParseStbl(pMinf, t, pStatus);
}

HRESULT CMpeg4Track::ParseStbl(AtomNode* pMinf, TrackData* t, Mpeg4Status* pStatus)
{
    AtomNode* pStbl = FindRequiredAtom(pMinf->pFirstChild, "stbl", pStatus);
    if (!pStbl)
        return E_FAIL;
    AtomNode* pStsd = FindRequiredAtom(pStbl->pFirstChild, "stsd", pStatus);
    if (!pStsd)
        return E_FAIL;
    DWORD dwFrameRate = 0, dwFieldCoded = 0;
    if (FAILED(ParseSampleEntry(pStsd, t, &dwFrameRate, &dwFieldCoded, pStatus)))
        return E_FAIL;
    if (FAILED(ParseSampleTables(pStbl, t, dwFrameRate, dwFieldCoded, pStatus)))
        return E_FAIL;
    return ReadSampleAux(pStbl, t, pStatus);
}

int SetPcmConfig(TrackData* pTrack)
{
    if (pTrack->lpPcmEntry && pTrack->dwPcmEntrySize) {
        Mpeg4MarkConfigured(pTrack, pTrack->dwCodecId); // PCM, or G.711 in its PCM layout
        pTrack->lpCodecFormat = nullptr;
        pTrack->dwCodecFormatLength = 0;
    }
    return 0;
}
