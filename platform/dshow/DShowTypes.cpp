// Media type helpers and CMediaType: format blocks live in task memory and
// every copy gets its own.
#include "platform/dshow/DShowTypes.h"

// Each part is cleared along with its release, so a second call on the same record does nothing.
// The GUIDs, flags and sample size stay as they were.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk != nullptr) {
        // Null first, so that a Release that reaches back here sees no reference.
        IUnknown* pUnk = mt.pUnk;
        mt.pUnk = nullptr;
        pUnk->Release();
    }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    if (pmtTarget == nullptr || pmtSource == nullptr)
        return E_POINTER;
    // Without this check the steps below would put a new block in the one shared record and copy
    // it onto itself, losing the format bytes.
    if (pmtTarget == pmtSource)
        return S_OK;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (pmtTarget->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
            // The pointer came over with the struct assignment but has not been counted yet, so it
            // is dropped without a Release. Left in place, a later FreeMediaType would release a
            // reference the target does not own.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A length without a block (or a block without a length) is no format.
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk != nullptr)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    if (pSrc == nullptr)
        return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr)
        return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // A failed CopyMediaType leaves no block and no reference in pmt, so only the record needs
        // freeing.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

HRESULT WINAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn)
{
    CheckPointer(ppszReturn, E_POINTER);
    if (psz == nullptr)
        psz = L"";
    // The terminator is counted: "abc" gives n = 4 and an empty string n = 1, and n characters are
    // both allocated and copied.
    size_t n = std::wcslen(psz) + 1;
    *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (*ppszReturn == nullptr)
        return E_OUTOFMEMORY;
    std::wmemcpy(*ppszReturn, psz, n);
    return S_OK;
}

// ---------------------------------------------------------------------------

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* ptype)
{
    InitMediaType();
    if (ptype != nullptr)
        majortype = *ptype;
}

// phr is written only on failure, so a caller that tests it must set it to S_OK first.
CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr)
{
    // Set frees what the object holds before it takes the new contents, so the pointers must be
    // null by then. If the copy fails, this empty type is what remains.
    InitMediaType();
    HRESULT hr = Set(mt);
    if (phr != nullptr && FAILED(hr))
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(mt), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& mt)
{
    Set(mt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt)
{
    Set(mt);
    return *this;
}

// Sample size, the two flags and pUnk take no part, so types that differ only there compare equal.
BOOL CMediaType::operator==(const CMediaType& mt) const
{
    if (majortype != mt.majortype || subtype != mt.subtype || formattype != mt.formattype ||
        cbFormat != mt.cbFormat)
        return FALSE;
    if (cbFormat == 0)
        return TRUE;
    if (pbFormat == nullptr || mt.pbFormat == nullptr)
        return pbFormat == mt.pbFormat;
    return std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0 ? TRUE : FALSE;
}

BOOL CMediaType::operator!=(const CMediaType& mt) const { return *this == mt ? FALSE : TRUE; }

HRESULT CMediaType::Set(const CMediaType& mt) { return Set(static_cast<const AM_MEDIA_TYPE&>(mt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt)
{
    if (&mt == static_cast<const AM_MEDIA_TYPE*>(this))
        return S_OK;
    // Copy first: mt may be owned by something that our own release frees.
    AM_MEDIA_TYPE copy;
    HRESULT hr = CopyMediaType(&copy, &mt);
    if (FAILED(hr)) {
        // The type stays what it was rather than half-copied.
        return E_OUTOFMEMORY;
    }
    FreeMediaType(*this);
    // Assigning through the base is a plain member copy that hands the block and the reference to
    // this object. Writing *this = copy would call operator=, which calls Set again without end.
    // AM_MEDIA_TYPE has no destructor, so copy frees nothing on return.
    static_cast<AM_MEDIA_TYPE&>(*this) = copy;
    return S_OK;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL ? TRUE : FALSE; }

void CMediaType::SetType(const GUID* ptype)
{
    if (ptype != nullptr)
        majortype = *ptype;
}

void CMediaType::SetSubtype(const GUID* ptype)
{
    if (ptype != nullptr)
        subtype = *ptype;
}

void CMediaType::SetFormatType(const GUID* pformattype)
{
    if (pformattype != nullptr)
        formattype = *pformattype;
}

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

// After SetSampleSize(4096) and then SetSampleSize(0), lSampleSize is still 4096 but GetSampleSize
// returns 0, because it looks at the flag first.
void CMediaType::SetSampleSize(ULONG sz)
{
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

// A length of 0 drops the block and succeeds, whatever pFormat is. formattype is not touched and
// has to be set separately.
BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length)
{
    if (length != 0 && pFormat == nullptr)
        return FALSE;
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    // A fresh block even when the length matches, so that pFormat may point into the old one.
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr)
        return FALSE;
    std::memcpy(pNew, pFormat, length);
    CoTaskMemFree(pbFormat);
    pbFormat = pNew;
    cbFormat = length;
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

namespace {

// Gives the type a format block of length bytes (the one it has when that is its
// length already), keeping what fits of the old block's bytes when bKeep is set.
BYTE* ResizeFormatBuffer(AM_MEDIA_TYPE& mt, ULONG length, bool bKeep)
{
    // Asking for 0 bytes returns null with the old block and length still in place;
    // ResetFormatBuffer is what removes a block.
    if (length == 0)
        return nullptr;
    if (mt.pbFormat != nullptr && mt.cbFormat == length)
        return mt.pbFormat;
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr)
        return nullptr;
    // Growing from 40 to 88 bytes copies 40 and leaves bytes 40 to 87 unset; shrinking from 88 to
    // 40 copies the first 40.
    if (bKeep && mt.pbFormat != nullptr)
        std::memcpy(pNew, mt.pbFormat, mt.cbFormat < length ? mt.cbFormat : length);
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = pNew;
    mt.cbFormat = length;
    return mt.pbFormat;
}

} // namespace

BYTE* CMediaType::AllocFormatBuffer(ULONG length) { return ResizeFormatBuffer(*this, length, false); }

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) { return ResizeFormatBuffer(*this, length, true); }

// Meant for construction: on a type that already holds a block or a reference, the pointers would
// be overwritten and both leaked.
void CMediaType::InitMediaType()
{
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

// The test is one-sided: GUID_NULL is a wildcard in *ppartial but not in this type. When the
// format type of *ppartial is GUID_NULL, its format block is not looked at either.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const
{
    if (ppartial == nullptr)
        return FALSE;
    if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype)
        return FALSE;
    if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype)
        return FALSE;
    if (ppartial->formattype != GUID_NULL) {
        if (formattype != ppartial->formattype)
            return FALSE;
        if (ppartial->cbFormat != 0) {
            if (cbFormat != ppartial->cbFormat)
                return FALSE;
            if (pbFormat == nullptr || ppartial->pbFormat == nullptr ||
                std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0)
                return FALSE;
        }
    }
    return TRUE;
}

// An open subtype does not count. FORMAT_None does count as a format type, since it differs from
// GUID_NULL.
BOOL CMediaType::IsPartiallySpecified() const
{
    return (majortype == GUID_NULL || formattype == GUID_NULL) ? TRUE : FALSE;
}
