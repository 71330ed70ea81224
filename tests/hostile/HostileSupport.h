// Shared by the hostile-input tests: movies built in code whose sample bytes tell
// where they came from, the parser open with its heap peak measured, a whole graph
// over a (possibly faulty) memory source whose sink keeps every byte it receives,
// and the mp4split program run on a file.
#pragma once

#include "container/Mpeg4Track.h"
#include "host/ByteProvider.h"
#include "host/Session.h"
#include "host/Sinks.h"
#include "tests/hostile/MemoryMeter.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/MemoryByteSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hostile {

using boxes::Bytes;

// Heap an open may use for a file of n bytes: a fixed part (the header scratch
// buffer, the tree, the records) and a part proportional to what the file holds.
inline int64_t HeapBound(size_t n)
{
    return 4 * 1024 * 1024 + 32 * (int64_t)n;
}

// A 'sowt' PCM track of `frames` 4-byte frames, frame i holding the 32-bit
// little-endian number i, so that delivered bytes show which frames they are.
inline boxes::TrackSpec PcmTrack(uint32_t frames, uint32_t framesPerChunk = 100)
{
    boxes::TrackSpec t;
    t.handler = "soun";
    t.timeScale = 44100;
    t.sampleEntry = boxes::audioEntry("sowt", 0, {}, 2, 16, 44100);
    for (uint32_t i = 0; i < frames; i++)
        t.samples.push_back({(uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i >> 16), (uint8_t)(i >> 24)});
    t.samplesPerChunk = framesPerChunk;
    t.commonSize = true;
    return t;
}

// With moovFirst false the media data comes first, so that editing the moov leaves
// the chunk offsets right.
inline Bytes PcmMovie(uint32_t frames = 4410, bool moovFirst = false)
{
    boxes::MovieSpec m;
    m.tracks.push_back(PcmTrack(frames));
    m.moovFirst = moovFirst;
    return boxes::buildMovie(m);
}

// esds content of a 44.1 kHz stereo AAC LC track.
inline Bytes AacEsdsContent()
{
    return {0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x18, 0x00,
            0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};
}

// An H.264 track (one I slice, then P slices, 4-byte lengths) and an AAC track.
inline boxes::MovieSpec AvcAacSpec(uint32_t pictures = 10)
{
    using namespace boxes;
    TrackSpec v;
    v.handler = "vide";
    v.timeScale = 1000;
    v.sampleDuration = 40;
    v.width = 64;
    v.height = 48;
    v.sampleEntry = visualEntry("avc1", 64, 48, {avcC({avcSps(4, 3)}, {avcPps()})});
    for (uint32_t i = 0; i < pictures; i++)
        v.samples.push_back(lengthPrefixed({i == 0 ? avcSlice(5, 2) : avcSlice(1, 0)}));
    v.syncSamples = std::vector<uint32_t>{1};
    TrackSpec a;
    a.handler = "soun";
    a.trackId = 2;
    a.timeScale = 44100;
    a.sampleDuration = 1024;
    a.sampleEntry = audioEntry("mp4a", 0, {box("esds", AacEsdsContent())});
    for (uint32_t i = 0; i < pictures; i++)
        a.samples.push_back(Bytes(20, (uint8_t)(0x21 + i)));
    MovieSpec m;
    m.tracks = {v, a};
    return m;
}

// The file with `child` added as the last child of the box at `path`.
inline Bytes AppendChild(const Bytes& file, const std::string& path, const Bytes& child)
{
    return boxes::editBox(file, path, [&](const Bytes& b) {
        Bytes grown = boxes::cat({b, child});
        Bytes size = boxes::be32((uint32_t)grown.size());
        std::copy(size.begin(), size.end(), grown.begin());
        return grown;
    });
}

// The parser's open of a file in memory.
struct ParserRun
{
    HRESULT hr = E_FAIL;
    std::string error;
    int64_t peak = 0;
    DWORD tracks = 0;
};

inline ParserRun OpenWithParser(const Bytes& file, MemoryByteSource* source = nullptr)
{
    MemoryByteSource own(file);
    MemoryByteSource* s = source ? source : &own;
    ParserRun r;
    Mpeg4Status error;
    memmeter::Start();
    {
        CMpeg4Track movie;
        r.hr = movie.Open(s, MPEG4_OPEN_PARSE, &error);
        r.peak = memmeter::Peak();
        r.tracks = movie.GetTrackCount();
    }
    r.error = error;
    return r;
}

// A sink listener that keeps every sample's bytes, per pin in arrival order.
class KeepingListener : public host::SinkListener
{
public:
    struct Sample
    {
        int pin;
        REFERENCE_TIME start;
        bool discontinuity;
        Bytes bytes;
    };
    HRESULT OnSample(int pin, const host::SampleView& s) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        samples_.push_back({pin, s.start, s.discontinuity, Bytes(s.data, s.data + s.size)});
        return S_OK;
    }
    void OnBeginFlush(int) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        flushes_++;
    }
    void OnEndOfStream(int) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        ends_++;
    }
    std::vector<Sample> Samples() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return samples_;
    }
    int Ends() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return ends_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Sample> samples_;
    int flushes_ = 0;
    int ends_ = 0;
};

// Counts the reads that reach the provider beneath it.
class CountingProvider : public host::ByteProvider
{
public:
    CountingProvider(std::unique_ptr<host::ByteProvider> inner, std::atomic<uint32_t>* calls)
        : inner_(std::move(inner)), calls_(calls)
    {
    }
    int64_t size() const override { return inner_->size(); }
    int64_t reportedLength() const override { return inner_->reportedLength(); }
    std::string name() const override { return inner_->name(); }
    std::string lastFailure() const override { return inner_->lastFailure(); }
    HRESULT read(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead) override
    {
        ++*calls_;
        return inner_->read(position, length, buffer, bytesRead);
    }

private:
    std::unique_ptr<host::ByteProvider> inner_;
    std::atomic<uint32_t>* calls_;
};

// A whole graph: memory source -> splitter -> one keeping sink on every pin.
struct GraphRun
{
    HRESULT open = E_FAIL;
    std::string openError;
    HRESULT play = E_FAIL;
    std::string playError;
    host::Completion completion;
    std::vector<KeepingListener::Sample> samples;
    std::vector<host::TrackDescription> tracks;
    size_t pins = 0;
    int ends = 0;
    // Reads of the source by the end of the open, and in all.
    uint32_t openReads = 0, reads = 0;
};

// Guard against a hang, not a timing check.
constexpr DWORD kPlayGuardMs = 60000;

// fromMiddle starts the playback with a seek to the middle of the movie.
inline GraphRun PlayInGraph(const Bytes& file, const host::FaultPlan* faults = nullptr, bool receiveCanBlock = false,
                            bool fromMiddle = false)
{
    GraphRun r;
    std::unique_ptr<host::ByteProvider> provider = host::MakeMemoryProvider(file, "hostile.mp4");
    if (faults)
        provider = host::WithFaults(std::move(provider), *faults);
    std::atomic<uint32_t> reads{0};
    provider = std::make_unique<CountingProvider>(std::move(provider), &reads);
    host::Session session;
    r.open = session.Open(std::move(provider), &r.openError);
    r.openReads = r.reads = reads;
    if (FAILED(r.open))
        return r;
    r.pins = session.Pins().size();
    r.tracks = session.Tracks();
    KeepingListener listener;
    host::SinkOptions options;
    options.receiveCanBlock = receiveCanBlock;
    host::ComPtr<host::SinkFilter> sink = host::SinkFilter::Create("Keeper", &listener, options);
    if (r.pins) {
        EXPECT_EQ(session.AttachSink(sink.get(), &r.playError), S_OK) << r.playError;
        host::PlayOptions play;
        play.timeoutMs = kPlayGuardMs;
        if (fromMiddle) {
            play.hasStart = true;
            play.start = session.Duration() / 2;
        }
        r.play = session.Play(play, &r.completion, &r.playError);
    }
    r.samples = listener.Samples();
    r.ends = listener.Ends();
    session.Close();
    r.reads = reads;
    return r;
}

// The frames a PCM sample carries must be consecutive numbers below `frames`: bytes
// of the file, in their order, and nothing else.
inline void ExpectPcmFrames(const Bytes& bytes, uint32_t frames, uint32_t* first = nullptr)
{
    ASSERT_EQ(bytes.size() % 4, 0u);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t v = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | ((uint32_t)bytes[i + 3] << 24);
        if (i == 0 && first)
            *first = v;
        ASSERT_LT(v, frames) << "a frame the file does not hold";
        if (i > 0) {
            uint32_t prev = bytes[i - 4] | (bytes[i - 3] << 8) | (bytes[i - 2] << 16) | ((uint32_t)bytes[i - 1] << 24);
            ASSERT_EQ(v, prev + 1) << "frames out of order at byte " << i;
        }
    }
}

// The mp4split program on a file: exit status, standard error and (when asked for)
// standard output.
struct ToolRun
{
    int status = -1;
    std::string err;
    std::string out;
};

inline std::string TempPath(const std::string& name)
{
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/mp4split-hostile-" + std::to_string(getpid()) + "-" + name;
}

inline ToolRun RunTool(const std::string& command, const Bytes& file, const std::string& name, bool keepOut = false)
{
    const std::string path = TempPath(name);
    const std::string errPath = path + ".err";
    const std::string outPath = keepOut ? path + ".out" : "/dev/null";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), (std::streamsize)file.size());
    }
    const std::string line = std::string("timeout 120 '") + MP4SPLIT_BINARY_DIR + "/mp4split' " + command + " '" + path +
                             "' > '" + outPath + "' 2> '" + errPath + "'";
    int raw = system(line.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errPath);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (keepOut) {
        std::ifstream outText(outPath, std::ios::binary);
        r.out.assign(std::istreambuf_iterator<char>(outText), std::istreambuf_iterator<char>());
        unlink(outPath.c_str());
    }
    unlink(path.c_str());
    unlink(errPath.c_str());
    return r;
}

} // namespace hostile
