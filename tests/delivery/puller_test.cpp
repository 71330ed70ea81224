// The puller's worker against fakes of the splitter callbacks and the upstream
// reader: interleaving, the audio gate, the end of the range, seeking while
// delivering, stopping, and every failure path of a delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "delivery/Mpeg4SplitPuller.h"
#include "container/Mpeg4SampleEntries.h"
#include "tests/delivery/DeliveryFixtures.h"

namespace {

// Upper bound for waiting on the worker; reaching it means a hang, not slowness.
const auto kHang = std::chrono::seconds(30);

// An allocator whose every GetBuffer fails.
class FailingAllocator : public IMemAllocator
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample** pp, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override
    {
        *pp = nullptr;
        return E_OUTOFMEMORY;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }
};

// One thing the worker did, as the splitter saw it.
struct Event
{
    std::string kind;  // "sample", "begin-flush", "end-flush", "eos", "error", "reposition"
    DWORD stream = 0;
    REFERENCE_TIME start = 0, stop = 0;
    std::vector<BYTE> bytes;
    HRESULT hr = S_OK;
};

class FakeSplitter : public CMpeg4PullerCallbacks
{
public:
    std::vector<CMpeg4SplitStream*> streams;
    BOOL outputConnected = TRUE;
    HRESULT processResult = S_OK;
    // Samples whose pages stay referenced, as a downstream filter that holds on.
    bool holdPages = false;
    // Delivery waits after this many samples until a flush begins.
    size_t blockAfter = SIZE_MAX;
    // The worker hands its samples over as windows onto the pages it holds; each
    // call of ProcessWindows answers windowsResult.
    BOOL windows = FALSE;
    HRESULT windowsResult = S_OK;

    ~FakeSplitter() override { ReleaseHeld(); }

    BOOL IsOutputConnected() override { return outputConnected; }
    CMpeg4SplitStream* GetStream(DWORD i) override { return i < streams.size() ? streams[i] : nullptr; }
    HRESULT ProcessSample(IMediaSample* pSample, const SampleRequest* pRequest) override
    {
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        Event e;
        e.kind = "sample";
        e.stream = pRequest->dwStreamIndex;
        e.start = pRequest->rtStart;
        e.stop = pRequest->rtStop;
        e.bytes.assign(p, p + pSample->GetActualDataLength());
        std::unique_lock<std::mutex> lock(m);
        events.push_back(e);
        if (holdPages) {
            pSample->AddRef();
            held.push_back(pSample);
        }
        changed.notify_all();
        if (events.size() >= blockAfter)
            changed.wait(lock, [&] { return flushing; });
        return processResult;
    }
    BOOL DeliversWindows() override { return windows; }
    HRESULT ProcessWindows(const Mpeg4Window* pWindows, DWORD dwCount) override
    {
        std::lock_guard<std::mutex> lock(m);
        for (DWORD i = 0; i < dwCount && windowsResult == S_OK; ++i) {
            Event e;
            e.kind = "sample";
            e.stream = pWindows[i].request.dwStreamIndex;
            e.start = pWindows[i].request.rtStart;
            e.stop = pWindows[i].request.rtStop;
            e.bytes.assign(pWindows[i].pData, pWindows[i].pData + pWindows[i].cbData);
            events.push_back(e);
        }
        changed.notify_all();
        return windowsResult;
    }
    HRESULT BeginFlush() override
    {
        Record("begin-flush");
        std::lock_guard<std::mutex> lock(m);
        flushing = true;
        changed.notify_all();
        return S_OK;
    }
    HRESULT EndFlush() override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            flushing = false;
            blockAfter = SIZE_MAX;
        }
        Record("end-flush");
        return S_OK;
    }
    HRESULT EndOfStream() override
    {
        Record("eos");
        return S_OK;
    }
    void StreamingError(HRESULT hr) override
    {
        Event e;
        e.kind = "error";
        e.hr = hr;
        std::lock_guard<std::mutex> lock(m);
        events.push_back(e);
        changed.notify_all();
    }

    void Record(const char* kind)
    {
        Event e;
        e.kind = kind;
        std::lock_guard<std::mutex> lock(m);
        events.push_back(e);
        changed.notify_all();
    }
    // Waits until count events of the kind were seen.
    bool WaitFor(const std::string& kind, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, kHang, [&] { return Count(kind) >= count; });
    }
    // Waits until an event of the kind follows the last event of kind `after`.
    bool WaitForAfter(const std::string& kind, const std::string& after)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, kHang, [&] {
            auto last = std::find_if(events.rbegin(), events.rend(), [&](const Event& e) { return e.kind == after; });
            return last != events.rend() &&
                   std::any_of(events.rbegin(), last, [&](const Event& e) { return e.kind == kind; });
        });
    }
    size_t Count(const std::string& kind) const
    {
        size_t n = 0;
        for (const Event& e : events)
            n += e.kind == kind;
        return n;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }
    std::vector<Event> Samples()
    {
        std::vector<Event> out;
        for (const Event& e : Events())
            if (e.kind == "sample")
                out.push_back(e);
        return out;
    }
    void ReleaseHeld()
    {
        std::vector<IMediaSample*> pages;
        {
            std::lock_guard<std::mutex> lock(m);
            pages.swap(held);
        }
        for (IMediaSample* s : pages)
            s->Release();
    }

private:
    std::mutex m;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<IMediaSample*> held;
    bool flushing = false;
};

// A stream over a track whose samples lie in the reader's bytes, bound to an
// output that is connected.
struct TestStream
{
    OwnedTrack track;
    RecordingOutput output;
    CMpeg4SplitStream stream;

    void Bind(DWORD index, DWORD type, DWORD video = 0, DWORD maxSize = 4096)
    {
        track.t.dwStreamType = type;
        stream.SetOutput(&output);
        stream.dwStreamIndex = index;
        stream.dwVideo = video;
        stream.dwMaxSampleSize = maxSize;
        ASSERT_EQ(S_OK, stream.SetTrack(track.Record()));
        stream.SetPrefix(track.prefix, track.prefixSize);
    }
};

// Sample i of every track holds its number in each of its bytes; the file is large
// enough for every track built by Uniform with base 0 and this size.
std::vector<BYTE> NumberedFile(const OwnedTrack& track, size_t fileSize)
{
    std::vector<BYTE> file(fileSize, 0);
    for (size_t c = 0, sample = 0; c < track.chunkOffsets.size(); ++c) {
        ULONGLONG pos = track.chunkOffsets[c];
        for (DWORD k = 0; k < track.perChunk[0] && sample < track.sizes.size(); ++k, ++sample) {
            for (DWORD b = 0; b < track.sizes[sample] && pos + b < file.size(); ++b)
                file[pos + b] = (BYTE)sample;
            pos += track.sizes[sample];
        }
    }
    return file;
}

class PullerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        allocator = new CMemAllocator(nullptr, nullptr, &hr);
        allocator->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES request = {8, 4096, 1, 0}, actual = {};
        ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    }
    void TearDown() override
    {
        puller.reset();
        splitter.ReleaseHeld();
        allocator->NonDelegatingRelease();
    }

    // Streams go in index order; every stream's samples are read from the file.
    void Start(const std::vector<BYTE>& file, REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME movieStop,
               IMemAllocator* alloc = nullptr)
    {
        puller.reset();  // the previous worker stops before its reader goes
        reader.reset(new MemoryAsyncReader(file));
        puller.reset(new CMpeg4SplitPuller(&splitter));
        ASSERT_EQ(S_OK, puller->SetSource(reader.get(), alloc ? alloc : allocator, TRUE));
        for (CMpeg4SplitStream* s : splitter.streams)
            s->StartSegment(start, stop, 1.0);
        ASSERT_EQ(S_OK, puller->Seek(start, stop, movieStop));
        ASSERT_EQ(S_OK, puller->Start());
    }

    FakeSplitter splitter;
    CMemAllocator* allocator = nullptr;
    std::unique_ptr<MemoryAsyncReader> reader;
    std::unique_ptr<CMpeg4SplitPuller> puller;
};

TEST_F(PullerTest, RefusesRequestsItCannotServe)
{
    MemoryAsyncReader reader({});
    CMpeg4SplitPuller p(&splitter);
    EXPECT_EQ(E_UNEXPECTED, p.Start());
    EXPECT_EQ(E_UNEXPECTED, p.Pause());
    EXPECT_EQ(S_OK, p.Stop());
    EXPECT_EQ(E_FAIL, p.SetSource(nullptr, allocator, TRUE));
    EXPECT_EQ(S_OK, p.SetSource(&reader, allocator, TRUE));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, p.SetSource(&reader, allocator, TRUE));
    EXPECT_EQ(S_OK, p.ClearSource());
    EXPECT_EQ(0u, splitter.Events().size());
}

TEST_F(PullerTest, InterleavesByMediaTimeAndDropsAudioBeforeLateVideo)
{
    // Video: 40 ms frames, the first shown at 200 ms. Audio: 20 ms samples from 0.
    TestStream video, audio;
    video.track = OwnedTrack::Uniform(5, 8, 40, 1000, 5, 0);
    for (DWORD& t : video.track.times)
        t += 200;
    video.track.t.dwDuration = 400;
    audio.track = OwnedTrack::Uniform(20, 8, 20, 1000, 20, 100);
    video.Bind(0, 4, 1);
    audio.Bind(1, 5);
    splitter.streams = {&video.stream, &audio.stream};
    Start(std::vector<BYTE>(400, 0), 0, 4000000, 4000000);
    ASSERT_TRUE(splitter.WaitFor("eos"));

    std::vector<Event> samples = splitter.Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(0u, samples[0].stream);  // nothing of the audio comes before the video
    size_t audioCount = 0;
    for (const Event& e : samples)
        audioCount += e.stream == 1;
    EXPECT_EQ(10u, audioCount);        // audio from 200 ms on
    EXPECT_EQ(15u, samples.size());
    // Streams due in the same slice come out in index order.
    EXPECT_EQ(1u, samples[1].stream);
    EXPECT_EQ(1, splitter.Count("eos"));
    EXPECT_EQ(0u, splitter.Count("error"));
}

TEST_F(PullerTest, VideoNobodyReceivesDoesNotSilenceTheAudio)
{
    TestStream video, audio;
    video.track = OwnedTrack::Uniform(5, 8, 40, 1000, 5, 0);
    for (DWORD& t : video.track.times)
        t += 200;
    video.track.t.dwDuration = 400;
    audio.track = OwnedTrack::Uniform(20, 8, 20, 1000, 20, 100);
    video.Bind(0, 4, 1);
    audio.Bind(1, 5);
    video.output.connected = FALSE;
    splitter.streams = {&video.stream, &audio.stream};
    const std::vector<BYTE> file(400, 0);
    Start(file, 0, 4000000, 4000000);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    EXPECT_EQ(20u, splitter.Samples().size());
}

TEST_F(PullerTest, SampleDueInsideTheLastMillisecondIsDelivered)
{
    // Samples at 0, 2.25 and 4.5 ms; the range ends at 2.5 ms.
    TestStream s;
    s.track = OwnedTrack::Uniform(3, 4, 9, 4000, 3, 0);
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file(64, 0);
    Start(file, 0, 25000, 67500);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    EXPECT_EQ(2u, splitter.Samples().size());
}

TEST_F(PullerTest, SamplesDueTogetherOnTheLastSliceAllGo)
{
    // Video shown from 200 ms, whose last two samples are both due at the end of
    // the movie (the last lasts no time); the one stamped before them does not hold
    // the last back.
    TestStream s;
    s.track = OwnedTrack::Uniform(5, 4, 1, 10240, 5, 0);
    s.track.times = {2048, 3072, 4096, 5120, 5120, 6144};
    s.track.t.dwDuration = 5120;
    s.Bind(0, 4, 1);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file(64, 0);
    Start(file, 0, s.stream.rtDuration, s.stream.rtDuration);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    EXPECT_EQ(5u, splitter.Samples().size());
}

TEST_F(PullerTest, FarApartSamplesDoNotWalkEverySliceBetween)
{
    // The second sample lies 4e9 seconds after the first.
    TestStream s;
    s.track = OwnedTrack::Uniform(2, 4, 4000000000u, 1, 2, 0);
    s.track.t.dwDuration = 4200000000u;
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file(64, 0);
    Start(file, 0, s.stream.rtDuration, s.stream.rtDuration);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    EXPECT_EQ(2u, splitter.Samples().size());
}

TEST_F(PullerTest, EndsAtOnceWithoutPeersOrWithAnEmptyRange)
{
    TestStream s;
    s.track = OwnedTrack::Uniform(3, 4, 10, 1000, 3, 0);
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file(64, 0);

    splitter.outputConnected = FALSE;
    Start(file, 0, 300000, 300000);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    puller->Stop();
    EXPECT_EQ(0u, splitter.Samples().size());

    splitter.outputConnected = TRUE;
    Start(file, 200000, 100000, 300000);  // stop before start
    ASSERT_TRUE(splitter.WaitFor("eos", 2));
    EXPECT_EQ(0u, splitter.Samples().size());
}

TEST_F(PullerTest, EveryDeliveryCarriesItsBytesConvertedWithThePrefix)
{
    static const BYTE prefix[] = {0, 0, 0, 1, 0x67};
    TestStream s;
    s.track = OwnedTrack::Uniform(2, 6, 10, 1000, 2, 0);
    Mpeg4SetCodec(&s.track.t, MPEG4_CODEC_H264);
    s.track.t.dwAvcNalLengthSize = 2;
    s.track.prefix = prefix;
    s.track.prefixSize = sizeof(prefix);
    s.track.keyFrames = {1};
    s.Bind(0, 4, 1);
    splitter.streams = {&s.stream};
    // Sample 0: two 2-byte units; sample 1: one unit with a zero length (lost).
    const std::vector<BYTE> file{0, 1, 0x65, 0, 1, 0x41, 0, 0, 0, 0, 0, 0};
    Start(file, 0, 200000, 200000);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    std::vector<Event> samples = splitter.Samples();
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x41}), samples[0].bytes);
}

TEST_F(PullerTest, SampleThatDoesNotFitThePageIsSkipped)
{
    // The stream is told buffers of 8192 bytes; the pages hold 4096.
    TestStream s;
    s.track = OwnedTrack::Uniform(3, 100, 10, 1000, 3, 0);
    s.track.sizes = {100, 5000, 100};
    s.track.chunkOffsets = {0};
    s.Bind(0, 5, 0, 8192);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file(6000, 7);
    Start(file, 0, 300000, 300000);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    std::vector<Event> samples = splitter.Samples();
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(200000, samples[1].start);  // the third sample, stamped as such
}

TEST_F(PullerTest, ReadFailures)
{
    struct Case
    {
        const char* what;
        size_t fileSize;
        LONGLONG failAt;
        HRESULT failCode;
        size_t samples;
        bool eos;
        HRESULT error;
    } cases[] = {
        // The open kept the sample, so the file became shorter since: a read error.
        {"the file ends inside the last sample", 10, -1, S_OK, 2, false, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)},
        {"the reader fails", 64, 4, E_FAIL, 1, false, E_FAIL},
        {"every sample is there", 12, -1, S_OK, 3, true, S_OK},
    };
    for (const Case& c : cases) {
        FakeSplitter local;
        TestStream s;
        s.track = OwnedTrack::Uniform(3, 4, 10, 1000, 3, 0);
        s.Bind(0, 5);
        local.streams = {&s.stream};
        MemoryAsyncReader reader(std::vector<BYTE>(c.fileSize, 1));
        reader.failAt = c.failAt;
        reader.failCode = c.failCode;
        CMpeg4SplitPuller p(&local);
        ASSERT_EQ(S_OK, p.SetSource(&reader, allocator, TRUE));
        s.stream.StartSegment(0, 300000, 1.0);
        p.Seek(0, 300000, 300000);
        ASSERT_EQ(S_OK, p.Start());
        ASSERT_TRUE(local.WaitFor(c.eos ? "eos" : "error")) << c.what;
        p.Stop();
        EXPECT_EQ(c.samples, local.Samples().size()) << c.what;
        EXPECT_EQ(c.eos ? 0u : 1u, local.Count("error")) << c.what;
        EXPECT_EQ(c.eos ? 1u : 0u, local.Count("eos")) << c.what;
        for (const Event& e : local.Events()) {
            if (e.kind == "error") {
                EXPECT_EQ(c.error, e.hr) << c.what;
            }
        }
    }
}

TEST_F(PullerTest, DeliveryFailuresEndThePassWithAStreamingError)
{
    TestStream s;
    s.track = OwnedTrack::Uniform(3, 4, 10, 1000, 3, 0);
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file(64, 0);

    splitter.processResult = VFW_E_WRONG_STATE;
    Start(file, 0, 30000, 30000);
    ASSERT_TRUE(splitter.WaitFor("error"));
    puller->Stop();
    std::vector<Event> events = splitter.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(VFW_E_WRONG_STATE, events[1].hr);

    std::vector<std::string> lines;
    DebugOutputHandler previous = SetDebugOutputHandler([&](const char* text) { lines.push_back(text); });
    FailingAllocator failing;
    splitter.processResult = S_OK;
    Start(file, 0, 30000, 30000, &failing);
    ASSERT_TRUE(splitter.WaitFor("error", 2));
    puller->Stop();
    SetDebugOutputHandler(previous);
    events = splitter.Events();
    EXPECT_EQ(E_OUTOFMEMORY, events.back().hr);
    EXPECT_EQ(0u, splitter.Count("eos"));
    EXPECT_EQ(std::vector<std::string>{"GetBuffer error\n"}, lines);
}

TEST_F(PullerTest, SeekWhileDeliveringFlushesAndRestartsAtTheNewPosition)
{
    TestStream s;
    s.track = OwnedTrack::Uniform(100, 4, 10, 1000, 100, 0);
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file = NumberedFile(s.track, 400);
    splitter.blockAfter = 3;  // downstream stalls until it is flushed
    Start(file, 0, 10000000, 10000000);
    ASSERT_TRUE(splitter.WaitFor("sample", 3));

    CMpeg4SplitStream* stream = &s.stream;
    ASSERT_EQ(S_OK, puller->Seek(5000000, 10000000, 10000000, [&] {
        splitter.Record("reposition");
        return stream->SetPosition(5000000, 10000000, 1.0);
    }));
    ASSERT_TRUE(splitter.WaitForAfter("eos", "reposition"));

    std::vector<Event> events = splitter.Events();
    size_t i = 0;
    while (i < events.size() && events[i].kind == "sample")
        ++i;
    ASSERT_LT(i + 3, events.size());
    EXPECT_EQ("begin-flush", events[i].kind);
    // What goes out while downstream flushes is thrown away there; the worker may even
    // reach the end of the old range before the seek pauses it, and its end of stream is
    // thrown away too.
    for (++i; i < events.size() && events[i].kind == "sample"; ++i)
        ;
    if (i < events.size() && events[i].kind == "eos")
        ++i;
    ASSERT_LT(i + 2, events.size());
    EXPECT_EQ("end-flush", events[i].kind);
    EXPECT_EQ("reposition", events[i + 1].kind);
    // Then the samples of the new position only, to the end, and one end of stream.
    DWORD expected = 50;
    for (i += 2; i < events.size() && events[i].kind == "sample"; ++i, ++expected)
        EXPECT_EQ(expected, events[i].bytes[0]);
    EXPECT_EQ(100u, expected);
    ASSERT_EQ(i + 1, events.size());
    EXPECT_EQ("eos", events[i].kind);
    EXPECT_EQ(0u, splitter.Count("error"));
}

TEST_F(PullerTest, SeekAfterTheEndRestartsDelivery)
{
    TestStream s;
    s.track = OwnedTrack::Uniform(10, 4, 10, 1000, 10, 0);
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file = NumberedFile(s.track, 40);
    Start(file, 0, 1000000, 1000000);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    EXPECT_EQ(TM_Start, (int)puller->GetState());

    CMpeg4SplitStream* stream = &s.stream;
    ASSERT_EQ(S_OK, puller->Seek(800000, 1000000, 1000000, [&] { return stream->SetPosition(800000, 1000000, 1.0); }));
    ASSERT_TRUE(splitter.WaitFor("eos", 2));
    std::vector<Event> samples = splitter.Samples();
    ASSERT_EQ(12u, samples.size());
    EXPECT_EQ(8, samples[10].bytes[0]);
    EXPECT_EQ(9, samples[11].bytes[0]);
}

// Windows wait in the worker and go to the splitter together; a failure of the last
// of them ends that pass like any failed delivery, and the next pass, even one with
// nothing to deliver, ends with its end of stream.
TEST_F(PullerTest, AFailedHandOverOfWindowsEndsOnlyItsOwnPass)
{
    TestStream s;
    s.track = OwnedTrack::Uniform(10, 4, 10, 1000, 10, 0);
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    const std::vector<BYTE> file = NumberedFile(s.track, 40);
    splitter.windows = TRUE;
    Start(file, 0, 1000000, 1000000);
    ASSERT_TRUE(splitter.WaitFor("eos"));
    std::vector<Event> samples = splitter.Samples();
    ASSERT_EQ(10u, samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(std::vector<BYTE>(4, (BYTE)i), samples[i].bytes);

    CMpeg4SplitStream* stream = &s.stream;
    splitter.windowsResult = E_FAIL;
    ASSERT_EQ(S_OK, puller->Seek(0, 1000000, 1000000, [&] { return stream->SetPosition(0, 1000000, 1.0); }));
    ASSERT_TRUE(splitter.WaitFor("error"));
    EXPECT_EQ(1u, splitter.Count("eos"));

    splitter.windowsResult = S_OK;
    ASSERT_EQ(S_OK, puller->Seek(900000, 800000, 1000000, [&] { return stream->SetPosition(900000, 800000, 1.0); }));
    ASSERT_TRUE(splitter.WaitFor("eos", 2));
    EXPECT_EQ(10u, splitter.Samples().size());
}

TEST_F(PullerTest, StopEndsAWorkerThatWaitsForAPage)
{
    // Downstream keeps every page: after 8 samples the worker waits for a ninth.
    TestStream s;
    s.track = OwnedTrack::Uniform(20, 4, 10, 1000, 20, 0);
    s.Bind(0, 5);
    splitter.streams = {&s.stream};
    splitter.holdPages = true;
    const std::vector<BYTE> file(80, 0);
    Start(file, 0, 2000000, 2000000);
    ASSERT_TRUE(splitter.WaitFor("sample", 8));
    EXPECT_EQ(S_OK, puller->Stop());
    EXPECT_EQ(S_OK, puller->Stop());
    EXPECT_EQ(8u, splitter.Samples().size());
    EXPECT_EQ(0u, splitter.Count("error"));  // the stop's own doing is no streaming error
    EXPECT_EQ(0u, splitter.Count("eos"));
    EXPECT_EQ(TM_Exit, (int)puller->GetState());
}

}  // namespace
