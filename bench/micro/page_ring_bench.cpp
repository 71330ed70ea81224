// The input allocator's page ring as the worker and downstream use it for each sample:
// take the next page, hand it back filled, window it for an output sample, consume
// it, and let downstream release the window some samples later.
#include <benchmark/benchmark.h>

#include <deque>
#include <utility>

#include "filter/Mpeg4SplitInputPin.h"

namespace {

void BM_PageRingCycle(benchmark::State& state)
{
    const LONG pages = 64;
    const LONG pageSize = (LONG)state.range(0);
    const size_t held = (size_t)state.range(1);  // windows downstream keeps at a time
    HRESULT hr = S_OK;
    auto* ring = new CMpeg4SplitInputAllocator(NAME("bench ring"), nullptr, &hr);
    ring->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request = {pages, pageSize, 1, 0}, actual = {};
    if (FAILED(hr) || ring->SetProperties(&request, &actual) != S_OK || ring->Commit() != S_OK) {
        state.SkipWithError("ring setup failed");
        ring->NonDelegatingRelease();
        return;
    }
    std::deque<std::pair<BYTE*, LONG>> windows;
    const LONG length = pageSize - pageSize / 4;
    for (auto _ : state) {
        IMediaSample* page = nullptr;
        if (ring->GetBuffer(&page, nullptr, nullptr, 0) != S_OK) {
            state.SkipWithError("GetBuffer failed");
            break;
        }
        page->SetActualDataLength(length);
        ring->AddSample(page);
        LONG unread = 0;
        BYTE* data = ring->GetUnread(&unread);
        ring->HoldPages(data, unread);
        windows.emplace_back(data, unread);
        ring->Consume(unread);
        page->Release();
        if (windows.size() > held) {
            ring->ReleasePages(windows.front().first, windows.front().second);
            windows.pop_front();
        }
    }
    for (auto& w : windows)
        ring->ReleasePages(w.first, w.second);
    ring->ConsumeAll();
    ring->Decommit();
    ring->NonDelegatingRelease();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageRingCycle)->Args({4096, 0})->Args({4096, 16})->Args({4096, 62})->Args({1 << 20, 16});

}  // namespace
