// The frame header of an MPEG-1/2 audio track, read from the start of its first
// sample; the media types of such a track are built from it.
#include <cstdlib>
#include <cstring>

#include "description/Mpeg4MediaTypes.h"
#include "container/config/Mpeg4Config.h"

namespace {

// Bytes of the header after the sync byte FF: b1 (id, layer, protection), b2, b3.
constexpr DWORD kHeaderBytesAfterSync = 3;

} // namespace

HRESULT ParseMpegAudioHeader(CMpeg4ByteSource* pSource, const TrackData* pTrack,
                             MpegAudioHeader* pHeader, Mpeg4Status* pStatus)
{
    if (pTrack->dwSampleCount == 0 || !Mpeg4HasSampleSizes(pTrack) || !Mpeg4HasChunkOffsets(pTrack)) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "MPEG audio track has no sample");
        return MPEG4_TYPES_REFUSED;
    }
    DWORD cbSample = Mpeg4SampleSize(pTrack, 0);
    ULONGLONG qwPosition = Mpeg4ChunkOffset(pTrack, 0);

    // The sample must really be there, and be small enough to hold in one buffer.
    LONGLONG llLength = pSource ? pSource->GetLength() : 0;
    if (!pSource || llLength <= 0 || qwPosition > (ULONGLONG)llLength ||
        cbSample > (ULONGLONG)llLength - qwPosition || cbSample > MPEG4_MAX_BUFFER_SIZE) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to read MPEG audio sample (%u bytes at %llu)", cbSample,
                      (unsigned long long)qwPosition);
        return MPEG4_TYPES_REFUSED;
    }
    if (cbSample < 1 + kHeaderBytesAfterSync) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "could not find MPEG audio sync word");
        return MPEG4_TYPES_REFUSED;
    }

    // Zero-filled, so that a short read leaves no stale bytes to misread.
    BYTE* pBuffer = (BYTE*)calloc(cbSample, 1);
    if (!pBuffer)
        return E_OUTOFMEMORY;
    pSource->Seek((LONGLONG)qwPosition);
    HRESULT hr = pSource->Read(pBuffer, cbSample);
    if (FAILED(hr)) {
        free(pBuffer);
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "failed to read MPEG audio sample (%u bytes at %llu)", cbSample,
                      (unsigned long long)qwPosition);
        return MPEG4_TYPES_REFUSED;
    }

    DWORD cbLeft = 0;
    const BYTE* p = FindMpegAudioSync((const BYTE*)pBuffer, (const BYTE*)pBuffer + cbSample, &cbLeft);
    if (!p || cbLeft < kHeaderBytesAfterSync) {
        free(pBuffer);
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "could not find MPEG audio sync word");
        return MPEG4_TYPES_REFUSED;
    }

    BYTE b1 = p[0], b2 = p[1], b3 = p[2];
    free(pBuffer);

    memset(pHeader, 0, sizeof(*pHeader));
    pHeader->dwId = (b1 >> 3) & 1;
    static const DWORD kLayers[4] = {0, 3, 2, 1}; // code 1 is Layer III, 3 is Layer I
    pHeader->dwLayer = kLayers[(b1 >> 1) & 3];
    pHeader->dwProtectionBit = b1 & 1;
    if (pHeader->dwLayer != 3) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "Eror: not MPEG-1,2 layer 3 format");
        return MPEG4_TYPES_REFUSED;
    }
    pHeader->dwBitrateIndex = (b2 >> 4) & 15;
    pHeader->dwSamplingFrequencyIndex = (b2 >> 2) & 3;
    pHeader->dwPaddingBit = (b2 >> 1) & 1;
    pHeader->dwPrivateBit = b2 & 1;
    pHeader->dwMode = (b3 >> 6) & 3;
    pHeader->dwModeExtension = (b3 >> 4) & 3;
    pHeader->dwCopyright = (b3 >> 3) & 1;
    pHeader->dwOriginal = (b3 >> 2) & 1;
    pHeader->dwEmphasis = b3 & 3;
    return MPEG4_TYPES_BUILT;
}
