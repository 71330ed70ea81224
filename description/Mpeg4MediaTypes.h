// The media types every output pin offers, built from a track record: the two
// dispatchers, the codec builders, the pin names and our two private subtypes.
#pragma once

#include "container/Mpeg4Track.h"
#include "description/Mpeg4BufferOwner.h"
#include "platform/dshow/DShowTypes.h"

struct MpegAudioHeader;

// Fixed subtypes of our own, distinct from every standard one.
// {5198DCA5-82A1-4A84-8036-9534D8C84323}
inline constexpr GUID MEDIASUBTYPE_AVC_PRIVATE = {0x5198DCA5, 0x82A1, 0x4A84, {0x80, 0x36, 0x95, 0x34, 0xD8, 0xC8, 0x43, 0x23}};
// {45828414-1627-43F1-B027-A4A1CEDC8C0B}
inline constexpr GUID MEDIASUBTYPE_AAC_PRIVATE = {0x45828414, 0x1627, 0x43F1, {0xB0, 0x27, 0xA4, 0xA1, 0xCE, 0xDC, 0x8C, 0x0B}};

// FOURCC subtypes the builders offer.
inline constexpr GUID MEDIASUBTYPE_M4A = FOURCCMap(MAKEFOURCC('m', '4', 'a', ' '));
inline constexpr GUID MEDIASUBTYPE_M4B = FOURCCMap(MAKEFOURCC('m', '4', 'b', ' '));
inline constexpr GUID MEDIASUBTYPE_M263 = FOURCCMap(MAKEFOURCC('M', '2', '6', '3'));
// Published subtypes of the codecs whose sample entry carries one configuration box:
// DirectShow's where it has one, else Media Foundation's, which follow the wave format
// tag or the FOURCC.
// (MEDIASUBTYPE_DOLBY_AC3 comes with the platform's DirectShow types.)
// {A7FB87AF-2D02-42FB-A4D4-05CD93843BDD}
inline constexpr GUID MEDIASUBTYPE_DOLBY_DDPLUS = {0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}};
inline constexpr GUID MEDIASUBTYPE_OPUS = FOURCCMap(WAVE_FORMAT_OPUS);
inline constexpr GUID MEDIASUBTYPE_FLAC = FOURCCMap(WAVE_FORMAT_FLAC);
inline constexpr GUID MEDIASUBTYPE_ALAC = FOURCCMap(WAVE_FORMAT_ALAC);
inline constexpr GUID MEDIASUBTYPE_AV01 = FOURCCMap(MAKEFOURCC('A', 'V', '0', '1'));
inline constexpr GUID MEDIASUBTYPE_VP90 = FOURCCMap(MAKEFOURCC('V', 'P', '9', '0'));
// Motion JPEG ('MJPG'), and G.711 as the wave-format subtypes of WAVE_FORMAT_ALAW (6)
// and WAVE_FORMAT_MULAW (7), as the kernel-streaming headers name them.
inline constexpr GUID MEDIASUBTYPE_MJPG = FOURCCMap(MAKEFOURCC('M', 'J', 'P', 'G'));
inline constexpr GUID KSDATAFORMAT_SUBTYPE_ALAW = FOURCCMap(WAVE_FORMAT_ALAW);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MULAW = FOURCCMap(WAVE_FORMAT_MULAW);
// The SubFormat of WAVEFORMATEXTENSIBLE for integer and float PCM.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = FOURCCMap(WAVE_FORMAT_PCM);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = FOURCCMap(WAVE_FORMAT_IEEE_FLOAT);

// Input subtypes the movie's open tells apart.
inline constexpr GUID MEDIASUBTYPE_M4S = FOURCCMap(MAKEFOURCC('m', '4', 's', ' '));
inline constexpr GUID MEDIASUBTYPE_MUTA = FOURCCMap(MAKEFOURCC('M', 'U', 'T', 'A'));

// Characters of the pin name buffer the dispatchers fill (terminator included).
#define MPEG4_PIN_NAME_SIZE 32

// Results besides the failure codes: types built, or codec not supported /
// configuration refused (the track then gets no pin).
#define MPEG4_TYPES_BUILT 0
#define MPEG4_TYPES_REFUSED 1

// What a media type builder makes for a track besides its types: the configuration
// prefix that the split stream puts in front of chosen samples (the whole esds box, the
// parameter sets in start-code form, or the VOL header); null and 0 when the track has
// none. The buffer is the buffer owner's, or for the VOL header the parser record's
// own esds; the movie keeps one of these per track, the parser's record is not written.
struct Mpeg4TrackFormat
{
    const BYTE* lpFormatBox = nullptr;
    DWORD dwFormatBoxSize = 0;
};

// A codec's media type builder: sets *pCount first, then allocates the array; answers
// MPEG4_TYPES_BUILT, MPEG4_TYPES_REFUSED or a failure code. The codec table
// (Mpeg4Codecs.h) names the builder of each codec.
typedef HRESULT (*Mpeg4TypeBuilder)(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat,
                                    CMediaType** ppTypes, DWORD* pCount, Mpeg4Status* pStatus);

// Dispatchers, called by the movie for tracks of stream type 5 (audio) and 4
// (video). On MPEG4_TYPES_BUILT *ppTypes is a new[] array of *pCount types that the
// caller deletes with delete[]; on any other answer *ppTypes is null. *pFormat (may
// be null) receives the track's configuration prefix, cleared first. The codec
// table picks the pin name and the builder; pPinName is the caller's buffer of
// MPEG4_PIN_NAME_SIZE characters, named before the codec builder runs. pSource is the movie's byte source (the MPEG audio builder reads
// through it); pOwner supplies the buffer size and takes ownership of the
// configuration prefixes built here. Either may be null.
HRESULT GetAudioMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                           DWORD* pCount, WCHAR* pPinName, Mpeg4Status* pStatus);
HRESULT GetVideoMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                           DWORD* pCount, WCHAR* pPinName, Mpeg4Status* pStatus);

// The codec builders. Each sets *pCount first, then allocates the array.
HRESULT GetAacMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetAmrMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetMpegAudioMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                               DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetPcmMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetH263MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetH264MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetH265MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetMpeg4VideoMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                                DWORD* pCount, Mpeg4Status* pStatus);

// PCM in a layout other than 16-bit stereo twos/sowt: PCM or IEEE float, with
// WAVEFORMATEXTENSIBLE above 2 channels or 16 bits.
HRESULT GetLayoutPcmMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                               DWORD* pCount, Mpeg4Status* pStatus);
// The codecs of one configuration box; the format block carries it behind the
// WAVEFORMATEX or VIDEOINFOHEADER2.
HRESULT GetAc3MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetEac3MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetOpusMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetFlacMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetAlacMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetAv1MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetVp9MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus);
// G.711 A-law and mu-law: the PCM layout's channels and rate, 8 bits a sample,
// delivered as stored.
HRESULT GetAlawMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus);
HRESULT GetMulawMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                           DWORD* pCount, Mpeg4Status* pStatus);
// Motion JPEG: one 'MJPG' type, its picture size from the first sample's frame header
// (read through pSource).
HRESULT GetMjpegMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                           DWORD* pCount, Mpeg4Status* pStatus);
// The picture size of a JPEG picture from its frame header (SOF); two pictures in the
// bytes (the fields of an interlaced frame) count twice the lines. MPEG4_TYPES_BUILT,
// or MPEG4_TYPES_REFUSED with the reason when the bytes hold no JPEG frame header.
HRESULT ParseJpegPicture(const BYTE* pData, DWORD cbData, DWORD* pdwWidth, DWORD* pdwHeight, Mpeg4Status* pStatus);

// AvgTimePerFrame of a video track: its duration (the 64-bit one) x 10,000,000 /
// dwTimeScale / dwSampleCount in single precision, truncated; 0 when the scale or
// count is 0.
REFERENCE_TIME GetVideoFrameTime(const TrackData* pTrack);
// The VIDEOINFOHEADER2 that every video builder starts from: the picture size, the
// frame time, and the compression FOURCC.
VIDEOINFOHEADER2 MakeVideoFormat(const TrackData* pTrack, DWORD dwCompression);

// The frame header at the start of an MPEG-1/2 audio track's first sample (read
// through pSource). 0: a Layer III header, all fields filled; 1: no
// header that can be used (no sample, no sync word, not Layer III, a sample that
// cannot be read); E_OUTOFMEMORY when no buffer can be had.
HRESULT ParseMpegAudioHeader(CMpeg4ByteSource* pSource, const TrackData* pTrack,
                             MpegAudioHeader* pHeader, Mpeg4Status* pStatus);

// The one type of a subtitle track's pin: MEDIATYPE_Subtitle, MEDIASUBTYPE_UTF8 (the
// samples are the cues' text), FORMAT_SubtitleInfo with the track's language (the
// mdhd code) and pName (UTF-8, may be null), then the entry's header text at dwOffset
// (WebVTT: the vttC text; TTML: the namespace, schema location and MIME types). No
// published subtype for WebVTT or TTML samples exists, so every form goes out as
// UTF-8. *ppTypes as for the dispatchers.
HRESULT GetSubtitleMediaTypes(const TrackData* pTrack, const char* pName, CMediaType** ppTypes, DWORD* pCount,
                              Mpeg4Status* pStatus);
