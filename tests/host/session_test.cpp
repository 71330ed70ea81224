// Whole graphs through the splitter module: file source -> splitter -> sinks. Both
// output-queue modes deliver the same stream, hostile sources and refusing sinks end
// cleanly, and the property frame follows the connection state.
#include "filter/IMpeg4Splitter.h"
#include "host/Notices.h"
#include "host/PropertyFrame.h"
#include "host/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

using namespace host;

namespace {

const std::string kSample = std::string(MP4SPLIT_SOURCE_DIR) + "/samples/sample.mp4";
const std::string kData = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";
// A generous guard so that a hang fails the test instead of stalling the run.
const DWORD kGuardMs = 60000;
// Nothing moving at all for this long means the graph will never end.
const DWORD kStallMs = 3000;

// The splitter comes from the module built beside the tests, whatever other tests
// register meanwhile.
class NoRegistry : public ::testing::Environment {
public:
    // Nothing here creates the file named, so the lookup finds no entry and falls back to the
    // module beside the program.
    void SetUp() override { setenv("MP4SPLIT_REGISTRY", (::testing::TempDir() + "session_test_no_registry.txt").c_str(), 1); }
};
// Runs during static initialisation, so the environment is known before the tests start.
// GoogleTest owns the object and deletes it, and the variable exists only to have something to
// initialise.
const auto* const kNoRegistry = ::testing::AddGlobalTestEnvironment(new NoRegistry);

// A file that cannot be opened gives an empty vector, not an error, so callers that need content
// must check for it.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Both results start as failures, so a run that stops after Open cannot be mistaken for one that
// played.
struct Outcome {
    HRESULT openResult = E_FAIL;
    HRESULT playResult = E_FAIL;
    std::string error;
    std::vector<PacketEvent> events;
    size_t pins = 0;
};

// Opens the bytes behind a source and plays every pin into a packet logger.
Outcome PlayAll(std::unique_ptr<ByteProvider> provider, const SinkOptions& sinkOptions = {}, PlayOptions play = {})
{
    Outcome run;
    Session session;
    run.openResult = session.Open(std::move(provider), &run.error);
    if (FAILED(run.openResult))
        return run;
    run.pins = session.Pins().size();
    // A movie can open and still offer nothing to play. S_FALSE sets this apart from a failure and
    // from a finished run, which gives S_OK; no sink is made and Play is not called.
    if (run.pins == 0) {
        run.playResult = S_FALSE;
        return run;
    }
    PacketLogger log;
    auto sink = SinkFilter::Create("log", &log, sinkOptions);
    EXPECT_EQ(session.AttachSink(sink.get(), &run.error), S_OK) << run.error;
    // Both limits replace whatever the caller passed. play is a copy, so the caller's options stay
    // as they were.
    play.timeoutMs = kGuardMs;
    play.stallMs = kStallMs;
    Completion c;
    run.playResult = session.Play(play, &c, &run.error);
    // Checks every played run for a hang, whichever test asked for it. It does not stop the test,
    // so the events are still returned.
    EXPECT_NE(run.playResult, VFW_E_TIMEOUT) << run.error;
    run.events = log.Events();
    return run;
}

// Both pins write to one log, where their events may interleave. Filtering keeps the order within
// the pin, which is the only order the tests compare.
std::vector<PacketEvent> OfPin(const std::vector<PacketEvent>& events, int pin)
{
    std::vector<PacketEvent> out;
    for (const auto& e : events)
        if (e.pin == pin)
            out.push_back(e);
    return out;
}

} // namespace

TEST(Session, BothQueueModesDeliverTheSameStream)
{
    // Filled mode by mode and pin by pin: 0 and 1 are pins 0 and 1 with receiveCanBlock false, 2
    // and 3 the same pins with it true.
    std::vector<std::vector<PacketEvent>> perMode;
    for (bool canBlock : {false, true}) {
        SinkOptions options;
        options.receiveCanBlock = canBlock;
        std::string why;
        Outcome run = PlayAll(OpenFileProvider(kSample, &why), options);
        ASSERT_EQ(run.openResult, S_OK) << run.error;
        ASSERT_EQ(run.playResult, S_OK) << run.error;
        ASSERT_EQ(run.pins, 2u);
        for (int pin = 0; pin < 2; pin++) {
            auto mine = OfPin(run.events, pin);
            ASSERT_FALSE(mine.empty());
            EXPECT_EQ(mine.front().kind, PacketEvent::NewSegment);
            // The first sample of the run is a discontinuity and every sample a sync point.
            bool first = true, ended = false;
            // One pass checks the order as well as the flags. first is true until a sample has
            // been seen, so the discontinuity flag must be set on that sample and clear on all
            // later ones, and ended catches samples that follow the end.
            for (const auto& e : mine) {
                if (e.kind == PacketEvent::EndOfStream)
                    ended = true;
                if (e.kind != PacketEvent::Sample)
                    continue;
                EXPECT_FALSE(ended) << "sample after the end of the stream";
                EXPECT_EQ(e.discontinuity, first);
                EXPECT_TRUE(e.sync);
                EXPECT_TRUE(e.hasStart && e.hasStop);
                first = false;
            }
            EXPECT_TRUE(ended);
            // The rewind at the end opens a new segment, which reaches the log or not
            // depending on whether the graph stops first; the stream ends at its end.
            auto end = std::find_if(mine.begin(), mine.end(),
                                    [](const PacketEvent& e) { return e.kind == PacketEvent::EndOfStream; });
            // Keeps the end-of-stream event and drops what follows. Without the cut, one mode
            // could have a trailing segment the other lacks, and the size comparison below would
            // fail by chance.
            if (end != mine.end())
                mine.erase(end + 1, mine.end());
            perMode.push_back(mine);
        }
    }
    // Per pin, the batched and the threaded queue hand over the same samples.
    for (int pin = 0; pin < 2; pin++) {
        const auto& a = perMode[size_t(pin)];
        // Adding 2 skips the two pins of the first mode: pin 1 compares entries 1 and 3.
        const auto& b = perMode[size_t(pin) + 2];
        ASSERT_EQ(a.size(), b.size()) << "pin " << pin;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].kind, b[i].kind);
            // The checksum stands for the payload, so the data is compared without being kept.
            EXPECT_EQ(a[i].crc, b[i].crc);
            EXPECT_EQ(a[i].start, b[i].start);
        }
    }
}

// The sample is read once through the file provider and once from a vector, and the payload
// checksums must match packet by packet.
TEST(Session, MemoryAndFileSourcesAgree)
{
    std::string why;
    Outcome file = PlayAll(OpenFileProvider(kSample, &why));
    Outcome memory = PlayAll(MakeMemoryProvider(ReadFile(kSample)));
    ASSERT_EQ(file.playResult, S_OK) << file.error;
    ASSERT_EQ(memory.playResult, S_OK) << memory.error;
    for (int pin = 0; pin < 2; pin++) {
        auto a = OfPin(file.events, pin), b = OfPin(memory.events, pin);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++)
            EXPECT_EQ(a[i].crc, b[i].crc);
    }
}

TEST(Session, HostileSourcesEndCleanly)
{
    std::vector<uint8_t> movie = ReadFile(kSample);
    ASSERT_FALSE(movie.empty());
    // As the labels and values line up, a plan gives: how often a read comes short (1 is every
    // read), how often one fails, the error to return, the offset from which reads fail (-1 for
    // none), and the bytes added to the reported length. Zero turns a count off.
    struct Case {
        const char* what;
        FaultPlan plan;
    } cases[] = {
        {"short reads", {3, 0, E_FAIL, -1, 0}},
        {"every read short", {1, 0, E_FAIL, -1, 0}},
        {"occasional failures", {0, 7, E_FAIL, -1, 0}},
        {"failures past the middle", {0, 0, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), int64_t(movie.size() / 2), 0}},
        {"length larger than the data", {0, 0, E_FAIL, -1, 1 << 20}},
        {"everything at once", {2, 5, E_ABORT, int64_t(movie.size() * 3 / 4), 4096}},
    };
    for (const auto& c : cases) {
        NoticeCapture notices;
        Outcome run = PlayAll(WithFaults(MakeMemoryProvider(movie), c.plan));
        // Either the movie does not open (with a reason) or playback ends.
        if (FAILED(run.openResult)) {
            EXPECT_FALSE(run.error.empty()) << c.what;
        } else {
            // Playback may finish or fail with any other code; only running into the time limit is
            // wrong.
            EXPECT_NE(run.playResult, VFW_E_TIMEOUT) << c.what << ": " << run.error;
        }
    }
}

TEST(Session, DamagedMoviesNeverCrash)
{
    std::vector<uint8_t> movie = ReadFile(kSample);
    // The fixed seed makes the same inputs in each run, so a failing input number can be
    // reproduced. Another draw added before the end of the noise changes the inputs made after it.
    std::mt19937 random(1234);
    std::vector<std::vector<uint8_t>> inputs;
    inputs.push_back({});                                          // empty
    inputs.push_back(std::vector<uint8_t>(movie.begin(), movie.begin() + 7)); // a partial box header
    // The last cut removes a single byte, so damage at the very end is covered as well as large
    // losses.
    for (size_t cut : {movie.size() / 10, movie.size() / 3, movie.size() - 1})
        inputs.push_back(std::vector<uint8_t>(movie.begin(), movie.begin() + long(cut)));
    for (int i = 0; i < 6; i++) { // bytes flipped here and there
        std::vector<uint8_t> damaged = movie;
        // The mask is between 1 and 255 and never 0, so each step really changes its byte. A
        // remainder of 0 gives mask 1, and 254 gives 255.
        for (int k = 0; k < 20; k++)
            damaged[random() % damaged.size()] ^= uint8_t(1 + random() % 255);
        inputs.push_back(damaged);
    }
    std::vector<uint8_t> noise(4096);
    for (auto& b : noise)
        b = uint8_t(random());
    inputs.push_back(noise);

    // The number in a message follows the order of the pushes: 0 is empty, 1 the partial header, 2
    // to 4 the cuts, 5 to 10 the flipped copies and 11 the noise. Input 7 is thus the third
    // flipped copy.
    for (size_t i = 0; i < inputs.size(); i++) {
        NoticeCapture notices;
        Outcome run = PlayAll(MakeMemoryProvider(inputs[i]));
        // Damage need not prevent opening, so success is accepted too. A refusal must come with a
        // reason, and PlayAll has already checked that playback did not hang.
        if (FAILED(run.openResult)) {
            EXPECT_FALSE(run.error.empty()) << "input " << i;
        }
    }
}

TEST(Session, ARefusingSinkGetsNoMoreSamples)
{
    for (bool canBlock : {false, true}) {
        SinkOptions options;
        options.receiveCanBlock = canBlock;
        options.refuseAfter = 5;
        std::string why;
        Session session;
        ASSERT_EQ(session.Open(OpenFileProvider(kSample, &why), &why), S_OK) << why;
        NullRenderer null;
        auto sink = SinkFilter::Create("refuser", &null, options);
        ASSERT_EQ(session.AttachSink(sink.get(), &why), S_OK) << why;
        PlayOptions play;
        play.timeoutMs = kGuardMs;
        play.stallMs = kStallMs;
        EXPECT_NE(session.Play(play, nullptr, &why), VFW_E_TIMEOUT) << why;
        // The limit holds for the sink as a whole, not per pin: the sample has two pins, yet
        // exactly five samples are accepted.
        EXPECT_EQ(sink->Accepted(), 5);
        // Only a lower bound, because more than one delivery can meet the refusal before the graph
        // ends.
        EXPECT_GE(sink->Refused(), 1);
    }
}

TEST(Session, StopPositionAndStartLimitWhatIsDelivered)
{
    std::string why;
    PlayOptions play;
    play.hasStart = true;
    // Times are in units of 100 ns, so playback runs from 0.5 s to 1 s.
    play.start = 5000000;
    play.hasStop = true;
    play.stop = 10000000;
    Outcome run = PlayAll(OpenFileProvider(kSample, &why), SinkOptions{}, play);
    ASSERT_EQ(run.playResult, S_OK) << run.error;
    for (int pin = 0; pin < 2; pin++) {
        auto mine = OfPin(run.events, pin);
        // After the flush of the start: the new segment, samples within it, the end.
        size_t flush = 0;
        // Events up to the flush belong to the stream before the seek to the start, so they are
        // left out of the checks.
        while (flush < mine.size() && mine[flush].kind != PacketEvent::EndFlush)
            flush++;
        ASSERT_LT(flush, mine.size());
        ASSERT_EQ(mine[flush + 1].kind, PacketEvent::NewSegment);
        EXPECT_EQ(mine[flush + 1].start, 5000000);
        EXPECT_EQ(mine[flush + 1].stop, 10000000);
        int samples = 0;
        for (size_t i = flush + 1; i < mine.size(); i++) {
            if (mine[i].kind != PacketEvent::Sample)
                continue;
            samples++;
            // Sample times count from the start of the segment, not of the movie: the stop at
            // 10000000 less the start at 5000000 leaves 5000000. A sample starting exactly at the
            // stop is still allowed.
            EXPECT_LE(mine[i].start, 5000000) << "beyond the stop";
        }
        EXPECT_GT(samples, 0);
        // The rewind after the end may add a new segment to the log before the graph stops, so
        // either event can be last.
        EXPECT_EQ(mine.back().kind == PacketEvent::EndOfStream || mine.back().kind == PacketEvent::NewSegment, true);
    }
}

TEST(Session, PropertyFrameFollowsTheConnection)
{
    Session session;
    std::string why;
    ASSERT_EQ(session.CreateSplitter(&why), S_OK) << why;
    PropertyFrame frame;
    // The frame is opened on a splitter that has no source yet, so the later texts can only come
    // from it following the changes.
    ASSERT_EQ(frame.Open(session.Splitter(), &why), S_OK) << why;
    EXPECT_EQ(frame.StatusText(), "static");
    EXPECT_EQ(frame.TracksText(), "Track Information:");

    std::vector<std::string> states;
    // Set after Open, so the initial "static" is not recorded. Each redraw stores the status at
    // that moment; the callback refers to frame and states, which must outlive its use.
    frame.OnRedraw([&](const std::string&) { states.push_back(frame.StatusText()); });
    ASSERT_EQ(session.ConnectSource(OpenFileProvider(kSample, &why), SourceOptions{}, &why), S_OK) << why;
    EXPECT_NE(frame.TracksText().find("2 track(s)"), std::string::npos) << frame.TracksText();
    NullRenderer null;
    auto sink = SinkFilter::Create("null", &null);
    ASSERT_EQ(session.AttachSink(sink.get(), &why), S_OK);
    PlayOptions play;
    play.timeoutMs = kGuardMs;
    ASSERT_EQ(session.Play(play, nullptr, &why), S_OK) << why;
    // Needed for the last recorded state: after playback the splitter is only back to "connected",
    // and removing the source makes it "static".
    session.DisconnectSource();
    // The whole list is compared, so a missing, repeated or reordered redraw fails the test.
    EXPECT_EQ(states, (std::vector<std::string>{"connected", "running", "connected", "static"}));
    EXPECT_EQ(frame.TracksText(), "Track Information:");
    frame.Close();
}
