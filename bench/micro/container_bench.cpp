// Hot paths of the movie reader: the box tree, the whole open of plain movies of
// growing sample counts and sample-to-chunk layouts, and the sample table walks.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "bench/micro/BenchMovies.h"
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4Track.h"

namespace {

using benchmovies::AudioLayout;
using benchmovies::AudioMovie;
using benchmovies::Bytes;

struct Opened
{
    MemoryByteSource source;
    CMpeg4Track movie;
    explicit Opened(Bytes bytes) : source(std::move(bytes)) {}
};

std::unique_ptr<Opened> OpenMovie(const AudioLayout& layout, benchmark::State& state)
{
    auto o = std::make_unique<Opened>(AudioMovie(layout));
    Mpeg4Status error;
    if (o->movie.Open(&o->source, MPEG4_OPEN_PARSE, &error) != S_OK || o->movie.GetTrackCount() == 0) {
        state.SkipWithError(error.Failed() ? error.Text() : "open failed");
        return nullptr;
    }
    return o;
}

size_t CountNodes(const AtomNode* node)
{
    size_t n = 0;
    for (; node; node = node->pNext)
        n += 1 + CountNodes(node->pFirstChild);
    return n;
}

// The box tree alone: one header read per box, whatever the bodies hold.
void BM_BoxTree(benchmark::State& state)
{
    AudioLayout layout;
    layout.samples = 200;
    layout.tracks = (uint32_t)state.range(0);
    MemoryByteSource source(AudioMovie(layout));
    Mpeg4Status error;
    size_t boxes = 0;
    for (auto _ : state) {
        CMpeg4Atom tree;
        if (tree.ParseFile(&source, &error) != S_OK) {
            state.SkipWithError(error.Text());
            break;
        }
        boxes = CountNodes(tree.pTopAtom);
        benchmark::DoNotOptimize(tree.pTopAtom);
    }
    state.counters["boxes"] = (double)boxes;
    state.SetItemsProcessed((int64_t)(state.iterations() * boxes));
}
BENCHMARK(BM_BoxTree)->Arg(1)->Arg(16)->Arg(256);

// The whole open of an audio movie: time per sample should not grow with the count.
void BM_OpenAudio(benchmark::State& state)
{
    AudioLayout layout;
    layout.samples = (uint32_t)state.range(0);
    MemoryByteSource source(AudioMovie(layout));
    Mpeg4Status error;
    for (auto _ : state) {
        CMpeg4Track movie;
        if (movie.Open(&source, MPEG4_OPEN_PARSE, &error) != S_OK) {
            state.SkipWithError(error.Text());
            break;
        }
        benchmark::DoNotOptimize(movie.pTracks);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * layout.samples));
}
BENCHMARK(BM_OpenAudio)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The open of the interleaved two-track movie: one sample-to-chunk entry (0) against
// one entry per chunk (1).
void BM_OpenInterleaved(benchmark::State& state)
{
    AudioLayout layout;
    layout.samples = 150000;
    layout.chunk = 1;
    layout.tracks = 2;
    layout.runs = state.range(0) ? 100000 : 1;
    MemoryByteSource source(AudioMovie(layout));
    Mpeg4Status error;
    for (auto _ : state) {
        CMpeg4Track movie;
        if (movie.Open(&source, MPEG4_OPEN_PARSE, &error) != S_OK) {
            state.SkipWithError(error.Text());
            break;
        }
        benchmark::DoNotOptimize(movie.pTracks);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * layout.samples * layout.tracks));
}
BENCHMARK(BM_OpenInterleaved)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

AudioLayout WalkLayout(int64_t runs)
{
    AudioLayout layout;
    layout.samples = 150000;
    layout.chunk = 1;
    layout.runs = runs ? 100000 : 1;
    return layout;
}

// Every sample's position in order, as the key-frame steps and the delivery see them.
void BM_SampleWalk(benchmark::State& state)
{
    auto o = OpenMovie(WalkLayout(state.range(0)), state);
    if (!o)
        return;
    const TrackData* track = o->movie.GetTrack(0);
    for (auto _ : state) {
        CMpeg4SampleWalk walk(track);
        ULONGLONG sum = 0;
        for (bool more = walk.Start(); more; more = walk.Next())
            sum += walk.qwPosition;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * track->dwSampleCount));
}
BENCHMARK(BM_SampleWalk)->Arg(0)->Arg(1);

// SeekSample then NextSample to the end: a cursor over the record, on the flat layout
// (Arg 0) and on chunks of 24,000 samples, as ffmpeg writes PCM (Arg 1: a step inside
// a chunk must not sum the chunk's earlier sizes again).
void BM_NextSample(benchmark::State& state)
{
    AudioLayout layout = WalkLayout(0);
    if (state.range(0))
        layout.chunk = 24000;
    auto o = OpenMovie(layout, state);
    if (!o)
        return;
    const TrackData* track = o->movie.GetTrack(0);
    CMpeg4SampleWalk cursor(track);
    for (auto _ : state) {
        ULONGLONG position = 0, sum = 0;
        DWORD size = 0;
        CMpeg4Track::SeekSample(track, &cursor, 0);
        while (CMpeg4Track::NextSample(track, &cursor, &position, &size) == S_OK)
            sum += position + size;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * track->dwSampleCount));
}
BENCHMARK(BM_NextSample)->Arg(0)->Arg(1);

// Random positioning: SeekSample walks the sample-to-chunk entries before the target.
void BM_SeekSample(benchmark::State& state)
{
    auto o = OpenMovie(WalkLayout(state.range(0)), state);
    if (!o)
        return;
    const TrackData* track = o->movie.GetTrack(0);
    CMpeg4SampleWalk cursor(track);
    std::mt19937 random(7);
    std::vector<DWORD> targets(4096);
    for (DWORD& t : targets)
        t = random() % track->dwSampleCount;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CMpeg4Track::SeekSample(track, &cursor, targets[i++ & 4095]));
        benchmark::DoNotOptimize(cursor.qwPosition);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeekSample)->Arg(0)->Arg(1);

}  // namespace
