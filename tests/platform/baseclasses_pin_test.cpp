// Pins and filters: media type negotiation between two pins, the failures
// that leave both sides unconnected, allocator negotiation and commit, the
// input pin's streaming check, pin enumeration and event notification.
#include <gtest/gtest.h>

#include "BaseClassesFakes.h"

namespace {

const GUID kSubA = FOURCCMap(MAKEFOURCC('A', 'A', 'A', 'A'));
const GUID kSubB = FOURCCMap(MAKEFOURCC('B', 'B', 'B', 'B'));

// An upstream filter with one output pin and a downstream one with one input pin.
struct Graph {
    Graph(std::vector<CMediaType> offer, std::vector<CMediaType> accept)
    {
        HRESULT hr = S_OK;
        up = new fakes::Filter;
        up->Hold();
        out = new fakes::OutputPin(up, &hr, std::move(offer));
        up->pins.push_back(out);
        down = new fakes::Filter;
        down->Hold();
        in = new fakes::InputPin(down, &hr, std::move(accept));
        down->pins.push_back(in);
    }
    ~Graph()
    {
        up->Stop();
        down->Stop();
        out->Disconnect();
        in->Disconnect();
        up->Drop();
        down->Drop();
    }
    fakes::Filter* up;
    fakes::Filter* down;
    fakes::OutputPin* out;
    fakes::InputPin* in;
};

TEST(PinConnection, NegotiatesTheFirstTypeBothSidesTake)
{
    CMediaType a = fakes::MakeType(MEDIATYPE_Video, kSubA);
    CMediaType b = fakes::MakeType(MEDIATYPE_Video, kSubB, {1, 2, 3});
    Graph g({a, b}, {b});
    ASSERT_EQ(g.out->Connect(g.in, nullptr), S_OK);

    EXPECT_EQ(g.out->GetConnected(), static_cast<IPin*>(g.in));
    EXPECT_EQ(g.in->GetConnected(), static_cast<IPin*>(g.out));
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(g.in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, kSubB);
    ASSERT_EQ(mt.cbFormat, 3u);
    EXPECT_EQ(mt.pbFormat[2], 3);
    FreeMediaType(mt);

    IPin* peer = nullptr;
    ASSERT_EQ(g.in->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(g.out));
    peer->Release();
    EXPECT_EQ(g.out->Connect(g.in, nullptr), VFW_E_ALREADY_CONNECTED);
}

TEST(PinConnection, APartialTypeNarrowsTheCandidates)
{
    CMediaType audio = fakes::MakeType(MEDIATYPE_Audio, kSubA);
    CMediaType video = fakes::MakeType(MEDIATYPE_Video, kSubA);
    Graph g({audio, video}, {audio, video});
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    ASSERT_EQ(g.out->Connect(g.in, &partial), S_OK);
    AM_MEDIA_TYPE mt = {};
    g.out->ConnectionMediaType(&mt);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    FreeMediaType(mt);
}

TEST(PinConnection, FailuresLeaveBothSidesUnconnected)
{
    struct Case {
        const char* what;
        bool acceptsNothing;
        HRESULT completeResult;
        HRESULT expected;
    } cases[] = {
        {"no common type", true, S_OK, VFW_E_NO_ACCEPTABLE_TYPES},
        {"the receiver's CompleteConnect fails", false, E_NOINTERFACE, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMediaType a = fakes::MakeType(MEDIATYPE_Stream, kSubA);
        Graph g({a}, c.acceptsNothing ? std::vector<CMediaType>{} : std::vector<CMediaType>{a});
        g.in->completeResult = c.completeResult;
        EXPECT_EQ(g.out->Connect(g.in, nullptr), c.expected);
        EXPECT_FALSE(g.out->IsConnected());
        EXPECT_FALSE(g.in->IsConnected());
        AM_MEDIA_TYPE mt = {};
        EXPECT_EQ(g.in->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
        if (!c.acceptsNothing) {
            EXPECT_GE(g.in->breaks, 1) << "the receiver undoes its half";
        }
    }
}

TEST(PinConnection, RefusesAPeerOfTheSameDirectionAndConnectingWhileRunning)
{
    CMediaType a = fakes::MakeType(MEDIATYPE_Stream, kSubA);
    Graph g({a}, {a});
    Graph h({a}, {a});
    EXPECT_EQ(g.out->Connect(h.out, &a), VFW_E_INVALID_DIRECTION);
    ASSERT_EQ(g.up->Pause(), S_OK);
    EXPECT_EQ(g.out->Connect(g.in, nullptr), VFW_E_NOT_STOPPED);
}

TEST(PinConnection, TheOutputPinAgreesAnAllocatorThatStreamingCommits)
{
    CMediaType a = fakes::MakeType(MEDIATYPE_Stream, kSubA);
    Graph g({a}, {a});
    ASSERT_EQ(g.out->Connect(g.in, nullptr), S_OK);
    ASSERT_NE(g.out->Allocator(), nullptr);
    EXPECT_EQ(g.out->Allocator(), g.in->Allocator()) << "the peer's own allocator, notified back";
    ALLOCATOR_PROPERTIES props = {};
    g.out->Allocator()->GetProperties(&props);
    EXPECT_EQ(props.cBuffers, 3);
    EXPECT_EQ(props.cbBuffer, 1000);

    IMediaSample* s = nullptr;
    EXPECT_EQ(g.out->GetDeliveryBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(g.up->Pause(), S_OK);
    ASSERT_EQ(g.down->Pause(), S_OK);
    ASSERT_EQ(g.out->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    *p = 7;
    EXPECT_EQ(g.out->Deliver(s), S_OK);
    s->Release();
    EXPECT_EQ(g.in->Log(), (std::vector<std::string>{"sample 7"}));

    EXPECT_EQ(g.up->Stop(), S_OK);
    EXPECT_EQ(g.out->GetDeliveryBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED) << "Stop decommits";
    ASSERT_EQ(g.out->Disconnect(), S_OK);
    EXPECT_EQ(g.out->Disconnect(), S_FALSE);
}

TEST(InputPin, StreamingCheckFollowsStateFlushAndRunTimeErrors)
{
    CMediaType a = fakes::MakeType(MEDIATYPE_Stream, kSubA);
    Graph g({a}, {a});
    EXPECT_EQ(g.in->CheckStreaming(), VFW_E_WRONG_STATE) << "stopped";
    ASSERT_EQ(g.down->Pause(), S_OK);
    EXPECT_EQ(g.in->CheckStreaming(), S_OK);
    g.in->BeginFlush();
    EXPECT_EQ(g.in->CheckStreaming(), S_FALSE);
    g.in->EndFlush();
    g.in->SetRunTimeError();
    EXPECT_EQ(g.in->CheckStreaming(), VFW_E_RUNTIME_ERROR);
    g.in->BeginFlush();
    g.in->EndFlush();
    EXPECT_EQ(g.in->CheckStreaming(), S_OK) << "a flush ends the run-time error";
}

TEST(Filter, EnumeratesItsPinsAndStates)
{
    CMediaType a = fakes::MakeType(MEDIATYPE_Stream, kSubA);
    Graph g({a}, {a});
    HRESULT hr = S_OK;
    fakes::InputPin* second = new fakes::InputPin(g.up, &hr, {});
    g.up->pins.push_back(second);

    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(g.up->EnumPins(&pEnum), S_OK);
    IPin* pins[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(pEnum->Next(3, pins, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(pins[0], static_cast<IPin*>(g.out));
    EXPECT_EQ(pins[1], static_cast<IPin*>(second));
    pins[0]->Release();
    pins[1]->Release();
    g.up->IncrementPinVersion();
    EXPECT_EQ(pEnum->Next(1, pins, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    pEnum->Reset();
    EXPECT_EQ(pEnum->Skip(2), S_OK);
    EXPECT_EQ(pEnum->Next(1, pins, &fetched), S_FALSE);
    pEnum->Release();

    IPin* found = nullptr;
    EXPECT_EQ(g.up->FindPin(L"Out", &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(g.out));
    found->Release();
    EXPECT_EQ(g.up->FindPin(L"nothing", &found), VFW_E_NOT_FOUND);

    FILTER_STATE st = State_Running;
    g.up->GetState(0, &st);
    EXPECT_EQ(st, State_Stopped);
    g.up->Run(0);
    g.up->GetState(0, &st);
    EXPECT_EQ(st, State_Running);
    EXPECT_EQ(g.up->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL) << "not in a graph";
}

TEST(PinEnumeration, MediaTypesComeAsCopiesInOrder)
{
    CMediaType a = fakes::MakeType(MEDIATYPE_Audio, kSubA, {9});
    CMediaType b = fakes::MakeType(MEDIATYPE_Video, kSubB);
    Graph g({a, b}, {});
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(g.out->EnumMediaTypes(&pEnum), S_OK);
    AM_MEDIA_TYPE* types[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(pEnum->Next(3, types, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(CMediaType(*types[0]) == a);
    EXPECT_TRUE(CMediaType(*types[1]) == b);
    DeleteMediaType(types[0]);
    DeleteMediaType(types[1]);
    EXPECT_EQ(pEnum->Next(2, types, nullptr), E_INVALIDARG);
    pEnum->Release();
}

} // namespace
