// The metadata part of the splitter: read-only answers from the parser's record of
// the open movie (container/Mpeg4Metadata.h); without a movie there is nothing.
#include "filter/Mpeg4SplitMetadata.h"

#include "container/Mpeg4Metadata.h"
#include "container/Mpeg4Track.h"
#include "delivery/Mpeg4SplitSeeking.h"
#include "filter/Mpeg4Splitter.h"

#include <vector>

CMpeg4SplitMetadata::CMpeg4SplitMetadata(LPUNKNOWN pOwner, CMpeg4Splitter* pSplitter)
    : CUnknown(NAME("MPEG-4 Split Metadata"), pOwner), pSplitter(pSplitter)
{
}

STDMETHODIMP CMpeg4SplitMetadata::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IAMExtendedSeeking)
        return GetInterface(static_cast<IAMExtendedSeeking*>(this), ppv);
    if (riid == IID_IAMMediaContent)
        return GetInterface(static_cast<IAMMediaContent*>(this), ppv);
    if (riid == IID_IMpeg4SplitMetadata)
        return GetInterface(static_cast<IMpeg4SplitMetadata*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

const Mpeg4Metadata* CMpeg4SplitMetadata::Metadata() const
{
    CMpeg4SplitMovie* pMovie = pSplitter ? pSplitter->GetMovie() : nullptr;
    return pMovie && pMovie->pParser ? &pMovie->pParser->Metadata : nullptr;
}

BSTR CMpeg4SplitMetadata::Utf8ToBstr(const std::string& text)
{
    std::vector<OLECHAR> wide;
    const BYTE* p = (const BYTE*)text.data();
    const size_t cb = text.size();
    for (size_t i = 0; i < cb;) {
        DWORD c = p[i];
        size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (n)
            c &= 0x3F >> n;
        if (n && i + n >= cb) {
            wide.push_back(0xFFFD);
            break;
        }
        for (size_t k = 1; k <= n; k++)
            c = (c << 6) | (p[i + k] & 0x3F);
        i += n + 1;
        if (sizeof(OLECHAR) == 2 && c >= 0x10000) {
            wide.push_back((OLECHAR)(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back((OLECHAR)(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back((OLECHAR)c);
        }
    }
    return SysAllocStringLen(wide.data(), (UINT)wide.size());
}

// ---------------------------------------------------------------------------
// IDispatch

STDMETHODIMP CMpeg4SplitMetadata::GetTypeInfoCount(UINT* pctinfo)
{
    CheckPointer(pctinfo, E_POINTER);
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitMetadata::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    CheckPointer(ppTInfo, E_POINTER);
    *ppTInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CMpeg4SplitMetadata::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CMpeg4SplitMetadata::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IAMExtendedSeeking

STDMETHODIMP CMpeg4SplitMetadata::get_ExSeekCapabilities(LONG* pExCapabilities)
{
    CheckPointer(pExCapabilities, E_POINTER);
    const Mpeg4Metadata* pMeta = Metadata();
    *pExCapabilities = AM_EXSEEK_CANSEEK | (pMeta && !pMeta->chapters.empty() ? AM_EXSEEK_MARKERSEEK : 0);
    return S_OK;
}

STDMETHODIMP CMpeg4SplitMetadata::get_MarkerCount(LONG* pMarkerCount)
{
    CheckPointer(pMarkerCount, E_POINTER);
    const Mpeg4Metadata* pMeta = Metadata();
    *pMarkerCount = pMeta ? (LONG)pMeta->chapters.size() : 0;
    return S_OK;
}

// The chapter the current position lies in: the last that starts at or before it
// (0 before the first).
STDMETHODIMP CMpeg4SplitMetadata::get_CurrentMarker(LONG* pCurrentMarker)
{
    CheckPointer(pCurrentMarker, E_POINTER);
    *pCurrentMarker = 0;
    const Mpeg4Metadata* pMeta = Metadata();
    if (!pMeta || pMeta->chapters.empty())
        return E_FAIL;
    LONGLONG llNow = 0;
    if (pSplitter->GetSeeking())
        pSplitter->GetSeeking()->GetCurrentPosition(&llNow);
    for (size_t i = 0; i < pMeta->chapters.size(); i++)
        if (pMeta->chapters[i].llStart <= llNow)
            *pCurrentMarker = (LONG)(i + 1);
    return S_OK;
}

STDMETHODIMP CMpeg4SplitMetadata::GetMarkerTime(LONG MarkerNum, double* pMarkerTime)
{
    CheckPointer(pMarkerTime, E_POINTER);
    const Mpeg4Metadata* pMeta = Metadata();
    if (!pMeta || MarkerNum < 1 || (size_t)MarkerNum > pMeta->chapters.size())
        return E_INVALIDARG;
    *pMarkerTime = (double)pMeta->chapters[(size_t)MarkerNum - 1].llStart / 10000000.0;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitMetadata::GetMarkerName(LONG MarkerNum, BSTR* pbstrMarkerName)
{
    CheckPointer(pbstrMarkerName, E_POINTER);
    *pbstrMarkerName = nullptr;
    const Mpeg4Metadata* pMeta = Metadata();
    if (!pMeta || MarkerNum < 1 || (size_t)MarkerNum > pMeta->chapters.size())
        return E_INVALIDARG;
    *pbstrMarkerName = Utf8ToBstr(pMeta->chapters[(size_t)MarkerNum - 1].title);
    return *pbstrMarkerName ? S_OK : E_OUTOFMEMORY;
}

// The splitter plays at the normal speed only.
STDMETHODIMP CMpeg4SplitMetadata::put_PlaybackSpeed(double Speed)
{
    return Speed == 1.0 ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CMpeg4SplitMetadata::get_PlaybackSpeed(double* pSpeed)
{
    CheckPointer(pSpeed, E_POINTER);
    *pSpeed = 1.0;
    return S_OK;
}

// ---------------------------------------------------------------------------
// IAMMediaContent

HRESULT CMpeg4SplitMetadata::TagText(const char* const* ppNames, BSTR* pbstr) const
{
    CheckPointer(pbstr, E_POINTER);
    *pbstr = nullptr;
    const Mpeg4Metadata* pMeta = Metadata();
    if (!pMeta)
        return VFW_E_NOT_FOUND;
    for (; *ppNames; ppNames++)
        if (const char* pValue = pMeta->Find(*ppNames)) {
            *pbstr = Utf8ToBstr(pValue);
            return *pbstr ? S_OK : E_OUTOFMEMORY;
        }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CMpeg4SplitMetadata::get_AuthorName(BSTR* pbstr)
{
    static const char* const kNames[] = {"artist", "author", "album_artist", "composer", nullptr};
    return TagText(kNames, pbstr);
}

STDMETHODIMP CMpeg4SplitMetadata::get_Title(BSTR* pbstr)
{
    static const char* const kNames[] = {"title", nullptr};
    return TagText(kNames, pbstr);
}

STDMETHODIMP CMpeg4SplitMetadata::get_Description(BSTR* pbstr)
{
    static const char* const kNames[] = {"description", "synopsis", "comment", nullptr};
    return TagText(kNames, pbstr);
}

STDMETHODIMP CMpeg4SplitMetadata::get_Copyright(BSTR* pbstr)
{
    static const char* const kNames[] = {"copyright", nullptr};
    return TagText(kNames, pbstr);
}

#define MPEG4_NO_SUCH_TEXT(Method)                             \
    STDMETHODIMP CMpeg4SplitMetadata::Method(BSTR* pbstr)      \
    {                                                          \
        CheckPointer(pbstr, E_POINTER);                        \
        *pbstr = nullptr;                                      \
        return E_NOTIMPL;                                      \
    }
MPEG4_NO_SUCH_TEXT(get_Rating)
MPEG4_NO_SUCH_TEXT(get_BaseURL)
MPEG4_NO_SUCH_TEXT(get_LogoURL)
MPEG4_NO_SUCH_TEXT(get_LogoIconURL)
MPEG4_NO_SUCH_TEXT(get_WatermarkURL)
MPEG4_NO_SUCH_TEXT(get_MoreInfoURL)
MPEG4_NO_SUCH_TEXT(get_MoreInfoBannerImage)
MPEG4_NO_SUCH_TEXT(get_MoreInfoBannerURL)
MPEG4_NO_SUCH_TEXT(get_MoreInfoText)
#undef MPEG4_NO_SUCH_TEXT

// ---------------------------------------------------------------------------
// IMpeg4SplitMetadata

STDMETHODIMP CMpeg4SplitMetadata::GetMetadata(const Mpeg4Metadata** ppMetadata)
{
    CheckPointer(ppMetadata, E_POINTER);
    *ppMetadata = Metadata();
    return *ppMetadata ? S_OK : S_FALSE;
}
