// The output queue in both of its modes: stream events stay in order with
// the samples, batches wait for SendAnyway, a refused sample is remembered
// until the next flush ends, and every sample given is released.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "BaseClassesFakes.h"

namespace {

using Log = std::vector<std::string>;

struct Peer {
    explicit Peer(bool canBlock)
    {
        filter = new fakes::Filter;
        filter->Hold();
        HRESULT hr = S_OK;
        pin = new fakes::InputPin(filter, &hr, {});
        filter->pins.push_back(pin);
        pin->canBlock = canBlock;
        // The pin streams only while its filter runs.
        filter->Pause();
    }
    ~Peer()
    {
        filter->Stop();
        filter->Drop();
    }
    fakes::Filter* filter;
    fakes::InputPin* pin;
};

class QueueModes : public testing::TestWithParam<bool> {
protected:
    // Hands a sample carrying the byte v to the queue.
    HRESULT Send(COutputQueue& q, BYTE v) { return q.Receive(new fakes::CountedSample(v, &deaths)); }
    // Waits until the peer has seen n events; the queued mode delivers on its thread.
    Log Seen(Peer& peer, size_t n) { return peer.pin->WaitFor(n); }

    std::atomic<int> deaths{0};
};

TEST_P(QueueModes, DeliversEventsInOrderWithTheSamples)
{
    const bool queued = GetParam();
    Peer peer(queued);
    HRESULT hr = S_OK;
    {
        COutputQueue q(peer.pin, &hr, TRUE, FALSE, 64, FALSE, 64);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(q.IsQueued(), queued ? TRUE : FALSE) << "the peer's ReceiveCanBlock decides";

        q.NewSegment(0, 100, 1.0);
        EXPECT_EQ(Send(q, 1), S_OK);
        EXPECT_EQ(Send(q, 2), S_OK);
        q.SendAnyway();
        q.NewSegment(50, 100, 1.0);
        EXPECT_EQ(Send(q, 3), S_OK);
        q.EOS();
        EXPECT_EQ(Seen(peer, 6), (Log{"segment 0", "sample 1", "sample 2", "segment 50", "sample 3", "eos"}));
    }
    EXPECT_EQ(deaths.load(), 3);
}

TEST_P(QueueModes, KeepsARefusalAndDropsLaterSamplesUntilTheFlushEnds)
{
    Peer peer(GetParam());
    peer.pin->refuseValue = 2;
    peer.pin->refusal = VFW_E_WRONG_STATE;
    HRESULT hr = S_OK;
    {
        COutputQueue q(peer.pin, &hr, TRUE, FALSE, 1, FALSE, 64);
        ASSERT_EQ(hr, S_OK);
        Send(q, 1);
        Send(q, 2);
        Seen(peer, 2);
        // The refusal is what every later Receive answers; those samples never arrive.
        while (Send(q, 3) == S_OK) {
        }
        EXPECT_EQ(Send(q, 4), VFW_E_WRONG_STATE);
        q.SendAnyway();

        q.BeginFlush();
        EXPECT_EQ(Send(q, 5), S_FALSE) << "samples given while flushing are thrown away";
        q.EndFlush();
        EXPECT_EQ(Send(q, 6), S_OK);
        q.EOS();
        Log log = Seen(peer, 6);
        EXPECT_EQ(log, (Log{"sample 1", "refused 2", "begin flush", "end flush", "sample 6", "eos"}));
    }
    EXPECT_GE(deaths.load(), 6) << "dropped samples are released as well";
}

INSTANTIATE_TEST_SUITE_P(BothModes, QueueModes, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Queued" : "Batched"; });

TEST(OutputQueueBatches, SamplesWaitForAFullBatchOrSendAnyway)
{
    Peer peer(false);
    std::atomic<int> deaths{0};
    HRESULT hr = S_OK;
    COutputQueue q(peer.pin, &hr, TRUE, FALSE, 3, FALSE, 64);
    ASSERT_FALSE(q.IsQueued());
    q.Receive(new fakes::CountedSample(1, &deaths));
    q.Receive(new fakes::CountedSample(2, &deaths));
    EXPECT_TRUE(peer.pin->Log().empty()) << "a batch of 3 is not full yet";
    q.Receive(new fakes::CountedSample(3, &deaths));
    q.Receive(new fakes::CountedSample(4, &deaths));
    q.SendAnyway();
    EXPECT_EQ(peer.pin->batches, (std::vector<LONG>{3, 1}));
    EXPECT_EQ(deaths.load(), 4);

    // SendMultiple: what is batched and the samples given go as the same calls
    // would send them, full batches first.
    q.Receive(new fakes::CountedSample(5, &deaths));
    IMediaSample* more[3] = {new fakes::CountedSample(6, &deaths), new fakes::CountedSample(7, &deaths),
                             new fakes::CountedSample(8, &deaths)};
    EXPECT_EQ(q.SendMultiple(more, 3), S_OK);
    EXPECT_EQ(peer.pin->batches, (std::vector<LONG>{3, 1, 3, 1}));
    EXPECT_EQ(deaths.load(), 8);
    EXPECT_EQ(peer.pin->Log().back(), "sample 8");
}

TEST(OutputQueueBatches, AFlushDropsWhatIsBatched)
{
    Peer peer(false);
    std::atomic<int> deaths{0};
    HRESULT hr = S_OK;
    COutputQueue q(peer.pin, &hr, FALSE, FALSE, 8, FALSE, 64);
    q.Receive(new fakes::CountedSample(1, &deaths));
    q.BeginFlush();
    EXPECT_EQ(deaths.load(), 1);
    q.EndFlush();
    q.SendAnyway();
    EXPECT_EQ(peer.pin->Log(), (Log{"begin flush", "end flush"}));
}

TEST(OutputQueueSetup, APeerWithoutMemInputPinIsNoTransport)
{
    // A bare pin object of a filter whose input pin was asked for IMemInputPin
    // and said no stands in for a peer that cannot take samples.
    struct PullOnlyPin : fakes::InputPin {
        using fakes::InputPin::InputPin;
        STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
        {
            if (riid == IID_IMemInputPin) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            return fakes::InputPin::NonDelegatingQueryInterface(riid, ppv);
        }
    };
    fakes::Filter* filter = new fakes::Filter;
    filter->Hold();
    HRESULT hr = S_OK;
    PullOnlyPin* pin = new PullOnlyPin(filter, &hr, {});
    filter->pins.push_back(pin);
    {
        COutputQueue q(pin, &hr);
        EXPECT_EQ(hr, VFW_E_NO_TRANSPORT);
        std::atomic<int> deaths{0};
        EXPECT_EQ(q.Receive(new fakes::CountedSample(1, &deaths)), VFW_E_NO_TRANSPORT);
        EXPECT_EQ(deaths.load(), 1);
    }
    filter->Drop();
}

} // namespace
