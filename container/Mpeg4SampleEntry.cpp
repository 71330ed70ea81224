// The first sample entry of a track: what kind of stream it carries, the raw bytes
// of its configuration box and the picture size of visual entries. One parse
// function per entry type, chosen by the entry's registry row.
#include "container/Mpeg4SampleEntries.h"
#include "container/Mpeg4Track.h"

#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4CodecEntry.h"
#include "container/Mpeg4HeaderBoxes.h"
#include "container/config/Mpeg4Config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Zero bytes kept behind every captured configuration buffer, so that a reader that
// looks a few bytes too far into a short box sees zeros instead of other memory.
const DWORD kConfigPadding = 64;

// Bytes of a visual sample entry before its children: the sample entry fields, the
// pre-defined fields, the picture size and the rest of the visual fields.
const DWORD kVisualEntryBytes = 88;
// Bytes of an audio sample entry (version 0) before its children.
const DWORD kAudioEntryBytes = 36;
// Most bytes of a WebVTT or TTML sample entry kept for its media type.
const ULONGLONG kSubtitleEntryBytes = 64 * 1024;

// Motion JPEG format B leaves the markers out of its pictures and keeps their tables
// at offsets of its own: a JPEG decoder cannot read them.
const char kMjpegBRefusal[] = "Motion JPEG format B ('mjpb') pictures are not JPEG streams: not delivered";

bool BoxInFile(const AtomNode* pNode, LONGLONG llFileLength)
{
    return Mpeg4BoxBytesInFile(pNode, llFileLength) == pNode->qwSize;
}

// The picture size of a visual sample entry, from the cursor on the entry's body.
bool ReadPictureSize(CMpeg4BoxReader& body, TrackData* t)
{
    Mpeg4VisualEntry entry;
    if (!Mpeg4ReadVisualEntry(body, &entry, MPEG4_READ_MAIN))
        return false;
    t->dwWidth = entry.wWidth;
    t->dwHeight = entry.wHeight;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Reading what an entry carries

HRESULT CMpeg4Track::ReadConfigBox(AtomNode* pBox, BYTE** lppContent, DWORD* pdwContent,
                                   const char* pName, Mpeg4Status* pStatus)
{
    if (Mpeg4CompactSize(pBox) < 8 || !BoxInFile(pBox, qwFileLength)) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "failed to read %s data", pName);
        return E_FAIL;
    }
    DWORD cbContent = (DWORD)(Mpeg4CompactSize(pBox) - 8);
    BYTE* pContent = (BYTE*)calloc((size_t)cbContent + kConfigPadding, 1);
    if (!pContent) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate %s buffer", pName);
        return E_FAIL;
    }
    Seek(Mpeg4BoxBytePos(pBox, 8));
    if (cbContent && FAILED(Read(pContent, cbContent))) {
        free(pContent);
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to read %s data", pName);
        return E_FAIL;
    }
    free(*lppContent);
    *lppContent = pContent;
    if (pdwContent)
        *pdwContent = cbContent;
    return S_OK;
}

HRESULT CMpeg4Track::ReadConfigChild(AtomNode* pBox, BYTE** lppContent, DWORD* pdwBoxSize,
                                     DWORD* pdwContent, const char* pName, Mpeg4Status* pStatus)
{
    BYTE header[8];
    CMpeg4BoxReader body;
    if (!pBox || FAILED(ReadAtomBody(pBox, header, 8, 8, pName, pStatus, &body)))
        return E_FAIL;
    // The size field as the file has it (the tree recorded the same).
    if (pdwBoxSize)
        *pdwBoxSize = GetBE32(header);
    return ReadConfigBox(pBox, lppContent, pdwContent, pName, pStatus);
}

HRESULT CMpeg4Track::CheckTextBox(AtomNode* pBox, const char* pName, Mpeg4Status* pStatus)
{
    BYTE header[8];
    if (FAILED(ReadAtomData(pBox, header, 8, pName, pStatus)))
        return E_FAIL;
    if (!BoxInFile(pBox, qwFileLength)) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "failed to get %s atom data", pName);
        return E_FAIL;
    }
    BYTE* pBuffer = (BYTE*)malloc((size_t)Mpeg4CompactSize(pBox));
    if (!pBuffer) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate %s buffer", pName);
        return E_FAIL;
    }
    HRESULT hr = ReadAtom(pBox, pBuffer, (DWORD)Mpeg4CompactSize(pBox));
    free(pBuffer);
    if (FAILED(hr)) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to get %s atom data", pName);
        return E_FAIL;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// One parse function per sample entry type

// mp4a, mp4v, mp4s: the esds box, which older tools wrap as wave { ... esds } or as
// chan, wave { frma, mp4a, esds }.
HRESULT Mpeg4ParseEsdsEntry(const Mpeg4SampleEntryContext& e)
{
    TrackData* t = e.pTrack;
    AtomNode* pSearch = e.pEntry->pFirstChild;
    if (pSearch && pSearch->dwType == Mpeg4FourCC("wave")) {
        pSearch = pSearch->pFirstChild;
    } else if (pSearch && pSearch->dwType == Mpeg4FourCC("chan")) {
        AtomNode* pWave = pSearch->pNext;
        pSearch = pWave ? pWave->pFirstChild : nullptr;
        pSearch = pSearch ? pSearch->pNext : nullptr;
        pSearch = pSearch ? pSearch->pNext : nullptr;
    }
    AtomNode* pEsds = CMpeg4Atom::FindRequiredAtom(pSearch, "esds", e.pStatus);
    if (!pEsds)
        return E_FAIL;
    return e.pParser->ReadConfigChild(pEsds, &t->lpEsds, &t->dwEsdsSize, nullptr, "esds", e.pStatus);
}

// avc1 and hvc1 (and their in-band forms): the picture size, then the avcC or hvcC
// box, parsed at once because the sample tables need what it says.
namespace {

HRESULT ParseParameterSetEntry(const Mpeg4SampleEntryContext& e, bool bHevc)
{
    TrackData* t = e.pTrack;
    BYTE buffer[kVisualEntryBytes];
    CMpeg4BoxReader body;
    if (FAILED(e.pParser->ReadAtomBody(e.pEntry, buffer, kVisualEntryBytes, kVisualEntryBytes, e.pName, e.pStatus,
                                       &body)) ||
        !ReadPictureSize(body, t))
        return E_FAIL;
    const char* pConfigName = bHevc ? "hvcC" : "avcC";
    AtomNode* pConfig = CMpeg4Atom::FindRequiredAtom(e.pEntry->pFirstChild, pConfigName, e.pStatus);
    if (!pConfig)
        return E_FAIL;
    if (FAILED(e.pParser->ReadConfigChild(pConfig, bHevc ? &t->lpHvcC : &t->lpAvcC, nullptr,
                                          bHevc ? &t->dwHvcCSize : &t->dwAvcCSize, pConfigName, e.pStatus)))
        return E_FAIL;
    if ((bHevc ? ParseHvcC(t, e.pStatus) : ParseAvcC(t, e.pdwFrameRate, e.pdwFieldCoded, e.pStatus)) != 0)
        Mpeg4SetError(e.pStatus, MPEG4_ERROR_INVALID_DATA, "failed to Parse %s data", pConfigName);
    return S_OK;
}

} // namespace

HRESULT Mpeg4ParseAvcEntry(const Mpeg4SampleEntryContext& e)
{
    return ParseParameterSetEntry(e, false);
}

HRESULT Mpeg4ParseHevcEntry(const Mpeg4SampleEntryContext& e)
{
    return ParseParameterSetEntry(e, true);
}

// samr: the damr box.
HRESULT Mpeg4ParseAmrEntry(const Mpeg4SampleEntryContext& e)
{
    TrackData* t = e.pTrack;
    AtomNode* pDamr = CMpeg4Atom::FindRequiredAtom(e.pEntry->pFirstChild, "damr", e.pStatus);
    if (!pDamr)
        return E_FAIL;
    return e.pParser->ReadConfigChild(pDamr, &t->lpDamr, &t->dwDamrSize, nullptr, "damr", e.pStatus);
}

// s263: the picture size, then the d263 box.
HRESULT Mpeg4ParseH263Entry(const Mpeg4SampleEntryContext& e)
{
    TrackData* t = e.pTrack;
    BYTE buffer[36];
    if (FAILED(e.pParser->ReadAtomData(e.pEntry, buffer, 8, "s263", e.pStatus)))
        return E_FAIL;
    if (FAILED(e.pParser->ReadAtom(e.pEntry, buffer, sizeof(buffer)))) {
        Mpeg4SetError(e.pStatus, Mpeg4CompactSize(e.pEntry) < sizeof(buffer) ? MPEG4_ERROR_TRUNCATED : MPEG4_ERROR_IO,
                      "failed to read s263 data");
        return E_FAIL;
    }
    CMpeg4BoxReader body(buffer + 8, sizeof(buffer) - 8, "s263", e.pStatus);
    if (!ReadPictureSize(body, t))
        return E_FAIL;
    AtomNode* pD263 = CMpeg4Atom::FindRequiredAtom(e.pEntry->pFirstChild, "d263", e.pStatus);
    if (!pD263)
        return E_FAIL;
    return e.pParser->ReadConfigChild(pD263, &t->lpD263, &t->dwD263Size, nullptr, "d263", e.pStatus);
}

// tx3g: timed text keeps nothing, but every entry of the box and its font table must
// be readable.
HRESULT Mpeg4ParseTextEntry(const Mpeg4SampleEntryContext& e)
{
    for (AtomNode* pEntry = e.pStsd->pFirstChild; pEntry; pEntry = pEntry->pNext) {
        if (FAILED(e.pParser->CheckTextBox(pEntry, "tx3g", e.pStatus)) ||
            FAILED(e.pParser->CheckTextBox(pEntry->pFirstChild, "ftab", e.pStatus)))
            return E_FAIL;
    }
    return S_OK;
}

// QuickTime text keeps nothing of its entry; WebVTT (wvtt: the vttC header) and TTML
// (stpp: namespace, schema location and MIME types) keep the whole entry after its
// header, which their media types carry.
HRESULT Mpeg4ParseSubtitleEntry(const Mpeg4SampleEntryContext& e)
{
    // An entry too large to be a header of text is passed over: the samples still play.
    if (e.pEntry->dwType == Mpeg4FourCC("text") || Mpeg4CompactSize(e.pEntry) > kSubtitleEntryBytes)
        return S_OK;
    return e.pParser->ReadConfigBox(e.pEntry, &e.pTrack->lpEntryConfig, &e.pTrack->dwEntryConfigSize, e.pName,
                                    e.pStatus);
}

// PCM (twos, sowt, raw , in24, in32, fl32, fl64, lpcm) and G.711 (alaw, ulaw): the whole entry after its
// header, and the layout its sound description gives, which the sample tables need.
HRESULT Mpeg4ParsePcmEntry(const Mpeg4SampleEntryContext& e)
{
    TrackData* t = e.pTrack;
    BYTE buffer[kAudioEntryBytes];
    CMpeg4BoxReader body;
    if (FAILED(e.pParser->ReadAtomBody(e.pEntry, buffer, kAudioEntryBytes, kAudioEntryBytes, e.pName, e.pStatus, &body)))
        return E_FAIL;
    t->dwPcmLittleEndian = e.pEntry->dwType == Mpeg4FourCC("sowt") ? 1 : 0;
    if (FAILED(e.pParser->ReadConfigBox(e.pEntry, &t->lpPcmEntry, &t->dwPcmEntrySize, e.pName, e.pStatus)))
        return E_FAIL;
    Mpeg4ReadSoundDescription(t, t->lpPcmEntry, t->dwPcmEntrySize, e.pStatus);
    Mpeg4SetPcmLayout(t);
    return S_OK;
}

// .mp3: the sound description's fields, for the rate the record shows; the frames
// describe themselves, so fields the entry lacks cost nothing.
HRESULT Mpeg4ParseMp3Entry(const Mpeg4SampleEntryContext& e)
{
    BYTE* pContent = nullptr;
    DWORD cbContent = 0;
    if (FAILED(e.pParser->ReadConfigBox(e.pEntry, &pContent, &cbContent, e.pName, e.pStatus)))
        return E_FAIL;
    Mpeg4ReadSoundDescription(e.pTrack, pContent, cbContent, e.pStatus);
    free(pContent);
    e.pTrack->szConfigError[0] = 0;
    return S_OK;
}

// jpeg and mjpa keep nothing in their entry and record nothing: each sample is a
// picture that describes itself. mjpb is refused with its reason.
HRESULT Mpeg4ParseJpegEntry(const Mpeg4SampleEntryContext& e)
{
    if (e.pEntry->dwType == Mpeg4FourCC("mjpb"))
        Mpeg4SetConfigError(e.pTrack, "%s", kMjpegBRefusal);
    return S_OK;
}

// The entries whose codec keeps its setup in one configuration box.
HRESULT Mpeg4ParseOneBoxEntry(const Mpeg4SampleEntryContext& e)
{
    return e.pParser->ParseCodecEntry(e.pEntry, e.pTrack, e.pRow, e.pStatus);
}

HRESULT CMpeg4Track::ReadProtection(AtomNode* pEntry, TrackData* t, Mpeg4Status* pStatus)
{
    // A sinf that cannot be read costs the track its pin (the reason kept in the
    // record), not the movie; only a failing source fails the open.
    t->dwProtectedEntry = pEntry->dwType;
    Mpeg4Status own;
    AtomNode* pSinf = CMpeg4Atom::FindRequiredAtom(pEntry->pFirstChild, "sinf", &own);
    BYTE* pContent = nullptr;
    DWORD cbContent = 0;
    if (pSinf && FAILED(ReadConfigBox(pSinf, &pContent, &cbContent, "sinf", &own))) {
        if (own.kind == MPEG4_ERROR_IO || own.kind == MPEG4_ERROR_OUT_OF_MEMORY) {
            Mpeg4SetError(pStatus, own.kind, "%s", own.Text());
            return E_FAIL;
        }
    }
    if (pContent) {
        CMpeg4BoxReader r(pContent, cbContent, "sinf", &own);
        if (Mpeg4ReadSinf(r, &t->Protection))
            own.Clear();
        free(pContent);
    }
    if (own.Failed()) {
        snprintf(t->szProtectionError, sizeof(t->szProtectionError), "%s", own.Text());
        return S_FALSE;
    }
    Mpeg4ProtectionProblem(&t->Protection, t->szProtectionError, sizeof(t->szProtectionError));
    return S_OK;
}

HRESULT CMpeg4Track::ParseSampleEntry(AtomNode* pStsd, TrackData* t, DWORD* pdwFrameRate,
                                      DWORD* pdwFieldCoded, Mpeg4Status* pStatus)
{
    AtomNode* pEntry = pStsd->pFirstChild;
    if (!pEntry)
        return S_OK;
    // A protected entry is read as the entry it wraps: its frma names that, and the
    // entry's node goes by that type while its parse function reads it.
    const DWORD dwOwnType = pEntry->dwType;
    if (Mpeg4IsProtectedEntry(dwOwnType)) {
        HRESULT hrProtection = ReadProtection(pEntry, t, pStatus);
        if (FAILED(hrProtection))
            return E_FAIL;
        if (hrProtection == S_OK)
            pEntry->dwType = t->Protection.dwOriginalFormat;
    }
    t->dwSampleEntry = pEntry->dwType;
    HRESULT hr = S_OK;
    // An entry of a type no row knows records nothing; the sample tables are still read.
    if (const Mpeg4SampleEntryRow* pRow = Mpeg4FindSampleEntry(pEntry->dwType)) {
        Mpeg4SetCodec(t, pRow->dwCodecId);
        char name[5];
        for (int i = 0; i < 4; i++)
            name[i] = (char)(pEntry->dwType >> (8 * i));
        name[4] = 0;
        Mpeg4SampleEntryContext e = {this, pStsd, pEntry, name, t, pdwFrameRate, pdwFieldCoded, pStatus, pRow};
        hr = pRow->pfnParse(e);
    }
    pEntry->dwType = dwOwnType;
    return hr;
}
