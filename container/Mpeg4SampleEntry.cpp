// The first sample entry of a track: what kind of stream it carries, the raw bytes
// of its configuration box and the picture size of visual entries.
#include "container/Mpeg4Track.h"

#include "description/config/Mpeg4Config.h"

#include <cstdlib>
#include <cstring>

namespace {

// Zero bytes kept behind every captured configuration buffer, so that a reader that
// looks a few bytes too far into a short box sees zeros instead of other memory.
const DWORD kConfigPadding = 64;

bool BoxInFile(const AtomNode* pNode, LONGLONG llFileLength)
{
    return pNode->qwOffset >= 0 && pNode->qwOffset <= llFileLength &&
           pNode->qwSize <= (ULONGLONG)(llFileLength - pNode->qwOffset);
}

} // namespace

// Reads the content behind the 8-byte header of a box whose header has been read.
HRESULT CMpeg4Track::ReadConfigBox(AtomNode* pBox, BYTE** lppContent, DWORD* pdwContent,
                                   char* pErrorText, const char* pAllocText, const char* pReadText)
{
    if (pBox->qwSize < 8 || !BoxInFile(pBox, qwFileLength)) {
        Mpeg4SetError(pErrorText, "%s", pReadText);
        return E_FAIL;
    }
    DWORD cbContent = (DWORD)(pBox->qwSize - 8);
    BYTE* pContent = (BYTE*)calloc((size_t)cbContent + kConfigPadding, 1);
    if (!pContent) {
        Mpeg4SetError(pErrorText, "%s", pAllocText);
        return E_FAIL;
    }
    Seek(pBox->qwOffset + 8);
    if (cbContent && FAILED(Read(pContent, cbContent))) {
        free(pContent);
        Mpeg4SetError(pErrorText, "%s", pReadText);
        return E_FAIL;
    }
    free(*lppContent);
    *lppContent = pContent;
    if (pdwContent)
        *pdwContent = cbContent;
    return S_OK;
}

// Timed text keeps nothing, but every entry and its font table must be readable.
HRESULT CMpeg4Track::ReadTextEntries(AtomNode* pStsd, char* pErrorText)
{
    BYTE header[8];
    for (AtomNode* pEntry = pStsd->pFirstChild; pEntry; pEntry = pEntry->pNext) {
        if (FAILED(ReadAtom(pEntry, header, 8))) {
            Mpeg4SetError(pErrorText, "failed get tx3g atom data");
            return E_FAIL;
        }
        if (!BoxInFile(pEntry, qwFileLength)) {
            Mpeg4SetError(pErrorText, "failed to get tx3g atom data");
            return E_FAIL;
        }
        BYTE* pBuffer = (BYTE*)malloc((size_t)pEntry->qwSize);
        if (!pBuffer) {
            Mpeg4SetError(pErrorText, "failed to allocate tx3g buffer");
            return E_FAIL;
        }
        HRESULT hr = ReadAtom(pEntry, pBuffer, (DWORD)pEntry->qwSize);
        free(pBuffer);
        if (FAILED(hr)) {
            Mpeg4SetError(pErrorText, "failed to get tx3g atom data");
            return E_FAIL;
        }
        AtomNode* pFtab = pEntry->pFirstChild;
        if (!pFtab || FAILED(ReadAtom(pFtab, header, 8))) {
            Mpeg4SetError(pErrorText, "failed get ftab atom data");
            return E_FAIL;
        }
        if (!BoxInFile(pFtab, qwFileLength)) {
            Mpeg4SetError(pErrorText, "failed to get ftab atom data");
            return E_FAIL;
        }
        pBuffer = (BYTE*)malloc((size_t)pFtab->qwSize);
        if (!pBuffer) {
            Mpeg4SetError(pErrorText, "failed to allocate ftab buffer");
            return E_FAIL;
        }
        hr = ReadAtom(pFtab, pBuffer, (DWORD)pFtab->qwSize);
        free(pBuffer);
        if (FAILED(hr)) {
            Mpeg4SetError(pErrorText, "failed to get ftab atom data");
            return E_FAIL;
        }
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
        AtomNode* pEsds = FindAtom(pSearch, Mpeg4FourCC("esds"));
        if (!pEsds) {
            Mpeg4SetError(pErrorText, "could not find esds atom");
            return E_FAIL;
        }
        if (FAILED(ReadAtom(pEsds, buffer, 8))) {
            Mpeg4SetError(pErrorText, "failed get esds atom data");
            return E_FAIL;
        }
        t->dwEsdsSize = GetBE32(buffer);
        t->bAmr = 0;
        t->bH263 = 0;
        return ReadConfigBox(pEsds, &t->lpEsds, nullptr, pErrorText, "failed to allocate esds buffer",
                             "failed to read esds data");
    }

    if (dwType == Mpeg4FourCC("avc1") || dwType == Mpeg4FourCC("hvc1")) {
        const bool bAvc = dwType == Mpeg4FourCC("avc1");
        if (FAILED(ReadAtom(E, buffer, 88))) {
            Mpeg4SetError(pErrorText, bAvc ? "failed get avc1 atom data" : "failed get hvc1 atom data");
            return E_FAIL;
        }
        t->dwWidth = GetBE16(buffer + 32);
        t->dwHeight = GetBE16(buffer + 34);
        AtomNode* pConfig = FindAtom(E->pFirstChild, Mpeg4FourCC(bAvc ? "avcC" : "hvcC"));
        if (!pConfig) {
            Mpeg4SetError(pErrorText, bAvc ? "could not find avcC atom" : "could not find hvcC atom");
            return E_FAIL;
        }
        if (FAILED(ReadAtom(pConfig, buffer, 8))) {
            Mpeg4SetError(pErrorText, bAvc ? "failed get avcC atom data" : "failed get hvcC atom data");
            return E_FAIL;
        }
        if (bAvc) {
            t->dwAvc = 1;
            if (FAILED(ReadConfigBox(pConfig, &t->lpAvcC, &t->dwAvcCSize, pErrorText,
                                     "failed to allocate avcC buffer", "failed to read avcC data")))
                return E_FAIL;
            if (ParseAvcC(t, pdwFrameRate, pdwFieldCoded, pErrorText) != 0)
                Mpeg4SetError(pErrorText, "failed to Parse avcC data");
        } else {
            t->dwHevc = 1;
            if (FAILED(ReadConfigBox(pConfig, &t->lpHvcC, &t->dwHvcCSize, pErrorText,
                                     "failed to allocate hvcC buffer", "failed to read hvcC data")))
                return E_FAIL;
            if (ParseHvcC(t, pErrorText) != 0)
                Mpeg4SetError(pErrorText, "failed to Parse hvcC data");
        }
        return S_OK;
    }

    if (dwType == Mpeg4FourCC("samr")) {
        AtomNode* pDamr = FindAtom(E->pFirstChild, Mpeg4FourCC("damr"));
        if (!pDamr) {
            Mpeg4SetError(pErrorText, "could not find damr atom");
            return E_FAIL;
        }
        if (FAILED(ReadAtom(pDamr, buffer, 8))) {
            Mpeg4SetError(pErrorText, "failed get damr atom data");
            return E_FAIL;
        }
        t->bAmr = 1;
        t->dwDamrSize = GetBE32(buffer);
        return ReadConfigBox(pDamr, &t->lpDamr, nullptr, pErrorText, "failed to allocate damr buffer",
                             "failed to read damr data");
    }

    if (dwType == Mpeg4FourCC("s263")) {
        // Only the picture size of the visual entry is needed from its content.
        if (FAILED(ReadAtom(E, buffer, 8))) {
            Mpeg4SetError(pErrorText, "failed get s263 atom data");
            return E_FAIL;
        }
        if (FAILED(ReadAtom(E, buffer, 36))) {
            Mpeg4SetError(pErrorText, "failed to read s263 data");
            return E_FAIL;
        }
        t->dwWidth = GetBE16(buffer + 32);
        t->dwHeight = GetBE16(buffer + 34);
        AtomNode* pD263 = FindAtom(E->pFirstChild, Mpeg4FourCC("d263"));
        if (!pD263) {
            Mpeg4SetError(pErrorText, "could not find d263 atom");
            return E_FAIL;
        }
        if (FAILED(ReadAtom(pD263, buffer, 8))) {
            Mpeg4SetError(pErrorText, "failed get d263 atom data");
            return E_FAIL;
        }
        t->bH263 = 1;
        t->dwD263Size = GetBE32(buffer);
        return ReadConfigBox(pD263, &t->lpD263, nullptr, pErrorText, "failed to allocate d263 buffer",
                             "failed to read d263 data");
    }

    if (dwType == Mpeg4FourCC("tx3g")) {
        t->bText = 1;
        return ReadTextEntries(pStsd, pErrorText);
    }

    if (dwType == Mpeg4FourCC("twos") || dwType == Mpeg4FourCC("sowt")) {
        const bool bSowt = dwType == Mpeg4FourCC("sowt");
        if (FAILED(ReadAtom(E, buffer, 36))) {
            Mpeg4SetError(pErrorText, bSowt ? "failed get sowt atom data" : "failed get twos atom data");
            return E_FAIL;
        }
        t->dwPcm = 1;
        t->dwPcmLittleEndian = bSowt ? 1 : 0;
        return ReadConfigBox(E, &t->lpPcmEntry, &t->dwPcmEntrySize, pErrorText,
                             bSowt ? "failed to allocate sowt buffer" : "failed to allocate twos buffer",
                             bSowt ? "failed to read sowt data" : "failed to read twos data");
    }
    return S_OK;
}
