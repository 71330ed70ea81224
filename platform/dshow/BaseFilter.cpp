// CBaseFilter: state changes over the connected pins, graph membership,
// event notification and the filter's queries.
#include "platform/dshow/BaseFilter.h"

#include <new>

#include "platform/dshow/BasePin.h"

// Moves a filter and its connected pins between stopped, paused and running, and answers the
// graph's queries about its pins, name, clock and class. Each state change walks GetPinCount and
// GetPin under m_pLock, calls the connected pins first and writes m_State last. JoinFilterGraph
// stores the graph, its event sink and a private copy of the name, which QueryFilterInfo and
// NotifyEvent use later. The clock is held with a reference, while the graph and sink are
// borrowed, so they must outlive their use here.
WCHAR* CopyObjectName(LPCWSTR pName)
{
    if (pName == nullptr)
        return nullptr;
    // The count includes the terminator: for "ab" n is 3, so the copy below carries the null
    // along.
    size_t n = std::wcslen(pName) + 1;
    WCHAR* p = new (std::nothrow) WCHAR[n];
    if (p != nullptr)
        std::wmemcpy(p, pName, n);
    return p;
}

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_State(State_Stopped), m_pClock(nullptr), m_tStart(0), m_clsid(clsid),
      m_pLock(pLock), m_pName(nullptr), m_pGraph(nullptr), m_pSink(nullptr), m_PinVersion(1)
{
}

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid)
{
}

CBaseFilter::~CBaseFilter()
{
    delete[] m_pName;
    // Only the clock is released, because JoinFilterGraph keeps no reference on the graph or the
    // sink.
    if (m_pClock != nullptr)
        m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // One pointer serves all three IDs because IBaseFilter derives from IMediaFilter, which
    // derives from IPersist.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    CheckPointer(pClsID, E_POINTER);
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        int c = GetPinCount();
        for (int i = 0; i < c; i++) {
            CBasePin* pPin = GetPin(i);
            if (pPin != nullptr && pPin->IsConnected()) {
                HRESULT hrPin = pPin->Inactive();
                // A failing pin does not end the loop, so the pins after it are still deactivated.
                // Results of S_OK, E_FAIL and E_OUTOFMEMORY in that order give E_FAIL.
                if (FAILED(hrPin) && SUCCEEDED(hr))
                    hr = hrPin;
            }
        }
    }
    // Set even when a pin failed: the caller gets the error, but the filter counts as stopped.
    m_State = State_Stopped;
    return hr;
}

STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Coming from running, no pin is called and only m_State changes.
    if (m_State == State_Stopped) {
        int c = GetPinCount();
        for (int i = 0; i < c; i++) {
            CBasePin* pPin = GetPin(i);
            if (pPin != nullptr && pPin->IsConnected()) {
                HRESULT hr = pPin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    // Stored before any pin runs, so StreamTime already uses the new base: with a start of 1000,
    // clock time 1500 is stream time 500.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock again on this thread, so the lock has to be recursive. On success
        // m_State is State_Paused, and the pins are then run below.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        int c = GetPinCount();
        for (int i = 0; i < c; i++) {
            CBasePin* pPin = GetPin(i);
            if (pPin != nullptr && pPin->IsConnected()) {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State)
{
    CheckPointer(State, E_POINTER);
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock(m_pLock);
    // The new clock gains its reference before the old one loses its own; if both are the same
    // object, the reverse order could destroy it.
    if (pClock != nullptr)
        pClock->AddRef();
    if (m_pClock != nullptr)
        m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    CheckPointer(pClock, E_POINTER);
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    // This reference belongs to the caller. Without a clock the answer is a null pointer and still
    // S_OK.
    if (m_pClock != nullptr)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    return HandOutEnumerator(new (std::nothrow) CEnumPins(this, nullptr), ppEnum);
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    CheckPointer(ppPin, E_POINTER);
    *ppPin = nullptr;
    CheckPointer(Id, E_POINTER);
    CAutoLock lock(m_pLock);
    int c = GetPinCount();
    for (int i = 0; i < c; i++) {
        CBasePin* pPin = GetPin(i);
        // The match is exact and case-sensitive; among pins of equal name the lowest index wins.
        // Unnamed pins are skipped.
        if (pPin != nullptr && pPin->Name() != nullptr && std::wcscmp(pPin->Name(), Id) == 0) {
            *ppPin = pPin;
            pPin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    CAutoLock lock(m_pLock);
    pInfo->achName[0] = L'\0';
    if (m_pName != nullptr) {
        // wcsncpy writes no terminator when the name fills the limit, so the last element is set
        // by hand and longer names are cut.
        std::wcsncpy(pInfo->achName, m_pName, MAX_FILTER_NAME - 1);
        pInfo->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    pInfo->pGraph = m_pGraph;
    // The caller must release pGraph when it is not null.
    if (m_pGraph != nullptr)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(m_pLock);
    m_pGraph = pGraph;
    // Cleared first, so that leaving a graph, or joining one without IMediaEventSink, leaves no
    // pointer to the former sink.
    m_pSink = nullptr;
    if (pGraph != nullptr) {
        IMediaEventSink* pSink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) &&
            pSink != nullptr) {
            // Kept without a reference, like the graph itself.
            m_pSink = pSink;
            pSink->Release();
        }
    }
    delete[] m_pName;
    m_pName = pGraph != nullptr ? CopyObjectName(pName) : nullptr;
    if (pGraph != nullptr && pName != nullptr && m_pName == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo)
{
    UNREFERENCED_PARAMETER(pVendorInfo);
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() { return GetSetupData() == nullptr ? S_FALSE : E_NOTIMPL; }

STDMETHODIMP CBaseFilter::Unregister() { return GetSetupData() == nullptr ? S_FALSE : E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    IMediaEventSink* pSink = m_pSink;
    if (pSink == nullptr)
        return E_NOTIMPL;
    if (EventCode == EC_COMPLETE)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    // Called without taking m_pLock here, and the sink's own result goes back to the caller.
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}
