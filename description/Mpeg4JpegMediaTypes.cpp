// The media type of Motion JPEG: every sample one JPEG picture (or, for interlaced
// QuickTime movies, two field pictures one after the other), offered as 'MJPG'. The
// picture size is the one the first picture's frame header gives, since a QuickTime
// jpeg entry and JPEG in an mp4v entry say nothing the track header does not.
#include "description/Mpeg4MediaTypes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "container/config/Mpeg4Config.h"

namespace {

// The markers that stand alone, without a length: TEM, RST0 to RST7, SOI.
bool IsStandaloneMarker(BYTE m)
{
    return m == 0x01 || (m >= 0xD0 && m <= 0xD8);
}

// SOF0 to SOF15 less DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool IsFrameHeader(BYTE m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Whether bytes [from, end) hold an EOI followed later by the SOI of a second picture.
bool HasSecondPicture(const BYTE* p, size_t from, size_t end)
{
    size_t i = from;
    while (i + 1 < end && !(p[i] == 0xFF && p[i + 1] == 0xD9))
        i++;
    for (i += 2; i + 2 < end; i++)
        if (p[i] == 0xFF && p[i + 1] == 0xD8 && p[i + 2] == 0xFF)
            return true;
    return false;
}

} // namespace

HRESULT ParseJpegPicture(const BYTE* pData, DWORD cbData, DWORD* pdwWidth, DWORD* pdwHeight, Mpeg4Status* pStatus)
{
    if (cbData < 4 || pData[0] != 0xFF || pData[1] != 0xD8) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "first sample is no JPEG picture (no start of image)");
        return MPEG4_TYPES_REFUSED;
    }
    size_t i = 2;
    while (i + 1 < cbData) {
        if (pData[i] != 0xFF) {
            Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "JPEG picture without a marker at byte %u", (unsigned)i);
            return MPEG4_TYPES_REFUSED;
        }
        // Any number of FF bytes may fill the space before a marker.
        while (i + 1 < cbData && pData[i + 1] == 0xFF)
            i++;
        if (i + 1 >= cbData)
            break;
        const BYTE m = pData[i + 1];
        i += 2;
        if (IsStandaloneMarker(m))
            continue;
        if (m == 0xD9 || m == 0xDA || i + 2 > cbData)
            break;
        const size_t cbSegment = (size_t)(pData[i] << 8 | pData[i + 1]);
        if (cbSegment < 2 || i + cbSegment > cbData)
            break;
        if (IsFrameHeader(m)) {
            // Length, precision, then the number of lines and the samples per line.
            if (cbSegment < 8)
                break;
            DWORD dwHeight = (DWORD)(pData[i + 3] << 8 | pData[i + 4]);
            DWORD dwWidth = (DWORD)(pData[i + 5] << 8 | pData[i + 6]);
            if (dwWidth == 0 || dwHeight == 0) {
                Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "JPEG picture of %ux%u", dwWidth, dwHeight);
                return MPEG4_TYPES_REFUSED;
            }
            // Two field pictures in one sample make one frame of twice the lines.
            if (HasSecondPicture(pData, i + cbSegment, cbData))
                dwHeight *= 2;
            *pdwWidth = dwWidth;
            *pdwHeight = dwHeight;
            return MPEG4_TYPES_BUILT;
        }
        i += cbSegment;
    }
    Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "first sample is no JPEG picture (no frame header)");
    return MPEG4_TYPES_REFUSED;
}

HRESULT GetMjpegMediaTypes(CMpeg4ByteSource* pSource, CMpeg4BufferOwner* pOwner, const TrackData* pTrack,
                           Mpeg4TrackFormat* pFormat, CMediaType** ppTypes, DWORD* pCount, Mpeg4Status* pStatus)
{
    (void)pOwner;
    (void)pFormat;
    *ppTypes = nullptr;
    *pCount = 0;
    // The entry's parse refused it (mjpb).
    if (pTrack->szConfigError[0]) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "%s", pTrack->szConfigError);
        return MPEG4_TYPES_REFUSED;
    }
    if (pTrack->dwSampleCount == 0 || !Mpeg4HasSampleSizes(pTrack) || !Mpeg4HasChunkOffsets(pTrack)) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "Motion JPEG track has no sample");
        return MPEG4_TYPES_REFUSED;
    }
    const DWORD cbSample = Mpeg4SampleSize(pTrack, 0);
    const ULONGLONG qwPosition = Mpeg4ChunkOffset(pTrack, 0);
    const LONGLONG llLength = pSource ? pSource->GetLength() : 0;
    if (!pSource || llLength <= 0 || qwPosition > (ULONGLONG)llLength || cbSample > (ULONGLONG)llLength - qwPosition ||
        cbSample > MPEG4_MAX_BUFFER_SIZE) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to read JPEG sample (%u bytes at %llu)", cbSample,
                      (unsigned long long)qwPosition);
        return MPEG4_TYPES_REFUSED;
    }
    // Zero-filled, so that a short read leaves no stale bytes to misread.
    BYTE* pBuffer = (BYTE*)calloc(cbSample ? cbSample : 1, 1);
    if (!pBuffer)
        return E_OUTOFMEMORY;
    pSource->Seek((LONGLONG)qwPosition);
    if (cbSample && FAILED(pSource->Read(pBuffer, cbSample))) {
        free(pBuffer);
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to read JPEG sample (%u bytes at %llu)", cbSample,
                      (unsigned long long)qwPosition);
        return MPEG4_TYPES_REFUSED;
    }
    DWORD dwWidth = 0, dwHeight = 0;
    HRESULT hr = ParseJpegPicture(pBuffer, cbSample, &dwWidth, &dwHeight, pStatus);
    free(pBuffer);
    if (hr != MPEG4_TYPES_BUILT)
        return hr;

    *pCount = 1;
    *ppTypes = new (std::nothrow) CMediaType[1];
    if (!*ppTypes) {
        *pCount = 0;
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (mjpeg).");
        return E_OUTOFMEMORY;
    }
    const DWORD dwCompression = MAKEFOURCC('M', 'J', 'P', 'G');
    VIDEOINFOHEADER2 vih = MakeVideoFormat(pTrack, dwCompression);
    vih.bmiHeader.biWidth = (LONG)dwWidth;
    vih.bmiHeader.biHeight = (LONG)dwHeight;
    vih.rcTarget.right = (LONG)dwWidth;
    vih.rcTarget.bottom = (LONG)dwHeight;
    vih.dwPictAspectRatioX = dwWidth;
    vih.dwPictAspectRatioY = dwHeight;
    CMediaType& mt = (*ppTypes)[0];
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MJPG);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    // Every picture stands alone.
    mt.SetTemporalCompression(FALSE);
    mt.bFixedSizeSamples = FALSE;
    if (!mt.SetFormat((const BYTE*)&vih, sizeof(vih))) {
        delete[] *ppTypes;
        *ppTypes = nullptr;
        *pCount = 0;
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (video format).");
        return E_OUTOFMEMORY;
    }
    return MPEG4_TYPES_BUILT;
}
