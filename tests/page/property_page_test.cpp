// The track information page over a fake splitter interface: the text of
// both controls, the notifications it follows while active, the cut of a
// long track list, and its connection protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "container/Mpeg4Track.h"
#include "filter/IMpeg4Splitter.h"
#include "page/Mpeg4SplitPropertyPage.h"
#include "page/Mpeg4SplitResources.h"

namespace {

// Answers the page's calls from plain fields; counts its references.
class FakeSplitter : public IMpeg4Splitter {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IMpeg4Splitter) {
            *ppv = static_cast<IMpeg4Splitter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTrackInfo(TrackListInfo* p) override
    {
        *p = info;
        return S_OK;
    }
    STDMETHODIMP SetTrackInfo(const TrackListInfo* p) override
    {
        info = *p;
        setTrackInfoCalls++;
        return S_OK;
    }
    STDMETHODIMP SetOpenMode(DWORD*) override { return S_OK; }
    STDMETHODIMP GetConnectionState(DWORD* p) override
    {
        *p = state;
        return S_OK;
    }
    STDMETHODIMP SetNotifyWindow(HWND h) override
    {
        hwnd = h;
        return S_OK;
    }

    std::atomic<ULONG> refs{0};
    TrackListInfo info = {0, nullptr};
    DWORD state = SPLITTER_STATE_STATIC;
    HWND hwnd = nullptr;
    int setTrackInfoCalls = 0;
};

TrackData Track(DWORD streamType, DWORD objectType, DWORD audioObjectType = 0)
{
    TrackData t;
    std::memset(&t, 0, sizeof t);
    t.dwStreamType = streamType;
    t.dwObjectType = objectType;
    t.dwAudioObjectType = audioObjectType;
    return t;
}

const char kTwoTracks[] =
    "Track Information: 2 track(s)\r\n"
    "[00] Visual Stream,\tObject: ISO reserved 41_5F\r\n"
    "[01] Audio Stream,\tObject: MPEG-4 Audio (AAC LC)\r\n";

class PageTest : public testing::Test {
protected:
    void SetUp() override
    {
        tracks = {Track(4, 69), Track(5, 64, 2)};
        pTracks = tracks.data();
        splitter.info = {2, &pTracks};
        splitter.state = SPLITTER_STATE_CONNECTED;

        HRESULT hr = S_OK;
        CUnknown* unk = CMpeg4SplitPropertyPage::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(unk, nullptr);
        page = static_cast<CMpeg4SplitPropertyPage*>(unk);
        ASSERT_EQ(unk->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&iface)), S_OK);
        frame = CreateWindowExA(0, "STATIC", "frame", WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override
    {
        if (iface != nullptr)
            iface->Release();
        DestroyWindow(frame);
        EXPECT_EQ(splitter.refs.load(), 0u) << "the page lets go of the splitter";
    }
    void Open()
    {
        IUnknown* obj = &splitter;
        ASSERT_EQ(iface->SetObjects(1, &obj), S_OK);
        RECT rc = {0, 0, 400, 300};
        ASSERT_EQ(iface->Activate(frame, &rc, FALSE), S_OK);
        dialog = splitter.hwnd;
        ASSERT_NE(dialog, nullptr) << "the page asks for the notifications";
    }
    std::string Control(int id) { return GetWindowTextString(GetDlgItem(dialog, id)); }

    std::vector<TrackData> tracks;
    TrackData* pTracks = nullptr;
    FakeSplitter splitter;
    CMpeg4SplitPropertyPage* page = nullptr;
    IPropertyPage* iface = nullptr;
    HWND frame = nullptr;
    HWND dialog = nullptr;
};

TEST_F(PageTest, ShowsTheTracksAndStateWhenActivated)
{
    Open();
    EXPECT_EQ(GetParent(dialog), frame);
    EXPECT_EQ(Control(IDC_MPEG4SPLIT_TRACKS), kTwoTracks);
    EXPECT_EQ(Control(IDC_MPEG4SPLIT_STATUS), "connected");

    PROPPAGEINFO info = {};
    ASSERT_EQ(iface->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.pszTitle), L"Tavio MPEG-4 Splitter Properties Page");
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(iface->IsPageDirty(), S_FALSE);
    EXPECT_EQ(iface->Help(nullptr), E_NOTIMPL);

    ASSERT_EQ(iface->Deactivate(), S_OK);
    EXPECT_EQ(splitter.hwnd, nullptr) << "notifications end with the page";
    ASSERT_EQ(iface->SetObjects(0, nullptr), S_OK);
}

TEST_F(PageTest, FollowsNotificationsWhileActive)
{
    Open();
    struct Case {
        const char* what;
        bool withInfo;
        DWORD count;
        LPARAM state;
        const char* tracks;
        const char* status;
    } cases[] = {
        {"running", true, 2, SPLITTER_STATE_RUNNING, kTwoTracks, "running"},
        {"an unknown state leaves the word", true, 1, 3,
         "Track Information: 1 track(s)\r\n[00] Visual Stream,\tObject: ISO reserved 41_5F\r\n", "running"},
        {"disconnected: no tracks", true, 0, SPLITTER_STATE_STATIC, "Track Information:", "static"},
        {"no summary at all", false, 0, SPLITTER_STATE_CONNECTED, "Track Information:", "connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackListInfo info = {c.count, &pTracks};
        SendMessage(dialog, WM_SPLITTER_NOTIFY, c.withInfo ? reinterpret_cast<WPARAM>(&info) : 0, c.state);
        EXPECT_EQ(Control(IDC_MPEG4SPLIT_TRACKS), c.tracks);
        EXPECT_EQ(Control(IDC_MPEG4SPLIT_STATUS), c.status);
    }
    iface->Deactivate();
}

TEST_F(PageTest, IgnoresMessagesWhileInactive)
{
    TrackListInfo info = {2, &pTracks};
    EXPECT_EQ(page->OnReceiveMessage(nullptr, WM_SPLITTER_NOTIFY, reinterpret_cast<WPARAM>(&info), 2), FALSE);
    EXPECT_EQ(page->OnReceiveMessage(nullptr, WM_COMMAND, 0, 0), FALSE);
    Open();
    EXPECT_EQ(page->OnReceiveMessage(dialog, WM_COMMAND, 0, 0), TRUE);
    EXPECT_EQ(page->OnReceiveMessage(dialog, WM_USER + 1, 0, 0), FALSE);
    iface->Deactivate();
    EXPECT_EQ(page->OnReceiveMessage(nullptr, WM_SPLITTER_NOTIFY, reinterpret_cast<WPARAM>(&info), 2), FALSE);
}

TEST_F(PageTest, NamesTheAudioObjectTypeOfMpeg4AudioOnly)
{
    tracks = {Track(5, 64, 5), Track(5, 66, 5)};
    pTracks = tracks.data();
    char text[MPEG4SPLIT_TRACK_TEXT_SIZE];
    CMpeg4SplitPropertyPage::FormatTrackList(&splitter.info, text, sizeof text);
    EXPECT_STREQ(text,
                 "Track Information: 2 track(s)\r\n"
                 "[00] Audio Stream,\tObject: MPEG-4 Audio (AAC SBR)\r\n"
                 "[01] Audio Stream,\tObject: ISO reserved 41_5F\r\n");
}

TEST_F(PageTest, ALongTrackListIsCutAtALineAndSaysWhatIsLeftOut)
{
    struct Case {
        DWORD count;
        bool cut;
    } cases[] = {{60, false}, {200, true}, {100000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<TrackData> many(c.count, Track(5, 64, 2));
        TrackData* p = many.data();
        TrackListInfo info = {c.count, &p};
        std::vector<char> buffer(MPEG4SPLIT_TRACK_TEXT_SIZE + 16, '#');
        CMpeg4SplitPropertyPage::FormatTrackList(&info, buffer.data(), MPEG4SPLIT_TRACK_TEXT_SIZE);
        std::string text(buffer.data());
        EXPECT_LT(text.size(), size_t(MPEG4SPLIT_TRACK_TEXT_SIZE));
        EXPECT_EQ(buffer[MPEG4SPLIT_TRACK_TEXT_SIZE], '#') << "nothing written past the buffer";
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "ends on a whole line";

        size_t lines = 0;
        for (size_t pos = text.find("] Audio Stream"); pos != std::string::npos;
             pos = text.find("] Audio Stream", pos + 1))
            lines++;
        if (!c.cut) {
            EXPECT_EQ(lines, size_t(c.count));
            continue;
        }
        std::string note = "(" + std::to_string(c.count - lines) + " more track(s) not shown)\r\n";
        ASSERT_GE(text.size(), note.size());
        EXPECT_EQ(text.substr(text.size() - note.size()), note);
    }
}

TEST_F(PageTest, ConnectionProtocol)
{
    // An object without the splitter's interface keeps the page from showing.
    struct Other : IUnknown {
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 1; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
    } other;
    IUnknown* obj = &other;
    EXPECT_EQ(iface->SetObjects(1, &obj), E_NOINTERFACE);
    EXPECT_EQ(page->OnDisconnect(), E_UNEXPECTED);
    EXPECT_EQ(page->OnApplyChanges(), E_UNEXPECTED);

    obj = &splitter;
    ASSERT_EQ(iface->SetObjects(1, &obj), S_OK);
    EXPECT_EQ(splitter.refs.load(), 1u);
    EXPECT_EQ(page->OnApplyChanges(), S_OK);
    EXPECT_EQ(splitter.setTrackInfoCalls, 1) << "connected: the summary is written back";
    EXPECT_EQ(splitter.info.ppTrackData, &pTracks);
    splitter.state = SPLITTER_STATE_RUNNING;
    page->OnApplyChanges();
    EXPECT_EQ(splitter.setTrackInfoCalls, 1);
    // Released with the object still set: the page disconnects itself.
}

} // namespace
