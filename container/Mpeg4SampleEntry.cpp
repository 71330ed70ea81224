// The first sample entry of a track: what kind of stream it carries, the raw bytes
// of its configuration box and the picture size of visual entries.
#include "container/Mpeg4Track.h"

#include "container/config/Mpeg4Config.h"

#include <cstdlib>
#include <cstring>

namespace {

// Zero bytes kept behind every captured configuration buffer, so that a reader that
// looks a few bytes too far into a short box sees zeros instead of other memory.
const DWORD kConfigPadding = 64;

bool BoxInFile(const AtomNode* pNode, LONGLONG llFileLength)
{
    return Mpeg4BoxBytesInFile(pNode, llFileLength) == pNode->qwSize;
}

} // namespace

// Reads the content behind the 8-byte header of a box whose header has been read.
HRESULT CMpeg4Track::ReadConfigBox(AtomNode* pBox, BYTE** lppContent, DWORD* pdwContent,
                                   const char* pName, char* pErrorText)
{
    if (pBox->qwSize < 8 || !BoxInFile(pBox, qwFileLength)) {
        Mpeg4SetError(pErrorText, "failed to read %s data", pName);
        return E_FAIL;
    }
    DWORD cbContent = (DWORD)(pBox->qwSize - 8);
    BYTE* pContent = (BYTE*)calloc((size_t)cbContent + kConfigPadding, 1);
    if (!pContent) {
        Mpeg4SetError(pErrorText, "failed to allocate %s buffer", pName);
        return E_FAIL;
    }
    Seek(pBox->qwOffset + 8);
    if (cbContent && FAILED(Read(pContent, cbContent))) {
        free(pContent);
        Mpeg4SetError(pErrorText, "failed to read %s data", pName);
        return E_FAIL;
    }
    free(*lppContent);
    *lppContent = pContent;
    if (pdwContent)
        *pdwContent = cbContent;
    return S_OK;
}

// A box of the timed text entry read whole and let go: only its being readable counts.
HRESULT CMpeg4Track::CheckTextBox(AtomNode* pBox, const char* pName, char* pErrorText)
{
    BYTE header[8];
    if (FAILED(ReadAtomData(pBox, header, 8, pName, pErrorText)))
        return E_FAIL;
    if (!BoxInFile(pBox, qwFileLength)) {
        Mpeg4SetError(pErrorText, "failed to get %s atom data", pName);
        return E_FAIL;
    }
    BYTE* pBuffer = (BYTE*)malloc((size_t)pBox->qwSize);
    if (!pBuffer) {
        Mpeg4SetError(pErrorText, "failed to allocate %s buffer", pName);
        return E_FAIL;
    }
    HRESULT hr = ReadAtom(pBox, pBuffer, (DWORD)pBox->qwSize);
    free(pBuffer);
    if (FAILED(hr)) {
        Mpeg4SetError(pErrorText, "failed to get %s atom data", pName);
        return E_FAIL;
    }
    return S_OK;
}

// Timed text keeps nothing, but every entry and its font table must be readable.
HRESULT CMpeg4Track::ReadTextEntries(AtomNode* pStsd, char* pErrorText)
{
    for (AtomNode* pEntry = pStsd->pFirstChild; pEntry; pEntry = pEntry->pNext) {
        if (FAILED(CheckTextBox(pEntry, "tx3g", pErrorText)) ||
            FAILED(CheckTextBox(pEntry->pFirstChild, "ftab", pErrorText)))
            return E_FAIL;
    }
    return S_OK;
}

HRESULT CMpeg4Track::ParseSampleEntry(AtomNode* pStsd, TrackData* t, DWORD* pdwFrameRate,
                                      DWORD* pdwFieldCoded, char* pErrorText)
{
    AtomNode* E = pStsd->pFirstChild;
    if (!E)
        return S_OK;
    BYTE buffer[88];
    const DWORD dwType = E->dwType;
    t->dwSampleEntry = dwType;

    if ((dwType & 0x00FFFFFF) == (Mpeg4FourCC("mp4a") & 0x00FFFFFF)) {
        // Older tools wrap the esds: wave { ... esds }, or chan, wave { frma, mp4a, esds }.
        AtomNode* pSearch = E->pFirstChild;
        if (pSearch && pSearch->dwType == Mpeg4FourCC("wave")) {
            pSearch = pSearch->pFirstChild;
        } else if (pSearch && pSearch->dwType == Mpeg4FourCC("chan")) {
            AtomNode* pWave = pSearch->pNext;
            pSearch = pWave ? pWave->pFirstChild : nullptr;
            pSearch = pSearch ? pSearch->pNext : nullptr;
            pSearch = pSearch ? pSearch->pNext : nullptr;
        }
        AtomNode* pEsds = FindRequiredAtom(pSearch, "esds", pErrorText);
        if (!pEsds || FAILED(ReadAtomData(pEsds, buffer, 8, "esds", pErrorText)))
            return E_FAIL;
        t->dwEsdsSize = GetBE32(buffer);
        t->bAmr = 0;
        t->bH263 = 0;
        return ReadConfigBox(pEsds, &t->lpEsds, nullptr, "esds", pErrorText);
    }

    if (dwType == Mpeg4FourCC("avc1") || dwType == Mpeg4FourCC("hvc1")) {
        const bool bAvc = dwType == Mpeg4FourCC("avc1");
        if (FAILED(ReadAtomData(E, buffer, 88, bAvc ? "avc1" : "hvc1", pErrorText)))
            return E_FAIL;
        t->dwWidth = GetBE16(buffer + 32);
        t->dwHeight = GetBE16(buffer + 34);
        const char* pConfigName = bAvc ? "avcC" : "hvcC";
        AtomNode* pConfig = FindRequiredAtom(E->pFirstChild, pConfigName, pErrorText);
        if (!pConfig || FAILED(ReadAtomData(pConfig, buffer, 8, pConfigName, pErrorText)))
            return E_FAIL;
        if (bAvc) {
            t->dwAvc = 1;
            if (FAILED(ReadConfigBox(pConfig, &t->lpAvcC, &t->dwAvcCSize, "avcC", pErrorText)))
                return E_FAIL;
            if (ParseAvcC(t, pdwFrameRate, pdwFieldCoded, pErrorText) != 0)
                Mpeg4SetError(pErrorText, "failed to Parse avcC data");
        } else {
            t->dwHevc = 1;
            if (FAILED(ReadConfigBox(pConfig, &t->lpHvcC, &t->dwHvcCSize, "hvcC", pErrorText)))
                return E_FAIL;
            if (ParseHvcC(t, pErrorText) != 0)
                Mpeg4SetError(pErrorText, "failed to Parse hvcC data");
        }
        return S_OK;
    }

    if (dwType == Mpeg4FourCC("samr")) {
        AtomNode* pDamr = FindRequiredAtom(E->pFirstChild, "damr", pErrorText);
        if (!pDamr || FAILED(ReadAtomData(pDamr, buffer, 8, "damr", pErrorText)))
            return E_FAIL;
        t->bAmr = 1;
        t->dwDamrSize = GetBE32(buffer);
        return ReadConfigBox(pDamr, &t->lpDamr, nullptr, "damr", pErrorText);
    }

    if (dwType == Mpeg4FourCC("s263")) {
        // Only the picture size of the visual entry is needed from its content.
        if (FAILED(ReadAtomData(E, buffer, 8, "s263", pErrorText)))
            return E_FAIL;
        if (FAILED(ReadAtom(E, buffer, 36))) {
            Mpeg4SetError(pErrorText, "failed to read s263 data");
            return E_FAIL;
        }
        t->dwWidth = GetBE16(buffer + 32);
        t->dwHeight = GetBE16(buffer + 34);
        AtomNode* pD263 = FindRequiredAtom(E->pFirstChild, "d263", pErrorText);
        if (!pD263 || FAILED(ReadAtomData(pD263, buffer, 8, "d263", pErrorText)))
            return E_FAIL;
        t->bH263 = 1;
        t->dwD263Size = GetBE32(buffer);
        return ReadConfigBox(pD263, &t->lpD263, nullptr, "d263", pErrorText);
    }

    if (dwType == Mpeg4FourCC("tx3g")) {
        t->bText = 1;
        return ReadTextEntries(pStsd, pErrorText);
    }

    if (dwType == Mpeg4FourCC("twos") || dwType == Mpeg4FourCC("sowt")) {
        const bool bSowt = dwType == Mpeg4FourCC("sowt");
        const char* pName = bSowt ? "sowt" : "twos";
        if (FAILED(ReadAtomData(E, buffer, 36, pName, pErrorText)))
            return E_FAIL;
        t->dwPcm = 1;
        t->dwPcmLittleEndian = bSowt ? 1 : 0;
        return ReadConfigBox(E, &t->lpPcmEntry, &t->dwPcmEntrySize, pName, pErrorText);
    }
    return S_OK;
}
