// The part of the splitter that answers for the movie's metadata: chapters as the
// markers of IAMExtendedSeeking, the title, author, copyright and description through
// IAMMediaContent, and the whole record through IMpeg4SplitMetadata. It shares the
// splitter's identity and reference count.
#pragma once

#include "platform/dshow/streams.h"
#include "platform/dshow/MediaContent.h"
#include "filter/IMpeg4SplitMetadata.h"

#include <string>

class CMpeg4Splitter;

class CMpeg4SplitMetadata : public CUnknown,
                            public IAMExtendedSeeking,
                            public IAMMediaContent,
                            public IMpeg4SplitMetadata
{
public:
    // pOwner: the splitter's own identity.
    CMpeg4SplitMetadata(LPUNKNOWN pOwner, CMpeg4Splitter* pSplitter);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IDispatch: no type information, no late-bound calls.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IAMExtendedSeeking: one marker per chapter, numbered from 1.
    STDMETHODIMP get_ExSeekCapabilities(LONG* pExCapabilities) override;
    STDMETHODIMP get_MarkerCount(LONG* pMarkerCount) override;
    STDMETHODIMP get_CurrentMarker(LONG* pCurrentMarker) override;
    STDMETHODIMP GetMarkerTime(LONG MarkerNum, double* pMarkerTime) override;
    STDMETHODIMP GetMarkerName(LONG MarkerNum, BSTR* pbstrMarkerName) override;
    STDMETHODIMP put_PlaybackSpeed(double Speed) override;
    STDMETHODIMP get_PlaybackSpeed(double* pSpeed) override;

    // IAMMediaContent: VFW_E_NOT_FOUND for a text the movie does not give, E_NOTIMPL
    // for the web and rating texts no movie gives.
    STDMETHODIMP get_AuthorName(BSTR* pbstrAuthorName) override;
    STDMETHODIMP get_Title(BSTR* pbstrTitle) override;
    STDMETHODIMP get_Rating(BSTR* pbstrRating) override;
    STDMETHODIMP get_Description(BSTR* pbstrDescription) override;
    STDMETHODIMP get_Copyright(BSTR* pbstrCopyright) override;
    STDMETHODIMP get_BaseURL(BSTR* pbstrBaseURL) override;
    STDMETHODIMP get_LogoURL(BSTR* pbstrLogoURL) override;
    STDMETHODIMP get_LogoIconURL(BSTR* pbstrLogoURL) override;
    STDMETHODIMP get_WatermarkURL(BSTR* pbstrWatermarkURL) override;
    STDMETHODIMP get_MoreInfoURL(BSTR* pbstrMoreInfoURL) override;
    STDMETHODIMP get_MoreInfoBannerImage(BSTR* pbstrMoreInfoBannerImage) override;
    STDMETHODIMP get_MoreInfoBannerURL(BSTR* pbstrMoreInfoBannerURL) override;
    STDMETHODIMP get_MoreInfoText(BSTR* pbstrMoreInfoText) override;

    // IMpeg4SplitMetadata
    STDMETHODIMP GetMetadata(const Mpeg4Metadata** ppMetadata) override;

    // UTF-8 as a BSTR (null when out of memory).
    static BSTR Utf8ToBstr(const std::string& text);

private:
    const Mpeg4Metadata* Metadata() const;
    // The first of the named tags the movie gives, as a BSTR.
    HRESULT TagText(const char* const* ppNames, BSTR* pbstr) const;

    CMpeg4Splitter* pSplitter; // not owned: the splitter owns this part
};
