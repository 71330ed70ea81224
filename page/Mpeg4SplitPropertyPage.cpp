// The track information page: connection to the splitter's interface, the
// notification window, and the text of the track list and state word.
#include "page/Mpeg4SplitPropertyPage.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "container/Mpeg4Names.h"
#include "container/Mpeg4Track.h"
#include "page/Mpeg4SplitResources.h"

namespace {

// The MPEG-4 audio object type indication, whose tracks also name their
// audio object type.
constexpr DWORD kObjectTypeMpeg4Audio = 64;

const char* OrEmpty(const char* s) { return s != nullptr ? s : ""; }

std::string TrackLine(long index, const TrackData& t)
{
    char line[512];
    int n = std::snprintf(line, sizeof line, "[%02ld] %s,\tObject: %s", index,
                          OrEmpty(GetStreamTypeName(BYTE(t.dwStreamType & 0xFF))),
                          OrEmpty(GetObjectTypeName(BYTE(t.dwObjectType & 0xFF))));
    std::string s(line, n > 0 ? std::min(size_t(n), sizeof line - 1) : 0);
    if (t.dwObjectType == kObjectTypeMpeg4Audio) {
        n = std::snprintf(line, sizeof line, " (%s)", OrEmpty(GetAudioObjectTypeName(t.dwAudioObjectType)));
        s.append(line, n > 0 ? std::min(size_t(n), sizeof line - 1) : 0);
    }
    s += "\r\n";
    return s;
}

std::string LeftOutLine(DWORD dwLeftOut)
{
    char line[64];
    std::snprintf(line, sizeof line, "(%u more track(s) not shown)\r\n", unsigned(dwLeftOut));
    return line;
}

} // namespace

CUnknown* WINAPI CMpeg4SplitPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    CUnknown* p = new (std::nothrow) CMpeg4SplitPropertyPage(pUnk, phr);
    if (p == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
    return p;
}

CMpeg4SplitPropertyPage::CMpeg4SplitPropertyPage(LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CBasePropertyPage(nullptr, pUnk, IDD_MPEG4SPLIT_PAGE, IDS_MPEG4SPLIT_TITLE), dwInactive(1),
      pSplitterIf(nullptr), hwndStatus(nullptr), hwndTracks(nullptr)
{
    InitCommonControls();
    // The dialog is made from these whenever the page activates.
    RegisterMpeg4SplitResources(g_hInst);
}

CMpeg4SplitPropertyPage::~CMpeg4SplitPropertyPage()
{
    if (pSplitterIf != nullptr) {
        pSplitterIf->Release();
        pSplitterIf = nullptr;
    }
}

HRESULT CMpeg4SplitPropertyPage::OnConnect(IUnknown* pUnknown)
{
    if (pUnknown == nullptr)
        return E_NOINTERFACE;
    IMpeg4Splitter* pIf = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IMpeg4Splitter, reinterpret_cast<void**>(&pIf))) || pIf == nullptr)
        return E_NOINTERFACE;
    // A second object replaces the first rather than leaking its reference.
    if (pSplitterIf != nullptr)
        pSplitterIf->Release();
    pSplitterIf = pIf;
    return S_OK;
}

HRESULT CMpeg4SplitPropertyPage::OnDisconnect()
{
    if (pSplitterIf == nullptr)
        return E_UNEXPECTED;
    pSplitterIf->SetNotifyWindow(nullptr);
    pSplitterIf->Release();
    pSplitterIf = nullptr;
    return S_OK;
}

HRESULT CMpeg4SplitPropertyPage::OnActivate()
{
    TrackListInfo info = {0, nullptr};
    DWORD dwState = SPLITTER_STATE_STATIC;
    if (pSplitterIf != nullptr)
        pSplitterIf->SetNotifyWindow(m_hwnd);
    hwndStatus = GetDlgItem(m_hwnd, IDC_MPEG4SPLIT_STATUS);
    hwndTracks = GetDlgItem(m_hwnd, IDC_MPEG4SPLIT_TRACKS);
    if (pSplitterIf != nullptr) {
        pSplitterIf->GetTrackInfo(&info);
        pSplitterIf->GetConnectionState(&dwState);
    }
    Refresh(&info, dwState);
    dwInactive = 0;
    return S_OK;
}

HRESULT CMpeg4SplitPropertyPage::OnDeactivate()
{
    if (pSplitterIf != nullptr)
        pSplitterIf->SetNotifyWindow(nullptr);
    dwInactive = 1;
    return S_OK;
}

HRESULT CMpeg4SplitPropertyPage::OnApplyChanges()
{
    if (pSplitterIf == nullptr)
        return E_UNEXPECTED;
    DWORD dwState = SPLITTER_STATE_STATIC;
    pSplitterIf->GetConnectionState(&dwState);
    if (dwState == SPLITTER_STATE_CONNECTED) {
        TrackListInfo info = {0, nullptr};
        pSplitterIf->GetTrackInfo(&info);
        pSplitterIf->SetTrackInfo(&info);
    }
    return S_OK;
}

INT_PTR CMpeg4SplitPropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (dwInactive == 1)
        return FALSE;
    switch (uMsg) {
    case WM_DESTROY:
    case WM_NOTIFY:
    case WM_COMMAND:
        return TRUE;
    case WM_SPLITTER_NOTIFY:
        Refresh(reinterpret_cast<const TrackListInfo*>(wParam), DWORD(lParam));
        return TRUE;
    default:
        return FALSE;
    }
}

const char* CMpeg4SplitPropertyPage::StateWord(DWORD dwState)
{
    switch (dwState) {
    case SPLITTER_STATE_STATIC:
        return "static";
    case SPLITTER_STATE_CONNECTED:
        return "connected";
    case SPLITTER_STATE_RUNNING:
        return "running";
    default:
        return nullptr;
    }
}

void CMpeg4SplitPropertyPage::FormatTrackList(const TrackListInfo* pInfo, char* pText, size_t cbText)
{
    if (pText == nullptr || cbText == 0)
        return;
    std::string text = "Track Information:";
    const TrackData* pTracks = nullptr;
    if (pInfo != nullptr && pInfo->ppTrackData != nullptr)
        pTracks = *pInfo->ppTrackData;
    const DWORD dwCount = pTracks != nullptr && pInfo != nullptr ? pInfo->dwTrackCount : 0;
    if (dwCount != 0) {
        char head[64];
        std::snprintf(head, sizeof head, " %u track(s)\r\n", unsigned(dwCount));
        text += head;
        // A track's line goes in only if the note about the tracks after it
        // still fits behind it, so the note always has its room.
        const size_t budget = cbText - 1;
        for (DWORD i = 0; i < dwCount; i++) {
            std::string line = TrackLine(long(i), pTracks[i]);
            const DWORD dwAfter = dwCount - i - 1;
            const size_t noteAfter = dwAfter != 0 ? LeftOutLine(dwAfter).size() : 0;
            if (text.size() + line.size() + noteAfter > budget) {
                text += LeftOutLine(dwCount - i);
                break;
            }
            text += line;
        }
    }
    size_t n = std::min(text.size(), cbText - 1);
    text.copy(pText, n);
    pText[n] = '\0';
}

void CMpeg4SplitPropertyPage::Refresh(const TrackListInfo* pInfo, DWORD dwState)
{
    char text[MPEG4SPLIT_TRACK_TEXT_SIZE];
    FormatTrackList(pInfo, text, sizeof text);
    SetWindowTextA(hwndTracks, text);
    const char* word = StateWord(dwState);
    if (word != nullptr)
        SetWindowTextA(hwndStatus, word);
}
