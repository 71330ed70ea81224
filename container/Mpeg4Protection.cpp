// The protection boxes read through the bounded cursor, and the per-sample
// auxiliary information table.
#include "container/Mpeg4Protection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool Mpeg4IsKnownScheme(DWORD dwScheme)
{
    return dwScheme == MPEG4_SCHEME_CENC || dwScheme == MPEG4_SCHEME_CBCS || dwScheme == MPEG4_SCHEME_CENS ||
           dwScheme == MPEG4_SCHEME_CBC1;
}

bool Mpeg4IsProtectedEntry(DWORD dwType)
{
    return dwType == Mpeg4FourCC("encv") || dwType == Mpeg4FourCC("enca") || dwType == Mpeg4FourCC("enct") ||
           dwType == Mpeg4FourCC("encs");
}

bool Mpeg4ReadFrma(CMpeg4BoxReader& r, DWORD* pdwFormat)
{
    return r.ReadFourCC(pdwFormat, "data format");
}

bool Mpeg4ReadSchm(CMpeg4BoxReader& r, DWORD* pdwScheme, DWORD* pdwVersion)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    return r.ReadFullHeader(&bVersion, &dwFlags) && r.ReadFourCC(pdwScheme, "scheme type") &&
           r.Read32(pdwVersion, "scheme version");
}

bool Mpeg4ReadTenc(CMpeg4BoxReader& r, Mpeg4Protection* p)
{
    BYTE bVersion = 0, bReserved = 0, bPattern = 0;
    DWORD dwFlags = 0;
    if (!r.ReadFullHeader(&bVersion, &dwFlags) || !r.Read8(&bReserved, "reserved byte") ||
        !r.Read8(&bPattern, "crypt and skip blocks") || !r.Read8(&p->bProtected, "protected flag") ||
        !r.Read8(&p->bIvSize, "IV size") || !r.ReadBytes(p->Kid, 16, "default KID"))
        return false;
    if (bVersion >= 1) {
        p->bCryptBlocks = (BYTE)(bPattern >> 4);
        p->bSkipBlocks = (BYTE)(bPattern & 0x0F);
    }
    if (p->bProtected == 1 && p->bIvSize == 0) {
        if (!r.Read8(&p->bConstantIvSize, "constant IV size"))
            return false;
        if (p->bConstantIvSize != 8 && p->bConstantIvSize != 16)
            return r.Refuse("constant IV size other than 8 or 16");
        if (!r.ReadBytes(p->ConstantIv, p->bConstantIvSize, "constant IV"))
            return false;
    }
    p->bHasTenc = 1;
    return true;
}

bool Mpeg4ReadSinf(CMpeg4BoxReader& r, Mpeg4Protection* p)
{
    bool bFrma = false;
    CMpeg4BoxReader child;
    DWORD dwType = 0;
    char name[5];
    while (r.Left() >= 8 && r.ReadChild(&child, &dwType, name)) {
        if (dwType == Mpeg4FourCC("frma")) {
            if (!Mpeg4ReadFrma(child, &p->dwOriginalFormat))
                return r.Refuse("frma atom is too short");
            bFrma = true;
        } else if (dwType == Mpeg4FourCC("schm")) {
            if (!Mpeg4ReadSchm(child, &p->dwScheme, &p->dwSchemeVersion))
                return r.Refuse("schm atom is too short");
        } else if (dwType == Mpeg4FourCC("schi")) {
            CMpeg4BoxReader tenc;
            DWORD dwInner = 0;
            char inner[5];
            while (child.Left() >= 8 && child.ReadChild(&tenc, &dwInner, inner)) {
                if (dwInner != Mpeg4FourCC("tenc"))
                    continue;
                Mpeg4Protection read = *p;
                if (!Mpeg4ReadTenc(tenc, &read))
                    return r.Refuse(read.bConstantIvSize && read.bConstantIvSize != 8 && read.bConstantIvSize != 16
                                        ? "tenc constant IV size other than 8 or 16"
                                        : "tenc atom is too short");
                *p = read;
            }
        }
    }
    if (r.Failed())
        return false;
    if (!bFrma)
        return r.Refuse("no frma atom names the original format");
    return true;
}

bool Mpeg4ProtectionProblem(const Mpeg4Protection* p, char* pText, size_t cbText)
{
    char scheme[5];
    Mpeg4SchemeText(p->dwScheme, scheme);
    if (!p->dwScheme)
        snprintf(pText, cbText, "no schm atom names the protection scheme");
    else if (!Mpeg4IsKnownScheme(p->dwScheme))
        snprintf(pText, cbText, "protection scheme '%s' is not one the splitter decrypts", scheme);
    else if (!p->bHasTenc)
        snprintf(pText, cbText, "no tenc atom gives the %s track defaults", scheme);
    else if (p->bIvSize != 0 && p->bIvSize != 8 && p->bIvSize != 16)
        snprintf(pText, cbText, "IV size %u is not 0, 8 or 16", p->bIvSize);
    else if (p->bProtected && p->bIvSize == 0 && !p->bConstantIvSize)
        snprintf(pText, cbText, "IV size 0 without a constant IV");
    else
        return false;
    return true;
}

bool Mpeg4ReadPssh(CMpeg4BoxReader& r, Mpeg4Pssh* pPssh)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    memset(pPssh, 0, sizeof(*pPssh));
    if (!r.ReadFullHeader(&bVersion, &dwFlags) || !r.ReadBytes(pPssh->SystemId, 16, "system ID"))
        return false;
    if (bVersion > 0) {
        if (!r.Read32(&pPssh->dwKidCount, "KID count") || !r.HasEntries(pPssh->dwKidCount, 16))
            return false;
        pPssh->pKids = r.Position();
        r.Skip((size_t)pPssh->dwKidCount * 16, "KIDs");
    }
    if (!r.Read32(&pPssh->dwDataSize, "data size") || !r.HasEntries(pPssh->dwDataSize, 1))
        return false;
    pPssh->pData = r.Position();
    return r.Skip(pPssh->dwDataSize, "data");
}

namespace {

struct DrmSystem
{
    BYTE Id[16];
    const char* pName;
};

// The published system IDs of the public DRM systems.
const DrmSystem kSystems[] = {
    {{0xED, 0xEF, 0x8B, 0xA9, 0x79, 0xD6, 0x4A, 0xCE, 0xA3, 0xC8, 0x27, 0xDC, 0xD5, 0x1D, 0x21, 0xED}, "Widevine"},
    {{0x9A, 0x04, 0xF0, 0x79, 0x98, 0x40, 0x42, 0x86, 0xAB, 0x92, 0xE6, 0x5B, 0xE0, 0x88, 0x5F, 0x95}, "PlayReady"},
    {{0x94, 0xCE, 0x86, 0xFB, 0x07, 0xFF, 0x4F, 0x43, 0xAD, 0xB8, 0x93, 0xD2, 0xFA, 0x96, 0x8C, 0xA2}, "FairPlay"},
    {{0x10, 0x77, 0xEF, 0xEC, 0xC0, 0xB2, 0x4D, 0x02, 0xAC, 0xE3, 0x3C, 0x1E, 0x52, 0xE2, 0xFB, 0x4B}, "ClearKey"},
    {{0xE2, 0x71, 0x9D, 0x58, 0xA9, 0x85, 0xB3, 0xC9, 0x78, 0x1A, 0xB0, 0x30, 0xAF, 0x78, 0xD3, 0x0E}, "ClearKey"},
};

} // namespace

const char* Mpeg4DrmSystemName(const BYTE* pSystemId)
{
    for (const DrmSystem& s : kSystems)
        if (memcmp(s.Id, pSystemId, 16) == 0)
            return s.pName;
    return nullptr;
}

void Mpeg4FreeAuxTable(Mpeg4AuxTable* t)
{
    free(t->pBytes);
    free(t->pdwOffset);
    memset(t, 0, sizeof(*t));
}

namespace {

HRESULT AppendRecord(Mpeg4AuxTable* t, const BYTE* pIv, BYTE bIvSize, WORD wSubsamples, const BYTE* pSubsamples,
                     bool bPresent)
{
    // Every sample's information is at most 16 + 2 + 65535 * 6 bytes, so the sum fits
    // a DWORD until the table is refused below.
    const ULONGLONG qwRecord = bPresent ? (ULONGLONG)bIvSize + 2 + (ULONGLONG)wSubsamples * 6 : 0;
    if ((ULONGLONG)t->dwBytes + qwRecord > 0xFFFFFFF0ull || t->dwCount >= 0xFFFFFFF0u)
        return E_OUTOFMEMORY;
    if (FAILED(Mpeg4GrowTable(&t->pdwOffset, &t->dwOffsetCapacity, (ULONGLONG)t->dwCount + 2)))
        return E_OUTOFMEMORY;
    if (qwRecord && FAILED(Mpeg4GrowTable(&t->pBytes, &t->dwByteCapacity, t->dwBytes + qwRecord)))
        return E_OUTOFMEMORY;
    // An absent record is marked by an offset with the top bit set.
    t->pdwOffset[t->dwCount] = bPresent ? t->dwBytes : (t->dwBytes | 0x80000000u);
    if (bPresent) {
        BYTE* p = t->pBytes + t->dwBytes;
        if (bIvSize)
            memcpy(p, pIv, bIvSize);
        p[bIvSize] = (BYTE)(wSubsamples >> 8);
        p[bIvSize + 1] = (BYTE)wSubsamples;
        if (wSubsamples)
            memcpy(p + bIvSize + 2, pSubsamples, (size_t)wSubsamples * 6);
        t->dwBytes += (DWORD)qwRecord;
    }
    t->dwCount++;
    t->pdwOffset[t->dwCount] = t->dwBytes;
    return S_OK;
}

} // namespace

HRESULT Mpeg4AppendAux(Mpeg4AuxTable* t, const BYTE* pIv, BYTE bIvSize, WORD wSubsamples, const BYTE* pSubsamples)
{
    return AppendRecord(t, pIv, bIvSize, wSubsamples, pSubsamples, true);
}

HRESULT Mpeg4AppendNoAux(Mpeg4AuxTable* t)
{
    return AppendRecord(t, nullptr, 0, 0, nullptr, false);
}

bool Mpeg4GetSampleAux(const Mpeg4AuxTable* t, DWORD i, BYTE bIvSize, Mpeg4SampleAux* pAux)
{
    memset(pAux, 0, sizeof(*pAux));
    if (!t->pdwOffset || i >= t->dwCount)
        return false;
    const DWORD dwStart = t->pdwOffset[i];
    if (dwStart & 0x80000000u)
        return true;  // present in the table, without information
    const DWORD dwEnd = t->pdwOffset[i + 1] & 0x7FFFFFFFu;
    if (dwEnd < dwStart || dwEnd - dwStart < (DWORD)bIvSize + 2)
        return true;
    const BYTE* p = t->pBytes + dwStart;
    pAux->pIv = p;
    pAux->bIvSize = bIvSize;
    pAux->dwSubsamples = ((DWORD)p[bIvSize] << 8) | p[bIvSize + 1];
    pAux->pSubsamples = p + bIvSize + 2;
    pAux->bPresent = dwEnd - dwStart - bIvSize - 2 == pAux->dwSubsamples * 6;
    return true;
}

bool Mpeg4ReadSenc(CMpeg4BoxReader& r, BYTE bIvSize, Mpeg4AuxTable* pTable)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwCount = 0;
    if (!r.ReadFullHeader(&bVersion, &dwFlags) || !r.Read32(&dwCount, "sample count"))
        return false;
    const bool bSubsamples = (dwFlags & 2) != 0;
    // Each sample takes at least its IV (and its subsample count) from the box.
    const size_t cbLeast = (size_t)bIvSize + (bSubsamples ? 2 : 0);
    // With a constant IV and no maps the box holds nothing per sample: its samples
    // are protected whole, which the caller knows without records.
    if (!cbLeast)
        return true;
    if (!r.HasEntries(dwCount, cbLeast))
        return false;
    for (DWORD i = 0; i < dwCount; i++) {
        const BYTE* pIv = r.Position();
        if (!r.Skip(bIvSize, "IV"))
            return false;
        WORD wSubsamples = 0;
        const BYTE* pSubsamples = nullptr;
        if (bSubsamples) {
            if (!r.Read16(&wSubsamples, "subsample count"))
                return false;
            pSubsamples = r.Position();
            if (!r.Skip((size_t)wSubsamples * 6, "subsample entries"))
                return false;
        }
        if (FAILED(Mpeg4AppendAux(pTable, pIv, bIvSize, wSubsamples, pSubsamples)))
            return r.Refuse("failed to allocate the sample information");
    }
    return true;
}

bool Mpeg4ReadSaiz(CMpeg4BoxReader& r, Mpeg4Saiz* pSaiz)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwType = 0, dwParameter = 0;
    memset(pSaiz, 0, sizeof(*pSaiz));
    if (!r.ReadFullHeader(&bVersion, &dwFlags))
        return false;
    if ((dwFlags & 1) && (!r.Read32(&dwType, "aux info type") || !r.Read32(&dwParameter, "aux info parameter")))
        return false;
    if (!r.Read8(&pSaiz->bDefaultSize, "default sample info size") || !r.Read32(&pSaiz->dwCount, "sample count"))
        return false;
    if (pSaiz->bDefaultSize == 0) {
        if (!r.HasEntries(pSaiz->dwCount, 1))
            return false;
        pSaiz->pSizes = r.Position();
        r.Skip(pSaiz->dwCount, "sample info sizes");
    }
    return !r.Failed();
}

bool Mpeg4ReadSaio(CMpeg4BoxReader& r, Mpeg4Saio* pSaio)
{
    DWORD dwFlags = 0, dwType = 0, dwParameter = 0;
    memset(pSaio, 0, sizeof(*pSaio));
    if (!r.ReadFullHeader(&pSaio->bVersion, &dwFlags))
        return false;
    if ((dwFlags & 1) && (!r.Read32(&dwType, "aux info type") || !r.Read32(&dwParameter, "aux info parameter")))
        return false;
    const size_t cbEntry = pSaio->bVersion == 0 ? 4 : 8;
    if (!r.Read32(&pSaio->dwCount, "entry count") || !r.HasEntries(pSaio->dwCount, cbEntry))
        return false;
    pSaio->pOffsets = r.Position();
    return r.Skip(pSaio->dwCount * cbEntry, "offsets");
}

ULONGLONG Mpeg4SaioOffset(const Mpeg4Saio* pSaio, DWORD i)
{
    if (i >= pSaio->dwCount)
        return 0;
    return pSaio->bVersion == 0 ? GetBE32(pSaio->pOffsets + 4 * (size_t)i) : GetBE64(pSaio->pOffsets + 8 * (size_t)i);
}

bool Mpeg4ReadAuxBytes(CMpeg4BoxReader& r, const Mpeg4Saiz* pSaiz, BYTE bIvSize, Mpeg4AuxTable* pTable)
{
    for (DWORD i = 0; i < pSaiz->dwCount; i++) {
        const DWORD cb = pSaiz->pSizes ? pSaiz->pSizes[i] : pSaiz->bDefaultSize;
        CMpeg4BoxReader one(r.Position(), cb <= r.Left() ? cb : r.Left(), r.Name(), nullptr);
        if (!r.Skip(cb, "sample information"))
            return false;
        const BYTE* pIv = one.Position();
        WORD wSubsamples = 0;
        const BYTE* pSubsamples = nullptr;
        if (cb < bIvSize)
            return r.Refuse("sample information shorter than its IV");
        one.Skip(bIvSize, "IV");
        if (one.Left() > 0) {
            if (!one.Read16(&wSubsamples, "subsample count") || (size_t)wSubsamples * 6 != one.Left())
                return r.Refuse("subsample map does not fill the sample information");
            pSubsamples = one.Position();
        }
        if (FAILED(Mpeg4AppendAux(pTable, pIv, bIvSize, wSubsamples, pSubsamples)))
            return r.Refuse("failed to allocate the sample information");
    }
    return true;
}

bool Mpeg4IsSeigGrouping(CMpeg4BoxReader r)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwType = 0;
    return r.ReadFullHeader(&bVersion, &dwFlags) && r.ReadFourCC(&dwType, "grouping type") &&
           dwType == Mpeg4FourCC("seig");
}

bool Mpeg4ReadSeigDescriptions(CMpeg4BoxReader& r, Mpeg4Protection* pEntries, DWORD dwRoom, DWORD* pdwCount)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwType = 0, dwDefaultLength = 0, dwIndex = 0, dwCount = 0;
    *pdwCount = 0;
    if (!r.ReadFullHeader(&bVersion, &dwFlags) || !r.ReadFourCC(&dwType, "grouping type"))
        return false;
    if (dwType != Mpeg4FourCC("seig"))
        return true;
    if (bVersion == 1 && !r.Read32(&dwDefaultLength, "default length"))
        return false;
    if (bVersion >= 2 && !r.Read32(&dwIndex, "default description index"))
        return false;
    // An entry takes at least the 20 bytes before its constant IV.
    if (!r.Read32(&dwCount, "entry count") || !r.HasEntries(dwCount, 20))
        return false;
    if (dwCount > dwRoom)
        return r.Refuse("more seig entries than the track can hold");
    for (DWORD i = 0; i < dwCount; i++) {
        DWORD dwLength = dwDefaultLength;
        if (bVersion == 1 && dwDefaultLength == 0 && !r.Read32(&dwLength, "description length"))
            return false;
        const size_t cbLeft = r.Left();
        Mpeg4Protection p = {};
        BYTE bReserved = 0, bPattern = 0;
        if (!r.Read8(&bReserved, "reserved byte") || !r.Read8(&bPattern, "crypt and skip blocks") ||
            !r.Read8(&p.bProtected, "protected flag") || !r.Read8(&p.bIvSize, "IV size") ||
            !r.ReadBytes(p.Kid, 16, "KID"))
            return false;
        p.bCryptBlocks = (BYTE)(bPattern >> 4);
        p.bSkipBlocks = (BYTE)(bPattern & 0x0F);
        if (p.bProtected == 1 && p.bIvSize == 0) {
            if (!r.Read8(&p.bConstantIvSize, "constant IV size"))
                return false;
            if (p.bConstantIvSize != 8 && p.bConstantIvSize != 16)
                return r.Refuse("seig constant IV size other than 8 or 16");
            if (!r.ReadBytes(p.ConstantIv, p.bConstantIvSize, "constant IV"))
                return false;
        }
        // A declared length longer than what was read is skipped over.
        const size_t cbRead = cbLeft - r.Left();
        if (dwLength > cbRead && !r.Skip(dwLength - cbRead, "group description"))
            return false;
        p.bHasTenc = 1;
        pEntries[i] = p;
    }
    *pdwCount = dwCount;
    return true;
}

bool Mpeg4ReadSeigRuns(CMpeg4BoxReader& r, const BYTE** ppRuns, DWORD* pdwRuns)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwType = 0, dwParameter = 0, dwCount = 0;
    *pdwRuns = 0;
    if (!r.ReadFullHeader(&bVersion, &dwFlags) || !r.ReadFourCC(&dwType, "grouping type"))
        return false;
    if (dwType != Mpeg4FourCC("seig"))
        return true;
    if (bVersion == 1 && !r.Read32(&dwParameter, "grouping type parameter"))
        return false;
    if (!r.Read32(&dwCount, "entry count") || !r.HasEntries(dwCount, 8))
        return false;
    *ppRuns = r.Position();
    *pdwRuns = dwCount;
    return r.Skip((size_t)dwCount * 8, "entries");
}

Mpeg4GroupRun Mpeg4SeigRun(const BYTE* pRuns, DWORD i)
{
    return {GetBE32(pRuns + (size_t)i * 8), GetBE32(pRuns + (size_t)i * 8 + 4)};
}

void Mpeg4SchemeText(DWORD dwScheme, char* pText)
{
    for (int i = 0; i < 4; i++) {
        char c = (char)(dwScheme >> (8 * i));
        pText[i] = c >= 0x20 && c <= 0x7E ? c : '?';
    }
    pText[4] = 0;
}

void Mpeg4KidText(const BYTE* pKid, char* pText)
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        pText[2 * i] = kHex[pKid[i] >> 4];
        pText[2 * i + 1] = kHex[pKid[i] & 15];
    }
    pText[32] = 0;
}
