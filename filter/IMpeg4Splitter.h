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
// track array pointer: dereference it once to reach the TrackData records, which
// stay as the open left them while the movie is open (read them, never write).
struct TrackListInfo
{
    DWORD dwTrackCount;
    const TrackData* const* ppTrackData;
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

// What the splitter made of one track of the open movie, for hosts that tell their
// user about it.
struct Mpeg4TrackReport
{
    char szCodec[16];          // "h264", "aac", ...; "unknown" when the splitter knows no such codec
    char szKind[16];           // "video", "audio", "subtitle", "text", "hint", "system" or "unknown"
    char szWriter[8];          // the form the pin's samples are written in: "es" (as delivered),
                               // "adts", "amr" (with its magic), "wav", ...; subtitles
                               // "srt", "vtt" or "ttml"
    char szExtension[8];       // the file extension of that form ("h264"); "raw" for none
    BOOL bPin;                 // the track got an output pin; output pins come in track order
    char szReason[128];        // why the track got no pin
    // The AudioSpecificConfig of a codec that has one (AAC), when it could be read.
    BOOL bAudioConfig;
    DWORD dwAudioObjectType;   // as coded: 5 SBR, 29 PS, 32 and up through the escape
    DWORD dwCoreObjectType;    // the underlying type
    DWORD dwSamplingIndex;     // of the core rate; 15: explicit
    DWORD dwSamplingRate;      // the core rate in Hz
    DWORD dwChannelConfig;
};

// One loss of the open movie: samples the splitter will not deliver (or a table it
// could not follow), found while opening or later while delivering.
#define MPEG4_REPORT_MOVIE 0xFFFFFFFFu // dwTrack of a loss that belongs to no one track
struct Mpeg4WarningReport
{
    DWORD dwTrack;             // 0-based track index, or MPEG4_REPORT_MOVIE
    char szBox[8];             // the table or box it was found in ("stco", "trun", "mdat")
    ULONGLONG qwSamplesLost;   // samples not delivered; 0 when none or not known
    char szText[200];          // what happened, one line without the track and the box
};

// {CB5C05CD-17B2-4053-9B42-836334431237}
inline constexpr IID IID_IMpeg4SplitReport = {0xCB5C05CD, 0x17B2, 0x4053, {0x9B, 0x42, 0x83, 0x63, 0x34, 0x43, 0x12, 0x37}};

// The splitter's report on its last open: per track, and the parser's message when
// the open failed. It takes no lock; ask while the graph does not connect.
struct IMpeg4SplitReport : public IUnknown
{
    // Tracks the report covers: the movie's tracks (the raw PCM form has one), 0
    // without a movie.
    STDMETHOD(GetReportCount)(DWORD* pdwCount) = 0;
    // E_INVALIDARG past the last track.
    STDMETHOD(GetTrackReport)(DWORD dwTrack, Mpeg4TrackReport* pReport) = 0;
    // The message of the last open that failed, as the parser wrote it (empty when
    // none was written or the last open succeeded); at most cbText - 1 characters.
    STDMETHOD(GetOpenMessage)(char* pText, DWORD cbText) = 0;
    // The losses of the open movie in the order they were found, each once (0 without
    // a movie). More may come while the movie delivers; read them when it has stopped.
    STDMETHOD(GetWarningCount)(DWORD* pdwCount) = 0;
    // E_INVALIDARG past the last.
    STDMETHOD(GetWarning)(DWORD dwIndex, Mpeg4WarningReport* pWarning) = 0;
};

// {A60F1860-B601-4409-AA26-83282D672F6A}
inline constexpr IID IID_IMpeg4SplitSampleReport = {0xA60F1860, 0xB601, 0x4409, {0xAA, 0x26, 0x83, 0x28, 0x2D, 0x67, 0x2F, 0x6A}};

// The splitter's word on one sample its output pins deliver, asked of the delivered
// IMediaSample: every sample is marked a sync point, so the track's own key frames
// are told here.
struct IMpeg4SplitSampleReport : public IUnknown
{
    // S_OK: a key frame of its track (the track's key-frame table lists it, or the
    // track has no table); S_FALSE: not.
    STDMETHOD(IsKeyFrame)() = 0;
};

// Settings of the splitter beyond the open mode, a second interface of the same object
// (the five methods above stay as they are). A setting takes effect when the input is
// next connected.
// {136152DC-EFA1-42E9-84B3-092460E3BE00}
inline constexpr IID IID_IMpeg4SplitterSettings = {0x136152DC, 0xEFA1, 0x42E9, {0x84, 0xB3, 0x09, 0x24, 0x60, 0xE3, 0xBE, 0x00}};

// Edit list settings: off (the default) stamps every sample with the times its tables
// give; on, the first edit of each track's edit list moves them (an empty edit delays
// the track, the media time of the first real edit becomes its start).
#define SPLITTER_EDIT_LISTS_OFF 0
#define SPLITTER_EDIT_LISTS_FIRST_EDIT 1

struct IMpeg4SplitterSettings : public IUnknown
{
    // E_INVALIDARG for a value other than the two above.
    STDMETHOD(SetEditLists)(DWORD dwEditLists) = 0;
    STDMETHOD(GetEditLists)(DWORD* pdwEditLists) = 0;
    // A key for the protected tracks of the movies opened from now on: pKid (16 bytes)
    // names the KID it serves, null serves every KID; the key is an AES-128 key
    // (E_INVALIDARG for cbKey other than 16). A later key for the same KID replaces it.
    // A protected track without a key gets no pin.
    STDMETHOD(AddDecryptionKey)(const BYTE* pKid, const BYTE* pKey, DWORD cbKey) = 0;
    STDMETHOD(ClearDecryptionKeys)() = 0;
    // Subtitle tracks (timed text, QuickTime text, WebVTT, TTML; not the chapter track)
    // get output pins, which deliver each cue as UTF-8 text (MEDIATYPE_Subtitle,
    // MEDIASUBTYPE_UTF8) from the movies opened from now on. Off by default: those
    // tracks then get no pin, as before.
    STDMETHOD(SetTextPins)(BOOL bTextPins) = 0;
    STDMETHOD(GetTextPins)(BOOL* pbTextPins) = 0;
};
