// The splitter as a filter: its identity and interfaces, pins, accepted input types,
// connection results, states with their notifications, and errors to the graph.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "delivery/Mpeg4SplitStream.h"
#include "tests/filter/FilterFakes.h"

using namespace filtertest;

namespace {

template <class I>
I* Query(IUnknown* p, REFIID riid, HRESULT* phr = nullptr)
{
    void* pv = reinterpret_cast<void*>(1);
    HRESULT hr = p->QueryInterface(riid, &pv);
    if (phr)
        *phr = hr;
    if (FAILED(hr)) {
        EXPECT_EQ(pv, nullptr);
        return nullptr;
    }
    return static_cast<I*>(pv);
}

// The identity of an interface: what it answers for IUnknown.
IUnknown* Identity(IUnknown* p)
{
    IUnknown* pUnk = Query<IUnknown>(p, IID_IUnknown);
    pUnk->Release();
    return pUnk;
}

TEST(Splitter, InterfacesOfFilterAndPins)
{
    SplitterRig rig;
    ASSERT_EQ(rig.ConnectInput(MutaStream(10000), StreamType(kSubtypeMuta)), S_OK);
    ASSERT_EQ(rig.splitter->GetPinCount(), 2);

    IUnknown* splitter = rig.splitter->GetNonDelegatingUnknown();
    IBaseFilter* filter = Query<IBaseFilter>(splitter, IID_IBaseFilter);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(Identity(filter), splitter);
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Mpeg4Splitter);
    LPWSTR vendor = nullptr;
    EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);

    IPin* output = static_cast<IPin*>(rig.splitter->GetPin(1));
    IUnknown* holders[] = {splitter, filter, output};
    IMediaSeeking* seeking[3] = {};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        seeking[i] = Query<IMediaSeeking>(holders[i], IID_IMediaSeeking);
        ASSERT_NE(seeking[i], nullptr);
        HRESULT hr = S_OK;
        EXPECT_EQ(Query<IUnknown>(holders[i], IID_IMediaPosition, &hr), nullptr);
        EXPECT_EQ(hr, E_NOINTERFACE);
    }
    EXPECT_EQ(seeking[0], seeking[1]);
    EXPECT_EQ(seeking[0], seeking[2]);
    for (IMediaSeeking* s : seeking)
        s->Release();

    // Quality messages from downstream are taken and ignored.
    IQualityControl* qc = Query<IQualityControl>(output, IID_IQualityControl);
    ASSERT_NE(qc, nullptr);
    EXPECT_EQ(qc->Notify(filter, Quality{}), S_OK);
    qc->Release();

    HRESULT hr = S_OK;
    EXPECT_EQ(Query<IUnknown>(static_cast<IPin*>(rig.Input()), IID_IMemInputPin, &hr), nullptr);
    EXPECT_EQ(hr, E_NOINTERFACE);

    IMpeg4Splitter* custom = Query<IMpeg4Splitter>(filter, IID_IMpeg4Splitter);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(Identity(custom), splitter);
    custom->Release();

    // The settings are a second interface of the same object: off by default, and
    // only the values the header names are taken.
    IMpeg4SplitterSettings* settings = Query<IMpeg4SplitterSettings>(filter, IID_IMpeg4SplitterSettings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Identity(settings), splitter);
    DWORD editLists = 7;
    EXPECT_EQ(settings->GetEditLists(&editLists), S_OK);
    EXPECT_EQ(editLists, (DWORD)SPLITTER_EDIT_LISTS_OFF);
    EXPECT_EQ(settings->SetEditLists(2), E_INVALIDARG);
    EXPECT_EQ(settings->SetEditLists(SPLITTER_EDIT_LISTS_FIRST_EDIT), S_OK);
    EXPECT_EQ(settings->GetEditLists(&editLists), S_OK);
    EXPECT_EQ(editLists, (DWORD)SPLITTER_EDIT_LISTS_FIRST_EDIT);
    EXPECT_EQ(settings->GetEditLists(nullptr), E_POINTER);
    BOOL textPins = 7;
    EXPECT_EQ(settings->GetTextPins(&textPins), S_OK);
    EXPECT_EQ(textPins, FALSE);
    EXPECT_EQ(settings->SetTextPins(5), S_OK);
    EXPECT_EQ(settings->GetTextPins(&textPins), S_OK);
    EXPECT_EQ(textPins, TRUE);
    EXPECT_EQ(settings->GetTextPins(nullptr), E_POINTER);
    settings->Release();

    ISpecifyPropertyPages* pages = Query<ISpecifyPropertyPages>(splitter, IID_ISpecifyPropertyPages);
    ASSERT_NE(pages, nullptr);
    CAUUID list = {};
    EXPECT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], CLSID_Mpeg4SplitPropertyPage);
    CoTaskMemFree(list.pElems);
    pages->Release();
    filter->Release();
}

TEST(Splitter, PinsFollowTheConnection)
{
    SplitterRig rig;
    EXPECT_EQ(rig.splitter->GetPinCount(), 1);
    EXPECT_EQ(rig.splitter->GetPin(0), rig.Input());
    EXPECT_EQ(rig.splitter->GetPin(1), nullptr);
    EXPECT_EQ(rig.splitter->GetPin(-1), nullptr);

    ASSERT_EQ(rig.ConnectInput(SampleMovie()), S_OK);
    ASSERT_EQ(rig.splitter->GetPinCount(), 3);
    EXPECT_EQ(rig.splitter->GetPin(0), rig.Input());
    EXPECT_EQ(rig.splitter->GetPin(3), nullptr);
    PIN_INFO info = {};
    ASSERT_EQ(rig.splitter->GetPin(1)->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"H.264 Video Output");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    info.pFilter->Release();

    TrackListInfo tracks = {};
    rig.splitter->GetTrackInfo(&tracks);
    EXPECT_EQ(tracks.dwTrackCount, 2u);
    ASSERT_NE(tracks.ppTrackData, nullptr);
    EXPECT_NE(*tracks.ppTrackData, nullptr);

    // An output pin that someone still holds outlives the disconnection.
    IPin* kept = rig.splitter->GetPin(2);
    kept->AddRef();
    ASSERT_EQ(rig.Input()->Disconnect(), S_OK);
    rig.source->pin->Disconnect();
    EXPECT_EQ(rig.splitter->GetPinCount(), 1);
    EXPECT_EQ(rig.splitter->GetPin(1), nullptr);
    rig.splitter->GetTrackInfo(&tracks);
    EXPECT_EQ(tracks.dwTrackCount, 0u);
    EXPECT_EQ(tracks.ppTrackData, nullptr);
    IMediaSeeking* seeking = Query<IMediaSeeking>(kept, IID_IMediaSeeking);
    if (seeking)
        seeking->Release();
    kept->Release();
}

// The graph may ask for positions from any thread, also while the input is being
// disconnected: the seeking object must never reach a movie (or the puller a seek
// goes through) that is being destroyed. Run under ThreadSanitizer in CI.
TEST(Splitter, SeekingFromAnotherThreadWhileDisconnecting)
{
    SplitterRig rig;
    IMediaSeeking* seeking = Query<IMediaSeeking>(rig.Filter(), IID_IMediaSeeking);
    ASSERT_NE(seeking, nullptr);
    const std::vector<BYTE> movie = SampleMovie();
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread asker([&] {
        while (!done) {
            LONGLONG current = -1, stop = -1, duration = -1, earliest = -1, latest = -1;
            EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
            EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
            EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
            // Unwritten without a movie, the movie's own values with one.
            EXPECT_TRUE(stop == -1 || stop > 0) << stop;
            EXPECT_TRUE(duration == -1 || duration > 0) << duration;
            LONGLONG start = 0;
            EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
            calls++;
        }
    });
    for (int round = 0; round < 40; round++) {
        ASSERT_EQ(rig.ConnectInput(movie), S_OK);
        // Let the asker meet the open movie before it goes.
        for (int spins = 0; spins < 100000 && calls.load() < 2 * (round + 1); spins++)
            std::this_thread::yield();
        ASSERT_EQ(rig.Input()->Disconnect(), S_OK);
        rig.source->pin->Disconnect();
    }
    done = true;
    asker.join();
    seeking->Release();
    EXPECT_GT(calls.load(), 0);
}

TEST(Splitter, InputTypesByOpenMode)
{
    struct Case
    {
        DWORD mode;
        GUID major;
        GUID subtype;
        HRESULT expected;
    };
    const GUID other = FOURCCMap(MAKEFOURCC('a', 'b', 'c', 'd'));
    const Case cases[] = {
        {0, MEDIATYPE_Stream, kSubtypeM4s, S_OK},
        {0, MEDIATYPE_Stream, kSubtypeMuta, S_OK},
        {0, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio, S_OK},
        {0, MEDIATYPE_Stream, other, S_FALSE},
        {0, MEDIATYPE_Video, kSubtypeM4s, S_FALSE},
        {1000, MEDIATYPE_Video, other, S_OK},
        {1000, MEDIATYPE_Stream, kSubtypeM4s, S_OK},
        {1001, MEDIATYPE_Stream, kSubtypeM4s, S_FALSE},
        {1001, MEDIATYPE_Video, other, S_FALSE},
        {5, MEDIATYPE_Stream, kSubtypeM4s, S_FALSE},
    };
    SplitterRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DWORD mode = c.mode;
        rig.splitter->SetOpenMode(&mode);
        CMediaType mt;
        mt.SetType(&c.major);
        mt.SetSubtype(&c.subtype);
        EXPECT_EQ(rig.Input()->QueryAccept(&mt), c.expected);
    }
    CMediaType any;
    EXPECT_EQ(static_cast<CBasePin*>(rig.Input())->GetMediaType(0, &any), E_UNEXPECTED);
}

TEST(Splitter, ConnectionFailuresLeaveTheStateStatic)
{
    struct Case
    {
        const char* name;
        bool offerReader;
        AllocatorAnswer answer;
        std::vector<BYTE> bytes;
        CMediaType type;
        HRESULT expected;
    };
    const CMediaType m4s = StreamType(kSubtypeM4s);
    const std::vector<BYTE> junk(300, 0x11);
    std::vector<Case> cases;
    cases.push_back({"no IAsyncReader", false, AllocatorAnswer::TakePreferred, SampleMovie(), m4s, E_NOINTERFACE});
    cases.push_back({"the upstream's own allocator", true, AllocatorAnswer::OwnAllocator, SampleMovie(), m4s,
                     VFW_E_NO_ALLOCATOR});
    cases.push_back({"a prefix", true, AllocatorAnswer::WithPrefix, SampleMovie(), m4s, VFW_E_BADALIGN});
    cases.push_back({"pages that cannot grow", true, AllocatorAnswer::Commits, SampleMovie(), m4s, E_FAIL});
    cases.push_back({"not a movie", true, AllocatorAnswer::TakePreferred, junk, m4s, E_FAIL});
    cases.push_back({"MUTA without its tag", true, AllocatorAnswer::TakePreferred, junk, StreamType(kSubtypeMuta),
                     E_FAIL});
    cases.push_back({"an empty file", true, AllocatorAnswer::TakePreferred, {}, m4s, E_FAIL});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitterRig rig;
        HWND hwnd = MakeNotifyWindow();
        rig.splitter->SetNotifyWindow(hwnd);
        rig.source = new FakeSource(c.bytes);
        rig.source->GetNonDelegatingUnknown()->AddRef();
        rig.source->pin->type = c.type;
        rig.source->pin->offerReader = c.offerReader;
        rig.source->pin->answer = c.answer;
        // What the upstream pin's Connect would send; its answer is ours unchanged.
        EXPECT_EQ(rig.Input()->ReceiveConnection(rig.source->pin, &c.type), c.expected);
        EXPECT_FALSE(rig.Input()->IsConnected());
        EXPECT_EQ(rig.splitter->GetPinCount(), 1);
        DWORD state = 99;
        rig.splitter->GetConnectionState(&state);
        EXPECT_EQ(state, SPLITTER_STATE_STATIC);
        for (const Notification& n : Notifications())
            EXPECT_EQ(n.lParam, SPLITTER_STATE_STATIC);
        rig.splitter->SetNotifyWindow(nullptr);
        DestroyWindow(hwnd);
    }
}

TEST(Splitter, PauseWithoutConnectedOutputFails)
{
    for (bool connectInput : {false, true}) {
        SCOPED_TRACE(connectInput);
        SplitterRig rig;
        if (connectInput) {
            ASSERT_EQ(rig.ConnectInput(SampleMovie()), S_OK);
        }
        MessageBoxCapture boxes;
        EXPECT_EQ(rig.Filter()->Pause(), E_FAIL);
        FILTER_STATE state = State_Running;
        EXPECT_EQ(rig.Filter()->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0], "Error|1|" + std::to_string(MB_OK));
        EXPECT_EQ(rig.Filter()->Stop(), S_OK);
    }
}

// Every change of the connection state sends one message whose WPARAM is the
// splitter's own track summary and whose LPARAM is the new state.
TEST(Splitter, StatesAndNotifications)
{
    SplitterRig rig;
    HWND hwnd = MakeNotifyWindow();
    rig.splitter->SetNotifyWindow(hwnd);
    const WPARAM summary = reinterpret_cast<WPARAM>(&rig.splitter->TrackInfo);
    auto states = [] {
        std::vector<LPARAM> v;
        for (const Notification& n : Notifications())
            v.push_back(n.lParam);
        return v;
    };

    ASSERT_EQ(rig.ConnectInput(SampleMovie()), S_OK);
    EXPECT_EQ(states(), std::vector<LPARAM>({1}));
    EXPECT_EQ(Notifications()[0].wParam, summary);
    EXPECT_EQ(Notifications()[0].info.dwTrackCount, 2u);
    rig.ConnectSinks();

    FILTER_STATE fs = State_Stopped;
    ASSERT_EQ(rig.Pause(), S_OK);
    EXPECT_EQ(states(), std::vector<LPARAM>({1, 2}));
    EXPECT_EQ(rig.Filter()->Run(0), S_OK);
    rig.Filter()->GetState(0, &fs);
    EXPECT_EQ(fs, State_Paused);
    EXPECT_EQ(rig.Filter()->Pause(), S_OK);
    EXPECT_EQ(states(), std::vector<LPARAM>({1, 2}));

    rig.Stop();
    rig.Filter()->GetState(0, &fs);
    EXPECT_EQ(fs, State_Stopped);
    EXPECT_EQ(rig.Filter()->Stop(), S_OK);
    EXPECT_EQ(states(), std::vector<LPARAM>({1, 2, 1}));
    DWORD state = 99;
    rig.splitter->GetConnectionState(&state);
    EXPECT_EQ(state, SPLITTER_STATE_CONNECTED);

    ASSERT_EQ(rig.Input()->Disconnect(), S_OK);
    rig.source->pin->Disconnect();
    ASSERT_EQ(states(), std::vector<LPARAM>({1, 2, 1, 0}));
    EXPECT_EQ(Notifications()[3].wParam, summary);
    EXPECT_EQ(Notifications()[3].info.dwTrackCount, 0u);
    EXPECT_EQ(Notifications()[3].info.ppTrackData, nullptr);

    rig.splitter->SetNotifyWindow(nullptr);
    ASSERT_EQ(rig.ConnectInput(SampleMovie()), S_OK);
    EXPECT_EQ(states().size(), 4u);
    DestroyWindow(hwnd);
}

TEST(Splitter, WorkerFailuresReachTheGraph)
{
    EventGraph graph;
    SplitterRig rig;
    ASSERT_EQ(rig.Filter()->JoinFilterGraph(&graph, L"splitter"), S_OK);
    rig.splitter->StreamingError(VFW_E_WRONG_STATE);
    EXPECT_TRUE(graph.events.empty());
    rig.splitter->StreamingError(E_FAIL);
    ASSERT_EQ(graph.events.size(), 1u);
    EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
    EXPECT_EQ(graph.events[0].p1, static_cast<LONG_PTR>(E_FAIL));
    EXPECT_EQ(graph.events[0].p2, 0);
    rig.Filter()->JoinFilterGraph(nullptr, nullptr);
}

TEST(OutputPin, OffersAndChecksItsTypes)
{
    SplitterRig rig;
    HRESULT hr = S_OK;
    CMpeg4SplitOutputPin* pin = new CMpeg4SplitOutputPin(nullptr, rig.splitter, rig.splitter->GetFilter(),
                                                         &rig.splitter->csFilter, &hr, L"Test Output");
    ASSERT_EQ(hr, S_OK);
    pin->NonDelegatingAddRef();

    CMediaType empty;
    EXPECT_EQ(pin->GetMediaType(0, &empty), VFW_S_NO_MORE_ITEMS);
    CMediaType first, second;
    first.SetType(&MEDIATYPE_Audio);
    first.SetSubtype(&MEDIASUBTYPE_PCM);
    first.SetFormatType(&FORMAT_WaveFormatEx);
    const BYTE format[] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0};
    first.SetFormat(format, sizeof(format));
    EXPECT_EQ(pin->CheckMediaType(&first), S_FALSE);
    second.SetType(&MEDIATYPE_Video);
    ASSERT_EQ(pin->AddMediaType(&first), S_OK);
    ASSERT_EQ(pin->AddMediaType(&second), S_OK);

    CMediaType got;
    ASSERT_EQ(pin->GetMediaType(0, &got), S_OK);
    EXPECT_TRUE(got == first);
    EXPECT_EQ(pin->GetMediaType(2, &got), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->CheckMediaType(&first), S_OK);
    CMediaType changed(first);
    changed.Format()[5] ^= 1;
    EXPECT_EQ(pin->CheckMediaType(&changed), S_FALSE);

    // Not connected: nothing is made.
    SampleRequest request = {0, 1, 0, 1};
    BYTE bytes[4] = {};
    EXPECT_EQ(pin->DeliverData(bytes, 4, &request), S_FALSE);
    pin->NonDelegatingRelease();
}

} // namespace
