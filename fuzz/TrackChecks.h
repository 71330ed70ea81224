// What the fuzz targets check on every opened movie: each table of each track record
// is read over the whole length its count claims (the sanitizers report any byte
// that is not there), and the sample walk of the parser ends.
#pragma once

#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4Track.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzcheck {

// Consumes bytes so that the reads cannot be optimised away.
inline volatile unsigned g_sink;

inline void Touch(const void* p, size_t n)
{
    if (!n)
        return;
    if (!p) {
        fprintf(stderr, "table of %zu bytes has no buffer\n", n);
        abort();
    }
    const unsigned char* b = static_cast<const unsigned char*>(p);
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += b[i];
    g_sink = g_sink + sum;
}

template <class T>
void TouchArray(const T* p, size_t count)
{
    Touch(p, count * sizeof(T));
}

// The content length of a configuration box whose kept size counts its 8-byte header.
inline size_t Content(DWORD boxSize)
{
    return boxSize > 8 ? boxSize - 8 : 0;
}

inline void Fail(const char* what, const TrackData& t)
{
    fprintf(stderr, "%s (samples %u, capacity %u, times %u)\n", what, t.dwSampleCount, t.dwSampleCapacity,
            t.dwTimeCount);
    abort();
}

// Every buffer a consumer of the record reads, over the length it would read.
inline void TouchRecord(const TrackData& t)
{
    if (t.dwSampleCount > t.dwSampleCapacity)
        Fail("more samples than capacity", t);
    if (t.lpdwSampleSize)
        TouchArray(t.lpdwSampleSize, t.dwSampleCount);
    else if (t.dwSampleCount && !t.dwCommonSampleSize)
        Fail("samples without sizes", t);
    // The parser keeps its times in 64 bits; a record made by hand (the MUTA stream's)
    // carries the 32-bit tables, which the split stream widens for itself.
    if (t.lpqwSampleTime)
        TouchArray(t.lpqwSampleTime, (size_t)t.dwSampleCount + 1);
    if (t.lpdwSampleTime)
        TouchArray(t.lpdwSampleTime, (size_t)t.dwSampleCount + 1);
    if (t.dwSampleCount && !Mpeg4HasSampleTimes(&t))
        Fail("samples without a time table", t);
    if (t.lpllCompositionTime)
        TouchArray(t.lpllCompositionTime, t.dwSampleCount);
    if (t.lpdwCompositionTime)
        TouchArray(t.lpdwCompositionTime, t.dwSampleCount);
    if (t.dwStscCount > t.dwStscCapacity)
        Fail("more sample-to-chunk entries than capacity", t);
    TouchArray(t.lpdwFirstChunk, t.dwStscCount);
    TouchArray(t.lpdwSamplesPerChunk, t.dwStscCount);
    TouchArray(t.lpdwSampleDescIndex, t.dwStscCount);
    if (t.dwChunkCount > t.dwChunkCapacity)
        Fail("more chunks than capacity", t);
    if (t.dwUse64BitOffsets)
        TouchArray(t.lpqwChunkOffset, t.dwChunkCount);
    else
        TouchArray(t.lpdwChunkOffset, t.dwChunkCount);
    if (t.lpdwKeyFrame) {
        if (t.dwKeyFrameCount > t.dwKeyFrameCapacity)
            Fail("more key frames than capacity", t);
        TouchArray(t.lpdwKeyFrame, t.dwKeyFrameCount);
    }
    if (t.lpqwSampleOffset)
        TouchArray(t.lpqwSampleOffset, t.dwSampleCount);
    if (t.lpEsds)
        Touch(t.lpEsds, Content(t.dwEsdsSize));
    if (t.lpAvcC)
        Touch(t.lpAvcC, t.dwAvcCSize);
    if (t.lpHvcC)
        Touch(t.lpHvcC, t.dwHvcCSize);
    if (t.lpDamr)
        Touch(t.lpDamr, Content(t.dwDamrSize));
    if (t.lpD263)
        Touch(t.lpD263, Content(t.dwD263Size));
    if (t.lpPcmEntry)
        Touch(t.lpPcmEntry, t.dwPcmEntrySize);
    if (t.lpCodecFormat)
        Touch(t.lpCodecFormat, t.dwCodecFormatLength);
}

// Every byte of a configuration prefix the media types handed back.
template <typename Format>
inline void TouchFormat(const Format& f)
{
    if (f.lpFormatBox)
        Touch(f.lpFormatBox, f.dwFormatBoxSize);
}

// Walks the samples with the parser's own lookups, on a cursor of its own. Each step
// must move on: a walk longer than the sample count is a loop.
inline void WalkSamples(const TrackData& t)
{
    if (!t.dwSampleCount || !Mpeg4HasSampleSizes(&t))
        return;
    CMpeg4SampleWalk cursor(&t);
    if (FAILED(CMpeg4Track::SeekSample(&t, &cursor, 0)))
        return;
    for (DWORD n = 0;; n++) {
        if (n > t.dwSampleCount)
            Fail("sample walk does not end", t);
        ULONGLONG position = 0;
        DWORD size = 0;
        HRESULT hr = CMpeg4Track::NextSample(&t, &cursor, &position, &size);
        if (hr != S_OK)
            break;
    }
    // Random access to the last sample and one past it.
    CMpeg4Track::SeekSample(&t, &cursor, t.dwSampleCount - 1);
    if (SUCCEEDED(CMpeg4Track::SeekSample(&t, &cursor, t.dwSampleCount)))
        Fail("seek past the last sample succeeded", t);
}

inline void CheckErrorText(const char* text)
{
    if (!memchr(text, 0, MPEG4_ERROR_TEXT_SIZE)) {
        fprintf(stderr, "error text not terminated\n");
        abort();
    }
}

inline void CheckMovie(CMpeg4Track& movie)
{
    for (DWORD i = 0; i < movie.GetTrackCount(); i++) {
        const TrackData* t = movie.GetTrack(i);
        TouchRecord(*t);
        WalkSamples(*t);
    }
}

} // namespace fuzzcheck
