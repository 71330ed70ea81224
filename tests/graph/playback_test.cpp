// Whole graphs through the module: file source -> splitter -> the host's sinks.
// Every sample arrives in both output-queue modes, a seek while delivering flushes
// and opens new segments, and the input can be disconnected and connected again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ByteProvider.h"
#include "host/Session.h"
#include "host/Sinks.h"

using namespace host;

namespace {

std::string DataPath(const std::string& name)
{
    return std::string(MP4SPLIT_SOURCE_DIR) + "/" + name;
}

struct Playback
{
    std::vector<PacketEvent> events;
    std::vector<TrackDescription> tracks;
    size_t pins = 0;
};

// Plays the file into a packet logger, optionally with a stop position (which is
// set by a seek while the graph delivers).
Playback Play(const std::string& file, bool receiveCanBlock, const PlayOptions& options = {})
{
    Playback result;
    std::string why;
    std::unique_ptr<ByteProvider> provider = OpenFileProvider(DataPath(file), &why);
    EXPECT_TRUE(provider) << why;
    if (!provider)
        return result;
    Session session;
    HRESULT hr = session.Open(std::move(provider), &why);
    EXPECT_EQ(hr, S_OK) << why;
    if (FAILED(hr))
        return result;
    PacketLogger logger;
    SinkOptions sinkOptions;
    sinkOptions.receiveCanBlock = receiveCanBlock;
    ComPtr<SinkFilter> sink = SinkFilter::Create("Packet Logger", &logger, sinkOptions);
    EXPECT_EQ(session.AttachSink(sink.get(), &why), S_OK) << why;
    PlayOptions play = options;
    play.timeoutMs = 60000; // a guard against a hang, not a timing check
    Completion completion;
    EXPECT_EQ(session.Play(play, &completion, &why), S_OK) << why;
    EXPECT_EQ(completion.hr, S_OK);
    result.events = logger.Events();
    result.tracks = session.Tracks();
    result.pins = session.Pins().size();
    session.Close();
    return result;
}

// The pin's events up to its last end of stream: the rewind that follows the end of
// the stream opens one more segment, which may or may not arrive before the graph
// stops.
std::vector<PacketEvent> OfPin(const std::vector<PacketEvent>& events, int pin)
{
    std::vector<PacketEvent> v;
    for (const PacketEvent& e : events)
        if (e.pin == pin)
            v.push_back(e);
    while (!v.empty() && v.back().kind != PacketEvent::EndOfStream)
        v.pop_back();
    return v;
}

std::string Describe(const PacketEvent& e)
{
    switch (e.kind) {
    case PacketEvent::NewSegment:
        return "segment " + std::to_string(e.start) + " " + std::to_string(e.stop);
    case PacketEvent::Sample:
        return "sample " + std::to_string(e.start) + " " + std::to_string(e.stop) + " " +
               std::to_string(e.size) + (e.sync ? " sync" : "") + (e.discontinuity ? " disc" : "") + " " +
               std::to_string(e.crc);
    case PacketEvent::BeginFlush:
        return "begin-flush";
    case PacketEvent::EndFlush:
        return "end-flush";
    case PacketEvent::EndOfStream:
        return "eos";
    }
    return "?";
}

// What each pin receives does not depend on whether downstream can block (a queue
// thread of its own) or not (batches on the worker): same samples, times, flags and
// bytes, one segment first and one end of stream last. Video pins get every sample.
TEST(Playback, EveryPinGetsTheSameInBothQueueModes)
{
    const char* files[] = {
        "samples/sample.mp4",          "tests/data/h264_aac.mp4",     "tests/data/h264_text_aac.mp4",
        "tests/data/hevc_176x144.mp4", "tests/data/hevc_gop10_bframes.mp4", "tests/data/mp3_128k_44100.mp4",
        "tests/data/mpeg4_part2.mp4",  "tests/data/h263.3gp",         "tests/data/pcm_twos.mov",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        Playback queued = Play(file, true);
        Playback batched = Play(file, false);
        ASSERT_GT(queued.pins, 0u);
        ASSERT_EQ(queued.pins, batched.pins);
        for (int pin = 0; pin < static_cast<int>(queued.pins); pin++) {
            SCOPED_TRACE(pin);
            std::vector<PacketEvent> a = OfPin(queued.events, pin), b = OfPin(batched.events, pin);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); i++)
                EXPECT_EQ(Describe(a[i]), Describe(b[i])) << i;
            ASSERT_GE(a.size(), 3u);
            EXPECT_EQ(a.front().kind, PacketEvent::NewSegment);
            EXPECT_EQ(a.back().kind, PacketEvent::EndOfStream);
            size_t samples = 0;
            for (const PacketEvent& e : a) {
                if (e.kind != PacketEvent::Sample)
                    continue;
                samples++;
                EXPECT_TRUE(e.sync);
                EXPECT_TRUE(e.hasStart && e.hasStop);
            }
            for (const TrackDescription& t : queued.tracks) {
                if (t.pin == pin && t.isVideo) {
                    EXPECT_EQ(samples, t.samples) << t.pinName;
                }
            }
        }
    }
}

// A stop position set while the graph delivers is a seek: every pin sees the flush,
// then at once a new segment that ends at the stop, then samples and one end of
// stream.
TEST(Playback, SeekWhileDeliveringFlushesAndOpensNewSegments)
{
    for (bool receiveCanBlock : {true, false}) {
        SCOPED_TRACE(receiveCanBlock);
        PlayOptions options;
        options.hasStop = true;
        options.stop = 10000000; // 1 s
        Playback p = Play("samples/sample.mp4", receiveCanBlock, options);
        ASSERT_EQ(p.pins, 2u);
        for (int pin = 0; pin < 2; pin++) {
            SCOPED_TRACE(pin);
            std::vector<PacketEvent> events = OfPin(p.events, pin);
            size_t begin = events.size(), end = events.size();
            for (size_t i = 0; i < events.size(); i++) {
                if (events[i].kind == PacketEvent::BeginFlush)
                    begin = i;
                if (events[i].kind == PacketEvent::EndFlush)
                    end = i;
            }
            // (What was already on its way downstream when the flush began may still
            // arrive before the end of the flush; the sink throws it away.)
            ASSERT_LT(begin, events.size());
            ASSERT_GT(end, begin);
            ASSERT_LT(end + 2, events.size());
            EXPECT_EQ(events[end + 1].kind, PacketEvent::NewSegment);
            EXPECT_EQ(events[end + 1].stop, 10000000);
            EXPECT_EQ(events.back().kind, PacketEvent::EndOfStream);
            size_t samples = 0, eos = 0;
            for (size_t i = end + 1; i < events.size(); i++) {
                samples += events[i].kind == PacketEvent::Sample;
                eos += events[i].kind == PacketEvent::EndOfStream;
            }
            EXPECT_GT(samples, 0u);
            EXPECT_EQ(eos, 1u);
            // The first sample after the flush is marked as a discontinuity.
            for (size_t i = end + 1; i < events.size(); i++) {
                if (events[i].kind == PacketEvent::Sample) {
                    EXPECT_TRUE(events[i].discontinuity);
                    break;
                }
            }
        }
    }
}

// Disconnecting the input closes the movie and removes the output pins; connecting
// again opens it afresh, and it plays.
TEST(Playback, DisconnectAndConnectAgain)
{
    std::string why;
    Session session;
    ASSERT_EQ(session.Open(OpenFileProvider(DataPath("samples/sample.mp4"), &why), &why), S_OK) << why;
    EXPECT_EQ(session.ConnectionState(), 1u);
    EXPECT_EQ(session.Pins().size(), 2u);
    ASSERT_EQ(session.DisconnectSource(), S_OK);
    EXPECT_EQ(session.ConnectionState(), 0u);
    EXPECT_TRUE(session.Pins().empty());

    ASSERT_EQ(session.ConnectSource(OpenFileProvider(DataPath("tests/data/h264_aac.mp4"), &why), SourceOptions{}, &why),
              S_OK)
        << why;
    ASSERT_EQ(session.Pins().size(), 2u);
    NullRenderer renderer;
    ComPtr<SinkFilter> sink = SinkFilter::Create("Null Renderer", &renderer);
    ASSERT_EQ(session.AttachSink(sink.get(), &why), S_OK) << why;
    PlayOptions play;
    play.timeoutMs = 60000;
    Completion completion;
    ASSERT_EQ(session.Play(play, &completion, &why), S_OK) << why;
    for (const NullRenderer::PinCount& c : renderer.Counts()) {
        EXPECT_TRUE(c.ended);
        EXPECT_GT(c.samples, 0u);
    }
    EXPECT_EQ(session.ConnectionState(), 1u);
    session.Close();
}

} // namespace
