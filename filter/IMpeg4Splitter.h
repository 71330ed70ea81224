// The splitter's custom interface: the track summary, the connection state, the open
// mode and the window that hears of state changes (used by the property page and hosts).
#pragma once

#include "platform/com/ComBase.h"
#include "platform/win32/Win32.h"

struct TrackData;

// Connection states reported by GetConnectionState and carried by WM_SPLITTER_NOTIFY.
#define SPLITTER_STATE_STATIC 0    // no movie
#define SPLITTER_STATE_CONNECTED 1 // movie open, not delivering
#define SPLITTER_STATE_RUNNING 2   // delivering

// Sent synchronously to the notify window at every change of the connection state:
// WPARAM is the address of the splitter's own TrackListInfo, LPARAM the new state.
#define WM_SPLITTER_NOTIFY (WM_USER + 100)
static_assert(WM_SPLITTER_NOTIFY == 1124, "the notification is window message 1124");

// Open modes: 0 reads by the input subtype, 1000 takes any input as MP4, any other
// value (1001 included) makes the input pin accept nothing.
#define SPLITTER_OPEN_MODE_DEFAULT 0
#define SPLITTER_OPEN_MODE_ANY 1000
#define SPLITTER_OPEN_MODE_NONE 1001

// The track summary of the open movie. ppTrackData is the address of the parser's
// track array pointer: dereference it once to reach the TrackData records.
struct TrackListInfo
{
    DWORD dwTrackCount;
    TrackData** ppTrackData;
};

// {BD1E80A9-C279-4073-AB8E-6F1F56A02AF5}
inline constexpr IID IID_IMpeg4Splitter = {0xBD1E80A9, 0xC279, 0x4073, {0xAB, 0x8E, 0x6F, 0x1F, 0x56, 0xA0, 0x2A, 0xF5}};

struct IMpeg4Splitter : public IUnknown
{
    STDMETHOD(GetTrackInfo)(TrackListInfo* pInfo) = 0;
    STDMETHOD(SetTrackInfo)(const TrackListInfo* pInfo) = 0;
    STDMETHOD(SetOpenMode)(DWORD* pdwOpenMode) = 0;
    STDMETHOD(GetConnectionState)(DWORD* pdwState) = 0;
    STDMETHOD(SetNotifyWindow)(HWND hwnd) = 0;
};
