// The per-sample auxiliary information of protected tracks: from the stbl of the
// moov and from each traf, by saiz/saio (the bytes read where the offsets point) or
// by senc, into the record's table in sample order. What cannot be read costs the
// track its decryption, with the reason in the record; the open goes on.
#include "container/Mpeg4Track.h"

#include "container/Mpeg4BoxReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The first problem is the one kept.
void NoteProblem(TrackData* t, const char* pText)
{
    if (!t->szProtectionError[0])
        snprintf(t->szProtectionError, sizeof(t->szProtectionError), "%s", pText);
}

// Every sample up to dwSamples has a record (none where nothing gave it one).
void PadTo(TrackData* t, DWORD dwSamples)
{
    while (t->SampleAux.dwCount < dwSamples)
        if (FAILED(Mpeg4AppendNoAux(&t->SampleAux)))
            return;
}

} // namespace

HRESULT Mpeg4ReadAuxInfo(CMpeg4File* pFile, ULONGLONG qwFileLength, const BYTE* pSenc, DWORD cbSenc,
                         const BYTE* pSaiz, DWORD cbSaiz, const BYTE* pSaio, DWORD cbSaio, ULONGLONG qwBase,
                         TrackData* t, DWORD dwFirstSample)
{
    if (!t->dwProtectedEntry || t->szProtectionError[0] || dwFirstSample > t->dwSampleCount)
        return S_OK;
    const DWORD dwSamples = t->dwSampleCount - dwFirstSample;
    const BYTE bIvSize = t->Protection.bIvSize;
    PadTo(t, dwFirstSample);
    Mpeg4AuxTable read = {};
    Mpeg4Status status;
    bool bRead = false;
    if (pSaiz && pSaio) {
        Mpeg4Saiz saiz;
        Mpeg4Saio saio;
        CMpeg4BoxReader rz(pSaiz, cbSaiz, "saiz", &status), ro(pSaio, cbSaio, "saio", &status);
        if (Mpeg4ReadSaiz(rz, &saiz) && Mpeg4ReadSaio(ro, &saio)) {
            if (saio.dwCount != 1) {
                Mpeg4SetError(&status, MPEG4_ERROR_UNSUPPORTED, "saio atom places the sample information in %u pieces",
                              saio.dwCount);
            } else {
                ULONGLONG qwBytes = 0;
                for (DWORD i = 0; i < saiz.dwCount; i++)
                    qwBytes += saiz.pSizes ? saiz.pSizes[i] : saiz.bDefaultSize;
                const ULONGLONG qwAt = qwBase + Mpeg4SaioOffset(&saio, 0);
                if (qwAt < qwBase || qwAt > qwFileLength || qwBytes > qwFileLength - qwAt) {
                    Mpeg4SetError(&status, MPEG4_ERROR_TRUNCATED,
                                  "sample information at byte %llu (%llu bytes) lies outside the file",
                                  (unsigned long long)qwAt, (unsigned long long)qwBytes);
                } else {
                    std::vector<BYTE> bytes((size_t)qwBytes + 1);
                    pFile->Seek((LONGLONG)qwAt);
                    if (qwBytes && FAILED(pFile->Read(bytes.data(), (DWORD)qwBytes))) {
                        Mpeg4SetError(&status, MPEG4_ERROR_IO, "failed to read the sample information");
                    } else {
                        CMpeg4BoxReader r(bytes.data(), (size_t)qwBytes, "saio", &status);
                        bRead = Mpeg4ReadAuxBytes(r, &saiz, bIvSize, &read);
                    }
                }
            }
        }
    } else if (pSenc) {
        CMpeg4BoxReader r(pSenc, cbSenc, "senc", &status);
        bRead = Mpeg4ReadSenc(r, bIvSize, &read);
    } else if (dwSamples && bIvSize) {
        Mpeg4SetError(&status, MPEG4_ERROR_INVALID_DATA, "no senc or saiz/saio atoms give the samples' IVs");
    }
    // A constant IV without maps: every sample protected whole, no information needed.
    if (!status.Failed() && bIvSize == 0 && read.dwCount == 0) {
        for (DWORD i = 0; i < dwSamples; i++)
            if (FAILED(Mpeg4AppendAux(&read, nullptr, 0, 0, nullptr))) {
                Mpeg4SetError(&status, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate the sample information");
                break;
            }
        bRead = true;
    }
    // Information past the samples kept belongs to samples a cut run lost.
    if (bRead && read.dwCount < dwSamples)
        Mpeg4SetError(&status, MPEG4_ERROR_INVALID_DATA,
                      "the sample information counts %u samples where the table has %u", read.dwCount, dwSamples);
    if (status.Failed()) {
        NoteProblem(t, status.Text());
    } else {
        for (DWORD i = 0; i < dwSamples; i++) {
            Mpeg4SampleAux aux;
            Mpeg4GetSampleAux(&read, i, bIvSize, &aux);
            if (FAILED(Mpeg4AppendAux(&t->SampleAux, aux.pIv, bIvSize, (WORD)aux.dwSubsamples, aux.pSubsamples))) {
                NoteProblem(t, "failed to allocate the sample information");
                break;
            }
        }
    }
    Mpeg4FreeAuxTable(&read);
    PadTo(t, t->dwSampleCount);
    return S_OK;
}

HRESULT Mpeg4ReadSampleGroups(TrackData* t, const BYTE* pSgpd, DWORD cbSgpd, const BYTE* pSbgp, DWORD cbSbgp,
                              DWORD dwFirstSample, bool bFragment)
{
    if (!t->dwProtectedEntry || t->szProtectionError[0] || (!pSgpd && !pSbgp) || dwFirstSample > t->dwSampleCount)
        return S_OK;
    Mpeg4Status status;
    const DWORD dwBase = t->dwSeigCount;
    if (pSgpd) {
        CMpeg4BoxReader r(pSgpd, cbSgpd, "sgpd", &status);
        // Room for every entry the box could hold, grown once.
        const ULONGLONG qwRoom = cbSgpd / 20;
        DWORD dwRead = 0;
        if (SUCCEEDED(Mpeg4GrowTable(&t->lpSeig, &t->dwSeigCapacity, (ULONGLONG)dwBase + qwRoom + 1)) &&
            Mpeg4ReadSeigDescriptions(r, t->lpSeig + dwBase, (DWORD)qwRoom, &dwRead)) {
            t->dwSeigCount += dwRead;
            for (DWORD k = dwBase; k < t->dwSeigCount; k++) {
                const Mpeg4Protection& g = t->lpSeig[k];
                if (g.bProtected && g.bIvSize != t->Protection.bIvSize) {
                    Mpeg4SetError(&status, MPEG4_ERROR_UNSUPPORTED,
                                  "seig group %u has IV size %u where the track's samples have %u", k + 1, g.bIvSize,
                                  t->Protection.bIvSize);
                    break;
                }
            }
        } else if (!status.Failed()) {
            Mpeg4SetError(&status, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate the seig groups");
        }
        if (!bFragment)
            t->dwSeigMoovCount = t->dwSeigCount;
    }
    if (pSbgp && !status.Failed()) {
        CMpeg4BoxReader r(pSbgp, cbSbgp, "sbgp", &status);
        const BYTE* pRuns = nullptr;
        DWORD dwRuns = 0;
        if (Mpeg4ReadSeigRuns(r, &pRuns, &dwRuns) && dwRuns &&
            SUCCEEDED(Mpeg4GrowTable(&t->lpdwSampleGroup, &t->dwGroupCapacity, (ULONGLONG)t->dwSampleCount + 1))) {
            if (t->dwGroupCount < dwFirstSample) {
                memset(t->lpdwSampleGroup + t->dwGroupCount, 0, (dwFirstSample - t->dwGroupCount) * sizeof(DWORD));
            }
            DWORD dwAt = dwFirstSample;
            for (DWORD k = 0; k < dwRuns && dwAt < t->dwSampleCount && !status.Failed(); k++) {
                const Mpeg4GroupRun run = Mpeg4SeigRun(pRuns, k);
                DWORD dwGroup = run.dwGroup;
                // In a fragment, indexes past 0x10000 name the fragment's own groups.
                if (bFragment && dwGroup > 0x10000)
                    dwGroup = dwBase + (dwGroup - 0x10000);
                else if (dwGroup > t->dwSeigMoovCount)
                    dwGroup = ~0u;
                if (dwGroup != ~0u && dwGroup > t->dwSeigCount)
                    dwGroup = ~0u;
                if (dwGroup == ~0u) {
                    Mpeg4SetError(&status, MPEG4_ERROR_INVALID_DATA, "sbgp names seig group %u, which no sgpd describes",
                                  run.dwGroup);
                    break;
                }
                for (DWORD n = 0; n < run.dwSamples && dwAt < t->dwSampleCount; n++)
                    t->lpdwSampleGroup[dwAt++] = dwGroup;
            }
            for (; dwAt < t->dwSampleCount; dwAt++)
                t->lpdwSampleGroup[dwAt] = 0;
            t->dwGroupCount = t->dwSampleCount;
        }
    }
    if (status.Failed())
        NoteProblem(t, status.Text());
    return S_OK;
}

HRESULT CMpeg4Track::ReadSampleAux(AtomNode* pStbl, TrackData* t, Mpeg4Status* pStatus)
{
    if (!t->dwProtectedEntry || t->szProtectionError[0])
        return S_OK;
    const char* kNames[3] = {"senc", "saiz", "saio"};
    BYTE* pBytes[3] = {};
    DWORD cb[3] = {};
    HRESULT hr = S_OK;
    for (int k = 0; k < 3; k++) {
        AtomNode* p = FindAtom(pStbl->pFirstChild, Mpeg4FourCC(kNames[k][0], kNames[k][1], kNames[k][2], kNames[k][3]));
        Mpeg4Status own;
        if (p && FAILED(ReadConfigBox(p, &pBytes[k], &cb[k], kNames[k], &own))) {
            if (own.kind == MPEG4_ERROR_OUT_OF_MEMORY) {
                Mpeg4SetError(pStatus, own.kind, "%s", own.Text());
                hr = E_FAIL;
            }
            NoteProblem(t, own.Text());
        }
    }
    if (SUCCEEDED(hr))
        Mpeg4ReadAuxInfo(this, qwFileLength, pBytes[0], cb[0], pBytes[1], cb[1], pBytes[2], cb[2], 0, t, 0);
    for (BYTE* p : pBytes)
        free(p);
    // The seig groups among the stbl's sample groups.
    BYTE* pGroups[2] = {};
    DWORD cbGroups[2] = {};
    for (AtomNode* p = pStbl->pFirstChild; p && SUCCEEDED(hr); p = p->pNext) {
        const int k = p->dwType == Mpeg4FourCC("sgpd") ? 0 : p->dwType == Mpeg4FourCC("sbgp") ? 1 : -1;
        if (k < 0 || pGroups[k])
            continue;
        BYTE* pContent = nullptr;
        DWORD cbContent = 0;
        Mpeg4Status own;
        if (FAILED(ReadConfigBox(p, &pContent, &cbContent, k ? "sbgp" : "sgpd", &own)))
            continue;
        if (Mpeg4IsSeigGrouping(CMpeg4BoxReader(pContent, cbContent, "", nullptr))) {
            pGroups[k] = pContent;
            cbGroups[k] = cbContent;
        } else {
            free(pContent);
        }
    }
    Mpeg4ReadSampleGroups(t, pGroups[0], cbGroups[0], pGroups[1], cbGroups[1], 0, false);
    free(pGroups[0]);
    free(pGroups[1]);
    return hr;
}
