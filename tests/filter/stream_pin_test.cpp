// The split stream's view of its output pin: what the stream asks of the pin while
// it holds its own locks must not need the filter lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "container/Mpeg4Track.h"
#include "delivery/Mpeg4SplitStream.h"
#include "tests/filter/FilterFakes.h"

using namespace filtertest;

namespace {

// An interlaced track stored one field per sample gets the decoder hint at every
// repositioning, the worker's end-of-stream rewind included, where csStream is held.
// The graph's thread holds the filter lock while it waits for csStream (pausing
// starts the worker), so a hint that took the filter lock deadlocked short movies.
TEST(StreamPin, FieldHintNeedsNoFilterLock)
{
    SplitterRig rig;
    ASSERT_EQ(rig.ConnectInput(ReadFile(std::string(MP4SPLIT_SOURCE_DIR) +
                                        "/tests/data/conformance/h264_field_samples.mp4")),
              S_OK);
    rig.ConnectSinks();
    CMpeg4SplitStream* stream = rig.splitter->GetStream(0);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Track.dwFieldSamples, 1u);

    std::promise<HRESULT> done;
    std::future<HRESULT> result = done.get_future();
    std::thread other;
    {
        CAutoLock held(&rig.splitter->csFilter);
        other = std::thread([&] { done.set_value(stream->SetPosition(0, stream->rtDuration, 1.0)); });
        // A guard against a hang, not a timing check.
        EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "repositioning waits for the filter lock";
    }
    other.join();
    EXPECT_EQ(result.get(), S_OK);
}

} // namespace
