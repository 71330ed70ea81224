// The platform and host on their own: file source -> a small pass-through filter
// (pull reader in, chunked samples out through an output queue) -> recording sink,
// played, stopped, seeked and stopped again in both queue modes.
#include "host/FileSource.h"
#include "host/FilterGraph.h"
#include "host/Sinks.h"
#include "tests/support/SourceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace host;

namespace {

constexpr LONG kChunk = 4096;                 // bytes per delivered sample
constexpr REFERENCE_TIME kChunkTime = 10000;  // media time of one chunk (1 ms)
constexpr CLSID kPassThroughId = {0x5D0C2E41, 0x77A3, 0x4B6E, {0x91, 0x0F, 0x3C, 0x2A, 0x6E, 0x58, 0xD4, 0x17}};

LONGLONG ChunksOf(LONGLONG bytes) { return bytes <= 0 ? 0 : (bytes + kChunk - 1) / kChunk; }

// Takes the upstream IAsyncReader at connection and lets it go at disconnection.
class ReaderInputPin : public CBasePin {
public:
    ReaderInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBasePin("Pass-through Input", filter, lock, phr, L"Input", PINDIR_INPUT)
    {
    }
    ~ReaderInputPin() override { ReleaseReader(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    HRESULT CompleteConnect(IPin* pReceivePin) override
    {
        HRESULT hr = pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader_));
        if (FAILED(hr) || reader_ == nullptr) {
            reader_ = nullptr;
            return VFW_E_NO_TRANSPORT;
        }
        return CBasePin::CompleteConnect(pReceivePin);
    }
    HRESULT BreakConnect() override
    {
        ReleaseReader();
        return CBasePin::BreakConnect();
    }
    // A pulling pin is told of no flushes.
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    IAsyncReader* Reader() const { return reader_; }

private:
    void ReleaseReader()
    {
        if (reader_ != nullptr)
            std::exchange(reader_, nullptr)->Release();
    }
    IAsyncReader* reader_ = nullptr;
};

// Delivers through a COutputQueue that exists while the pin is active; the peer's
// ReceiveCanBlock picks the queued or the synchronous mode.
class ChunkOutputPin : public CBaseOutputPin {
public:
    ChunkOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin("Pass-through Output", filter, lock, phr, L"Output")
    {
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        if (iPosition != 0)
            return VFW_S_NO_MORE_ITEMS;
        pmt->InitMediaType();
        pmt->SetType(&MEDIATYPE_Stream);
        pmt->SetSubtype(&kSubtypeMp4);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, kChunk);
        request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = alloc->SetProperties(request, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer >= kChunk ? S_OK : E_FAIL;
    }
    HRESULT Active() override
    {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr))
            return hr;
        hr = S_OK;
        queue_ = std::make_unique<COutputQueue>(GetConnected(), &hr, TRUE);
        if (FAILED(hr))
            queue_.reset();
        return hr;
    }
    HRESULT Inactive() override
    {
        HRESULT hr = CBaseOutputPin::Inactive();
        queue_.reset(); // the worker has ended before the filter deactivates its pins
        return hr;
    }
    // Fails a worker waiting in GetDeliveryBuffer, so that it sees the stop.
    void Decommit()
    {
        if (m_pAllocator != nullptr)
            m_pAllocator->Decommit();
    }
    COutputQueue* Queue() const { return queue_.get(); }

private:
    std::unique_ptr<COutputQueue> queue_;
};

// Reads the upstream stream in chunks on a worker thread from the pause on and
// delivers each chunk as a sample; seeks by chunk through IMediaSeeking.
class PassThroughFilter : public CBaseFilter, public IMediaSeeking, public CAMThread {
public:
    PassThroughFilter()
        : CBaseFilter("Pass-through Filter", nullptr, &lock_, kPassThroughId), input_(this, &lock_, &hrPins_),
          output_(this, &lock_, &hrPins_)
    {
    }
    ~PassThroughFilter() override { EndWorker(); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        CheckPointer(ppv, E_POINTER);
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &input_;
        return n == 1 ? &output_ : nullptr;
    }
    ReaderInputPin* Input() { return &input_; }
    ChunkOutputPin* Output() { return &output_; }

    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&lock_);
        bool starting = m_State == State_Stopped;
        HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr) || !starting || !output_.IsConnected() || input_.Reader() == nullptr)
            return hr;
        if (!ThreadExists() && !Create())
            return E_OUTOFMEMORY;
        CallWorker(kPlay);
        return hr;
    }
    STDMETHODIMP Stop() override
    {
        CAutoLock lock(&lock_);
        EndWorker();
        return CBaseFilter::Stop();
    }

    // IMediaSeeking: absolute media-time positions, rounded down to a chunk.
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) override
    {
        DWORD positioning = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
        if (positioning == AM_SEEKING_NoPositioning)
            return S_OK;
        if (positioning != AM_SEEKING_AbsolutePositioning)
            return E_NOTIMPL;
        CheckPointer(pCurrent, E_POINTER);
        if (*pCurrent < 0)
            return E_INVALIDARG;
        CAutoLock lock(&lock_);
        bool active = ThreadExists() != FALSE;
        COutputQueue* queue = output_.Queue();
        if (active && queue != nullptr) {
            // Downstream drops what it holds first, so the worker cannot stay stuck
            // in a delivery; then the worker stops, then the flush ends.
            queue->BeginFlush();
            CallWorker(kHold);
            queue->EndFlush();
        }
        firstChunk_ = *pCurrent / kChunkTime;
        if (active)
            CallWorker(kPlay);
        return S_OK;
    }
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override
    {
        CheckPointer(pDuration, E_POINTER);
        CAutoLock lock(&lock_);
        LONGLONG total = 0, available = 0;
        if (input_.Reader() == nullptr)
            return VFW_E_NOT_CONNECTED;
        HRESULT hr = input_.Reader()->Length(&total, &available);
        if (FAILED(hr))
            return hr;
        *pDuration = ChunksOf(total) * kChunkTime;
        return S_OK;
    }
    STDMETHODIMP GetCapabilities(DWORD* p) override
    {
        CheckPointer(p, E_POINTER);
        *p = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
             AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsFormatSupported(const GUID* f) override
    {
        CheckPointer(f, E_POINTER);
        return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
    STDMETHODIMP GetTimeFormat(GUID* f) override
    {
        CheckPointer(f, E_POINTER);
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double dRate) override { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* p) override
    {
        CheckPointer(p, E_POINTER);
        *p = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* p) override
    {
        CheckPointer(p, E_POINTER);
        *p = 0;
        return S_OK;
    }

private:
    enum Command : DWORD { kPlay = 1, kHold, kExit };

    // Ends the worker; it only exists between the pause and the stop.
    void EndWorker()
    {
        if (!ThreadExists())
            return;
        output_.Decommit();
        CallWorker(kExit);
        Close();
    }

    DWORD ThreadProc() override
    {
        for (;;) {
            DWORD command = GetRequest();
            Reply(DWORD(S_OK));
            if (command == kExit)
                return 0;
            if (command == kPlay)
                Play();
        }
    }

    // Delivers the chunks from firstChunk_ to the end, returning early when a
    // request is pending, the allocator is decommitted or downstream stops taking.
    void Play()
    {
        IAsyncReader* reader = input_.Reader();
        COutputQueue* queue = output_.Queue();
        LONGLONG total = 0, available = 0;
        HRESULT hr = reader->Length(&total, &available);
        if (FAILED(hr)) {
            NotifyEvent(EC_ERRORABORT, hr, 0);
            return;
        }
        const LONGLONG first = firstChunk_, chunks = ChunksOf(total);
        queue->NewSegment(first * kChunkTime, chunks * kChunkTime, 1.0);
        for (LONGLONG i = first; i < chunks; i++) {
            if (CheckRequest(nullptr))
                return;
            IMediaSample* sample = nullptr;
            if (FAILED(output_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            LONG length = LONG(std::min<LONGLONG>(kChunk, total - i * kChunk));
            hr = reader->SyncRead(i * kChunk, length, data);
            if (hr != S_OK) {
                sample->Release();
                NotifyEvent(EC_ERRORABORT, FAILED(hr) ? hr : E_FAIL, 0);
                return;
            }
            sample->SetActualDataLength(length);
            REFERENCE_TIME start = (i - first) * kChunkTime, stop = start + kChunkTime;
            sample->SetTime(&start, &stop);
            sample->SetSyncPoint(TRUE);
            sample->SetDiscontinuity(i == first ? TRUE : FALSE);
            if (queue->Receive(sample) != S_OK) // the queue owns the sample either way
                return;
        }
        queue->EOS();
    }

    CCritSec lock_;
    HRESULT hrPins_ = S_OK;
    ReaderInputPin input_;
    ChunkOutputPin output_;
    LONGLONG firstChunk_ = 0; // set while the worker waits for a request
};

// What reached the sink, payloads included.
struct Record {
    PacketEvent::Kind kind = PacketEvent::Sample;
    REFERENCE_TIME start = 0, stop = 0;
    bool discontinuity = false;
    std::vector<uint8_t> bytes;
};

class Recorder : public SinkListener {
public:
    void OnNewSegment(int, REFERENCE_TIME start, REFERENCE_TIME stop, double) override
    {
        Add({PacketEvent::NewSegment, start, stop, false, {}});
    }
    HRESULT OnSample(int, const SampleView& s) override
    {
        Add({PacketEvent::Sample, s.start, s.stop, s.discontinuity, std::vector<uint8_t>(s.data, s.data + s.size)});
        return S_OK;
    }
    void OnBeginFlush(int) override { Add({PacketEvent::BeginFlush, 0, 0, false, {}}); }
    void OnEndFlush(int) override { Add({PacketEvent::EndFlush, 0, 0, false, {}}); }
    void OnEndOfStream(int) override { Add({PacketEvent::EndOfStream, 0, 0, false, {}}); }

    std::vector<Record> Take()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return std::exchange(records_, {});
    }
    // Waits for an end of stream that follows an end of flush.
    void WaitForEndAfterFlush()
    {
        std::unique_lock<std::mutex> lock(lock_);
        arrived_.wait(lock, [this] {
            bool flushed = false;
            for (const Record& r : records_) {
                flushed = flushed || r.kind == PacketEvent::EndFlush;
                if (flushed && r.kind == PacketEvent::EndOfStream)
                    return true;
            }
            return false;
        });
    }

private:
    void Add(Record r)
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            records_.push_back(std::move(r));
        }
        arrived_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Record> records_;
};

// One segment as the sink saw it: a NewSegment, samples, and what ended it.
struct Segment {
    bool opened = false;
    REFERENCE_TIME segmentStart = -1;
    std::vector<uint8_t> bytes;
    bool timesFollowChunks = true;
    size_t samples = 0;
    size_t ends = 0;        // ends of stream within the records
    bool endIsLast = false; // the last record is the one end of stream
};

Segment ReadSegment(const std::vector<Record>& records, size_t from)
{
    Segment s;
    if (from < records.size() && records[from].kind == PacketEvent::NewSegment) {
        s.opened = true;
        s.segmentStart = records[from].start;
        from++;
    }
    for (size_t i = from; i < records.size(); i++) {
        const Record& r = records[i];
        if (r.kind == PacketEvent::EndOfStream) {
            s.ends++;
            s.endIsLast = i + 1 == records.size();
        } else if (r.kind == PacketEvent::Sample) {
            REFERENCE_TIME expected = REFERENCE_TIME(s.samples) * kChunkTime;
            if (r.start != expected || r.stop != expected + kChunkTime || r.discontinuity != (s.samples == 0))
                s.timesFollowChunks = false;
            s.bytes.insert(s.bytes.end(), r.bytes.begin(), r.bytes.end());
            s.samples++;
        }
    }
    return s;
}

size_t Count(const std::vector<Record>& records, PacketEvent::Kind kind)
{
    return size_t(std::count_if(records.begin(), records.end(), [kind](const Record& r) { return r.kind == kind; }));
}

struct PassThroughGraph {
    ComPtr<FilterGraph> graph = FilterGraph::Create();
    ComPtr<FileSourceFilter> source;
    ComPtr<IBaseFilter> filterRef;
    PassThroughFilter* filter = nullptr;
    ComPtr<SinkFilter> sink;

    PassThroughGraph(const std::string& path, SinkListener* listener, const SinkOptions& options)
    {
        std::string error;
        auto provider = OpenFileProvider(path, &error);
        EXPECT_TRUE(provider) << error;
        if (!provider)
            return;
        source = FileSourceFilter::Create(std::move(provider));
        filter = new PassThroughFilter();
        filter->NonDelegatingAddRef();
        filterRef = ComPtr<IBaseFilter>::Adopt(filter);
        sink = SinkFilter::Create("recorder", listener, options);
        EXPECT_EQ(graph->AddFilter(source.get(), L"source"), S_OK);
        EXPECT_EQ(graph->AddFilter(filter, L"pass-through"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.get(), L"recorder"), S_OK);
        EXPECT_EQ(graph->Connect(source->OutputPin(), filter->Input()), S_OK);
        EXPECT_EQ(graph->Connect(filter->Output(), sink->AddInputPin(L"In")), S_OK);
    }
    ~PassThroughGraph() { graph->Clear(); }
};

struct Mode {
    const char* name;
    bool receiveCanBlock; // true: the output queue delivers from its own thread
    bool seekWhilePaused; // false: the seek comes while running
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class PassThrough : public ::testing::TestWithParam<Mode> {};

} // namespace

TEST_P(PassThrough, PlaysStopsSeeksAndStopsAgain)
{
    const Mode mode = GetParam();
    const std::vector<uint8_t> file = ReadSourceFile("samples/sample.mp4");
    ASSERT_GT(file.size(), size_t(4 * kChunk));
    const LONGLONG chunks = ChunksOf(LONGLONG(file.size()));
    const LONGLONG middle = chunks / 2;
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    {
        Recorder recorder;
        SinkOptions options;
        options.receiveCanBlock = mode.receiveCanBlock;
        PassThroughGraph g(std::string(MP4SPLIT_SOURCE_DIR) + "/samples/sample.mp4", &recorder, options);
        ASSERT_NE(g.filter, nullptr);
        ASSERT_NE(g.filter->Output()->GetConnected(), nullptr);
        REFERENCE_TIME duration = 0;
        ASSERT_EQ(g.graph->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, chunks * kChunkTime);

        // The whole file, in order, then one end of stream.
        ASSERT_EQ(g.graph->Run(), S_OK);
        ASSERT_EQ(g.graph->WaitForCompletion(120000).hr, S_OK);
        EXPECT_EQ(g.graph->Stop(), S_OK);
        EXPECT_EQ(g.graph->State(), State_Stopped);
        {
            std::vector<Record> records = recorder.Take();
            Segment s = ReadSegment(records, 0);
            EXPECT_TRUE(s.opened);
            EXPECT_EQ(s.segmentStart, 0);
            EXPECT_EQ(s.samples, size_t(chunks));
            EXPECT_TRUE(s.bytes == file) << s.bytes.size() << " bytes of " << file.size();
            EXPECT_TRUE(s.timesFollowChunks);
            EXPECT_EQ(s.ends, 1u);
            EXPECT_TRUE(s.endIsLast);
            EXPECT_EQ(Count(records, PacketEvent::BeginFlush), 0u);
        }

        // Started again from the beginning, then sent to the middle.
        ASSERT_EQ(mode.seekWhilePaused ? g.graph->Pause() : g.graph->Run(), S_OK);
        g.sink->ExpectFlush();
        ASSERT_EQ(g.graph->SetPositions(middle * kChunkTime, 0, false), S_OK);
        ASSERT_EQ(g.graph->Run(), S_OK);
        // An end of stream from before the seek may still reach the graph after its
        // completions were reset, so the wait is for the end after the flush.
        recorder.WaitForEndAfterFlush();
        ASSERT_EQ(g.graph->WaitForCompletion(120000).hr, S_OK);
        EXPECT_EQ(g.graph->Stop(), S_OK);
        {
            std::vector<Record> records = recorder.Take();
            ASSERT_EQ(Count(records, PacketEvent::BeginFlush), 1u);
            ASSERT_EQ(Count(records, PacketEvent::EndFlush), 1u);
            size_t flush = 0;
            while (records[flush].kind != PacketEvent::BeginFlush)
                flush++;
            // Before the flush: nothing (the seek came first, or the queue dropped it
            // all), or the start of the file from the beginning.
            Segment before = ReadSegment(std::vector<Record>(records.begin(), records.begin() + long(flush)), 0);
            if (flush > 0) {
                EXPECT_TRUE(before.opened);
                EXPECT_EQ(before.segmentStart, 0);
            }
            EXPECT_TRUE(before.bytes.size() <= file.size() &&
                        std::equal(before.bytes.begin(), before.bytes.end(), file.begin()));
            EXPECT_LE(before.ends, 1u);
            // Within the flush no data: at most the one new segment that was already
            // on its way downstream when the flush began.
            size_t endFlush = flush + 1;
            while (endFlush < records.size() && records[endFlush].kind != PacketEvent::EndFlush) {
                EXPECT_EQ(records[endFlush].kind, PacketEvent::NewSegment);
                endFlush++;
            }
            ASSERT_LT(endFlush, records.size());
            EXPECT_LE(endFlush - flush, 2u);
            // After it, the file from the middle to the end.
            Segment after = ReadSegment(records, endFlush + 1);
            EXPECT_TRUE(after.opened);
            EXPECT_EQ(after.segmentStart, middle * kChunkTime);
            EXPECT_TRUE(std::equal(after.bytes.begin(), after.bytes.end(), file.begin() + long(middle * kChunk),
                                   file.end()))
                << after.bytes.size() << " bytes after the seek";
            EXPECT_TRUE(after.timesFollowChunks);
            EXPECT_EQ(after.ends, 1u);
            EXPECT_TRUE(after.endIsLast);
        }

        // A stop in the middle of delivery ends cleanly too.
        ASSERT_EQ(g.graph->Run(), S_OK);
        EXPECT_EQ(g.graph->Stop(), S_OK);
        EXPECT_EQ(g.graph->State(), State_Stopped);
    }
    // The graph, the filters, their pins, allocators and samples are all gone.
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

INSTANTIATE_TEST_SUITE_P(PassThroughQueueModes, PassThrough,
                         ::testing::Values(Mode{"SyncSeekPaused", false, true}, Mode{"SyncSeekRunning", false, false},
                                           Mode{"QueuedSeekPaused", true, true},
                                           Mode{"QueuedSeekRunning", true, false}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });
