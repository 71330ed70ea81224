// The media types of PCM in every layout its sample entries describe, of G.711, and of the codecs
// whose sample entry carries one configuration box (AC-3, E-AC-3, Opus, FLAC, ALAC,
// AV1, VP9): the subtypes Windows publishes for them, the format block with the
// configuration record behind it.
#include "description/Mpeg4MediaTypes.h"
#include "container/Mpeg4SampleEntries.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "container/Mpeg4CodecEntry.h"
#include "description/Mpeg4BufferOwner.h"
#include "container/config/Mpeg4Config.h"

namespace {

HRESULT Allocate(CMediaType** ppTypes, DWORD* pCount, const char* pTag, Mpeg4Status* pStatus)
{
    *pCount = 1;
    *ppTypes = new (std::nothrow) CMediaType[1];
    if (!*ppTypes) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (%s).", pTag);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Drop(CMediaType** ppTypes, DWORD* pCount, HRESULT hr)
{
    delete[] *ppTypes;
    *ppTypes = nullptr;
    *pCount = 0;
    return hr;
}

// The refusal the configuration step recorded, as the builder's answer.
// cbConfig: the configuration bytes the builder reads (lpEntryConfig must hold them).
bool Refused(const TrackData* t, Mpeg4Status* pStatus, DWORD cbConfig = 0)
{
    if (!t->szConfigError[0] && Mpeg4CodecConfigured(t) &&
        (!cbConfig || (t->lpEntryConfig && t->dwEntryConfigSize >= cbConfig)))
        return false;
    Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "%s", t->szConfigError[0] ? t->szConfigError : "configuration refused");
    return true;
}

// Bytes per second over the whole track, 0 when the track has no duration.
DWORD AverageBytesPerSecond(const TrackData* t)
{
    const ULONGLONG qwDuration = Mpeg4TrackDuration(t);
    if (!qwDuration || !t->dwTimeScale || !Mpeg4HasSampleSizes(t))
        return 0;
    ULONGLONG qwTotal = Mpeg4SampleBytes(t, 0, t->dwSampleCount);
    unsigned __int128 qqRate = (unsigned __int128)qwTotal * t->dwTimeScale / qwDuration;
    ULONGLONG qwRate = qqRate > 0xFFFFFFFFull ? 0xFFFFFFFFull : (ULONGLONG)qqRate;
    return qwRate > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)qwRate;
}

// A WAVEFORMATEX with the configuration bytes behind it (cbSize counts them).
HRESULT SetCompressedAudio(const TrackData* t, CMediaType** ppTypes, DWORD* pCount, const GUID& subtype,
                           WORD wTag, const BYTE* pConfig, DWORD cbConfig, Mpeg4Status* pStatus)
{
    if (!pConfig || cbConfig > 0xFFFF - sizeof(WAVEFORMATEX))
        cbConfig = 0;
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + cbConfig);
    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = wTag;
    wfx.nChannels = (WORD)t->dwConfigChannels;
    wfx.nSamplesPerSec = t->dwConfigSampleRate;
    wfx.nAvgBytesPerSec = AverageBytesPerSecond(t);
    wfx.nBlockAlign = 1;
    wfx.wBitsPerSample = (WORD)t->dwConfigBits;
    wfx.cbSize = (WORD)cbConfig;
    memcpy(block.data(), &wfx, sizeof(wfx));
    if (cbConfig)
        memcpy(block.data() + sizeof(wfx), pConfig, cbConfig);
    CMediaType& mt = (*ppTypes)[0];
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetTemporalCompression(FALSE);
    mt.SetSampleSize(0);
    if (!mt.SetFormat(block.data(), (ULONG)block.size())) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (audio format).");
        return Drop(ppTypes, pCount, E_OUTOFMEMORY);
    }
    return MPEG4_TYPES_BUILT;
}

// A VIDEOINFOHEADER2 with the configuration record behind it.
HRESULT SetCompressedVideo(const TrackData* t, CMediaType** ppTypes, DWORD* pCount, const GUID& subtype,
                           DWORD dwCompression, Mpeg4Status* pStatus)
{
    DWORD cbConfig = t->dwEntryConfigSize;
    if (!t->lpEntryConfig || cbConfig > (1u << 20))
        cbConfig = 0;
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER2) + cbConfig);
    VIDEOINFOHEADER2 vih = MakeVideoFormat(t, dwCompression);
    vih.rcTarget.right = (LONG)t->dwWidth;
    vih.rcTarget.bottom = (LONG)t->dwHeight;
    memcpy(block.data(), &vih, sizeof(vih));
    if (cbConfig)
        memcpy(block.data() + sizeof(vih), t->lpEntryConfig, cbConfig);
    CMediaType& mt = (*ppTypes)[0];
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetTemporalCompression(TRUE);
    mt.bFixedSizeSamples = FALSE;
    if (!mt.SetFormat(block.data(), (ULONG)block.size())) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (video format).");
        return Drop(ppTypes, pCount, E_OUTOFMEMORY);
    }
    return MPEG4_TYPES_BUILT;
}

// The speaker positions Windows assumes for a channel count.
DWORD DefaultChannelMask(DWORD dwChannels)
{
    switch (dwChannels) {
    case 1: return SPEAKER_FRONT_CENTER;
    case 2: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 3: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
    case 4: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 5:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT |
               SPEAKER_BACK_RIGHT;
    case 6:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
               SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 7:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
               SPEAKER_BACK_CENTER | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    case 8:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
               SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    default: return 0;
    }
}

} // namespace

HRESULT GetLayoutPcmMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/,
                               CMediaType** ppTypes, DWORD* pCount, Mpeg4Status* pStatus)
{
    (void)pSource;
    if (FAILED(Allocate(ppTypes, pCount, "pcm", pStatus)))
        return E_OUTOFMEMORY;
    if (t->szConfigError[0] || t->dwPcmBytesPerFrame == 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "%s", t->szConfigError[0] ? t->szConfigError : "PCM layout refused");
        return Drop(ppTypes, pCount, MPEG4_TYPES_REFUSED);
    }
    // Delivered little-endian, 8-bit unsigned, as Windows audio expects.
    const bool bFloat = t->dwPcmFloat != 0;
    const bool bExtensible = t->dwPcmChannels > 2 || t->dwPcmBits > 16;
    WAVEFORMATEXTENSIBLE wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.Format.wFormatTag = bExtensible ? WAVE_FORMAT_EXTENSIBLE : bFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    wfx.Format.nChannels = (WORD)t->dwPcmChannels;
    wfx.Format.nSamplesPerSec = t->dwPcmSampleRate;
    wfx.Format.nBlockAlign = (WORD)t->dwPcmBytesPerFrame;
    wfx.Format.nAvgBytesPerSec = t->dwPcmBytesPerFrame * t->dwPcmSampleRate;
    wfx.Format.wBitsPerSample = (WORD)t->dwPcmBits;
    ULONG cbFormat = sizeof(WAVEFORMATEX);
    if (bExtensible) {
        wfx.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        wfx.Samples.wValidBitsPerSample = (WORD)t->dwPcmBits;
        wfx.dwChannelMask = DefaultChannelMask(t->dwPcmChannels);
        wfx.SubFormat = bFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
        cbFormat = sizeof(WAVEFORMATEXTENSIBLE);
    }
    CMediaType& mt = (*ppTypes)[0];
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(bFloat ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    if (!mt.SetFormat((const BYTE*)&wfx, cbFormat))
        return Drop(ppTypes, pCount, E_OUTOFMEMORY);
    mt.SetSampleSize(pOwner ? pOwner->GetBufferSize() : 0);
    mt.SetTemporalCompression(FALSE);
    return MPEG4_TYPES_BUILT;
}

HRESULT GetAc3MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes, DWORD* pCount,
                         Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pOwner;
    if (Refused(t, pStatus))
        return MPEG4_TYPES_REFUSED;
    if (FAILED(Allocate(ppTypes, pCount, "ac3", pStatus)))
        return E_OUTOFMEMORY;
    return SetCompressedAudio(t, ppTypes, pCount, MEDIASUBTYPE_DOLBY_AC3, WAVE_FORMAT_DVM, t->lpEntryConfig,
                              t->dwEntryConfigSize, pStatus);
}

HRESULT GetEac3MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes, DWORD* pCount,
                          Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pOwner;
    if (Refused(t, pStatus))
        return MPEG4_TYPES_REFUSED;
    if (FAILED(Allocate(ppTypes, pCount, "eac3", pStatus)))
        return E_OUTOFMEMORY;
    return SetCompressedAudio(t, ppTypes, pCount, MEDIASUBTYPE_DOLBY_DDPLUS, WAVE_FORMAT_UNKNOWN,
                              t->lpEntryConfig, t->dwEntryConfigSize, pStatus);
}

HRESULT GetOpusMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes, DWORD* pCount,
                          Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pOwner;
    if (Refused(t, pStatus))
        return MPEG4_TYPES_REFUSED;
    if (FAILED(Allocate(ppTypes, pCount, "opus", pStatus)))
        return E_OUTOFMEMORY;
    return SetCompressedAudio(t, ppTypes, pCount, MEDIASUBTYPE_OPUS, WAVE_FORMAT_OPUS, t->lpEntryConfig,
                              t->dwEntryConfigSize, pStatus);
}

HRESULT GetFlacMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes, DWORD* pCount,
                          Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pOwner;
    if (Refused(t, pStatus, 4))
        return MPEG4_TYPES_REFUSED;
    if (FAILED(Allocate(ppTypes, pCount, "flac", pStatus)))
        return E_OUTOFMEMORY;
    // The metadata blocks, without the version and flags of the dfLa box.
    return SetCompressedAudio(t, ppTypes, pCount, MEDIASUBTYPE_FLAC, WAVE_FORMAT_FLAC, t->lpEntryConfig + 4,
                              t->dwEntryConfigSize - 4, pStatus);
}

HRESULT GetAlacMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes, DWORD* pCount,
                          Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pOwner;
    if (Refused(t, pStatus, 28))
        return MPEG4_TYPES_REFUSED;
    if (FAILED(Allocate(ppTypes, pCount, "alac", pStatus)))
        return E_OUTOFMEMORY;
    // The magic cookie: the 24-byte ALACSpecificConfig after the box's version and flags.
    return SetCompressedAudio(t, ppTypes, pCount, MEDIASUBTYPE_ALAC, WAVE_FORMAT_ALAC, t->lpEntryConfig + 4,
                              24, pStatus);
}

HRESULT GetAv1MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes, DWORD* pCount,
                         Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pOwner;
    if (Refused(t, pStatus))
        return MPEG4_TYPES_REFUSED;
    if (FAILED(Allocate(ppTypes, pCount, "av1", pStatus)))
        return E_OUTOFMEMORY;
    return SetCompressedVideo(t, ppTypes, pCount, MEDIASUBTYPE_AV01, MAKEFOURCC('A', 'V', '0', '1'), pStatus);
}

HRESULT GetVp9MediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes, DWORD* pCount,
                         Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pOwner;
    if (Refused(t, pStatus))
        return MPEG4_TYPES_REFUSED;
    if (FAILED(Allocate(ppTypes, pCount, "vp9", pStatus)))
        return E_OUTOFMEMORY;
    return SetCompressedVideo(t, ppTypes, pCount, MEDIASUBTYPE_VP90, MAKEFOURCC('V', 'P', '9', '0'), pStatus);
}

namespace {

// G.711: one byte a sample in each channel, as the PCM layout of its entry counted.
HRESULT GetG711MediaTypes(CMpeg4BufferOwner* pOwner, const TrackData* t, CMediaType** ppTypes, DWORD* pCount, WORD wTag,
                          const GUID& subtype, Mpeg4Status* pStatus)
{
    if (FAILED(Allocate(ppTypes, pCount, "g711", pStatus)))
        return E_OUTOFMEMORY;
    if (t->szConfigError[0] || t->dwPcmBytesPerFrame == 0 || t->dwPcmBits != 8) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "%s", t->szConfigError[0] ? t->szConfigError : "G.711 layout refused");
        return Drop(ppTypes, pCount, MPEG4_TYPES_REFUSED);
    }
    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = wTag;
    wfx.nChannels = (WORD)t->dwPcmChannels;
    wfx.nSamplesPerSec = t->dwPcmSampleRate;
    wfx.nBlockAlign = (WORD)t->dwPcmBytesPerFrame;
    wfx.nAvgBytesPerSec = t->dwPcmBytesPerFrame * t->dwPcmSampleRate;
    wfx.wBitsPerSample = 8;
    CMediaType& mt = (*ppTypes)[0];
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    if (!mt.SetFormat((const BYTE*)&wfx, sizeof(wfx)))
        return Drop(ppTypes, pCount, E_OUTOFMEMORY);
    mt.SetSampleSize(pOwner ? pOwner->GetBufferSize() : 0);
    mt.SetTemporalCompression(FALSE);
    return MPEG4_TYPES_BUILT;
}

} // namespace

HRESULT GetAlawMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* pFormat,
                          CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pFormat;
    return GetG711MediaTypes(pOwner, t, ppTypes, pCount, WAVE_FORMAT_ALAW, KSDATAFORMAT_SUBTYPE_ALAW, pStatus);
}

HRESULT GetMulawMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* t, Mpeg4TrackFormat* pFormat,
                          CMediaType** ppTypes,
                           DWORD* pCount, Mpeg4Status* pStatus)
{
    (void)pSource;
    (void)pFormat;
    return GetG711MediaTypes(pOwner, t, ppTypes, pCount, WAVE_FORMAT_MULAW, KSDATAFORMAT_SUBTYPE_MULAW, pStatus);
}
