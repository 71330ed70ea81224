// IMediaSeeking of the splitter over a recording stand-in for the movie: the
// capabilities and formats, position arithmetic, the seeks it asks for, rates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "delivery/Mpeg4SplitSeeking.h"

namespace {

// Drives CMpeg4SplitSeeking through its IMediaSeeking methods and looks at what reaches the movie
// behind it. RecordingMovie implements the seek target: it answers with a fixed duration and
// current position and notes the arguments of each seek. The fixture owns the movie, the lock and
// one reference to the seeking object. A test attaches the movie with SetTarget when it needs one,
// changes positions or the rate, and compares the recorded seeks in number, order and values.
class RecordingMovie : public CMpeg4SeekTarget
{
public:
    REFERENCE_TIME duration = 100000000;
    // An odd value that no test passes in as a position, so a seek computed from the playback
    // position instead of the last requested start would show up in the recorded numbers.
    REFERENCE_TIME current = 12345;
    std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, double>> seeks;

    REFERENCE_TIME GetStop() override { return duration; }
    REFERENCE_TIME GetCurrent() override { return current; }
    HRESULT SeekStreams(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        seeks.emplace_back(start, stop, rate);
        return S_OK;
    }
};

using Seek = std::tuple<REFERENCE_TIME, REFERENCE_TIME, double>;

class SeekingTest : public ::testing::Test
{
protected:
    // The constructor receives the addresses of hr and lock. Members are initialized in the order
    // of their declaration, so both must stay declared before seeking.
    SeekingTest() : seeking(new CMpeg4SplitSeeking(nullptr, nullptr, &hr, &lock))
    {
        // The fixture holds this one reference for the whole test and gives it back in the
        // destructor. That body runs before the members are destroyed, so movie and lock still
        // exist during the release.
        seeking->NonDelegatingAddRef();
    }
    ~SeekingTest() override { seeking->NonDelegatingRelease(); }

    HRESULT hr = S_OK;
    CCritSec lock;
    RecordingMovie movie;
    CMpeg4SplitSeeking* seeking;
};

TEST_F(SeekingTest, CapabilitiesAndTimeFormats)
{
    DWORD caps = 0;
    EXPECT_EQ(S_OK, seeking->GetCapabilities(&caps));
    // 63 is the low six capability bits, from absolute seeking (1) to reading the duration (32).
    // Playing backwards is 64 and lies outside them, while 0x21 below is 32 + 1 and lies fully
    // inside.
    EXPECT_EQ(63u, caps);
    DWORD backwards = AM_SEEKING_CanPlayBackwards, some = 0x21;
    EXPECT_EQ(S_FALSE, seeking->CheckCapabilities(&backwards));
    EXPECT_EQ((DWORD)AM_SEEKING_CanPlayBackwards, backwards);
    EXPECT_EQ(S_OK, seeking->CheckCapabilities(&some));

    EXPECT_EQ(S_OK, seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(S_FALSE, seeking->IsFormatSupported(&TIME_FORMAT_FRAME));
    EXPECT_EQ(S_FALSE, seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME));
    EXPECT_EQ(S_OK, seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(E_INVALIDARG, seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    GUID format = GUID_NULL;
    EXPECT_EQ(S_OK, seeking->GetTimeFormat(&format));
    EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_MEDIA_TIME, format));

    LONGLONG target = 0;
    // A null format pointer stands for the format in use, here media time, so 77 passes through
    // unchanged. The same holds for a null source format, but a frame format on the other side is
    // still refused.
    EXPECT_EQ(S_OK, seeking->ConvertTimeFormat(&target, nullptr, 77, &TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(77, target);
    EXPECT_EQ(E_INVALIDARG, seeking->ConvertTimeFormat(&target, &TIME_FORMAT_FRAME, 5, nullptr));
    EXPECT_EQ(E_NOTIMPL, seeking->GetCurrentPosition(&target));
    EXPECT_EQ(E_POINTER, seeking->GetCapabilities(nullptr));

    IMediaSeeking* p = nullptr;
    ASSERT_EQ(S_OK, seeking->NonDelegatingQueryInterface(IID_IMediaSeeking, (void**)&p));
    EXPECT_EQ(static_cast<IMediaSeeking*>(seeking), p);
    // Gives back the reference that the successful query added; the fixture's own reference stays.
    p->Release();
}

TEST_F(SeekingTest, PositionChangesBecomeSeeksOfTheMovie)
{
    ASSERT_EQ(S_OK, seeking->SetTarget(&movie));
    const REFERENCE_TIME duration = movie.duration;
    LONGLONG current = 20000000, stop = 0;

    // Times are in units of 100 ns: the start is 2 s, and the stop is still the 10 s duration
    // taken over from the movie.
    EXPECT_EQ(S_OK, seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ((std::vector<Seek>{{20000000, duration, 1.0}}), movie.seeks);

    // Relative to the last requested start, wherever playback stands.
    current = 10000000;
    movie.seeks.clear();
    // 20000000 + 10000000 = 30000000. The key frame flag is accepted beside the positioning bits
    // and does not alter the numbers.
    EXPECT_EQ(S_OK, seeking->SetPositions(&current, AM_SEEKING_RelativePositioning | AM_SEEKING_SeekToKeyFrame,
                                          nullptr, 0));
    EXPECT_EQ((std::vector<Seek>{{30000000, duration, 1.0}}), movie.seeks);

    // Incremental stop after a new absolute start: two seeks, the old start first.
    current = 20000000;
    stop = 5000000;
    movie.seeks.clear();
    // The increment counts from the new start: 20000000 + 5000000 = 25000000. The stop is applied
    // first, which is why the first seek still carries the old start of 30000000, here even behind
    // the stop.
    EXPECT_EQ(S_OK, seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                          AM_SEEKING_IncrementalPositioning));
    EXPECT_EQ((std::vector<Seek>{{30000000, 25000000, 1.0}, {20000000, 25000000, 1.0}}), movie.seeks);

    // Only the stop: delivery starts again at the last requested start.
    stop = 40000000;
    movie.seeks.clear();
    EXPECT_EQ(S_OK, seeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ((std::vector<Seek>{{20000000, 40000000, 1.0}}), movie.seeks);

    LONGLONG got = 0;
    EXPECT_EQ(S_OK, seeking->GetStopPosition(&got));
    EXPECT_EQ(40000000, got);
    LONGLONG at = 0, end = 0;
    EXPECT_EQ(S_OK, seeking->GetPositions(&at, &end));
    EXPECT_EQ(movie.current, at);
    EXPECT_EQ(duration, end);  // the duration, not the stop that was set
    EXPECT_EQ(S_OK, seeking->GetDuration(&got));
    EXPECT_EQ(duration, got);
    LONGLONG earliest = -1, latest = 0;
    EXPECT_EQ(S_OK, seeking->GetAvailable(&earliest, &latest));
    EXPECT_EQ(0, earliest);
    EXPECT_EQ(duration, latest);
}

TEST_F(SeekingTest, MalformedPositionRequestsChangeNothing)
{
    ASSERT_EQ(S_OK, seeking->SetTarget(&movie));
    LONGLONG value = 1000;
    // A request fails with E_INVALIDARG for an incremental start or the return-time flag, and with
    // E_POINTER when positioning bits come without a value to go with them. The last row asks for
    // nothing and succeeds.
    struct Case
    {
        LONGLONG* current;
        DWORD currentFlags;
        LONGLONG* stop;
        DWORD stopFlags;
        HRESULT hr;
    } cases[] = {
        {&value, AM_SEEKING_IncrementalPositioning, nullptr, 0, E_INVALIDARG},
        {&value, AM_SEEKING_ReturnTime, nullptr, 0, E_INVALIDARG},
        {nullptr, 0, &value, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, E_INVALIDARG},
        {nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0, E_POINTER},
        {&value, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_AbsolutePositioning, E_POINTER},
        {nullptr, 0, nullptr, 0, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hr, seeking->SetPositions(c.current, c.currentFlags, c.stop, c.stopFlags));
    // Checked once after the whole table, so neither a refused request nor the empty one may have
    // caused a seek.
    EXPECT_TRUE(movie.seeks.empty());
}

TEST_F(SeekingTest, RateMustBePositiveAndFinite)
{
    ASSERT_EQ(S_OK, seeking->SetTarget(&movie));
    // NaN needs its own row: comparisons such as rate <= 0 are false for it, so a plain sign check
    // would let it through.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(E_INVALIDARG, seeking->SetRate(bad));
    EXPECT_TRUE(movie.seeks.empty());
    EXPECT_EQ(S_OK, seeking->SetRate(2.0));
    // A new rate takes effect through a seek from the last requested start, 0 here, and not from
    // the movie's current 12345.
    EXPECT_EQ((std::vector<Seek>{{0, movie.duration, 2.0}}), movie.seeks);
    double rate = 0;
    EXPECT_EQ(S_OK, seeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
}

TEST_F(SeekingTest, WithoutAMovieValuesAreKeptAndResultsLeftAlone)
{
    // -7 marks the results: the getters answer S_OK without a movie, yet must not write to them.
    LONGLONG value = -7, stop = -7;
    EXPECT_EQ(S_OK, seeking->GetDuration(&value));
    EXPECT_EQ(S_OK, seeking->GetStopPosition(&value));
    EXPECT_EQ(S_OK, seeking->GetPositions(&value, &stop));
    EXPECT_EQ(-7, value);
    EXPECT_EQ(-7, stop);
    LONGLONG current = 5000000;
    // This start is kept only until a movie arrives. The seek recorded further down begins at 0
    // and not at 5000000, while the rate of 0.5 is still in force.
    EXPECT_EQ(S_OK, seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(S_OK, seeking->SetRate(0.5));

    // A movie brings its duration as stop and a start of 0; the rate stays.
    ASSERT_EQ(S_OK, seeking->SetTarget(&movie));
    EXPECT_EQ(S_OK, seeking->GetStopPosition(&value));
    EXPECT_EQ(movie.duration, value);
    EXPECT_EQ(S_OK, seeking->SetPositions(nullptr, 0, &value, AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ((std::vector<Seek>{{0, movie.duration, 0.5}}), movie.seeks);

    // Detaching the movie brings back the first state: the duration query succeeds and leaves its
    // argument alone.
    ASSERT_EQ(S_OK, seeking->SetMovie(nullptr));
    value = -7;
    EXPECT_EQ(S_OK, seeking->GetDuration(&value));
    EXPECT_EQ(-7, value);
}

}  // namespace
