// Connection and media type negotiation of pins, the pin and media type
// enumerators, and the input and output pin bases.
#include "platform/dshow/BasePin.h"

#include <new>

namespace {

// Results of an attempt that mean "this type was not taken", after which the
// next candidate is tried and the overall answer stays VFW_E_NO_ACCEPTABLE_TYPES.
bool IsTypeRefusal(HRESULT hr)
{
    // E_FAIL and E_INVALIDARG belong here because AttemptConnection and ReceiveConnection also
    // read them as a refused type. Codes such as E_OUTOFMEMORY or VFW_E_NO_TRANSPORT are not in
    // the list, so the search remembers them as the answer to report.
    return hr == S_FALSE || hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_NO_ACCEPTABLE_TYPES ||
           hr == VFW_E_INVALIDMEDIATYPE || hr == VFW_E_INVALIDSUBTYPE || hr == E_FAIL || hr == E_INVALIDARG;
}

} // namespace

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(CopyObjectName(pName)), m_Connected(nullptr), m_dir(dir),
      m_pLock(pLock), m_bRunTimeError(FALSE), m_bFlushing(FALSE), m_bCanReconnectWhenActive(FALSE),
      m_bTryMyTypesFirst(FALSE), m_pFilter(pFilter), m_pQSink(nullptr), m_TypeVersion(1), m_tStart(0),
      m_tStop(0x7FFFFFFFFFFFFFFFLL), m_dRate(1.0)
{
    // A null copy of a non-null name is taken as lack of memory, while a null name is allowed and
    // leaves the pin nameless. phr is written only on failure, so an error already in it survives
    // a good construction.
    if (pName != nullptr && m_pName == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
    if ((pFilter == nullptr || pLock == nullptr) && phr != nullptr)
        *phr = E_POINTER;
}

CBasePin::~CBasePin()
{
    // A pin dies with its filter; a peer still held is let go without the
    // disconnect protocol (the graph disconnects pins before that).
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    CheckPointer(pPin, E_POINTER);
    PIN_DIRECTION dir;
    HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr))
        return hr;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

// Anything but S_OK ends an enumeration, so a pin that keeps this default offers an empty list and
// its connections rest on the types the peer proposes or the caller gives.
HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

// The active half of a connection, run once for each candidate type. This pin checks the peer and
// the type and records both, then the peer runs its own ReceiveConnection, and only after that
// does CompleteConnect run here. On every failure the peer reference is dropped and BreakConnect
// called, so that the next candidate can start from an unconnected pin.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt)
{
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        // A derived CheckConnect may have taken something before it failed, as the output pin does
        // with the peer's IMemInputPin, so even this early exit goes through BreakConnect.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Only S_OK accepts the type. Another success code such as S_FALSE is turned into
    // VFW_E_TYPE_NOT_ACCEPTED below, otherwise the caller's SUCCEEDED test would take a refusal
    // for a finished connection.
    if (hr == S_OK) {
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr))
                    return hr;
                // The peer took the connection; undo its side as well.
                pReceivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // m_Connected is still null when CheckMediaType refused the type, since the peer is stored
    // only after that check.
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
    return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
{
    // Reset goes back to the first type and also takes the current type version, so an enumerator
    // that has gone out of step works again.
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr))
        return hr;
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* pCandidate = nullptr;
        ULONG cFetched = 0;
        hr = pEnum->Next(1, &pCandidate, &cFetched);
        // An error from Next, such as VFW_E_ENUM_OUT_OF_SYNC, ends the list just as running out of
        // types does; the answer is then the failure remembered so far.
        if (hr != S_OK || cFetched != 1 || pCandidate == nullptr) {
            if (pCandidate != nullptr)
                DeleteMediaType(pCandidate);
            return hrFailure;
        }
        // The candidate is copied and the fetched record freed at once, so none of the exits below
        // has to free it.
        CMediaType candidate(*pCandidate, &hr);
        DeleteMediaType(pCandidate);
        if (FAILED(hr))
            return hr;
        // Without pmt every candidate is tried. With one, candidates that do not match it are
        // passed over without bothering the peer. If three attempts answer
        // VFW_E_TYPE_NOT_ACCEPTED, VFW_E_NO_TRANSPORT and E_OUTOFMEMORY, the result is
        // VFW_E_NO_TRANSPORT, the first that is not a refusal.
        if (pmt == nullptr || candidate.MatchesPartial(pmt)) {
            hr = AttemptConnection(pReceivePin, &candidate);
            if (SUCCEEDED(hr))
                return hr;
            // The first failure that is more than a refused type is the
            // more useful answer (an upstream without the interface we need).
            if (hrFailure == VFW_E_NO_ACCEPTABLE_TYPES && !IsTypeRefusal(hr))
                hrFailure = hr;
        }
    }
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt)
{
    // A complete type leaves nothing to search for, so its result is returned as it is, without
    // falling back on the enumerated types.
    if (pmt != nullptr && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; i++) {
        IEnumMediaTypes* pEnum = nullptr;
        HRESULT hr;
        // Pass 0 enumerates the receiving pin's types unless this pin's come first.
        if (i == (m_bTryMyTypesFirst ? 1 : 0))
            hr = pReceivePin->EnumMediaTypes(&pEnum);
        else
            hr = EnumMediaTypes(&pEnum);
        // A side that cannot list its types is skipped and its error is not kept; the other side's
        // list may still hold a type that works.
        if (FAILED(hr) || pEnum == nullptr)
            continue;
        hr = TryMediaTypes(pReceivePin, pmt, pEnum);
        pEnum->Release();
        if (SUCCEEDED(hr))
            return hr;
        // The same rule as in TryMediaTypes, applied across the two passes: a real failure from
        // pass 0 is kept even if pass 1 ends with a different one.
        if (hrFailure == VFW_E_NO_ACCEPTABLE_TYPES && !IsTypeRefusal(hr))
            hrFailure = hr;
    }
    return hrFailure;
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pReceivePin, E_POINTER);
    // The lock is held for the whole negotiation, including the calls into the peer, so no other
    // thread can connect or disconnect this pin between the checks and the last attempt.
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !CanReconnectWhenActive())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = S_OK;
    if (pmt == nullptr)
        return AgreeMediaType(pReceivePin, nullptr);
    CMediaType partial(*pmt, &hr);
    if (FAILED(hr))
        return hr;
    return AgreeMediaType(pReceivePin, &partial);
}

// The passive half, called from the connector's AttemptConnection. The connector has already
// stored this pin as its peer but has not yet run its own CompleteConnect, so CompleteConnect on
// this side comes first.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !CanReconnectWhenActive())
        return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt(*pmt, &hr);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        // The code chosen here steers the connector: VFW_E_TYPE_NOT_ACCEPTED lets it go on quietly
        // to its next candidate, while something like E_OUTOFMEMORY passes unchanged and is
        // remembered as the real failure.
        if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG)
            hr = VFW_E_TYPE_NOT_ACCEPTED;
        return hr;
    }
    // The peer is stored before SetMediaType and CompleteConnect so that overrides of them can
    // reach it through GetConnected. If either fails, the reference is given back below.
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

// Undoes this side only; the peer needs a Disconnect of its own. It takes no lock and does not
// check the filter's state, so both are up to the caller, as in Disconnect.
HRESULT CBasePin::DisconnectInternal()
{
    if (m_Connected == nullptr)
        return S_FALSE;
    // BreakConnect runs while m_Connected is still set. If it fails, the peer is kept and the pin
    // still counts as connected, so the disconnect can be tried again.
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    CheckPointer(pPin, E_POINTER);
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    // The caller gets a reference of its own and must release it, unlike with GetConnected.
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected == nullptr) {
        *pmt = AM_MEDIA_TYPE{};
        // The rest of the record is zero, so it has no format block and the caller has nothing to
        // free.
        pmt->bFixedSizeSamples = TRUE;
        pmt->lSampleSize = 1;
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    pInfo->pFilter = m_pFilter;
    // The filter goes out with a reference that the caller must release, even if only the name or
    // direction was wanted.
    if (m_pFilter != nullptr)
        m_pFilter->AddRef();
    pInfo->achName[0] = L'\0';
    if (m_pName != nullptr) {
        // wcsncpy writes no terminator when the source fills the count, so the last element is set
        // by hand. With DirectShow's MAX_PIN_NAME of 128, a name of 200 characters is cut to 127
        // and element 127 ends it.
        std::wcsncpy(pInfo->achName, m_pName, MAX_PIN_NAME - 1);
        pInfo->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    CheckPointer(pPinDir, E_POINTER);
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    // The id is simply the pin's name, so two pins of a filter can be told apart by id only if
    // their names differ.
    return AMGetWideString(m_pName, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pmt, E_POINTER);
    HRESULT hr = S_OK;
    CMediaType mt(*pmt, &hr);
    if (FAILED(hr))
        return hr;
    hr = CheckMediaType(&mt);
    // Failures of CheckMediaType also become S_FALSE, which is a success code. Callers must
    // therefore compare with S_OK and not use SUCCEEDED.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    // The enumerator is built with a count of zero and HandOutEnumerator adds the first reference.
    // A failed nothrow allocation arrives there as null and becomes E_OUTOFMEMORY.
    return HandOutEnumerator(new (std::nothrow) CEnumMediaTypes(this, nullptr), ppEnum);
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSender, Quality q)
{
    // The sink is read once, so the null test and the call use the same pointer.
    IQualityControl* pSink = m_pQSink;
    if (pSink == nullptr)
        return E_NOTIMPL;
    return pSink->Notify(pSender, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc)
{
    CAutoLock lock(m_pLock);
    // Not referenced, as the sink is normally the filter that owns us.
    m_pQSink = piqc;
    return S_OK;
}

// ---------------------------------------------------------------------------
// CEnumPins

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : CBaseObject(NAME("Pin Enumerator")), m_cRef(0), m_Position(0), m_Version(pFilter->GetPinVersion()),
      m_pFilter(pFilter)
{
    // A clone takes the version along with the position. A copy of an enumerator that is out of
    // step is thus out of step too, instead of carrying an old position over to a changed set of
    // pins.
    if (pEnumPins != nullptr) {
        m_Position = pEnumPins->m_Position;
        m_Version = pEnumPins->m_Version;
    }
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IEnumPins || riid == IID_IUnknown)
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return m_cRef.fetch_add(1) + 1; }

STDMETHODIMP_(ULONG) CEnumPins::Release()
{
    // The new count is kept in a local because no member may be read after delete this.
    ULONG c = m_cRef.fetch_sub(1) - 1;
    if (c == 0)
        delete this;
    return c;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    CheckPointer(ppPins, E_POINTER);
    // Without pcFetched a caller could not tell how many entries of a longer array were filled, so
    // null is allowed only when at most one pin is requested.
    if (pcFetched == nullptr && cPins > 1)
        return E_INVALIDARG;
    if (pcFetched != nullptr)
        *pcFetched = 0;
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG n = 0;
    // With three pins, position 2 and cPins 2, one pin is handed out, the position becomes 3 and
    // the answer is S_FALSE with a count of 1. Callers must release the pins they got in that case
    // too.
    while (n < cPins) {
        if (m_Position >= m_pFilter->GetPinCount())
            break;
        CBasePin* pPin = m_pFilter->GetPin(m_Position);
        if (pPin == nullptr)
            break;
        m_Position++;
        ppPins[n] = pPin;
        pPin->AddRef();
        n++;
    }
    if (pcFetched != nullptr)
        *pcFetched = n;
    return n == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    int left = m_pFilter->GetPinCount() - m_Position;
    // The sign is tested before the cast, since a negative left would become a huge ULONG. With
    // three pins and position 1, left is 2: Skip(2) moves to 3 and answers S_OK, Skip(5) also
    // stops at 3 but answers S_FALSE.
    if (left < 0 || ULONG(left) < cPins) {
        if (left > 0)
            m_Position += left;
        return S_FALSE;
    }
    m_Position += int(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    m_Position = 0;
    m_Version = m_pFilter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    return HandOutEnumerator(new (std::nothrow) CEnumPins(m_pFilter, this), ppEnum);
}

// ---------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CBaseObject(NAME("Media Type Enumerator")), m_cRef(0), m_Position(0), m_Version(pPin->GetMediaTypeVersion()),
      m_pPin(pPin)
{
    if (pEnumMediaTypes != nullptr) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    }
    // The reference passes through the pin to its filter unless a derived pin counts for itself;
    // either way m_pPin stays valid for later calls.
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown)
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return m_cRef.fetch_add(1) + 1; }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release()
{
    ULONG c = m_cRef.fetch_sub(1) - 1;
    if (c == 0)
        delete this;
    return c;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    CheckPointer(ppMediaTypes, E_POINTER);
    if (pcFetched == nullptr && cMediaTypes > 1)
        return E_INVALIDARG;
    if (pcFetched != nullptr)
        *pcFetched = 0;
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG n = 0;
    while (n < cMediaTypes) {
        CMediaType mt;
        // A pin gives no count of its types, so the end is found by asking for the next position
        // until the answer is not S_OK.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK)
            break;
        m_Position++;
        // Each entry is a separate copy that the caller frees with DeleteMediaType, as
        // TryMediaTypes does.
        AM_MEDIA_TYPE* p = CreateMediaType(&mt);
        if (p == nullptr)
            break;
        ppMediaTypes[n++] = p;
    }
    if (pcFetched != nullptr)
        *pcFetched = n;
    return n == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // The types have to be fetched one by one just to learn whether they exist. With two types and
    // position 0, Skip(3) moves to 2 and then answers S_FALSE.
    while (cMediaTypes > 0) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK)
            return S_FALSE;
        m_Position++;
        cMediaTypes--;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    return HandOutEnumerator(new (std::nothrow) CEnumMediaTypes(m_pPin, this), ppEnum);
}

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT), m_pAllocator(nullptr), m_bReadOnly(FALSE)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    // The allocator is made on the first request and kept, so later calls hand out the same one
    // until NotifyAllocator replaces it or BreakConnect drops it.
    if (m_pAllocator == nullptr) {
        HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr))
            return hr;
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    CheckPointer(pAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    // The new allocator is referenced before the old one is released because they may be the same
    // object: DecideAllocator passes back the one it got from GetAllocator. The other order could
    // destroy it in between.
    pAllocator->AddRef();
    if (m_pAllocator != nullptr)
        m_pAllocator->Release();
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

// The record is left untouched, which suits DecideAllocator: it zeroes the record beforehand and
// ignores this result.
STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming()
{
    // The order decides which answer wins. A pin that is flushing after a run-time error answers
    // S_FALSE, and a stopped filter answers VFW_E_WRONG_STATE whatever the marks say.
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// A gate in front of the real work: S_OK means the sample may be processed, but nothing is done
// with its data here. A new type that is accepted is not stored either, so m_mt keeps the type
// agreed at connection.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    CheckPointer(pSample, E_POINTER);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    AM_MEDIA_TYPE* pmt = nullptr;
    // A sample normally carries a type only when the format changes from that sample on; otherwise
    // GetMediaType answers S_FALSE and the check is skipped.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
        CMediaType mt(*pmt, &hr);
        DeleteMediaType(pmt);
        if (SUCCEEDED(hr))
            hr = CheckMediaType(&mt);
        if (hr != S_OK) {
            // The stream changed to a type this pin cannot take: nothing more
            // can be received until the next flush.
            m_bRunTimeError = TRUE;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    CheckPointer(pSamples, E_POINTER);
    CheckPointer(nSamplesProcessed, E_POINTER);
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    while (nSamples-- > 0) {
        // The processed count is also the index of the next sample. If the second of three samples
        // gets S_FALSE, the count stays at 1 and S_FALSE is returned; with nSamples zero or less
        // the answer is S_OK with a count of 0.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK)
            break;
        (*nSamplesProcessed)++;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock()
{
    int cPins = m_pFilter->GetPinCount();
    int cOutputPins = 0;
    for (int i = 0; i < cPins; i++) {
        CBasePin* pPin = m_pFilter->GetPin(i);
        if (pPin == nullptr)
            continue;
        PIN_DIRECTION dir;
        if (FAILED(pPin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
            continue;
        cOutputPins++;
        IPin* pPeer = nullptr;
        // An output pin without a peer has been counted but cannot block, so a filter whose
        // outputs are all unconnected ends with S_FALSE.
        if (FAILED(pPin->ConnectedTo(&pPeer)) || pPeer == nullptr)
            continue;
        IMemInputPin* pInput = nullptr;
        HRESULT hr = pPeer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput));
        pPeer->Release();
        if (SUCCEEDED(hr) && pInput != nullptr) {
            hr = pInput->ReceiveCanBlock();
            pInput->Release();
            // Only a plain S_FALSE means the peer will not block; an error code is treated as if
            // it may.
            if (hr != S_FALSE)
                return S_OK;
        } else {
            // A peer we cannot ask is taken to block.
            return S_OK;
        }
    }
    return cOutputPins == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator != nullptr) {
        // The output pin at the other end may hold the same allocator, so releasing it alone would
        // not stop its use; Decommit does. If that fails the allocator is kept, and
        // DisconnectInternal leaves the pin connected.
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    // Having no allocator is no error here, unlike in the output pin. An existing one is
    // decommitted but kept, so the filter can start again without a new connection.
    if (m_pAllocator == nullptr)
        return S_OK;
    return m_pAllocator->Decommit();
}

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator != nullptr) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/)
{
    // DecideAllocator overwrites m_pAllocator with null without releasing it, so the member must
    // be empty by now; BreakConnect sees to that after an earlier connection or attempt.
    // m_pInputPin was fetched by CheckConnect.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    // CheckConnect runs again for each candidate type, and BreakConnect returns early when
    // Decommit fails, so an interface from an earlier attempt can still be held here.
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr) || m_pInputPin == nullptr) {
        m_pInputPin = nullptr;
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator != nullptr) {
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    CheckPointer(pPin, E_POINTER);
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop = {};
    // The result is ignored because a peer may have no wishes; the zeroed record then stands, with
    // the alignment raised to 1 below.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0)
        prop.cbAlign = 1;

    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc != nullptr) {
        // Both rounds share prop, so whatever DecideBufferSize changes in it for the peer's
        // allocator is still there when it is called for our own.
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    // The peer's allocator was refused, by us or by the peer, and its reference must go before
    // InitAllocator writes over the pointer.
    if (*ppAlloc != nullptr) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc != nullptr) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*ppAlloc != nullptr) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    // Only the second round's error is reported. A success code left over from an InitAllocator
    // that gave no allocator becomes E_FAIL, so CompleteConnect cannot pass for successful without
    // one.
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    CheckPointer(ppSample, E_POINTER);
    *ppSample = nullptr;
    if (m_pAllocator == nullptr)
        return E_NOINTERFACE;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    if (m_pInputPin == nullptr)
        return VFW_E_NOT_CONNECTED;
    // Samples go through the peer's IMemInputPin, while end of stream, flushes and segments go
    // through its IPin in m_Connected. S_FALSE from the base input pin means it is flushing and
    // did not take the sample.
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active()
{
    if (m_pAllocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    // Buffers can be had from the allocator only while it is committed, so this must succeed
    // before GetDeliveryBuffer is of use.
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    if (m_pAllocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    // Decommitting also makes a GetBuffer call that is waiting for a free sample return with an
    // error, so a streaming thread blocked in GetDeliveryBuffer can leave.
    return m_pAllocator->Decommit();
}

// Stream events run downstream, from the Deliver methods here to the peer's input pin, so one
// arriving at an output pin was sent to the wrong end.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }
