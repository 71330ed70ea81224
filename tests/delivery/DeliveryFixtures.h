// Fixtures of the delivery tests: hand-built track records that own their tables,
// an output that records what a split stream sends to its pin, and an upstream
// reader over bytes in memory.
#pragma once

#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "delivery/Mpeg4SplitStream.h"

// A TrackData whose tables live in vectors. Fill the vectors, then Record().
struct OwnedTrack
{
    std::vector<DWORD> sizes;
    std::vector<DWORD> times;  // one more than sizes: the end entry
    std::vector<DWORD> firstChunk, perChunk, descIndex;
    std::vector<DWORD> chunkOffsets;
    std::vector<DWORD> keyFrames;
    std::vector<DWORD> compositionTimes;
    std::vector<ULONGLONG> sampleOffsets;
    bool commonSize = false; // the record keeps sizes[0] alone, as for PCM of one frame size
    // The configuration prefix the movie would give the stream beside the record.
    const BYTE* prefix = nullptr;
    DWORD prefixSize = 0;
    TrackData t;

    // Fields that Record() does not set stay zero or null unless a test fills them in.
    OwnedTrack() { memset(&t, 0, sizeof(t)); }

    // n samples of the given size and duration, chunks of perChunkCount samples laid
    // back to back from base.
    static OwnedTrack Uniform(DWORD n, DWORD size, DWORD duration, DWORD timeScale, DWORD perChunkCount,
                              DWORD base = 1000)
    {
        OwnedTrack o;
        o.t.dwTimeScale = timeScale;
        o.t.dwDuration = n * duration;
        o.sizes.assign(n, size);
        // Runs to n inclusive to add the end entry: three samples of duration 100 give 0, 100,
        // 200, 300.
        for (DWORD i = 0; i <= n; ++i)
            o.times.push_back(i * duration);
        // One run starting at chunk 1, as chunk numbers count from one, describes every chunk.
        o.firstChunk = {1};
        o.perChunk = {perChunkCount};
        o.descIndex = {1};
        // Rounds up, so perChunkCount must not be zero. Ten samples in chunks of four make 3
        // chunks; with size 100 and base 1000 they start at 1000, 1400 and 1800. The last holds
        // two samples although the run says four.
        DWORD chunks = (n + perChunkCount - 1) / perChunkCount;
        for (DWORD c = 0; c < chunks; ++c)
            o.chunkOffsets.push_back(base + c * perChunkCount * size);
        return o;
    }

    TrackData* Record()
    {
        t.dwSampleCount = (DWORD)sizes.size();
        t.dwSampleCapacity = t.dwSampleCount;
        t.dwTimeCount = t.dwSampleCount;
        t.lpdwSampleSize = sizes.empty() || commonSize ? nullptr : sizes.data();
        t.dwCommonSampleSize = commonSize ? sizes.front() : 0;
        t.lpdwSampleTime = times.empty() ? nullptr : times.data();
        t.dwStscCount = (DWORD)perChunk.size();
        t.dwStscCapacity = t.dwStscCount;
        t.lpdwFirstChunk = firstChunk.empty() ? nullptr : firstChunk.data();
        t.lpdwSamplesPerChunk = perChunk.empty() ? nullptr : perChunk.data();
        t.lpdwSampleDescIndex = descIndex.empty() ? nullptr : descIndex.data();
        t.dwChunkCount = (DWORD)chunkOffsets.size();
        t.dwChunkCapacity = t.dwChunkCount;
        t.lpdwChunkOffset = chunkOffsets.empty() ? nullptr : chunkOffsets.data();
        t.dwKeyFrameCount = (DWORD)keyFrames.size();
        t.dwKeyFrameCapacity = t.dwKeyFrameCount;
        t.lpdwKeyFrame = keyFrames.empty() ? nullptr : keyFrames.data();
        t.lpdwCompositionTime = compositionTimes.empty() ? nullptr : compositionTimes.data();
        t.lpqwSampleOffset = sampleOffsets.empty() ? nullptr : sampleOffsets.data();
        return &t;
    }
};

// Records the segments a stream opens and the samples it delivers.
class RecordingOutput : public CMpeg4StreamOutput
{
public:
    BOOL connected = TRUE;
    // Not owned. It is also independent of the connected flag: by default IsConnected() says TRUE
    // while ConnectedTo() reports that there is no pin.
    IPin* peer = nullptr;
    std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, double>> segments;
    std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, std::vector<BYTE>>> delivered;

    BOOL IsConnected() override { return connected; }
    HRESULT AddMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest) override
    {
        // Copies the bytes, so the record stays valid whatever happens to the caller's buffer. No
        // lock guards these vectors; read them once the delivering thread has stopped.
        delivered.emplace_back(pRequest->rtStart, pRequest->rtStop, std::vector<BYTE>(pData, pData + cbData));
        return S_OK;
    }
    HRESULT DeliverSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override
    {
        segments.emplace_back(tStart, tStop, dRate);
        return S_OK;
    }
    HRESULT ConnectedTo(IPin** ppPin) override
    {
        *ppPin = peer;
        if (!peer)
            return VFW_E_NOT_CONNECTED;
        // The caller receives its own reference and has to release it, as COM requires for a
        // returned interface.
        peer->AddRef();
        return S_OK;
    }
};

// One fetch from a stream.
struct Fetch
{
    HRESULT hr = E_UNEXPECTED;
    SampleRequest request{};
    ULONGLONG position = 0;
    DWORD size = 0;
    const BYTE* prefix = nullptr;
    DWORD prefixSize = 0;
};

// The prefix in the result is a bare pointer as the stream returned it; its bytes are not copied.
inline Fetch FetchAt(CMpeg4SplitStream& s, REFERENCE_TIME time)
{
    Fetch f;
    f.hr = s.GetNextSample(time, &f.request, &f.position, &f.size, &f.prefix, &f.prefixSize);
    return f;
}

// An upstream reader over bytes in memory: positions past the end read short,
// chosen positions fail, and reads fail while flushing.
class MemoryAsyncReader final : public IAsyncReader
{
public:
    explicit MemoryAsyncReader(std::vector<BYTE> bytes) : data(std::move(bytes)) {}

    std::vector<BYTE> data;
    // Compared with the start of a read only: a read that begins earlier and runs across this
    // position still succeeds. No valid position equals -1, so by default nothing fails.
    LONGLONG failAt = -1;
    HRESULT failCode = E_FAIL;

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers, no counting: Release() never deletes the reader, so the test owns it and must
    // keep it alive longer than its users.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) override
    {
        *ppSample = nullptr;
        *pdwUser = 0;
        return VFW_E_TIMEOUT;
    }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override
    {
        std::lock_guard<std::mutex> lock(m);
        // Checked before anything else, so during a flush even a read at failAt reports the wrong
        // state and not failCode.
        if (flushing)
            return VFW_E_WRONG_STATE;
        if (position == failAt)
            return failCode;
        LONGLONG size = (LONGLONG)data.size();
        // With 100 bytes, a read of 20 at 90 finds 10 available, copies those and returns S_FALSE.
        // At or past the end nothing is copied. The rest of the buffer is left as it was, and the
        // caller is not told the count.
        LONGLONG available = position < size ? size - position : 0;
        LONGLONG n = available < length ? available : length;
        if (n > 0)
            memcpy(buffer, data.data() + position, (size_t)n);
        return n == length ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override
    {
        *pTotal = *pAvailable = (LONGLONG)data.size();
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override
    {
        // Waits for a read that is in progress; once this returns, reads fail until EndFlush().
        std::lock_guard<std::mutex> lock(m);
        flushing = true;
        return S_OK;
    }
    STDMETHODIMP EndFlush() override
    {
        std::lock_guard<std::mutex> lock(m);
        flushing = false;
        return S_OK;
    }

private:
    std::mutex m;
    bool flushing = false;
};
