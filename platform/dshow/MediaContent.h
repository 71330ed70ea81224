// The two interfaces through which DirectShow players ask a source or splitter for
// what a file says about itself: IAMExtendedSeeking (named markers, which players
// list as chapters, and the playback speed) and IAMMediaContent (author, title,
// copyright, description...). Declared here from their published definitions: the
// identifiers, the slot order and the argument types are those of the SDK's.
#pragma once

#include "platform/com/Dispatch.h"

// The capability flags get_ExSeekCapabilities combines.
enum AMExtendedSeekingCapabilities {
    AM_EXSEEK_CANSEEK = 1,
    AM_EXSEEK_CANSCAN = 2,
    AM_EXSEEK_MARKERSEEK = 4,
    AM_EXSEEK_SCANWITHOUTCLOCK = 8,
    AM_EXSEEK_NOSTANDARDREPAINT = 16,
    AM_EXSEEK_BUFFERING = 32,
    AM_EXSEEK_SENDS_VIDEOFRAMEREADY = 64
};

// {FA2AA8F9-8B62-11D0-A520-000000000000}
inline constexpr IID IID_IAMExtendedSeeking = {0xFA2AA8F9, 0x8B62, 0x11D0, {0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
// {FA2AA8F4-8B62-11D0-A520-000000000000}
inline constexpr IID IID_IAMMediaContent = {0xFA2AA8F4, 0x8B62, 0x11D0, {0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};

struct IAMExtendedSeeking : public IDispatch {
    STDMETHOD(get_ExSeekCapabilities)(LONG* pExCapabilities) PURE;
    STDMETHOD(get_MarkerCount)(LONG* pMarkerCount) PURE;
    STDMETHOD(get_CurrentMarker)(LONG* pCurrentMarker) PURE;
    // Markers are numbered from 1; the time is in seconds.
    STDMETHOD(GetMarkerTime)(LONG MarkerNum, double* pMarkerTime) PURE;
    // The caller frees the name with SysFreeString.
    STDMETHOD(GetMarkerName)(LONG MarkerNum, BSTR* pbstrMarkerName) PURE;
    STDMETHOD(put_PlaybackSpeed)(double Speed) PURE;
    STDMETHOD(get_PlaybackSpeed)(double* pSpeed) PURE;
};

// Every text is a BSTR the caller frees with SysFreeString.
struct IAMMediaContent : public IDispatch {
    STDMETHOD(get_AuthorName)(BSTR* pbstrAuthorName) PURE;
    STDMETHOD(get_Title)(BSTR* pbstrTitle) PURE;
    STDMETHOD(get_Rating)(BSTR* pbstrRating) PURE;
    STDMETHOD(get_Description)(BSTR* pbstrDescription) PURE;
    STDMETHOD(get_Copyright)(BSTR* pbstrCopyright) PURE;
    STDMETHOD(get_BaseURL)(BSTR* pbstrBaseURL) PURE;
    STDMETHOD(get_LogoURL)(BSTR* pbstrLogoURL) PURE;
    STDMETHOD(get_LogoIconURL)(BSTR* pbstrLogoURL) PURE;
    STDMETHOD(get_WatermarkURL)(BSTR* pbstrWatermarkURL) PURE;
    STDMETHOD(get_MoreInfoURL)(BSTR* pbstrMoreInfoURL) PURE;
    STDMETHOD(get_MoreInfoBannerImage)(BSTR* pbstrMoreInfoBannerImage) PURE;
    STDMETHOD(get_MoreInfoBannerURL)(BSTR* pbstrMoreInfoBannerURL) PURE;
    STDMETHOD(get_MoreInfoText)(BSTR* pbstrMoreInfoText) PURE;
};
