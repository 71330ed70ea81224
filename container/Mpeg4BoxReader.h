// The bounded cursor over the bytes of one box, and the checked table allocation that
// the parser, the fragment reader and the movie's made-up tables share.
#pragma once

#include "container/Mpeg4File.h"

#include <cstdlib>
#include <cstring>

// Reads big-endian fields from the bytes of one box that are already in memory. Every
// read checks what is left; the first read that would run past the end fails through
// Mpeg4SetError with a message that names the box ("stsz atom is too short for its
// sample size"), and every later read fails too, so a parse function can read a run of
// fields and test once. Nothing is ever read outside [pBegin, pBegin + cb).
class CMpeg4BoxReader
{
public:
    // pName is the box type as text; pStatus may be null.
    CMpeg4BoxReader(const BYTE* pBegin, size_t cb, const char* pName, Mpeg4Status* pStatus)
        : pCur(pBegin), pEnd(pBegin + cb), pName(pName), pStatus(pStatus), bFailed(false)
    {
    }

    // An empty cursor, for one that ReadChild or ReadAtomBody fills in.
    CMpeg4BoxReader() : CMpeg4BoxReader(nullptr, 0, "", nullptr) {}

    size_t Left() const { return (size_t)(pEnd - pCur); }
    bool Failed() const { return bFailed; }
    const BYTE* Position() const { return pCur; }
    const char* Name() const { return pName; }

    // pWhat names the field in the failure text.
    bool Read8(BYTE* p, const char* pWhat)
    {
        if (!Need(1, pWhat))
            return false;
        *p = *pCur++;
        return true;
    }
    bool Read16(WORD* p, const char* pWhat)
    {
        if (!Need(2, pWhat))
            return false;
        *p = GetBE16(pCur);
        pCur += 2;
        return true;
    }
    bool Read24(DWORD* p, const char* pWhat)
    {
        if (!Need(3, pWhat))
            return false;
        *p = GetBE24(pCur);
        pCur += 3;
        return true;
    }
    bool Read32(DWORD* p, const char* pWhat)
    {
        if (!Need(4, pWhat))
            return false;
        *p = GetBE32(pCur);
        pCur += 4;
        return true;
    }
    bool Read64(ULONGLONG* p, const char* pWhat)
    {
        if (!Need(8, pWhat))
            return false;
        *p = GetBE64(pCur);
        pCur += 8;
        return true;
    }
    // n consecutive 32-bit (64-bit) values, checked once: the tables' bulk read.
    bool Read32s(DWORD* p, size_t n, const char* pWhat)
    {
        if (n > Left() / 4)
            return Fail(pWhat);
        if (!Need(n * 4, pWhat))
            return false;
        const BYTE* pFrom = pCur;
        for (size_t i = 0; i < n; i++, pFrom += 4)
            p[i] = GetBE32(pFrom);
        pCur = pFrom;
        return true;
    }
    bool Read64s(ULONGLONG* p, size_t n, const char* pWhat)
    {
        if (n > Left() / 8)
            return Fail(pWhat);
        if (!Need(n * 8, pWhat))
            return false;
        const BYTE* pFrom = pCur;
        for (size_t i = 0; i < n; i++, pFrom += 8)
            p[i] = GetBE64(pFrom);
        pCur = pFrom;
        return true;
    }
    // A 32-bit value in version 0 boxes, a 64-bit one in version 1 boxes.
    bool ReadVersioned(BYTE bVersion, ULONGLONG* p, const char* pWhat)
    {
        if (bVersion == 1)
            return Read64(p, pWhat);
        DWORD dw = 0;
        if (!Read32(&dw, pWhat))
            return false;
        *p = dw;
        return true;
    }
    bool ReadFourCC(DWORD* p, const char* pWhat)
    {
        if (!Need(4, pWhat))
            return false;
        *p = GetFourCC(pCur);
        pCur += 4;
        return true;
    }
    // The version byte and 24-bit flags that open a full box.
    bool ReadFullHeader(BYTE* pbVersion, DWORD* pdwFlags)
    {
        DWORD dw = 0;
        if (!Read32(&dw, "version and flags"))
            return false;
        *pbVersion = (BYTE)(dw >> 24);
        *pdwFlags = dw & 0xFFFFFF;
        return true;
    }
    bool ReadBytes(BYTE* p, size_t cb, const char* pWhat)
    {
        if (!Need(cb, pWhat))
            return false;
        memcpy(p, pCur, cb);
        pCur += cb;
        return true;
    }
    bool Skip(size_t cb, const char* pWhat)
    {
        if (!Need(cb, pWhat))
            return false;
        pCur += cb;
        return true;
    }
    // True when dwCount entries of cbEntry bytes are left; otherwise fails with
    // "<box> atom holds fewer entries than its count N". Call it before allocating
    // anything the count sizes.
    bool HasEntries(ULONGLONG qwCount, size_t cbEntry)
    {
        if (!bFailed && cbEntry && qwCount <= Left() / cbEntry)
            return true;
        if (!bFailed)
            Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "%s atom holds fewer entries than its count %llu", pName,
                          (unsigned long long)qwCount);
        bFailed = true;
        return false;
    }
    // The cursor of the next child box (size and type read here, the 64-bit size
    // understood, a size of 0 running to the end); the child's bytes are then skipped.
    // pChildName receives the type as text (5 bytes).
    bool ReadChild(CMpeg4BoxReader* pChild, DWORD* pdwType, char* pChildName)
    {
        DWORD dwSize = 0;
        if (!Read32(&dwSize, "child box size") || !ReadFourCC(pdwType, "child box type"))
            return false;
        memcpy(pChildName, pCur - 4, 4);
        pChildName[4] = 0;
        ULONGLONG qwBody = 0;
        if (dwSize == 1) {
            ULONGLONG qwSize = 0;
            if (!Read64(&qwSize, "child box large size"))
                return false;
            if (qwSize < 16)
                return Fail("child box size");
            qwBody = qwSize - 16;
        } else if (dwSize == 0) {
            qwBody = Left();
        } else {
            if (dwSize < 8)
                return Fail("child box size");
            qwBody = dwSize - 8;
        }
        if (qwBody > Left())
            return Fail("child box");
        *pChild = CMpeg4BoxReader(pCur, (size_t)qwBody, pChildName, pStatus);
        pCur += qwBody;
        return true;
    }
    // Marks the cursor failed with "<box> atom is too short for its <what>".
    bool Fail(const char* pWhat)
    {
        if (!bFailed)
            Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "%s atom is too short for its %s", pName, pWhat);
        bFailed = true;
        return false;
    }
    // Marks the cursor failed with a message of the caller's (a value the box may not hold).
    bool Refuse(const char* pWhat)
    {
        if (!bFailed)
            Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "%s atom: %s", pName, pWhat);
        bFailed = true;
        return false;
    }
    // S_OK while no read failed, E_FAIL after.
    HRESULT Result() const { return bFailed ? E_FAIL : S_OK; }

private:
    bool Need(size_t cb, const char* pWhat)
    {
        if (!bFailed && cb <= Left())
            return true;
        return Fail(pWhat);
    }

    const BYTE* pCur;
    const BYTE* pEnd;
    const char* pName;
    Mpeg4Status* pStatus;
    bool bFailed;
};

// One entry of an edit list (elst), its times 32-bit in version 0 and 64-bit in
// version 1; the media time is -1 for an empty edit.
struct Mpeg4EditEntry
{
    ULONGLONG qwDuration; // movie units
    LONGLONG llMediaTime; // media units
    SHORT sRate;
};

inline bool Mpeg4ReadEditEntry(CMpeg4BoxReader& r, BYTE bVersion, Mpeg4EditEntry* pEdit)
{
    ULONGLONG qwDuration = 0, qwMediaTime = 0;
    WORD wRate = 0, wFraction = 0;
    if (!r.ReadVersioned(bVersion, &qwDuration, "edit duration") ||
        !r.ReadVersioned(bVersion, &qwMediaTime, "media time") || !r.Read16(&wRate, "media rate") ||
        !r.Read16(&wFraction, "media rate fraction"))
        return false;
    pEdit->qwDuration = qwDuration;
    pEdit->llMediaTime = bVersion == 1 ? (LONGLONG)qwMediaTime : (LONGLONG)(LONG)(DWORD)qwMediaTime;
    pEdit->sRate = (SHORT)wRate;
    return true;
}

// Checked table memory: count entries of T, zero-filled, with the size product checked
// before anything is allocated (a count of 0 still gives one entry, so a table pointer
// of a record with entries is never null). Released with free, as every record buffer.
template <class T>
T* Mpeg4AllocTable(ULONGLONG qwCount)
{
    if (qwCount > (~(size_t)0) / sizeof(T))
        return nullptr;
    return (T*)calloc(qwCount ? (size_t)qwCount : 1, sizeof(T));
}

// Grows *ppTable to hold at least qwNeeded entries, with *pdwCapacity the entries it
// holds now; growth is geometric so a run of appends stays linear, and the new entries
// are zero-filled. On failure *ppTable and *pdwCapacity are unchanged.
template <class T>
HRESULT Mpeg4GrowTable(T** ppTable, DWORD* pdwCapacity, ULONGLONG qwNeeded)
{
    if (qwNeeded <= *pdwCapacity && *ppTable)
        return S_OK;
    if (qwNeeded > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    ULONGLONG qwCapacity = (ULONGLONG)*pdwCapacity * 2;
    if (qwCapacity < qwNeeded)
        qwCapacity = qwNeeded;
    if (qwCapacity < 16)
        qwCapacity = 16;
    if (qwCapacity > 0xFFFFFFFFull)
        qwCapacity = 0xFFFFFFFFull;
    if (qwCapacity > (~(size_t)0) / sizeof(T))
        return E_OUTOFMEMORY;
    T* p = (T*)realloc(*ppTable, (size_t)qwCapacity * sizeof(T));
    if (!p)
        return E_OUTOFMEMORY;
    DWORD dwOld = *ppTable ? *pdwCapacity : 0;
    memset(p + dwOld, 0, ((size_t)qwCapacity - dwOld) * sizeof(T));
    *ppTable = p;
    *pdwCapacity = (DWORD)qwCapacity;
    return S_OK;
}

// Sets *ppTable to exactly qwCount entries (at least one), keeping the first qwKept and
// zero-filling the rest, with the size product checked first. On failure the table is
// unchanged.
template <class T>
HRESULT Mpeg4ResizeTable(T** ppTable, ULONGLONG qwKept, ULONGLONG qwCount)
{
    if (!qwCount)
        qwCount = 1;
    if (qwCount > (~(size_t)0) / sizeof(T))
        return E_OUTOFMEMORY;
    T* p = (T*)realloc(*ppTable, (size_t)qwCount * sizeof(T));
    if (!p)
        return E_OUTOFMEMORY;
    if (!*ppTable)
        qwKept = 0;
    if (qwKept < qwCount)
        memset(p + qwKept, 0, (size_t)(qwCount - qwKept) * sizeof(T));
    *ppTable = p;
    return S_OK;
}

// Bytes of file data a table is read in at a time.
#define MPEG4_TABLE_PIECE_BYTES 65536

// Reads dwCount entries of cbEntry bytes from llPosition of the file a bounded piece at
// a time, and hands each piece's cursor to decode(cursor, dwFirst, dwEntries), which
// reads dwEntries entries starting with entry dwFirst. The caller has checked the count
// against the bytes of the box in the file. Failures write "failed to allocate <name>
// temp buffer" and "failed to read <name> sample"; bytes a short read leaves read as 0.
template <class Decode>
HRESULT Mpeg4ReadEntries(CMpeg4File* pFile, LONGLONG llPosition, DWORD dwCount, DWORD cbEntry,
                         const char* pName, Mpeg4Status* pStatus, Decode decode)
{
    if (!dwCount)
        return S_OK;
    const DWORD dwPerPiece = cbEntry < MPEG4_TABLE_PIECE_BYTES ? MPEG4_TABLE_PIECE_BYTES / cbEntry : 1;
    const DWORD dwFirstPiece = dwCount < dwPerPiece ? dwCount : dwPerPiece;
    BYTE* pPiece = (BYTE*)malloc((size_t)dwFirstPiece * cbEntry);
    if (!pPiece) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate %s temp buffer", pName);
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    for (DWORD dwFirst = 0; dwFirst < dwCount && SUCCEEDED(hr);) {
        const DWORD n = dwCount - dwFirst < dwPerPiece ? dwCount - dwFirst : dwPerPiece;
        const DWORD cb = n * cbEntry;
        memset(pPiece, 0, cb);
        // Each piece from its own position: a short read does not move the source on.
        pFile->Seek(llPosition + (LONGLONG)dwFirst * cbEntry);
        if (FAILED(pFile->Read(pPiece, cb))) {
            Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to read %s sample", pName);
            hr = E_FAIL;
            break;
        }
        CMpeg4BoxReader piece(pPiece, cb, pName, pStatus);
        decode(piece, dwFirst, n);
        hr = piece.Result();
        dwFirst += n;
    }
    free(pPiece);
    return hr;
}
