// Hot paths of the delivery: GetNextSample in the puller's form over whole tracks of
// either sample-to-chunk layout, and the in-place sample rewrites (NAL length fields to
// start codes, PCM swap).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/micro/BenchMovies.h"
#include "container/Mpeg4SampleEntries.h"
#include "delivery/Mpeg4SplitStream.h"
#include "tests/delivery/DeliveryFixtures.h"

namespace {

using benchmovies::AudioLayout;
using benchmovies::AudioMovie;
using benchmovies::Bytes;

// A connected output that throws everything away.
class NullOutput : public CMpeg4StreamOutput
{
public:
    BOOL IsConnected() override { return TRUE; }
    HRESULT AddMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DeliverData(BYTE*, LONG, const SampleRequest*) override { return S_OK; }
    HRESULT DeliverSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    HRESULT ConnectedTo(IPin** ppPin) override
    {
        *ppPin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
};

const REFERENCE_TIME kNoStop = 0x7F00000000000000LL;

// Fetches every sample of the stream from the start as the puller does: at the time
// each answer gives as the next sample's due time.
int64_t FetchAll(CMpeg4SplitStream& stream, ULONGLONG* checksum)
{
    stream.SetPosition(0, kNoStop, 1.0);
    int64_t count = 0;
    BOOL due = stream.GetDue(nullptr);
    REFERENCE_TIME time = stream.rtDue;
    while (due) {
        Mpeg4SampleFetch fetch{};
        HRESULT hr = stream.GetNextSample(time, &fetch, &due, &time);
        if (hr == E_FAIL)
            break;
        *checksum += fetch.qwPosition + fetch.dwSize + (ULONGLONG)fetch.request.rtStart;
        ++count;
    }
    return count;
}

// An audio track of the interleaved movie as the parser describes it: one
// sample-to-chunk entry (0) or one per chunk (1).
void BM_GetNextSampleAudio(benchmark::State& state)
{
    AudioLayout layout;
    layout.samples = 150000;
    layout.chunk = 1;
    layout.tracks = 2;
    layout.runs = state.range(0) ? 100000 : 1;
    MemoryByteSource source(AudioMovie(layout));
    CMpeg4Track movie;
    Mpeg4Status error;
    if (movie.Open(&source, MPEG4_OPEN_PARSE, &error) != S_OK || movie.GetTrackCount() != 2) {
        state.SkipWithError(error.Failed() ? error.Text() : "open failed");
        return;
    }
    NullOutput output;
    CMpeg4SplitStream stream;
    stream.SetOutput(&output);
    stream.dwMaxSampleSize = 4096;
    stream.SetTrack(movie.GetTrack(1));
    ULONGLONG checksum = 0;
    int64_t samples = 0;
    for (auto _ : state)
        samples += FetchAll(stream, &checksum);
    benchmark::DoNotOptimize(checksum);
    state.counters["stsc"] = (double)movie.GetTrack(1)->dwStscCount;
    state.SetItemsProcessed(samples);
    stream.SetOutput(nullptr);
}
BENCHMARK(BM_GetNextSampleAudio)->Arg(0)->Arg(1);

// An AVC video track with a key frame every 60 samples and composition offsets.
void BM_GetNextSampleVideo(benchmark::State& state)
{
    const DWORD n = 30000;
    OwnedTrack o = OwnedTrack::Uniform(n, 20000, 1000, 30000, (DWORD)state.range(0));
    for (DWORD k = 1; k <= n; k += 60)
        o.keyFrames.push_back(k);
    for (DWORD i = 0; i < n; ++i)
        o.compositionTimes.push_back(o.times[i] + ((i % 3) ? 0 : 2000));
    TrackData* t = o.Record();
    t->dwStreamType = MPEG4_STREAM_TYPE_VIDEO;
    Mpeg4SetCodec(t, MPEG4_CODEC_H264);
    t->dwAvcNalLengthSize = 4;
    static BYTE prefix[40] = {0, 0, 0, 1, 0x67};
    NullOutput output;
    CMpeg4SplitStream stream;
    stream.SetOutput(&output);
    stream.dwMaxSampleSize = 1 << 20;
    stream.dwVideo = 1;
    stream.SetTrack(t);
    stream.SetPrefix(prefix, sizeof(prefix));
    ULONGLONG checksum = 0;
    int64_t samples = 0;
    for (auto _ : state)
        samples += FetchAll(stream, &checksum);
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(samples);
    stream.SetOutput(nullptr);
}
BENCHMARK(BM_GetNextSampleVideo)->Arg(1)->Arg(10);

// A 4-byte-length sample is rewritten in place; the length fields are put back
// between rounds so that every round converts the same sample.
void BM_ConvertAvc4(benchmark::State& state)
{
    const DWORD bytes = (DWORD)state.range(0);
    Bytes sample = benchmovies::AvcSample(bytes, 4, 4);
    std::vector<std::pair<DWORD, DWORD>> fields;  // offset, value
    for (DWORD pos = 0; pos < bytes;) {
        DWORD n = GetBE32(sample.data() + pos);
        fields.emplace_back(pos, n);
        pos += 4 + n;
    }
    CMpeg4SplitStream stream;
    Mpeg4SetCodec(&stream.Track, MPEG4_CODEC_H264);
    stream.Track.dwAvcNalLengthSize = 4;
    for (auto _ : state) {
        for (auto& f : fields) {
            BYTE* p = sample.data() + f.first;
            p[0] = (BYTE)(f.second >> 24);
            p[1] = (BYTE)(f.second >> 16);
            p[2] = (BYTE)(f.second >> 8);
            p[3] = (BYTE)f.second;
        }
        DWORD size = bytes;
        if (stream.ConvertAvcSample(sample.data(), &size, bytes) != MPEG4_CONVERT_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(sample.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ConvertAvc4)->Arg(1500)->Arg(60000)->Arg(600000);

// A 2-byte-length sample grows through the work area (copied back in each round).
void BM_ConvertAvc2(benchmark::State& state)
{
    const DWORD bytes = (DWORD)state.range(0);
    const Bytes original = benchmovies::AvcSample(bytes, 4, 2);
    const DWORD capacity = bytes + 64;
    Bytes sample(capacity);
    CMpeg4SplitStream stream;
    Mpeg4SetCodec(&stream.Track, MPEG4_CODEC_H264);
    stream.Track.dwAvcNalLengthSize = 2;
    for (auto _ : state) {
        memcpy(sample.data(), original.data(), bytes);
        DWORD size = bytes;
        if (stream.ConvertAvcSample(sample.data(), &size, capacity) != MPEG4_CONVERT_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(sample.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ConvertAvc2)->Arg(1500)->Arg(60000);

void BM_SwapPcm(benchmark::State& state)
{
    Bytes sample((size_t)state.range(0), 0x5A);
    CMpeg4SplitStream stream;
    for (auto _ : state) {
        DWORD size = (DWORD)sample.size();
        stream.SwapPcmSample(sample.data(), &size);
        benchmark::DoNotOptimize(sample.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)sample.size());
}
BENCHMARK(BM_SwapPcm)->Arg(9600);

}  // namespace
