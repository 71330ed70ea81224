// The splitter object and its filter part: construction and teardown, identity and
// interface answers, pin enumeration, the connection sequence, start and stop of
// delivery, and the callbacks of the puller's worker thread.
#include "filter/Mpeg4Splitter.h"

#include "container/Mpeg4TextSample.h"
#include "filter/Mpeg4SplitMetadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "container/config/Mpeg4Config.h"
#include "delivery/Mpeg4SplitPuller.h"
#include "delivery/Mpeg4SplitSeeking.h"
#include "delivery/Mpeg4SplitStream.h"
#include "movie/Mpeg4SplitMovie.h"
#include "filter/Mpeg4SplitInputPin.h"
#include "filter/Mpeg4SplitOutputPin.h"

// ---------------------------------------------------------------------------
// CMpeg4SplitFilter

CMpeg4SplitFilter::CMpeg4SplitFilter(LPUNKNOWN pUnk, CCritSec* pLock, CMpeg4Splitter* pOwner)
    : CBaseFilter(NAME("Tavio MPEG-4 Splitter Filter"), pUnk, pLock, CLSID_Mpeg4Splitter),
      pSplitter(pOwner)
{
}

CMpeg4SplitFilter::~CMpeg4SplitFilter() {}

STDMETHODIMP CMpeg4SplitFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
        return QueryPartInterface(pSplitter->GetSeeking(), riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CMpeg4SplitFilter::GetPinCount()
{
    return pSplitter->GetPinCount();
}

CBasePin* CMpeg4SplitFilter::GetPin(int n)
{
    return pSplitter->GetPin(n);
}

STDMETHODIMP CMpeg4SplitFilter::Stop()
{
    CAutoLock lock(m_pLock);
    if (m_State != State_Stopped) {
        m_State = State_Stopped;
        pSplitter->StopStreaming();
    }
    return S_OK;
}

STDMETHODIMP CMpeg4SplitFilter::Pause()
{
    CAutoLock lock(m_pLock);
    if (m_State != State_Stopped) {
        m_State = State_Paused;
        return S_OK;
    }
    // Not Stopped while the start runs: the worker it starts may hand in pages at
    // once, and the input pin's streaming check refuses them in the stopped state.
    m_State = State_Running;
    if (pSplitter->StartStreaming() != 0) {
        m_State = State_Stopped;
        return E_FAIL;
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitFilter::Run(REFERENCE_TIME tStart)
{
    // Delivery started with Pause and simply goes on; the start time is not used.
    UNREFERENCED_PARAMETER(tStart);
    return S_OK;
}

// ---------------------------------------------------------------------------
// CMpeg4SplitIQControl

CMpeg4SplitIQControl::CMpeg4SplitIQControl(LPCTSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}

STDMETHODIMP CMpeg4SplitIQControl::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMpeg4SplitIQControl::Notify(IBaseFilter* pSelf, Quality q)
{
    UNREFERENCED_PARAMETER(pSelf);
    UNREFERENCED_PARAMETER(q);
    return S_OK;
}

STDMETHODIMP CMpeg4SplitIQControl::SetSink(IQualityControl* piqc)
{
    UNREFERENCED_PARAMETER(piqc);
    return S_OK;
}

// ---------------------------------------------------------------------------
// CMpeg4Splitter: creation and destruction

CUnknown* WINAPI CMpeg4Splitter::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    HRESULT hrLocal = S_OK;
    if (phr == nullptr)
        phr = &hrLocal;
    CMpeg4Splitter* pSplitter = new (std::nothrow) CMpeg4Splitter(pUnkOuter, phr);
    if (pSplitter == nullptr)
        *phr = E_OUTOFMEMORY;
    return pSplitter;
}

CMpeg4Splitter::CMpeg4Splitter(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CUnknown(nullptr, pUnkOuter), dwState(SPLITTER_STATE_STATIC), hwndNotify(nullptr),
      TrackInfo{0, nullptr}, pFilter(nullptr), pInputPin(nullptr), pMovie(nullptr),
      pReader(nullptr), pPuller(nullptr), pSeeking(nullptr), pQualityControl(nullptr),
      dwOpenMode(SPLITTER_OPEN_MODE_DEFAULT), szOpenMessage{}, bStopping(false)
{
    HRESULT hrLocal = S_OK;
    if (phr == nullptr)
        phr = &hrLocal;

    // The filter and the input pin share this object's identity and count.
    pFilter = new (std::nothrow) CMpeg4SplitFilter(GetOwner(), &csFilter, this);
    if (pFilter == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }

    HRESULT hr = S_OK;
    pInputPin = new (std::nothrow) CMpeg4SplitInputPin(NAME("MPEG-4 Split Input Pin"), this, pFilter,
                                                       &csFilter, &hr, L"MPEG-4 Stream Input");
    if (pInputPin == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    if (FAILED(hr)) {
        delete pInputPin;
        pInputPin = nullptr;
        *phr = hr;
        return;
    }

    // The seeking and quality objects get the outer unknown this object was given:
    // unless it is aggregated, they are identities of their own.
    hr = S_OK;
    pSeeking = new (std::nothrow) CMpeg4SplitSeeking(nullptr, pUnkOuter, &hr, &csSeeking);
    if (pSeeking == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    if (FAILED(hr)) {
        delete pSeeking;
        pSeeking = nullptr;
        *phr = hr;
        return;
    }
    pSeeking->NonDelegatingAddRef();

    pQualityControl = new (std::nothrow) CMpeg4SplitIQControl(nullptr, pUnkOuter);
    if (pQualityControl == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    pQualityControl->NonDelegatingAddRef();

    pMetadata = new (std::nothrow) CMpeg4SplitMetadata(GetOwner(), this);
    if (pMetadata == nullptr)
        *phr = E_OUTOFMEMORY;
}

CMpeg4Splitter::~CMpeg4Splitter()
{
    // A graph stops its filters before letting them go; if this one was not, the
    // pins and the worker are stopped here before their parts are destroyed.
    if (pFilter != nullptr && pInputPin != nullptr && !pFilter->IsStopped())
        pFilter->Stop();
    ForgetMovie();
    delete pPuller; // stops the worker
    pPuller = nullptr;
    delete pReader;
    pReader = nullptr;
    DestroyMovie();
    delete pInputPin;
    pInputPin = nullptr;
    RemoveOutputPins();
    delete pFilter;
    pFilter = nullptr;
    if (pSeeking) {
        pSeeking->NonDelegatingRelease();
        pSeeking = nullptr;
    }
    if (pQualityControl) {
        pQualityControl->NonDelegatingRelease();
        pQualityControl = nullptr;
    }
    delete pMetadata;
    pMetadata = nullptr;
}

// The seeking object forgets the movie before anything a seek reaches (the movie,
// the puller it seeks through) is destroyed: SetMovie waits for a seek in progress
// and for a reader of the positions on another thread.
void CMpeg4Splitter::ForgetMovie()
{
    if (pSeeking)
        pSeeking->SetMovie(nullptr);
}

void CMpeg4Splitter::DestroyMovie()
{
    if (pMovie == nullptr)
        return;
    ForgetMovie();
    delete pMovie;
    pMovie = nullptr;
}

// ---------------------------------------------------------------------------
// Identity, IMpeg4Splitter, ISpecifyPropertyPages

STDMETHODIMP CMpeg4Splitter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMpeg4Splitter)
        return GetInterface(static_cast<IMpeg4Splitter*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IMpeg4SplitReport)
        return GetInterface(static_cast<IMpeg4SplitReport*>(this), ppv);
    if (riid == IID_IMpeg4SplitterSettings)
        return GetInterface(static_cast<IMpeg4SplitterSettings*>(this), ppv);
    if (riid == IID_IAMExtendedSeeking || riid == IID_IAMMediaContent || riid == IID_IMpeg4SplitMetadata)
        return QueryPartInterface(pMetadata, riid, ppv);
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return QueryPartInterface(pFilter, riid, ppv);
    if (riid == IID_IMediaSeeking)
        return QueryPartInterface(pSeeking, riid, ppv);
    if (riid == IID_IMediaPosition) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The interface takes no lock: the page's window procedure calls it while the
// splitter, holding its locks, waits in SendMessage.
STDMETHODIMP CMpeg4Splitter::GetTrackInfo(TrackListInfo* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    *pInfo = TrackInfo;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::SetTrackInfo(const TrackListInfo* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    TrackInfo = *pInfo;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::SetOpenMode(DWORD* pdwOpenMode)
{
    CheckPointer(pdwOpenMode, E_POINTER);
    dwOpenMode = *pdwOpenMode;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::SetEditLists(DWORD dwValue)
{
    if (dwValue != SPLITTER_EDIT_LISTS_OFF && dwValue != SPLITTER_EDIT_LISTS_FIRST_EDIT)
        return E_INVALIDARG;
    dwEditLists = dwValue;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::AddDecryptionKey(const BYTE* pKid, const BYTE* pKey, DWORD cbKey)
{
    CheckPointer(pKey, E_POINTER);
    if (cbKey != 16)
        return E_INVALIDARG;
    Mpeg4DecryptionKey k = {};
    k.bEveryKid = pKid == nullptr;
    if (pKid)
        memcpy(k.Kid, pKid, 16);
    memcpy(k.Key, pKey, 16);
    CAutoLock lock(&csKeys);
    try {
        for (Mpeg4DecryptionKey& e : Keys)
            if (e.bEveryKid == k.bEveryKid && memcmp(e.Kid, k.Kid, 16) == 0) {
                e = k;
                return S_OK;
            }
        Keys.push_back(k);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::ClearDecryptionKeys()
{
    CAutoLock lock(&csKeys);
    // Key bytes do not outlive their use in freed memory.
    for (Mpeg4DecryptionKey& e : Keys)
        memset(&e, 0, sizeof(e));
    Keys.clear();
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::SetTextPins(BOOL bValue)
{
    bTextPins = bValue ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::GetTextPins(BOOL* pbValue)
{
    CheckPointer(pbValue, E_POINTER);
    *pbValue = bTextPins;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::GetEditLists(DWORD* pdwValue)
{
    CheckPointer(pdwValue, E_POINTER);
    *pdwValue = dwEditLists;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::GetConnectionState(DWORD* pdwState)
{
    CheckPointer(pdwState, E_POINTER);
    *pdwState = dwState;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::SetNotifyWindow(HWND hwnd)
{
    hwndNotify = hwnd;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::GetReportCount(DWORD* pdwCount)
{
    CheckPointer(pdwCount, E_POINTER);
    *pdwCount = pMovie ? pMovie->dwStreamCount : 0;
    return S_OK;
}

namespace {

void CopyText(char* pTo, size_t cbTo, const char* pFrom)
{
    snprintf(pTo, cbTo, "%s", pFrom ? pFrom : "");
}

} // namespace

STDMETHODIMP CMpeg4Splitter::GetTrackReport(DWORD dwTrack, Mpeg4TrackReport* pReport)
{
    CheckPointer(pReport, E_POINTER);
    const Mpeg4TrackOutcome* pOutcome = pMovie ? pMovie->GetTrackOutcome(dwTrack) : nullptr;
    if (!pOutcome)
        return E_INVALIDARG;
    std::memset(pReport, 0, sizeof(*pReport));
    const Mpeg4Codec* pCodec = pOutcome->pCodec;
    const TrackData* pTrack = pMovie->pParser ? pMovie->pParser->GetTrack(dwTrack) : nullptr;
    CopyText(pReport->szCodec, sizeof(pReport->szCodec), pCodec ? pCodec->pName : "unknown");
    const bool bSubtitle = pTrack && Mpeg4IsSubtitleTrack(pTrack, dwTrack, &pMovie->pParser->Metadata);
    CopyText(pReport->szKind, sizeof(pReport->szKind),
             bSubtitle ? "subtitle" : pTrack ? Mpeg4TrackKind(pTrack) : "audio");
    CopyText(pReport->szWriter, sizeof(pReport->szWriter), pCodec ? pCodec->pWriter : MPEG4_WRITER_AS_DELIVERED);
    CopyText(pReport->szExtension, sizeof(pReport->szExtension), pCodec ? pCodec->pExtension : "raw");
    pReport->bPin = pOutcome->bPin;
    CopyText(pReport->szReason, sizeof(pReport->szReason), pOutcome->szReason);
    // lpCodecFormat holds the last length byte of the decoder specific information,
    // then the information.
    Mpeg4AudioConfig ac;
    if (pCodec && pCodec->bAudioSpecificConfig && pTrack && pTrack->lpCodecFormat &&
        pTrack->dwCodecFormatLength > 1 &&
        SUCCEEDED(ReadAudioSpecificConfig(pTrack->lpCodecFormat + 1, pTrack->dwCodecFormatLength - 1, &ac))) {
        pReport->bAudioConfig = TRUE;
        pReport->dwAudioObjectType = ac.dwObjectType;
        pReport->dwCoreObjectType = ac.dwCoreObjectType;
        pReport->dwSamplingIndex = ac.dwSamplingIndex;
        pReport->dwSamplingRate = ac.dwSamplingRate;
        pReport->dwChannelConfig = ac.dwChannelConfig;
    }
    return S_OK;
}

namespace {

// The parser's list with the line that says how many more there were, as the last.
DWORD WarningCount(const CMpeg4Warnings& w)
{
    return w.Count() + (w.Suppressed() ? 1 : 0);
}

} // namespace

STDMETHODIMP CMpeg4Splitter::GetWarningCount(DWORD* pdwCount)
{
    CheckPointer(pdwCount, E_POINTER);
    *pdwCount = pMovie && pMovie->pParser ? WarningCount(pMovie->pParser->Warnings) : 0;
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::GetWarning(DWORD dwIndex, Mpeg4WarningReport* pWarning)
{
    CheckPointer(pWarning, E_POINTER);
    if (!pMovie || !pMovie->pParser || dwIndex >= WarningCount(pMovie->pParser->Warnings))
        return E_INVALIDARG;
    const CMpeg4Warnings& list = pMovie->pParser->Warnings;
    std::memset(pWarning, 0, sizeof(*pWarning));
    Mpeg4Warning w;
    if (!list.Get(dwIndex, &w)) {
        pWarning->dwTrack = MPEG4_REPORT_MOVIE;
        snprintf(pWarning->szText, sizeof(pWarning->szText), "%u more losses not listed", list.Suppressed());
        return S_OK;
    }
    pWarning->dwTrack = w.dwTrack == MPEG4_WARNING_MOVIE ? MPEG4_REPORT_MOVIE : w.dwTrack;
    CopyText(pWarning->szBox, sizeof(pWarning->szBox), w.szBox);
    pWarning->qwSamplesLost = w.qwSamplesLost;
    CopyText(pWarning->szText, sizeof(pWarning->szText), w.szText);
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::GetOpenMessage(char* pText, DWORD cbText)
{
    CheckPointer(pText, E_POINTER);
    if (cbText == 0)
        return E_INVALIDARG;
    CopyText(pText, cbText, szOpenMessage);
    return S_OK;
}

STDMETHODIMP CMpeg4Splitter::GetPages(CAUUID* pPages)
{
    CheckPointer(pPages, E_POINTER);
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pPages->pElems == nullptr) {
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_Mpeg4SplitPropertyPage;
    return S_OK;
}

void CMpeg4Splitter::SetState(DWORD dwNewState)
{
    dwState = dwNewState;
    HWND hwnd = hwndNotify;
    if (hwnd != nullptr)
        SendMessage(hwnd, WM_SPLITTER_NOTIFY, reinterpret_cast<WPARAM>(&TrackInfo),
                    static_cast<LPARAM>(dwNewState));
}

// ---------------------------------------------------------------------------
// Pins

int CMpeg4Splitter::GetPinCount()
{
    CAutoLock lock(&csPinList);
    return static_cast<int>(OutputPins.size()) + (pInputPin ? 1 : 0);
}

CBasePin* CMpeg4Splitter::GetPin(int n)
{
    CAutoLock lock(&csPinList);
    if (n < 0)
        return nullptr;
    if (n == 0)
        return pInputPin;
    size_t i = static_cast<size_t>(n - 1);
    return i < OutputPins.size() ? OutputPins[i] : nullptr;
}

HRESULT CMpeg4Splitter::CreateOutputPin(LPCWSTR pName, CMpeg4SplitStream* pStream, DWORD cbBuffer)
{
    if (pName == nullptr || pStream == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    CMpeg4SplitOutputPin* pPin =
        new (std::nothrow) CMpeg4SplitOutputPin(nullptr, this, pFilter, &csFilter, &hr, pName);
    if (pPin == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pPin;
        return hr;
    }
    {
        CAutoLock lockFilter(&csFilter);
        CAutoLock lockPins(&csPinList);
        try {
            OutputPins.push_back(pPin);
        } catch (...) {
            delete pPin;
            return E_OUTOFMEMORY;
        }
        pPin->NonDelegatingAddRef();
        pFilter->IncrementPinVersion();
    }
    pPin->SetBufferSize(cbBuffer);
    pStream->SetPin(pPin->GetStreamOutput());
    return S_OK;
}

void CMpeg4Splitter::SetOpenSegment(CMpeg4SplitStream* pStream, REFERENCE_TIME rtStop)
{
    CMpeg4StreamOutput* pBound = pStream ? pStream->GetPin() : nullptr;
    if (!pBound)
        return;
    CAutoLock lockPins(&csPinList);
    for (CMpeg4SplitOutputPin* pPin : OutputPins)
        if (pPin->GetStreamOutput() == pBound)
            pPin->SetSegment(0, rtStop, 1.0);
}

void CMpeg4Splitter::RemoveOutputPins()
{
    CAutoLock lockFilter(&csFilter);
    CAutoLock lockPins(&csPinList);
    while (!OutputPins.empty()) {
        CMpeg4SplitOutputPin* pPin = OutputPins.front();
        OutputPins.erase(OutputPins.begin());
        IPin* pPeer = pPin->GetConnected();
        if (pPeer != nullptr) {
            pPeer->Disconnect();
            pPin->Disconnect();
        }
        pPin->Detach();
        pPin->NonDelegatingRelease();
        if (pFilter)
            pFilter->IncrementPinVersion();
    }
}

CMpeg4SplitInputAllocator* CMpeg4Splitter::GetInputAllocator()
{
    return pInputPin ? pInputPin->GetInputAllocator() : nullptr;
}

BOOL CMpeg4Splitter::IsOutputConnected()
{
    for (CMpeg4SplitOutputPin* pPin : OutputPins)
        if (pPin->IsConnected())
            return TRUE;
    return FALSE;
}

CMpeg4SplitStream* CMpeg4Splitter::GetStream(DWORD i)
{
    return pMovie ? pMovie->GetStream(i) : nullptr;
}

// ---------------------------------------------------------------------------
// Connection

HRESULT CMpeg4Splitter::ConnectInput(IPin* pReceivePin)
{
    Mpeg4Status status;
    szOpenMessage[0] = 0;

    CMpeg4SplitInputAllocator* pAlloc = GetInputAllocator();
    if (pAlloc == nullptr)
        return E_UNEXPECTED;

    ForgetMovie();
    delete pPuller;
    pPuller = new (std::nothrow) CMpeg4SplitPuller(this);
    if (pPuller == nullptr)
        return E_OUTOFMEMORY;

    DestroyMovie();
    pMovie = new (std::nothrow) CMpeg4SplitMovie(this);
    if (pMovie == nullptr)
        return E_OUTOFMEMORY;

    delete pReader;
    HRESULT hr = S_OK;
    pReader = new (std::nothrow) CMpeg4SplitReader(pReceivePin, static_cast<IMemAllocator*>(pAlloc), &hr);
    if (pReader == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(hr))
        return hr;

    hr = pPuller->SetSource(pReader->GetAsyncReader(), pReader->GetAllocator(), TRUE);
    if (FAILED(hr))
        return hr;

    pMovie->dwApplyEditLists = dwEditLists == SPLITTER_EDIT_LISTS_FIRST_EDIT ? 1 : 0;
    pMovie->dwTextPins = bTextPins ? 1 : 0;
    {
        CAutoLock lock(&csKeys);
        try {
            pMovie->Keys = Keys;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT hrOpen = pMovie->Open(pReader, pInputPin->GetConnectionType(), &status, dwOpenMode);
    if (FAILED(hrOpen)) {
        // The connection fails by its result; the text stays for the report and
        // goes to the debug output.
        char errorText[MPEG4_ERROR_TEXT_SIZE];
        snprintf(errorText, sizeof(errorText), "%s", status.Text());
        std::memcpy(szOpenMessage, errorText, sizeof(szOpenMessage));
        size_t n = strlen(errorText);
        while (n > 0 && (errorText[n - 1] == '\n' || errorText[n - 1] == '\r' || errorText[n - 1] == ' '))
            errorText[--n] = 0;
        char line[MPEG4_ERROR_TEXT_SIZE + 64];
        snprintf(line, sizeof(line), errorText[0] ? "open failed (0x%08X): %s\n" : "open failed (0x%08X)\n",
                 (unsigned)hrOpen, errorText);
        OutputDebugStringA(line);
        return hrOpen;
    }

    if (pSeeking)
        pSeeking->SetMovie(pMovie);

    // Pages as large as the largest sample buffer the movie needs. A movie that
    // names no size (no samples, or the raw PCM form) keeps the agreed page size.
    ALLOCATOR_PROPERTIES props = {};
    ALLOCATOR_PROPERTIES actual = {};
    pAlloc->GetProperties(&props);
    DWORD cbMovie = pMovie->GetBufferSize();
    if (cbMovie > static_cast<DWORD>(0x7FFFFFFF))
        return E_FAIL;
    if (cbMovie != 0)
        props.cbBuffer = static_cast<LONG>(cbMovie);
    pAlloc->SetProperties(&props, &actual);
    if (actual.cbBuffer < props.cbBuffer || actual.cBuffers < props.cBuffers)
        return E_FAIL;

    TrackInfo.dwTrackCount = pMovie->GetStreamCount();
    TrackInfo.ppTrackData = pMovie->GetTrackArray();

    SetState(SPLITTER_STATE_CONNECTED);
    return hrOpen;
}

HRESULT CMpeg4Splitter::DisconnectInput()
{
    ForgetMovie();
    delete pPuller;
    pPuller = nullptr;
    delete pReader;
    pReader = nullptr;
    DestroyMovie();
    RemoveOutputPins();
    TrackInfo.dwTrackCount = 0;
    TrackInfo.ppTrackData = nullptr;
    SetState(SPLITTER_STATE_STATIC);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Streaming control

namespace {

void ShowStartFailure()
{
    MessageBox(nullptr, TEXT("1"), TEXT("Error"), MB_OK);
}

} // namespace

HRESULT CMpeg4Splitter::StartStreaming()
{
    CMpeg4SplitInputAllocator* pAlloc = GetInputAllocator();
    if (pAlloc)
        pAlloc->ConsumeAll();

    if (!IsOutputConnected() || pMovie == nullptr) {
        ShowStartFailure();
        return E_FAIL;
    }

    pMovie->ResetStreams();

    for (CMpeg4SplitOutputPin* pPin : OutputPins)
        if (pPin->IsConnected())
            pPin->Active();

    // The puller is started before csStream is taken: a seek takes the puller's
    // access lock first and csStream inside it, and this keeps to that order.
    bool bPulling = pInputPin->IsConnected() && pPuller != nullptr;
    if (bPulling) {
        pPuller->Seek(pMovie->GetStart(), pMovie->GetStop(), pMovie->GetStop(), nullptr);
        HRESULT hr = pPuller->Start();
        if (FAILED(hr)) {
            ShowStartFailure();
            // The pins go back to inactive, so that the next start makes their
            // queues afresh instead of over the ones made here.
            CAutoLock lock(&csStream);
            for (CMpeg4SplitOutputPin* pPin : OutputPins)
                if (pPin->IsConnected())
                    pPin->Inactive();
            return hr;
        }
    }

    CAutoLock lock(&csStream);
    if (bPulling)
        pInputPin->Active();
    SetState(SPLITTER_STATE_RUNNING);
    return S_OK;
}

HRESULT CMpeg4Splitter::StopStreaming()
{
    // The page allocator is decommitted before the worker is asked to end: a worker
    // that waits for a page that downstream still holds is released at once, and
    // the failure it meets then is not reported (bStopping).
    bStopping = true;
    pInputPin->Inactive();
    if (pPuller)
        pPuller->Stop();

    {
        CAutoLock lock(&csStream);
        for (CMpeg4SplitOutputPin* pPin : OutputPins)
            if (pPin->IsConnected())
                pPin->Inactive();
        CMpeg4SplitInputAllocator* pAlloc = GetInputAllocator();
        if (pAlloc)
            pAlloc->ConsumeAll();
        SetState(SPLITTER_STATE_CONNECTED);
    }
    bStopping = false;
    return S_OK;
}

// ---------------------------------------------------------------------------
// The worker's callbacks

HRESULT CMpeg4Splitter::BeginFlush()
{
    CAutoLock lock(&csStream);
    pInputPin->BeginFlush();
    for (CMpeg4SplitOutputPin* pPin : OutputPins)
        if (pPin->IsConnected())
            pPin->DeliverBeginFlush();
    return S_OK;
}

HRESULT CMpeg4Splitter::EndFlush()
{
    CAutoLock lock(&csStream);
    pInputPin->EndFlush();
    CMpeg4SplitInputAllocator* pAlloc = GetInputAllocator();
    if (pAlloc)
        pAlloc->ConsumeAll();
    for (CMpeg4SplitOutputPin* pPin : OutputPins)
        if (pPin->IsConnected())
            pPin->DeliverEndFlush();
    return S_OK;
}

HRESULT CMpeg4Splitter::EndOfStream()
{
    CAutoLock lock(&csStream);
    CMpeg4SplitInputAllocator* pAlloc = GetInputAllocator();
    if (pAlloc)
        pAlloc->ConsumeAll();
    for (CMpeg4SplitOutputPin* pPin : OutputPins)
        if (pPin->IsConnected())
            pPin->DeliverEndOfStream();
    if (pMovie)
        pMovie->RewindStreams();
    return S_OK;
}

void CMpeg4Splitter::StreamingError(HRESULT hr)
{
    // VFW_E_WRONG_STATE is what the streaming check answers while the filter stops.
    if (hr == VFW_E_WRONG_STATE || bStopping)
        return;
    pFilter->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(hr), 0);
}

HRESULT CMpeg4Splitter::ProcessSample(IMediaSample* pSample, const SampleRequest* pRequest)
{
    CheckPointer(pSample, E_POINTER);
    CheckPointer(pRequest, E_POINTER);
    CAutoLock lock(&csStream);

    // S_FALSE (flushing) lets the page through: the flushing queues drop it.
    HRESULT hr = pInputPin->CheckStreaming();
    if (FAILED(hr))
        return hr;

    CMpeg4SplitInputAllocator* pAlloc = GetInputAllocator();
    if (pAlloc == nullptr || pMovie == nullptr)
        return E_UNEXPECTED;

    // The unread bytes are this thread's while it holds csStream: no ring lock.
    hr = pAlloc->AddSample(pSample);
    if (FAILED(hr))
        return hr;
    LONG lLength = 0;
    BYTE* pData = pAlloc->GetUnread(&lLength);
    LONG cbUsed = 0;
    hr = pMovie->Deliver(pRequest, pData, lLength, &cbUsed);
    if (SUCCEEDED(hr))
        pAlloc->Consume(std::min(std::max<LONG>(cbUsed, 0), lLength));

    // Sent, and what the pins' allocators took ahead settled, also after a failure.
    for (CMpeg4SplitOutputPin* pPin : OutputPins) {
        if (SUCCEEDED(hr))
            pPin->SendAnyway();
        pPin->EndCall();
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMpeg4Splitter::ProcessWindows(const Mpeg4Window* pWindows, DWORD dwCount)
{
    CheckPointer(pWindows, E_POINTER);
    CAutoLock lock(&csStream);

    // S_FALSE (flushing) lets the windows through: the flushing queues drop them.
    HRESULT hr = pInputPin->CheckStreaming();
    if (FAILED(hr))
        return hr;
    if (GetInputAllocator() == nullptr || pMovie == nullptr)
        return E_UNEXPECTED;
    hr = S_OK;
    for (DWORD i = 0; i < dwCount; ++i) {
        const Mpeg4Window& w = pWindows[i];
        if (w.dwSend & MPEG4_SEND_FIRST)
            for (CMpeg4SplitOutputPin* pPin : OutputPins)
                pPin->SendAnyway();
        LONG cbUsed = 0;
        hr = pMovie->Deliver(&w.request, w.pData, w.cbData, &cbUsed);
        if (FAILED(hr))
            break;
        hr = S_OK;
        if (w.dwSend & MPEG4_SEND_AFTER)
            for (CMpeg4SplitOutputPin* pPin : OutputPins)
                pPin->SendAnyway();
    }
    for (CMpeg4SplitOutputPin* pPin : OutputPins)
        pPin->EndCall();
    return hr;
}

void CMpeg4Splitter::SendBatches()
{
    CAutoLock lock(&csStream);
    for (CMpeg4SplitOutputPin* pPin : OutputPins) {
        pPin->SendAnyway();
        pPin->EndCall();
    }
}

HRESULT CMpeg4Splitter::ForwardNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    for (CMpeg4SplitOutputPin* pPin : OutputPins) {
        IPin* pPeer = pPin->GetConnected();
        if (pPeer != nullptr)
            pPeer->NewSegment(tStart, tStop, dRate);
    }
    return S_OK;
}
