// Delivery through the splitter's pins: what downstream receives in both queue modes,
// the allocator it is given, seeking while delivering, and stopping while the worker
// waits for a page that downstream holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "container/Mpeg4Track.h"
#include "tests/filter/FilterFakes.h"

using namespace filtertest;

namespace {

std::vector<std::string> Samples(const std::vector<std::string>& events)
{
    std::vector<std::string> v;
    for (const std::string& e : events)
        if (e.rfind("sample ", 0) == 0)
            v.push_back(e);
    return v;
}

std::vector<std::string> UpToEos(std::vector<std::string> events);

// A MUTA stream of 10 000 bytes: three samples of 4096, 4096 and 1808 bytes, each
// stamped from the running time, the first after the segment and flagged.
TEST(Delivery, EverySampleArrivesInBothQueueModes)
{
    for (bool canBlock : {true, false}) {
        SCOPED_TRACE(canBlock ? "queued on a thread" : "batched on the worker");
        SplitterRig rig;
        ASSERT_EQ(rig.ConnectInput(MutaStream(10000), StreamType(kSubtypeMuta)), S_OK);
        rig.ConnectSinks(canBlock);
        ASSERT_EQ(rig.Pause(), S_OK);
        ASSERT_TRUE(rig.sinks[0]->WaitForEos());
        const std::vector<std::string> expected = {
            "segment 0 566893 1",
            "sample 0 232199 4096 sync disc",
            "sample 232199 464399 4096 sync",
            "sample 464399 566893 1808 sync",
            "eos",
        };
        EXPECT_EQ(UpToEos(rig.sinks[0]->Events()), expected);
        rig.Stop();
    }
}

// Downstream gets the pin's own allocator, read-only: the samples are windows onto
// the input pages.
TEST(Delivery, DownstreamGetsTheWindowAllocator)
{
    SplitterRig rig;
    ASSERT_EQ(rig.ConnectInput(MutaStream(10000), StreamType(kSubtypeMuta)), S_OK);
    rig.ConnectSinks();
    const ALLOCATOR_PROPERTIES& agreed = rig.sinks[0]->pin->agreed;
    EXPECT_EQ(agreed.cBuffers, 200);
    EXPECT_EQ(agreed.cbBuffer, 4096);
    EXPECT_EQ(agreed.cbAlign, 1);
    EXPECT_EQ(agreed.cbPrefix, 0);
    EXPECT_TRUE(rig.sinks[0]->pin->readOnly);
}

// The events up to the end of stream (the rewind after it opens a new segment).
std::vector<std::string> UpToEos(std::vector<std::string> events)
{
    auto eos = std::find(events.begin(), events.end(), "eos");
    if (eos != events.end())
        events.erase(eos + 1, events.end());
    return events;
}

// The H.264 + AAC sample movie: both pins deliver their samples, each a sync point
// with both times, and end their streams. The video delivers every sample; the audio
// that comes before the first (late-presented) video sample is dropped, and the rest
// follows without a gap.
TEST(Delivery, BothTracksOfTheSampleMovieArrive)
{
    SplitterRig rig;
    ASSERT_EQ(rig.ConnectInput(SampleMovie()), S_OK);
    rig.ConnectSinks();
    ASSERT_EQ(rig.sinks.size(), 2u);
    TrackListInfo tracks = {};
    rig.splitter->GetTrackInfo(&tracks);
    ASSERT_EQ(tracks.dwTrackCount, 2u);
    const TrackData* records = *tracks.ppTrackData;
    ASSERT_EQ(rig.Pause(), S_OK);
    for (size_t i = 0; i < rig.sinks.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(rig.sinks[i]->WaitForEos());
        std::vector<std::string> events = UpToEos(rig.sinks[i]->Events());
        std::vector<std::string> samples = Samples(events);
        EXPECT_EQ(events.front().rfind("segment ", 0), 0u);
        EXPECT_EQ(events.back(), "eos");
        ASSERT_FALSE(samples.empty());
        EXPECT_NE(samples.front().find(" disc"), std::string::npos);
        for (const std::string& s : samples) {
            EXPECT_NE(s.find(" sync"), std::string::npos) << s;
            EXPECT_EQ(s.find(" notime"), std::string::npos) << s;
        }
        if (i == 0) {
            EXPECT_EQ(samples.size(), records[i].dwSampleCount);
            continue;
        }
        EXPECT_LE(samples.size(), records[i].dwSampleCount);
        EXPECT_GE(samples.size() + 8, records[i].dwSampleCount);
        long long lastStop = -1;
        for (const std::string& s : samples) {
            long long a = 0, b = 0;
            ASSERT_EQ(std::sscanf(s.c_str(), "sample %lld %lld", &a, &b), 2);
            if (lastStop >= 0) {
                EXPECT_EQ(a, lastStop) << s;
            }
            lastStop = b;
        }
    }
}

// A MUTA stream long enough that downstream can hold every input page.
constexpr size_t kLongMuta = 100 * 4096;

// Downstream holds every sample, so the worker ends up waiting for a page; Stop
// must still come back, and the wait it breaks is not reported as an error.
TEST(Delivery, StopWhileTheWorkerWaitsForAPage)
{
    for (bool canBlock : {true, false}) {
        SCOPED_TRACE(canBlock ? "queued on a thread" : "batched on the worker");
        EventGraph graph; // outlives the splitter that reports to it
        SplitterRig rig;
        ASSERT_EQ(rig.Filter()->JoinFilterGraph(&graph, L"splitter"), S_OK);
        ASSERT_EQ(rig.ConnectInput(MutaStream(kLongMuta), StreamType(kSubtypeMuta)), S_OK);
        rig.ConnectSinks(canBlock, true);
        ALLOCATOR_PROPERTIES pages = {};
        rig.splitter->GetInputAllocator()->GetProperties(&pages);
        ASSERT_LT(pages.cBuffers, 100);
        ASSERT_EQ(rig.Pause(), S_OK);
        // The segment, then one sample per page until every page is held.
        ASSERT_TRUE(rig.sinks[0]->WaitForEvents(1 + static_cast<size_t>(pages.cBuffers)));
        EXPECT_EQ(rig.sinks[0]->HeldCount(), static_cast<size_t>(pages.cBuffers));

        rig.Stop();
        DWORD state = 99;
        rig.splitter->GetConnectionState(&state);
        EXPECT_EQ(state, SPLITTER_STATE_CONNECTED);
        std::vector<std::string> events = rig.sinks[0]->Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "eos"), 0);
        EXPECT_TRUE(graph.events.empty());
        rig.sinks[0]->ReleaseHeld();

        // And it plays again from the start.
        rig.sinks[0]->hold = false;
        ASSERT_EQ(rig.Pause(), S_OK);
        ASSERT_TRUE(rig.sinks[0]->WaitForEos());
        EXPECT_EQ(Samples(rig.sinks[0]->Events()).size(), static_cast<size_t>(pages.cBuffers) + 100);
        rig.Stop();
        rig.Filter()->JoinFilterGraph(nullptr, nullptr);
    }
}

// A pin whose movie names no buffer size still becomes active, and a connected pin
// without a queue still tells downstream that the stream has ended.
TEST(Delivery, PinsWithoutSizeOrQueueStillEndTheirStreams)
{
    SplitterRig rig;
    ASSERT_EQ(rig.ConnectInput(MutaStream(10000), StreamType(kSubtypeMuta)), S_OK);
    HRESULT hr = S_OK;
    CMpeg4SplitOutputPin* pin = new CMpeg4SplitOutputPin(nullptr, rig.splitter, rig.splitter->GetFilter(),
                                                         &rig.splitter->csFilter, &hr, L"Extra Output");
    ASSERT_EQ(hr, S_OK);
    pin->NonDelegatingAddRef();
    pin->SetBufferSize(0);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    ASSERT_EQ(pin->AddMediaType(&mt), S_OK);
    FakeSink* sink = new FakeSink();
    sink->GetNonDelegatingUnknown()->AddRef();
    ASSERT_EQ(pin->Connect(sink->pin, nullptr), S_OK);
    sink->Pause();

    pin->DeliverEndOfStream(); // connected, not active: no queue
    EXPECT_EQ(sink->Events(), std::vector<std::string>({"eos"}));

    EXPECT_EQ(pin->Active(), S_OK);
    EXPECT_NE(pin->pQueue, nullptr);
    pin->DeliverEndOfStream();
    ASSERT_TRUE(sink->WaitForEos(2));
    EXPECT_EQ(pin->Inactive(), S_OK);

    sink->Stop();
    sink->pin->Disconnect();
    pin->Disconnect();
    pin->NonDelegatingRelease();
    sink->GetNonDelegatingUnknown()->Release();
}

// A seek while the worker delivers: downstream sees the flush, then the new segment,
// then samples from the new position only, and one end of stream.
TEST(Delivery, SeekWhileDelivering)
{
    SplitterRig rig;
    ASSERT_EQ(rig.ConnectInput(MutaStream(kLongMuta), StreamType(kSubtypeMuta)), S_OK);
    rig.ConnectSinks(true, true);
    ALLOCATOR_PROPERTIES pages = {};
    rig.splitter->GetInputAllocator()->GetProperties(&pages);
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_TRUE(rig.sinks[0]->WaitForEvents(1 + static_cast<size_t>(pages.cBuffers)));

    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(rig.splitter->GetNonDelegatingUnknown()->QueryInterface(IID_IMediaSeeking,
                                                                      reinterpret_cast<void**>(&seeking)),
              S_OK);
    rig.sinks[0]->hold = false;
    LONGLONG position = 10000000; // 1 s
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    seeking->Release();
    ASSERT_TRUE(rig.sinks[0]->WaitForEos());

    std::vector<std::string> events = rig.sinks[0]->Events();
    auto begin = std::find(events.begin(), events.end(), "begin-flush");
    ASSERT_NE(begin, events.end());
    auto end = std::find(begin, events.end(), "end-flush");
    ASSERT_NE(end, events.end());
    EXPECT_EQ(std::count(events.begin(), events.end(), "eos"), 1);
    // Nothing between the flush marks but the flush itself.
    EXPECT_EQ(end - begin, 1);
    ASSERT_NE(end + 1, events.end());
    EXPECT_EQ((end + 1)->rfind("segment 10000000 ", 0), 0u) << *(end + 1);
    std::vector<std::string> after = Samples(std::vector<std::string>(end + 1, events.end()));
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after.front().find(" disc"), std::string::npos);
    // 1 s of 44.1 kHz stereo 16-bit is 176 400 bytes: the rest of the stream arrives.
    size_t bytes = 0;
    for (const std::string& s : after) {
        long long a = 0, b = 0;
        int size = 0;
        ASSERT_EQ(std::sscanf(s.c_str(), "sample %lld %lld %d", &a, &b, &size), 3);
        bytes += static_cast<size_t>(size);
    }
    EXPECT_GE(bytes, kLongMuta - 176400 - 4096);
    EXPECT_LE(bytes, kLongMuta - 176400 + 4096);
}

} // namespace
