// The track information page: the tracks of the open movie and the
// splitter's connection state, redrawn at every state notification.
#pragma once

#include <atomic>

#include "platform/dshow/streams.h"
#include "filter/IMpeg4Splitter.h"

// The size of the track list text, its terminating zero included.
#define MPEG4SPLIT_TRACK_TEXT_SIZE 4096

class CMpeg4SplitPropertyPage : public CBasePropertyPage {
public:
    // The creation function of the page's factory template.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CMpeg4SplitPropertyPage(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpeg4SplitPropertyPage() override;

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Writes both controls from a track summary and a connection state.
    void Refresh(const TrackListInfo* pInfo, DWORD dwState);

    // The track list text into a buffer of cbText bytes. Tracks that would
    // run past it are left out whole and a last line says how many.
    static void FormatTrackList(const TrackListInfo* pInfo, char* pText, size_t cbText);
    // "static", "connected", "running"; null for any other state.
    static const char* StateWord(DWORD dwState);

    // Read on the thread that sends the notifications, written on the page's.
    std::atomic<DWORD> dwInactive;
    IMpeg4Splitter* pSplitterIf;
    HWND hwndStatus;
    HWND hwndTracks;
};
