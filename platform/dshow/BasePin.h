// Pins: CBasePin (connection and media type negotiation), CBaseInputPin
// (IMemInputPin, the streaming check, flushing), CBaseOutputPin (allocator
// negotiation, delivery downstream), and the enumerators of pins and of a
// pin's media types.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

// A pin of a CBaseFilter. Its references are the filter's (NonDelegatingAddRef
// and NonDelegatingRelease pass to the filter), so it lives as long as the
// filter unless a derived pin counts for itself. m_pLock is the filter's lock,
// taken around connection, disconnection and the queries of the connection.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin and IQualityControl; the rest is CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin. Connect works out the type: a fully specified pmt is tried
    // alone; otherwise the types of the receiving pin, then this pin's own,
    // each one that matches pmt (when given) in turn, until one is accepted
    // by both sides. VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED while the
    // filter runs, VFW_E_NO_ACCEPTABLE_TYPES when no type was taken (or the
    // first failure other than a refused type).
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    // CheckConnect, CheckMediaType (a refusal gives VFW_E_TYPE_NOT_ACCEPTED),
    // SetMediaType, CompleteConnect; any failure leaves the pin unconnected
    // after BreakConnect.
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    // BreakConnect, then forgets the peer; S_FALSE when not connected;
    // VFW_E_NOT_STOPPED while the filter runs.
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    // A copy of the connection type; VFW_E_NOT_CONNECTED with a cleared record.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    // S_OK when CheckMediaType takes the type, else S_FALSE.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    // Records the segment (CurrentStartTime, CurrentStopTime, CurrentRate).
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: passed to the sink set with SetSink, else E_NOTIMPL.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // Overridables of the connection.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Refuses a peer of the same direction (VFW_E_INVALID_DIRECTION).
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The iPosition-th preferred type; E_UNEXPECTED by default (none).
    // Anything but S_OK ends the enumeration.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion.load(); }
    void IncrementTypeVersion() { m_TypeVersion.fetch_add(1); }

    // Called by the filter as it leaves and enters the stopped state.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME tStart);
    // Whether Connect and ReceiveConnection are allowed while the filter runs.
    virtual BOOL CanReconnectWhenActive() { return FALSE; }

    BOOL IsConnected() const { return m_Connected != nullptr ? TRUE : FALSE; }
    // The peer, without a reference added.
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    LPWSTR Name() const { return m_pName; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // IPin::BeginFlush and EndFlush stay with the derived pins.

protected:
    virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT DisconnectInternal();

    WCHAR* m_pName;
    IPin* m_Connected;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    // Set by the streaming side and read by the control side, and back.
    std::atomic<BOOL> m_bRunTimeError;
    std::atomic<BOOL> m_bFlushing;
    BOOL m_bCanReconnectWhenActive;
    BOOL m_bTryMyTypesFirst;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink;
    std::atomic<LONG> m_TypeVersion;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart;
    REFERENCE_TIME m_tStop;
    double m_dRate;
};

// Hands a new enumerator to the caller with its first reference; E_OUTOFMEMORY when
// none could be made.
template <class TEnum, class TInterface>
HRESULT HandOutEnumerator(TEnum* pEnum, TInterface** ppEnum)
{
    *ppEnum = pEnum;
    if (pEnum == nullptr)
        return E_OUTOFMEMORY;
    pEnum->AddRef();
    return S_OK;
}

// Enumerates the pins of a filter through GetPinCount/GetPin, handing out
// references; VFW_E_ENUM_OUT_OF_SYNC once the filter's pin version changed
// (Reset resynchronises).
class CEnumPins : public IEnumPins, public CBaseObject {
public:
    CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
    ~CEnumPins() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    std::atomic<ULONG> m_cRef;
    int m_Position;
    LONG m_Version;
    CBaseFilter* m_pFilter;
};

// Enumerates the types GetMediaType proposes, each a CreateMediaType copy;
// VFW_E_ENUM_OUT_OF_SYNC once the pin's type version changed.
class CEnumMediaTypes : public IEnumMediaTypes, public CBaseObject {
public:
    CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
    ~CEnumMediaTypes() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    std::atomic<ULONG> m_cRef;
    int m_Position;
    LONG m_Version;
    CBasePin* m_pPin;
};

// An input pin that samples are pushed into (IMemInputPin).
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin, then CBasePin's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin. GetAllocator makes a CMemAllocator when the upstream pin
    // has given none; NotifyAllocator keeps the upstream pin's choice.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // The streaming check; a sample that brings a type this pin refuses is a
    // run-time error (VFW_E_INVALIDMEDIATYPE, EC_ERRORABORT to the graph).
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Receive for each sample until one answers other than S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    // S_OK when a connected output pin of the filter has a peer that can
    // block (or the filter has no output pin), else S_FALSE.
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin. Flushing marks the pin (the streaming check answers S_FALSE);
    // EndFlush also clears a run-time error. They take no lock: a flush
    // comes from the streaming side while the control side may hold the
    // filter's lock waiting for it.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Stopped filter: VFW_E_WRONG_STATE; flushing: S_FALSE; after a
    // run-time error: VFW_E_RUNTIME_ERROR; else S_OK.
    virtual HRESULT CheckStreaming();
    // Releases the allocator (decommitted first).
    HRESULT BreakConnect() override;
    // Decommits the allocator and clears the run-time error and flushing marks.
    HRESULT Inactive() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }

protected:
    IMemAllocator* m_pAllocator;
    BOOL m_bReadOnly;
};

// An output pin that pushes samples into the peer's IMemInputPin.
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Runs DecideAllocator with the peer.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Asks the peer for IMemInputPin (VFW_E_NO_TRANSPORT without it).
    HRESULT CheckConnect(IPin* pPin) override;
    // Decommits and releases the allocator, releases the peer's IMemInputPin.
    HRESULT BreakConnect() override;

    // The peer's allocator when DecideBufferSize and NotifyAllocator take
    // it, else InitAllocator's, with the same two steps.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    // A CMemAllocator.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Commits / decommits the allocator (VFW_E_NO_ALLOCATOR without one).
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IPin: an output pin is told of no stream events.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    IMemAllocator* m_pAllocator;
    IMemInputPin* m_pInputPin;
};
