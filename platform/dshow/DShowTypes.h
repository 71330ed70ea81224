// DirectShow data types: the media type record and its owning wrapper
// CMediaType, the video and allocator records, and the standard GUIDs.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/win32/MMReg.h"

// ---------------------------------------------------------------------------
// Records

typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
} AM_MEDIA_TYPE;

typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

typedef struct tagVIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;

static_assert(sizeof(AM_MEDIA_TYPE) == 88, "AM_MEDIA_TYPE layout");
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44, "AM_MEDIA_TYPE layout");
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == 80, "AM_MEDIA_TYPE layout");
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES layout");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 layout");
static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == 40, "VIDEOINFOHEADER2 layout");
static_assert(offsetof(VIDEOINFOHEADER2, dwControlFlags) == 64, "VIDEOINFOHEADER2 layout");
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72, "VIDEOINFOHEADER2 layout");

// The format block of subtitle streams (FORMAT_SubtitleInfo): the stream's language
// (ISO 639-2, zero-terminated), its name, and from dwOffset on the stream's own header
// bytes. The system's WCHAR is 16 bits, so the name is held as UTF-16 here too (this
// platform's wchar_t is wider), keeping the 520-byte layout a downstream filter reads.
struct SUBTITLEINFO {
    DWORD dwOffset;
    CHAR IsoLang[4];
    char16_t TrackName[256];
};
static_assert(sizeof(SUBTITLEINFO) == 520, "SUBTITLEINFO layout");
static_assert(offsetof(SUBTITLEINFO, TrackName) == 8, "SUBTITLEINFO layout");

// VIDEOINFOHEADER2 flag values.
#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004
#define AMCONTROL_USED 0x00000001
#define AMCONTROL_PAD_TO_4x3 0x00000002
#define AMCONTROL_PAD_TO_16x9 0x00000004
#define AMCONTROL_COLORINFO_PRESENT 0x00000080

// ---------------------------------------------------------------------------
// Standard GUIDs

// Major types.
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Text = {0x73747874, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Midi = {0x7364696D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Subtitle streams.
inline constexpr GUID MEDIATYPE_Subtitle = {0xE487EB08, 0x6B26, 0x4BE9, {0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD}};
inline constexpr GUID MEDIATYPE_Interleaved = {0x73766169, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Stream subtypes.
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_None = {0xE436EB8E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = {0xE436EB80, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = {0xE436EB81, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1System = {0xE436EB84, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1VideoCD = {0xE436EB85, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = {0xE436EB86, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = {0xE436EB87, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_Avi = {0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_QTMovie = {0xE436EB89, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_WAVE = {0xE436EB8B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Audio subtypes: the wave-format ones are the FOURCC form of their format tag.
inline constexpr GUID MEDIASUBTYPE_PCM = FOURCCMap(WAVE_FORMAT_PCM);
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = FOURCCMap(WAVE_FORMAT_IEEE_FLOAT);
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = FOURCCMap(WAVE_FORMAT_MPEG);
inline constexpr GUID MEDIASUBTYPE_MP3 = FOURCCMap(WAVE_FORMAT_MPEGLAYER3);
inline constexpr GUID MEDIASUBTYPE_RAW_AAC1 = FOURCCMap(WAVE_FORMAT_RAW_AAC1);
inline constexpr GUID MEDIASUBTYPE_MPEG_HEAAC = FOURCCMap(WAVE_FORMAT_MPEG_HEAAC);
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = {0xE06D802B, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = {0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// Subtitle subtypes: text as UTF-8, with the tags <b>, <i> and <u>.
inline constexpr GUID MEDIASUBTYPE_UTF8 = {0x87C0B230, 0x03A8, 0x4FDF, {0x80, 0x10, 0xB2, 0x7A, 0x58, 0x48, 0x20, 0x0D}};

// Video subtypes.
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = {0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID MEDIASUBTYPE_H264 = FOURCCMap(MAKEFOURCC('H', '2', '6', '4'));
inline constexpr GUID MEDIASUBTYPE_AVC1 = FOURCCMap(MAKEFOURCC('A', 'V', 'C', '1'));
inline constexpr GUID MEDIASUBTYPE_HEVC = FOURCCMap(MAKEFOURCC('H', 'E', 'V', 'C'));
inline constexpr GUID MEDIASUBTYPE_MP4S = FOURCCMap(MAKEFOURCC('M', 'P', '4', 'S'));
inline constexpr GUID MEDIASUBTYPE_H263 = FOURCCMap(MAKEFOURCC('H', '2', '6', '3'));

// Format types.
inline constexpr GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_MPEGVideo = {0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_MPEGStreams = {0x05589F83, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_VideoInfo2 = {0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID FORMAT_SubtitleInfo = {0xA33D2F7D, 0x96BC, 0x4337, {0xB2, 0x3B, 0xA8, 0xB9, 0xFB, 0xC2, 0x95, 0xE9}};
inline constexpr GUID FORMAT_MPEG2Video = {0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// Time formats of IMediaSeeking.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = {0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_BYTE = {0x7B785571, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_SAMPLE = {0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_FIELD = {0x7B785573, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// Classes of the graph that a host may stand in for.
inline constexpr GUID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID CLSID_AsyncReader = {0xE436EBB5, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID CLSID_MemoryAllocator = {0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
inline constexpr GUID CLSID_FilterMapper2 = {0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr GUID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr GUID CLSID_LegacyAmFilterCategory = {0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// ---------------------------------------------------------------------------
// Free helpers over AM_MEDIA_TYPE (format blocks are task memory)

// Frees the format block and the pUnk reference; the record itself stays.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType and then frees the record, which CreateMediaType made.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A task-memory copy of *pSrc, or null when memory runs out.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Copies *pmtSource into *pmtTarget (whose old contents are not freed) with a
// fresh format block; E_OUTOFMEMORY leaves the target with no block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// A task-memory copy of a wide string (a null one copies as empty) for the caller to
// free with CoTaskMemFree; E_POINTER, E_OUTOFMEMORY.
HRESULT WINAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);

// ---------------------------------------------------------------------------
// CMediaType: an AM_MEDIA_TYPE that owns its format block and pUnk reference.

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& mt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& mt);
    CMediaType& operator=(const AM_MEDIA_TYPE& mt);

    // Major type, subtype, format type and format bytes equal.
    BOOL operator==(const CMediaType& mt) const;
    BOOL operator!=(const CMediaType& mt) const;

    // Copies mt in; E_OUTOFMEMORY when the format block cannot be had.
    HRESULT Set(const CMediaType& mt);
    HRESULT Set(const AM_MEDIA_TYPE& mt);

    // A major type is set.
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype);
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype);
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype);

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    // lSampleSize for fixed-size samples, 0 for variable ones.
    ULONG GetSampleSize() const;
    // A size of 0 means variable-size samples (lSampleSize is then kept).
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed);

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies length bytes into a block of exactly that length; FALSE when
    // memory runs out (the old block is then kept).
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    void ResetFormatBuffer();
    // A block of length bytes, contents undefined unless it was already that
    // length; null when memory runs out (the old block is then kept).
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes keeping the leading bytes; null when memory runs out.
    BYTE* ReallocFormatBuffer(ULONG length);

    // All zero except bFixedSizeSamples TRUE and lSampleSize 1; frees nothing.
    void InitMediaType();
    // Every non-null GUID of *ppartial matches, and its format bytes when it has some.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    // Major type or format type left open.
    BOOL IsPartiallySpecified() const;
};
