// The sample movie (H.264 with B-frames and AAC) delivered end to end by the
// puller through the movie object and its streams, without a graph: every sample
// arrives once, in start-code form with its parameter sets, stamped with its
// composition time; a seek restarts at the key frame before the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "delivery/Mpeg4SplitPuller.h"
#include "movie/Mpeg4SplitMovie.h"
#include "tests/delivery/DeliveryFixtures.h"
#include "tests/support/MemoryByteSource.h"
#include "tests/support/SourceFiles.h"

namespace {

std::vector<BYTE> ReadSampleMovie()
{
    return ReadSourceFile("samples/sample.mp4");
}

// Binds every stream that gets a pin to a recording output of its own.
class RecordingPins : public CMpeg4MoviePinFactory
{
public:
    std::map<CMpeg4SplitStream*, std::unique_ptr<RecordingOutput>> outputs;

    HRESULT CreateOutputPin(LPCWSTR, CMpeg4SplitStream* pStream, DWORD) override
    {
        auto& output = outputs[pStream];
        output.reset(new RecordingOutput);
        pStream->SetOutput(output.get());
        return S_OK;
    }
};

// The splitter's part in delivery: pages go to the movie, which hands them to the
// stream named by the request; the end of the stream rewinds the streams.
class MovieCallbacks : public CMpeg4PullerCallbacks
{
public:
    explicit MovieCallbacks(CMpeg4SplitMovie* movie) : pMovie(movie) {}

    BOOL IsOutputConnected() override { return TRUE; }
    CMpeg4SplitStream* GetStream(DWORD i) override { return pMovie->GetStream(i); }
    HRESULT ProcessSample(IMediaSample* pSample, const SampleRequest* pRequest) override
    {
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        LONG used = 0;
        order.push_back(pRequest->dwStreamIndex);
        return pMovie->Deliver(pRequest, p, pSample->GetActualDataLength(), &used);
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT EndOfStream() override
    {
        pMovie->RewindStreams();
        std::lock_guard<std::mutex> lock(m);
        ++ends;
        changed.notify_all();
        return S_OK;
    }
    void StreamingError(HRESULT) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++errors;
        changed.notify_all();
    }
    bool WaitForEnd(int count)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return ends >= count || errors; });
    }

    std::vector<DWORD> order;  // written by the worker, read after it has ended
    int ends = 0, errors = 0;

private:
    CMpeg4SplitMovie* pMovie;
    std::mutex m;
    std::condition_variable changed;
};

bool StartsWithStartCode(const std::vector<BYTE>& b)
{
    return b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1;
}

// Walks a start-code sample: every unit found behind 00 00 00 01.
std::vector<BYTE> NalTypes(const std::vector<BYTE>& b)
{
    std::vector<BYTE> types;
    for (size_t i = 0; i + 4 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1)
            types.push_back(b[i + 4] & 31);
    return types;
}

class MovieDelivery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = ReadSampleMovie();
        ASSERT_FALSE(file.empty());
        source.reset(new MemoryByteSource(file));
        movie.reset(new CMpeg4SplitMovie(nullptr));
        movie->SetPinFactory(&pins);
        Mpeg4Status error;
        ASSERT_EQ(S_OK, movie->Open(source.get(), nullptr, &error, MPEG4_OPEN_MODE_MP4)) << error;
        ASSERT_EQ(2u, movie->GetStreamCount());
        ASSERT_EQ(2u, pins.outputs.size());

        HRESULT hr = S_OK;
        allocator = new CMemAllocator(nullptr, nullptr, &hr);
        allocator->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES request = {64, (LONG)movie->GetBufferSize(), 1, 0}, actual = {};
        ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
        reader.reset(new MemoryAsyncReader(file));
        callbacks.reset(new MovieCallbacks(movie.get()));
        puller.reset(new CMpeg4SplitPuller(callbacks.get()));
        ASSERT_EQ(S_OK, puller->SetSource(reader.get(), allocator, TRUE));
    }
    void TearDown() override
    {
        puller.reset();
        if (allocator)
            allocator->NonDelegatingRelease();
    }

    RecordingOutput& Output(DWORD i) { return *pins.outputs[movie->GetStream(i)]; }

    std::vector<BYTE> file;
    std::unique_ptr<MemoryByteSource> source;
    RecordingPins pins;
    std::unique_ptr<CMpeg4SplitMovie> movie;
    CMemAllocator* allocator = nullptr;
    std::unique_ptr<MemoryAsyncReader> reader;
    std::unique_ptr<MovieCallbacks> callbacks;
    std::unique_ptr<CMpeg4SplitPuller> puller;
};

TEST_F(MovieDelivery, EverySampleArrivesOnceStampedAndInStartCodeForm)
{
    movie->ResetStreams();
    ASSERT_EQ(S_OK, puller->Seek(movie->GetStart(), movie->GetStop(), movie->GetStop()));
    ASSERT_EQ(S_OK, puller->Start());
    ASSERT_TRUE(callbacks->WaitForEnd(1));
    puller->Stop();
    EXPECT_EQ(0, callbacks->errors);

    CMpeg4SplitStream* video = movie->GetStream(0);
    CMpeg4SplitStream* audio = movie->GetStream(1);
    ASSERT_EQ(4u, video->Track.dwStreamType);
    const RecordingOutput& v = Output(0);
    const RecordingOutput& a = Output(1);
    ASSERT_EQ(video->Track.dwSampleCount, v.delivered.size());  // the last frame too
    // The video is first shown two frames in (B-frames), later than one frame
    // length: the audio before it is dropped, everything after it arrives.
    const TrackData& at = audio->Track;
    const double videoStart = (double)Mpeg4SampleTime(&video->Track, 0) / video->Track.dwTimeScale;
    DWORD early = 0;
    while ((double)Mpeg4SampleTime(&at, early) / at.dwTimeScale < videoStart)
        ++early;
    EXPECT_EQ(4u, early);
    ASSERT_EQ(at.dwSampleCount - early, a.delivered.size());

    // Video: composition times as stamps, each of them once; start codes; the
    // parameter sets in front of every key frame.
    std::vector<REFERENCE_TIME> stamps, expected;
    const TrackData& t = video->Track;
    for (DWORD i = 0; i < t.dwSampleCount; ++i)
        expected.push_back(Mpeg4SignedUnitsToTime(t.lpllCompositionTime[i], t.dwTimeScale));
    for (size_t i = 0; i < v.delivered.size(); ++i) {
        const auto& d = v.delivered[i];
        stamps.push_back(std::get<0>(d));
        EXPECT_EQ(std::get<0>(d) + 1, std::get<1>(d));
        EXPECT_TRUE(StartsWithStartCode(std::get<2>(d))) << "video sample " << i;
        bool key = std::binary_search(t.lpdwKeyFrame, t.lpdwKeyFrame + t.dwKeyFrameCount, (DWORD)i + 1);
        std::vector<BYTE> types = NalTypes(std::get<2>(d));
        bool hasSps = std::find(types.begin(), types.end(), 7) != types.end();
        EXPECT_EQ(key, hasSps) << "video sample " << i;
    }
    EXPECT_EQ(expected, stamps);
    EXPECT_FALSE(std::is_sorted(stamps.begin(), stamps.end()));  // B-frames: not in order

    // Audio: contiguous stamps; the configuration block before every sample.
    REFERENCE_TIME previous = std::get<0>(a.delivered[0]);
    EXPECT_GT(previous, 0);
    for (const auto& d : a.delivered) {
        EXPECT_EQ(previous, std::get<0>(d));
        previous = std::get<1>(d);
        ASSERT_GE(std::get<2>(d).size(), audio->dwFormatBoxSize);
        EXPECT_TRUE(std::equal(audio->lpFormatBox, audio->lpFormatBox + audio->dwFormatBoxSize,
                               std::get<2>(d).begin()));
    }

    // One stream at a time by media time: the two streams alternate rather than one
    // running ahead.
    size_t firstAudio = std::find(callbacks->order.begin(), callbacks->order.end(), 1u) - callbacks->order.begin();
    EXPECT_LT(firstAudio, 5u);
}

TEST_F(MovieDelivery, SeekStartsVideoAtTheKeyFrameBeforeTheTarget)
{
    const REFERENCE_TIME target = 15000000;  // 1.5 s, after the second key frame
    movie->ResetStreams();
    ASSERT_EQ(S_OK, puller->Seek(target, movie->GetStop(), movie->GetStop(), [&] {
        for (DWORD i = 0; i < movie->GetStreamCount(); ++i)
            movie->GetStream(i)->SetPosition(target, movie->GetStop(), 1.0);
        return S_OK;
    }));
    ASSERT_EQ(S_OK, puller->Start());
    ASSERT_TRUE(callbacks->WaitForEnd(1));
    puller->Stop();

    const TrackData& t = movie->GetStream(0)->Track;
    ASSERT_EQ(2u, t.dwKeyFrameCount);
    const DWORD key = t.lpdwKeyFrame[1] - 1;
    const RecordingOutput& v = Output(0);
    ASSERT_EQ(t.dwSampleCount - key, v.delivered.size());
    EXPECT_LT(std::get<0>(v.delivered[0]), 0);  // preroll before the segment start
    std::vector<BYTE> types = NalTypes(std::get<2>(v.delivered[0]));
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), 7));
    const RecordingOutput& a = Output(1);
    ASSERT_FALSE(a.delivered.empty());
    EXPECT_EQ(0, std::get<0>(a.delivered[0]));
    EXPECT_LT(a.delivered.size(), movie->GetStream(1)->Track.dwSampleCount);
}

}  // namespace
