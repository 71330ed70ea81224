// CBaseFilter: the filter state machine, graph membership and event
// notification, the class ID, and pin enumeration over GetPinCount/GetPin.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

class CBasePin;

// The new[] copy of a filter's or pin's name that it keeps (null for no name, or when
// memory runs out).
WCHAR* CopyObjectName(LPCWSTR pName);

// A filter whose pins are given by GetPinCount and GetPin (which add no
// reference). Its lock m_pLock belongs to the derived filter and guards the
// state changes and connections of the filter and its pins.
//
// m_State is atomic because the streaming side reads it (a pin's
// CheckStreaming) while the control side changes it under m_pLock.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
    friend class CBasePin;

public:
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist and IAMovieSetup; the rest is CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter. Stop deactivates every connected pin (Inactive) and
    // answers the first failure; Pause from Stopped activates them (Active)
    // and stops at the first failure; Run pauses first when stopped, then
    // calls Run(tStart) on every connected pin.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    // The state at once; the timeout is not used.
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    // The pin whose name (QueryId) is Id; VFW_E_NOT_FOUND otherwise.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    // Keeps the graph and its IMediaEventSink without references (the graph
    // owns the filter, not the other way round) and copies the name.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: registration goes through the module's registration
    // routine here, so these only say whether there is anything to register.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Sends an event to the graph's event sink; for EC_COMPLETE the second
    // parameter becomes the filter. E_NOTIMPL without a sink.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    // Pin enumerators compare this to find out that the pins changed.
    virtual LONG GetPinVersion() { return m_PinVersion.load(); }
    void IncrementPinVersion() { m_PinVersion.fetch_add(1); }

    // The filter's setup record for registration; none by default.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    BOOL IsActive() const { return m_State != State_Stopped ? TRUE : FALSE; }
    BOOL IsStopped() const { return m_State == State_Stopped ? TRUE : FALSE; }
    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    // The filter's name in the graph, or null.
    LPCWSTR Name() const { return m_pName; }

    // Time of the stream at the clock time tClock (tClock - m_tStart).
    REFERENCE_TIME StreamTime(REFERENCE_TIME tClock) const { return tClock - m_tStart; }

protected:
    std::atomic<FILTER_STATE> m_State;
    IReferenceClock* m_pClock;
    REFERENCE_TIME m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName;
    IFilterGraph* m_pGraph;
    IMediaEventSink* m_pSink;
    std::atomic<LONG> m_PinVersion;
};
