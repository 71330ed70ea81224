// The graph manager with a fake pushing source and the host's sinks: delivery to
// every pin in both receive modes, completion, state-change order, refused samples,
// and membership rules.
#include "host/Crc32.h"
#include "host/FilterGraph.h"
#include "host/Sinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace host;

namespace {

constexpr CLSID kFakeSourceId = {0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

class FakeSource;

// Pushes `count` samples of 16 bytes (byte value = sample number) and end of stream
// from a thread of its own while active.
class FakeOutputPin : public CBaseOutputPin {
public:
    FakeOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int count)
        : CBaseOutputPin("Fake Output", filter, lock, phr, name), count_(count)
    {
    }
    ~FakeOutputPin() override { Join(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt->majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int i, CMediaType* pmt) override
    {
        if (i != 0)
            return VFW_S_NO_MORE_ITEMS;
        pmt->InitMediaType();
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(&MEDIASUBTYPE_H264);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = 4;
        request->cbBuffer = 16;
        request->cbAlign = 1;
        request->cbPrefix = 0;
        ALLOCATOR_PROPERTIES actual{};
        return alloc->SetProperties(request, &actual);
    }
    HRESULT Active() override
    {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr) || !IsConnected())
            return hr;
        thread_ = std::thread([this] { Push(); });
        return S_OK;
    }
    HRESULT Inactive() override
    {
        HRESULT hr = CBaseOutputPin::Inactive(); // decommit frees a pusher waiting for a buffer
        Join();
        return hr;
    }
    HRESULT lastResult = S_OK;

private:
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    void Push();
    int count_;
    std::thread thread_;
};

class FakeSource : public CBaseFilter {
public:
    FakeSource(int pins, int samples) : CBaseFilter("Fake Source", nullptr, &lock_, kFakeSourceId)
    {
        for (int i = 0; i < pins; i++) {
            HRESULT hr = S_OK;
            std::wstring name = L"Out" + std::to_wstring(i);
            pins_.push_back(std::make_unique<FakeOutputPin>(this, &lock_, &hr, name.c_str(), samples));
        }
    }
    int GetPinCount() override { return int(pins_.size()); }
    CBasePin* GetPin(int n) override { return n >= 0 && n < int(pins_.size()) ? pins_[size_t(n)].get() : nullptr; }

    // Records whether the downstream filter had already changed state.
    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&lock_);
        if (downstream) {
            FILTER_STATE s = State_Stopped;
            downstream->GetState(0, &s);
            downstreamPausedFirst = s == State_Paused;
        }
        return CBaseFilter::Pause();
    }
    STDMETHODIMP Stop() override
    {
        CAutoLock lock(&lock_);
        if (downstream && m_State != State_Stopped) {
            FILTER_STATE s = State_Paused;
            downstream->GetState(0, &s);
            downstreamStoppedFirst = s == State_Stopped;
        }
        return CBaseFilter::Stop();
    }
    void Error(HRESULT hr) { NotifyEvent(EC_ERRORABORT, hr, 0); }

    IBaseFilter* downstream = nullptr;
    bool downstreamPausedFirst = false, downstreamStoppedFirst = false;
    FakeOutputPin* Pin(int i) { return pins_[size_t(i)].get(); }

private:
    CCritSec lock_;
    std::vector<std::unique_ptr<FakeOutputPin>> pins_;
};

void FakeOutputPin::Push()
{
    DeliverNewSegment(0, 1000, 1.0);
    for (int i = 0; i < count_; i++) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return; // decommitted: the filter stops
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        memset(p, i, 16);
        sample->SetActualDataLength(16);
        REFERENCE_TIME start = i * 100, stop = start + 100;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(i == 0);
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) {
            lastResult = hr;
            static_cast<FakeSource*>(m_pFilter)->Error(FAILED(hr) ? hr : E_FAIL);
            return;
        }
    }
    DeliverEndOfStream();
}

struct Graph {
    ComPtr<FilterGraph> graph = FilterGraph::Create();
    FakeSource* source;
    ComPtr<IBaseFilter> sourceRef;
    ComPtr<SinkFilter> sink;

    Graph(int pins, int samples, SinkListener* listener, const SinkOptions& options)
    {
        source = new FakeSource(pins, samples);
        source->NonDelegatingAddRef();
        sourceRef = ComPtr<IBaseFilter>::Adopt(source);
        sink = SinkFilter::Create("sink", listener, options);
        source->downstream = sink.get();
        EXPECT_EQ(graph->AddFilter(source, L"source"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.get(), L"sink"), S_OK);
        for (int i = 0; i < pins; i++) {
            SinkInputPin* in = sink->AddInputPin(L"In" + std::to_wstring(i));
            EXPECT_EQ(graph->Connect(source->Pin(i), in), S_OK);
        }
    }
    ~Graph() { graph->Clear(); }
};

} // namespace

TEST(Graph, DeliversEverySampleAndCompletes)
{
    {
        PacketLogger log;
        Graph g(2, 6, &log, SinkOptions{});
        ASSERT_EQ(g.graph->Run(), S_OK);
        Completion c = g.graph->WaitForCompletion(60000);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.eventCode, EC_COMPLETE);
        EXPECT_EQ(g.graph->Stop(), S_OK);
        EXPECT_TRUE(g.source->downstreamPausedFirst);
        EXPECT_TRUE(g.source->downstreamStoppedFirst);

        for (int pin = 0; pin < 2; pin++) {
            std::vector<PacketEvent> mine;
            for (const auto& e : log.Events())
                if (e.pin == pin)
                    mine.push_back(e);
            ASSERT_EQ(mine.size(), 8u) << "pin " << pin;
            EXPECT_EQ(mine.front().kind, PacketEvent::NewSegment);
            EXPECT_EQ(mine.back().kind, PacketEvent::EndOfStream);
            for (int i = 0; i < 6; i++) {
                const PacketEvent& e = mine[size_t(i) + 1];
                std::vector<uint8_t> bytes(16, uint8_t(i));
                EXPECT_EQ(e.kind, PacketEvent::Sample);
                EXPECT_EQ(e.start, i * 100);
                EXPECT_EQ(e.stop, i * 100 + 100);
                EXPECT_EQ(e.size, 16u);
                EXPECT_EQ(e.sync, i == 0);
                EXPECT_EQ(e.crc, Crc32(bytes.data(), bytes.size()));
            }
        }
        // Exactly one completion for the one renderer.
        int completes = 0;
        for (const auto& e : g.graph->Events())
            completes += e.code == EC_COMPLETE;
        EXPECT_EQ(completes, 1);
    }
}

TEST(Graph, NullRendererAndActivityCountWhileReadFromAnotherThread)
{
    // Three pins pushed from a thread each; meanwhile another thread reads the
    // renderer's counts and the sink's activity, as the session's watchdog and
    // progress do. What it reads never goes back, and in the end every sample,
    // segment and end of stream is counted once.
    const int pins = 3, samples = 3000;
    NullRenderer null;
    Graph g(pins, samples, &null, SinkOptions{});
    std::atomic<bool> done{false};
    bool wentBack = false;
    std::thread reader([&] {
        std::vector<uint64_t> seen(pins, 0);
        uint64_t activity = 0;
        while (!done.load()) {
            std::vector<NullRenderer::PinCount> counts = null.Counts();
            for (size_t pin = 0; pin < counts.size() && pin < seen.size(); pin++) {
                wentBack = wentBack || counts[pin].samples < seen[pin];
                seen[pin] = counts[pin].samples;
            }
            uint64_t now = g.sink->Activity();
            wentBack = wentBack || now < activity;
            activity = now;
        }
    });
    ASSERT_EQ(g.graph->Run(), S_OK);
    Completion c = g.graph->WaitForCompletion(60000);
    done = true;
    reader.join();
    EXPECT_EQ(c.eventCode, EC_COMPLETE);
    EXPECT_EQ(g.graph->Stop(), S_OK);
    EXPECT_FALSE(wentBack);
    std::vector<NullRenderer::PinCount> counts = null.Counts();
    ASSERT_EQ(counts.size(), size_t(pins));
    for (const NullRenderer::PinCount& count : counts) {
        EXPECT_EQ(count.samples, uint64_t(samples));
        EXPECT_EQ(count.bytes, uint64_t(samples) * 16);
        EXPECT_EQ(count.reached, REFERENCE_TIME(samples) * 100);
        EXPECT_TRUE(count.ended);
    }
    EXPECT_EQ(g.sink->Activity(), uint64_t(pins) * (samples + 2)); // and a segment and an end each
    EXPECT_EQ(g.sink->Accepted(), int64_t(pins) * samples);
}

TEST(Graph, RefusedSamplesAbortPlayback)
{
    PacketLogger log;
    SinkOptions options;
    options.refuseAfter = 2;
    options.refuseResult = E_ACCESSDENIED;
    Graph g(1, 10, &log, options);
    ASSERT_EQ(g.graph->Run(), S_OK);
    Completion c = g.graph->WaitForCompletion(60000);
    EXPECT_EQ(c.hr, E_ABORT);
    EXPECT_EQ(c.eventCode, EC_ERRORABORT);
    EXPECT_EQ(c.eventResult, E_ACCESSDENIED);
    g.graph->Stop();
    EXPECT_EQ(g.sink->Accepted(), 2);
    EXPECT_EQ(g.sink->Refused(), 1);
    EXPECT_EQ(g.source->Pin(0)->lastResult, E_ACCESSDENIED);
}

// A batch (ReceiveMultiple) reaches the listener as its samples would one by one: in
// order, a sample that carries a media type among them, the count of those taken
// when the sink refuses one, and nothing while the pin flushes.
TEST(Graph, ABatchIsReceivedAsItsSamplesOneByOne)
{
    PacketLogger log;
    SinkOptions options;
    options.refuseAfter = 5;
    options.refuseResult = E_ACCESSDENIED;
    Graph g(1, 0, &log, options);
    ASSERT_EQ(g.graph->Pause(), S_OK);
    IPin* pin = g.sink->GetPin(0);
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.put())), S_OK);

    HRESULT hr = S_OK;
    CMemAllocator* allocator = new CMemAllocator(nullptr, nullptr, &hr);
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request = {8, 16, 1, 0}, actual = {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* samples[8] = {};
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(allocator->GetBuffer(&samples[i], nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        samples[i]->GetPointer(&p);
        memset(p, i, 16);
        samples[i]->SetActualDataLength(16);
        REFERENCE_TIME start = i * 100, stop = start + 100;
        samples[i]->SetTime(&start, &stop);
    }
    CMediaType audio;
    audio.InitMediaType();
    audio.SetType(&MEDIATYPE_Audio);
    ASSERT_EQ(samples[2]->SetMediaType(&audio), S_OK);

    LONG done = -1;
    EXPECT_EQ(input->ReceiveMultiple(samples, 8, &done), E_ACCESSDENIED);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(g.sink->Accepted(), 5);
    EXPECT_EQ(g.sink->Refused(), 1);
    std::vector<PacketEvent> taken;
    for (const auto& e : log.Events())
        if (e.kind == PacketEvent::Sample)
            taken.push_back(e);
    ASSERT_EQ(taken.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(taken[size_t(i)].start, i * 100);

    ASSERT_EQ(pin->BeginFlush(), S_OK);
    done = -1;
    EXPECT_EQ(input->ReceiveMultiple(samples + 5, 3, &done), S_FALSE);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(g.sink->Refused(), 1);
    ASSERT_EQ(pin->EndFlush(), S_OK);

    for (IMediaSample* s : samples)
        s->Release();
    allocator->Decommit();
    allocator->NonDelegatingRelease();
    g.graph->Stop();
}

TEST(Graph, StopWhileTheSourceWaitsForBuffers)
{
    // A sink that never lets go is simulated by stopping mid-stream: the pusher's
    // GetDeliveryBuffer fails once the allocator is decommitted and Stop returns.
    NullRenderer null;
    Graph g(1, 100000, &null, SinkOptions{});
    ASSERT_EQ(g.graph->Run(), S_OK);
    EXPECT_EQ(g.graph->Stop(), S_OK);
    EXPECT_EQ(g.graph->State(), State_Stopped);
}

TEST(Graph, MembershipAndConnectionRules)
{
    NullRenderer null;
    Graph g(1, 1, &null, SinkOptions{});
    FilterGraph& graph = *g.graph.get();

    // A second filter under a taken name gets a number.
    ComPtr<SinkFilter> other = SinkFilter::Create("other", &null);
    EXPECT_EQ(graph.AddFilter(other.get(), L"sink"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph.AddFilter(other.get(), L"again"), VFW_E_DUPLICATE_NAME);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph.FindFilterByName(L"sink 1", found.put()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(other.get()));

    // Pins of filters outside the graph, and connections while running, are refused.
    ComPtr<SinkFilter> outside = SinkFilter::Create("outside", &null);
    SinkInputPin* stray = outside->AddInputPin(L"In");
    SinkInputPin* free = other->AddInputPin(L"In");
    EXPECT_EQ(graph.ConnectDirect(g.source->Pin(0), stray, nullptr), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(graph.ConnectDirect(free, g.source->Pin(0), nullptr), VFW_E_INVALID_DIRECTION);
    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(graph.ConnectDirect(g.source->Pin(0), free, nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph.Stop(), S_OK);

    // Removing a filter disconnects it.
    EXPECT_EQ(graph.RemoveFilter(g.sink.get()), S_OK);
    EXPECT_FALSE(ConnectedPeer(g.source->Pin(0)));
    EXPECT_EQ(graph.RemoveFilter(g.sink.get()), VFW_E_NOT_FOUND);
    // No filter seeks.
    EXPECT_EQ(graph.SetPositions(0, 0, false), E_NOINTERFACE);
}
