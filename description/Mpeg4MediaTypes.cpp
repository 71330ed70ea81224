// The media type builders: one list of types per audio or video track, the pin name,
// and the configuration prefix the split stream puts in front of chosen samples.
#include "description/Mpeg4MediaTypes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

#include "container/Mpeg4CodecEntry.h"
#include "container/Mpeg4Names.h"
#include "container/config/Mpeg4Config.h"
#include "description/Mpeg4Codecs.h"

VIDEOINFOHEADER2 MakeVideoFormat(const TrackData* pTrack, DWORD dwCompression)
{
    VIDEOINFOHEADER2 vih;
    memset(&vih, 0, sizeof(vih));
    vih.AvgTimePerFrame = GetVideoFrameTime(pTrack);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = (LONG)pTrack->dwWidth;
    vih.bmiHeader.biHeight = (LONG)pTrack->dwHeight;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = dwCompression;
    vih.dwPictAspectRatioX = pTrack->dwWidth;
    vih.dwPictAspectRatioY = pTrack->dwHeight;
    return vih;
}

namespace {

DWORD BufferSizeOf(CMpeg4BufferOwner* pOwner)
{
    return pOwner ? pOwner->GetBufferSize() : 0;
}

// The caller's list: cleared first, so that every answer but "built" leaves no list.
void ClearList(CMediaType** ppTypes, DWORD* pCount)
{
    if (ppTypes)
        *ppTypes = nullptr;
    if (pCount)
        *pCount = 0;
}

// Makes the caller's list of dwCount types; pTag names the builder in the failure text.
HRESULT AllocateTypes(CMediaType** ppTypes, DWORD* pCount, DWORD dwCount, const char* pTag,
                      Mpeg4Status* pStatus)
{
    *pCount = dwCount;
    *ppTypes = new (std::nothrow) CMediaType[dwCount];
    if (!*ppTypes) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (%s).", pTag);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Drops the list after a refusal or failure; passes the answer through.
HRESULT Discard(CMediaType** ppTypes, HRESULT hr)
{
    delete[] *ppTypes;
    *ppTypes = nullptr;
    return hr;
}

// A float that may be out of range (or not a number) as a truncated unsigned value.
DWORD TruncateToDword(float f)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= 4294967296.0f)
        return std::numeric_limits<DWORD>::max();
    return (DWORD)f;
}

void SetPinName(WCHAR* pPinName, const wchar_t* pName)
{
    if (!pPinName)
        return;
    wcsncpy(pPinName, pName, MPEG4_PIN_NAME_SIZE - 1);
    pPinName[MPEG4_PIN_NAME_SIZE - 1] = 0;
}

HRESULT SetAudioType(CMediaType* pType, const GUID& subtype, const void* pFormat, ULONG cbFormat)
{
    pType->SetType(&MEDIATYPE_Audio);
    pType->SetSubtype(&subtype);
    pType->SetFormatType(&FORMAT_WaveFormatEx);
    if (!pType->SetFormat((const BYTE*)pFormat, cbFormat))
        return E_OUTOFMEMORY;
    return S_OK;
}

// The one type of an AMR or PCM track, its samples as large as the movie's buffers.
HRESULT SetSingleAudioType(CMpeg4BufferOwner* pOwner, CMediaType** ppTypes, const GUID& subtype,
                           const WAVEFORMATEX& wfx)
{
    CMediaType& mt = (*ppTypes)[0];
    if (FAILED(SetAudioType(&mt, subtype, &wfx, sizeof(wfx))))
        return Discard(ppTypes, E_OUTOFMEMORY);
    mt.SetSampleSize(BufferSizeOf(pOwner));
    mt.SetTemporalCompression(FALSE);
    return MPEG4_TYPES_BUILT;
}


HRESULT SetVideoTypes(CMediaType* pTypes, DWORD dwCount, const GUID* const* ppSubtypes,
                      const VIDEOINFOHEADER2& vih)
{
    for (DWORD i = 0; i < dwCount; i++) {
        CMediaType& mt = pTypes[i];
        mt.SetType(&MEDIATYPE_Video);
        mt.SetSubtype(ppSubtypes[i]);
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetTemporalCompression(TRUE);
        // Variable-size samples; lSampleSize keeps the constructor's 1.
        mt.bFixedSizeSamples = FALSE;
        if (!mt.SetFormat((const BYTE*)&vih, sizeof(vih)))
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The parameter sets of an avcC/hvcC record in start-code form become the track's
// prefix, owned by the buffer owner from here on.
HRESULT BuildParameterSetPrefix(CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat,
                                bool bHevc, Mpeg4Status* pStatus)
{
    BYTE* pOut = nullptr;
    DWORD cbOut = 0;
    HRESULT hr = bHevc ? BuildHevcParameterSets(pTrack->lpCodecFormat, pTrack->dwCodecFormatLength,
                                                &pOut, &cbOut)
                       : BuildAvcParameterSets(pTrack->lpCodecFormat, pTrack->dwCodecFormatLength,
                                               &pOut, &cbOut);
    if (hr == E_OUTOFMEMORY)
        return hr;
    if (FAILED(hr)) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "failed to read the %s parameter sets", bHevc ? "hvcC" : "avcC");
        return MPEG4_TYPES_REFUSED;
    }
    if (pOwner)
        pOwner->AdoptBuffer(pOut);
    pFormat->lpFormatBox = pOut;
    pFormat->dwFormatBoxSize = cbOut;
    return S_OK;
}

// H.264 and H.265: two types over one format with the picture as target, and the
// parameter sets of the record as prefix.
HRESULT GetParameterSetVideoTypes(CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                                  DWORD* pCount, bool bHevc, Mpeg4Status* pStatus)
{
    if (FAILED(AllocateTypes(ppTypes, pCount, 2, bHevc ? "H265" : "H264", pStatus)))
        return E_OUTOFMEMORY;
    VIDEOINFOHEADER2 vih =
        MakeVideoFormat(pTrack, bHevc ? MAKEFOURCC('H', 'E', 'V', 'C') : MAKEFOURCC('H', '2', '6', '4'));
    vih.rcTarget.right = (LONG)pTrack->dwWidth;
    vih.rcTarget.bottom = (LONG)pTrack->dwHeight;
    HRESULT hr = BuildParameterSetPrefix(pOwner, pTrack, pFormat, bHevc, pStatus);
    if (hr != S_OK)
        return Discard(ppTypes, hr);
    static const GUID* const kAvcSubtypes[2] = {&MEDIASUBTYPE_AVC_PRIVATE, &MEDIASUBTYPE_H264};
    static const GUID* const kHevcSubtypes[2] = {&MEDIASUBTYPE_HEVC, &GUID_NULL};
    if (FAILED(SetVideoTypes(*ppTypes, 2, bHevc ? kHevcSubtypes : kAvcSubtypes, vih)))
        return Discard(ppTypes, E_OUTOFMEMORY);
    return MPEG4_TYPES_BUILT;
}

} // namespace

REFERENCE_TIME GetVideoFrameTime(const TrackData* pTrack)
{
    if (pTrack->dwTimeScale == 0 || pTrack->dwSampleCount == 0)
        return 0;
    // Single precision at every step, as the published frame times were computed.
    volatile float f = (float)Mpeg4TrackDuration(pTrack);
    f = f * 10000000.0f;
    f = f / (float)pTrack->dwTimeScale;
    f = f / (float)pTrack->dwSampleCount;
    float result = f;
    if (!(result > 0.0f))
        return 0;
    if (result >= 9.2e18f)
        return std::numeric_limits<REFERENCE_TIME>::max();
    return (REFERENCE_TIME)result;
}

namespace {

// Both dispatchers: the codec table's row for the track, if it gives tracks of this
// stream type a pin, names the pin and builds the types.
HRESULT DispatchByTable(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack,
                        Mpeg4TrackFormat* pFormat, Mpeg4StreamKind dwKind, CMediaType** ppTypes, DWORD* pCount,
                        WCHAR* pPinName, Mpeg4Status* pStatus)
{
    ClearList(ppTypes, pCount);
    Mpeg4TrackFormat unused;
    if (!pFormat)
        pFormat = &unused;
    *pFormat = Mpeg4TrackFormat();
    BOOL bConfirmed = FALSE;
    const Mpeg4Codec* pCodec = Mpeg4FindCodec(pTrack, &bConfirmed);
    if (!pCodec || !bConfirmed || pCodec->dwPinKind != dwKind || !pCodec->pfnBuild) {
        // The video text has always ended in a line feed, the audio one not.
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, dwKind == MPEG4_STREAM_VIDEO ? "unsupport object type: %s (ID=0x%02X)\n"
                                                                   : "unsupport object type: %s (ID=0x%02X)",
                      GetObjectTypeName((BYTE)pTrack->dwObjectType), pTrack->dwObjectType);
        return MPEG4_TYPES_REFUSED;
    }
    SetPinName(pPinName, pCodec->pPinName);
    return pCodec->pfnBuild(pSource, pOwner, pTrack, pFormat, ppTypes, pCount, pStatus);
}

} // namespace

HRESULT GetAudioMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                           DWORD* pCount, WCHAR* pPinName, Mpeg4Status* pStatus)
{
    return DispatchByTable(pSource, pOwner, pTrack, pFormat, MPEG4_STREAM_AUDIO, ppTypes, pCount, pPinName, pStatus);
}

HRESULT GetVideoMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                           DWORD* pCount, WCHAR* pPinName, Mpeg4Status* pStatus)
{
    return DispatchByTable(pSource, pOwner, pTrack, pFormat, MPEG4_STREAM_VIDEO, ppTypes, pCount, pPinName, pStatus);
}

HRESULT GetAacMediaTypes(CMpeg4ByteSource* /*pSource*/, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus)
{
    DWORD dwAot = pTrack->dwAudioObjectType;
    bool bWithPrivate = dwAot >= 1 && dwAot <= 5;
    if (FAILED(AllocateTypes(ppTypes, pCount, bWithPrivate ? 2 : 1, "m4a", pStatus)))
        return E_OUTOFMEMORY;
    // The prefix repeats the whole box, so a size that cannot even hold the box
    // header counts as no esds at all.
    if (pTrack->dwEsdsSize < 8 || !pTrack->lpEsds) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "audio esds length = 0");
        return Discard(ppTypes, E_FAIL);
    }
    if (dwAot >= 50) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "unsupport audio object: %s (ID=0x%02X)",
                      GetAudioObjectTypeName(dwAot), dwAot);
        return Discard(ppTypes, MPEG4_TYPES_REFUSED);
    }
    if (!bWithPrivate && dwAot != 9)
        return Discard(ppTypes, MPEG4_TYPES_REFUSED);

    if (bWithPrivate) {
        BYTE* pBox = (BYTE*)malloc(pTrack->dwEsdsSize);
        if (!pBox) {
            Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (m4a).");
            return Discard(ppTypes, E_OUTOFMEMORY);
        }
        DWORD cb = pTrack->dwEsdsSize;
        pBox[0] = (BYTE)(cb >> 24);
        pBox[1] = (BYTE)(cb >> 16);
        pBox[2] = (BYTE)(cb >> 8);
        pBox[3] = (BYTE)cb;
        memcpy(pBox + 4, "esds", 4);
        memcpy(pBox + 8, pTrack->lpEsds, cb - 8);
        if (pOwner)
            pOwner->AdoptBuffer(pBox);
        pFormat->lpFormatBox = pBox;
        pFormat->dwFormatBoxSize = cb;
    }

    WAVEFORMATEXTENSIBLE ext;
    memset(&ext, 0, sizeof(ext));
    WAVEFORMATEX& wfx = ext.Format;
    ParseAudioSpecificConfig(pTrack->lpCodecFormat, pTrack->dwCodecFormatLength, &wfx, pStatus);
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = (WORD)(wfx.nChannels * 2);
    wfx.nAvgBytesPerSec = (DWORD)wfx.nBlockAlign * wfx.nSamplesPerSec;
    wfx.cbSize = 0;
    ULONG cbFormat = sizeof(WAVEFORMATEX);
    // The layouts past 5.1 (7.1, 6.1, 22.2, 7.1 with heights) are not the ones a
    // decoder would assume from the count alone: their speakers go with them.
    Mpeg4AudioConfig ac;
    if (pTrack->lpCodecFormat && pTrack->dwCodecFormatLength > 1 &&
        SUCCEEDED(ReadAudioSpecificConfig(pTrack->lpCodecFormat + 1, pTrack->dwCodecFormatLength - 1, &ac)) &&
        (ac.dwChannelConfig == 7 || (ac.dwChannelConfig >= 11 && ac.dwChannelConfig <= 14))) {
        wfx.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        wfx.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        ext.Samples.wValidBitsPerSample = 16;
        ext.dwChannelMask = Mpeg4AacChannelMask(ac.dwChannelConfig);
        ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        cbFormat = sizeof(WAVEFORMATEXTENSIBLE);
    }

    const GUID* subtypes[2] = {&MEDIASUBTYPE_M4A, &MEDIASUBTYPE_AAC_PRIVATE};
    for (DWORD i = 0; i < *pCount; i++) {
        if (FAILED(SetAudioType(&(*ppTypes)[i], *subtypes[i], &wfx, cbFormat)))
            return Discard(ppTypes, E_OUTOFMEMORY);
        (*ppTypes)[i].SetTemporalCompression(FALSE);
    }
    return MPEG4_TYPES_BUILT;
}

HRESULT GetAmrMediaTypes(CMpeg4ByteSource* /*pSource*/, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus)
{
    if (FAILED(AllocateTypes(ppTypes, pCount, 1, "m4a", pStatus)))
        return E_OUTOFMEMORY;
    if (pTrack->dwAudioObjectType != MPEG4_AUDIO_OBJECT_AMR) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "unsupport AMR object: %s (ID=0x%02X)",
                      GetAudioObjectTypeName(pTrack->dwAudioObjectType), pTrack->dwAudioObjectType);
        return Discard(ppTypes, MPEG4_TYPES_REFUSED);
    }
    if (pTrack->dwDamrSize == 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "AMR damr length = 0");
        return Discard(ppTypes, E_FAIL);
    }

    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = WAVE_FORMAT_DEVELOPMENT;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = 8000;
    wfx.nBlockAlign = 1;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;
    // Bytes per second over the whole track; no duration gives no rate.
    if (Mpeg4TrackDuration(pTrack) != 0 && Mpeg4HasSampleSizes(pTrack)) {
        ULONGLONG qwTotal = Mpeg4SampleBytes(pTrack, 0, pTrack->dwSampleCount);
        volatile float f = (float)qwTotal;
        f = f / (float)Mpeg4TrackDuration(pTrack);
        f = f * (float)pTrack->dwTimeScale;
        wfx.nAvgBytesPerSec = TruncateToDword(f);
    }

    return SetSingleAudioType(pOwner, ppTypes, MEDIASUBTYPE_M4B, wfx);
}

HRESULT GetMpegAudioMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes,
                               DWORD* pCount, Mpeg4Status* pStatus)
{
    MpegAudioHeader header;
    memset(&header, 0, sizeof(header));
    if (ParseMpegAudioHeader(pSource, pTrack, &header, pStatus) != 0)
        return MPEG4_TYPES_REFUSED;

    if (FAILED(AllocateTypes(ppTypes, pCount, 4, "m_1_2_a", pStatus)))
        return E_OUTOFMEMORY;

    DWORD dwId = header.dwId & 1;
    // A bitrate_index of 15 is forbidden and has no table entry: the table gives 0
    // for it, as for free format (index 0), so the rate reads as unknown.
    DWORD dwBitrate = g_dwMpegAudioBitrate[dwId][header.dwLayer & 3][header.dwBitrateIndex & 15];
    DWORD dwRate = g_dwMpegAudioSampleRate[dwId][header.dwSamplingFrequencyIndex & 3];
    WORD wChannels = header.dwMode == 3 ? 1 : 2;

    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.nChannels = wChannels;
    wfx.nSamplesPerSec = dwRate;
    wfx.nAvgBytesPerSec = dwBitrate * 125;
    wfx.nBlockAlign = 1;
    wfx.wBitsPerSample = 0;

    MPEG1WAVEFORMAT mpeg1;
    memset(&mpeg1, 0, sizeof(mpeg1));
    mpeg1.wfx = wfx;
    mpeg1.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    mpeg1.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    mpeg1.fwHeadLayer = ACM_MPEG_LAYER3;
    mpeg1.dwHeadBitrate = dwBitrate * 1000;
    static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                   ACM_MPEG_SINGLECHANNEL};
    mpeg1.fwHeadMode = kModes[header.dwMode & 3];
    mpeg1.fwHeadModeExt = (WORD)(header.dwModeExtension & 3);
    mpeg1.wHeadEmphasis = (WORD)(header.dwEmphasis & 3);
    WORD wFlags = 0;
    if (header.dwPrivateBit)
        wFlags |= ACM_MPEG_PRIVATEBIT;
    if (header.dwCopyright)
        wFlags |= ACM_MPEG_COPYRIGHT;
    if (header.dwOriginal)
        wFlags |= ACM_MPEG_ORIGINALHOME;
    if (header.dwProtectionBit)
        wFlags |= ACM_MPEG_PROTECTIONBIT;
    if (dwId == 1)
        wFlags |= ACM_MPEG_ID_MPEG1;
    mpeg1.fwHeadFlags = wFlags;

    MPEGLAYER3WAVEFORMAT mp3;
    memset(&mp3, 0, sizeof(mp3));
    mp3.wfx = wfx;
    mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    mp3.fdwFlags = header.dwPaddingBit ? MPEGLAYER3_FLAG_PADDING_ON : MPEGLAYER3_FLAG_PADDING_OFF;
    mp3.nBlockSize = 1;
    mp3.nFramesPerBlock = 1;
    mp3.nCodecDelay = 0;

    const GUID* subtypes[4] = {&MEDIASUBTYPE_MPEG1Audio, &MEDIASUBTYPE_MPEG1AudioPayload,
                               &MEDIASUBTYPE_MPEG1Payload, &MEDIASUBTYPE_MP3};
    DWORD cbBuffer = BufferSizeOf(pOwner);
    for (DWORD i = 0; i < 4; i++) {
        CMediaType& mt = (*ppTypes)[i];
        bool bLayer3 = i == 3;
        HRESULT hr = bLayer3 ? SetAudioType(&mt, *subtypes[i], &mp3, sizeof(mp3))
                             : SetAudioType(&mt, *subtypes[i], &mpeg1, sizeof(mpeg1));
        if (FAILED(hr)) {
            Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, bLayer3 ? "MPEGLAYER3WAVEFORMAT" : "MPEG1WAVEFORMAT");
            return Discard(ppTypes, E_OUTOFMEMORY);
        }
        mt.SetSampleSize(cbBuffer);
        mt.SetTemporalCompression(TRUE);
    }
    return MPEG4_TYPES_BUILT;
}

HRESULT GetPcmMediaTypes(CMpeg4ByteSource* /*pSource*/, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                         DWORD* pCount, Mpeg4Status* pStatus)
{
    if (FAILED(AllocateTypes(ppTypes, pCount, 1, "pcm", pStatus)))
        return E_OUTOFMEMORY;
    if (pTrack->dwPcmEntrySize == 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "PCM length = 0");
        return Discard(ppTypes, E_FAIL);
    }
    // Every layout but 16-bit stereo twos/sowt is described as its sample entry says.
    if (!Mpeg4IsLegacyPcm(pTrack) && pTrack->dwSampleEntry) {
        Discard(ppTypes, S_OK);
        *pCount = 0;
        return GetLayoutPcmMediaTypes(nullptr, pOwner, pTrack, pFormat, ppTypes, pCount, pStatus);
    }

    // Delivered as 16-bit stereo at the track's time scale, whatever the entry says.
    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = pTrack->dwTimeScale;
    wfx.nAvgBytesPerSec = pTrack->dwTimeScale * 4;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;

    return SetSingleAudioType(pOwner, ppTypes, MEDIASUBTYPE_PCM, wfx);
}

HRESULT GetH263MediaTypes(CMpeg4ByteSource* /*pSource*/, CMpeg4BufferOwner* /*pOwner*/, const TrackData* pTrack, Mpeg4TrackFormat* /*pFormat*/, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus)
{
    if (FAILED(AllocateTypes(ppTypes, pCount, 1, "H263", pStatus)))
        return E_OUTOFMEMORY;
    VIDEOINFOHEADER2 vih = MakeVideoFormat(pTrack, MAKEFOURCC('M', '2', '6', '3'));
    const GUID* subtypes[1] = {&MEDIASUBTYPE_M263};
    if (FAILED(SetVideoTypes(*ppTypes, 1, subtypes, vih)))
        return Discard(ppTypes, E_OUTOFMEMORY);
    return MPEG4_TYPES_BUILT;
}

HRESULT GetH264MediaTypes(CMpeg4ByteSource* /*pSource*/, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus)
{
    return GetParameterSetVideoTypes(pOwner, pTrack, pFormat, ppTypes, pCount, false, pStatus);
}

HRESULT GetH265MediaTypes(CMpeg4ByteSource* /*pSource*/, CMpeg4BufferOwner* pOwner, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                          DWORD* pCount, Mpeg4Status* pStatus)
{
    return GetParameterSetVideoTypes(pOwner, pTrack, pFormat, ppTypes, pCount, true, pStatus);
}

HRESULT GetMpeg4VideoMediaTypes(CMpeg4ByteSource* /*pSource*/, CMpeg4BufferOwner* /*pOwner*/, const TrackData* pTrack, Mpeg4TrackFormat* pFormat, CMediaType** ppTypes,
                                DWORD* pCount, Mpeg4Status* pStatus)
{
    if (FAILED(AllocateTypes(ppTypes, pCount, 1, "m4v", pStatus)))
        return E_OUTOFMEMORY;
    VIDEOINFOHEADER2 vih = MakeVideoFormat(pTrack, MAKEFOURCC('M', 'P', '4', 'S'));
    // The prefix is the VOL header inside the track's own esds buffer.
    BYTE* pHeader = nullptr;
    DWORD cbHeader = 0;
    HRESULT hr = GetMpeg4VideoInfo(pTrack->lpCodecFormat, pTrack->dwCodecFormatLength, &vih,
                                   &pHeader, &cbHeader, pStatus);
    if (FAILED(hr))
        return Discard(ppTypes, E_FAIL);
    pFormat->lpFormatBox = pHeader;
    pFormat->dwFormatBoxSize = cbHeader;
    if (vih.bmiHeader.biWidth == 0 || vih.bmiHeader.biHeight == 0) {
        vih.bmiHeader.biWidth = (LONG)pTrack->dwWidth;
        vih.bmiHeader.biHeight = (LONG)pTrack->dwHeight;
        // A picture aspect of 0 would describe no picture: take the track's size.
        if (vih.dwPictAspectRatioX == 0 || vih.dwPictAspectRatioY == 0) {
            vih.dwPictAspectRatioX = pTrack->dwWidth;
            vih.dwPictAspectRatioY = pTrack->dwHeight;
        }
    }
    const GUID* subtypes[1] = {&MEDIASUBTYPE_MP4S};
    if (FAILED(SetVideoTypes(*ppTypes, 1, subtypes, vih)))
        return Discard(ppTypes, E_OUTOFMEMORY);
    return MPEG4_TYPES_BUILT;
}
