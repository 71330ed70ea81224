// Media samples, the free list and commit/decommit protocol of the base
// allocator, and the one-block memory allocator.
#include "platform/dshow/Allocator.h"

#include <climits>
#include <new>

#include <sys/mman.h>

// ---------------------------------------------------------------------------
// CMediaSample

namespace {

void SetFlag(DWORD& dwFlags, DWORD dwFlag, BOOL bSet)
{
    if (bSet)
        dwFlags |= dwFlag;
    else
        dwFlags &= ~dwFlag;
}

} // namespace

CMediaSample::CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_dwFlags(0), m_dwTypeSpecificFlags(0), m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length),
      m_pAllocator(pAllocator), m_pNext(nullptr), m_pPrev(nullptr), m_pList(nullptr), m_Start(0), m_End(0),
      m_MediaStart(0), m_MediaEnd(0),
      m_pMediaType(nullptr), m_dwStreamId(0), m_cRef(0)
{
    UNREFERENCED_PARAMETER(pName);
    if (length < 0 || (pBuffer == nullptr && length > 0)) {
        m_pBuffer = nullptr;
        m_lActual = m_cbBuffer = 0;
        if (phr != nullptr)
            *phr = E_INVALIDARG;
    }
}

CMediaSample::~CMediaSample()
{
    if (m_pMediaType != nullptr)
        DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaSample || riid == IID_IUnknown)
        return GetInterface(static_cast<IMediaSample*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ULONG(m_cRef.fetch_add(1) + 1); }

ULONG CMediaSample::AddRefs(LONG n) { return ULONG(m_cRef.fetch_add(n) + n); }

STDMETHODIMP_(ULONG) CMediaSample::Release() { return Releases(1); }

ULONG CMediaSample::Releases(LONG n)
{
    LONG lRef = m_cRef.fetch_sub(n) - n;
    if (lRef == 0) {
        // A sample goes back clean: the next user sees no flags of this one.
        if (m_dwFlags & Sample_TypeChanged)
            SetMediaType(nullptr);
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = 0;
        // After this the allocator may hand the sample to another thread at
        // once: nothing here touches it afterwards.
        if (m_pAllocator != nullptr)
            m_pAllocator->ReleaseBuffer(this);
        else
            delete this;
        return 0;
    }
    return ULONG(lRef > 0 ? lRef : 0);
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes)
{
    if (cBytes < 0 || (ptr == nullptr && cBytes > 0))
        return E_INVALIDARG;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer)
{
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_TimeValid))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    if (!(m_dwFlags & Sample_StopValid)) {
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~DWORD(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd != nullptr) {
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_StopValid;
    } else {
        m_dwFlags &= ~DWORD(Sample_StopValid);
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    SetFlag(m_dwFlags, Sample_SyncPoint, bIsSyncPoint);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll)
{
    SetFlag(m_dwFlags, Sample_Preroll, bIsPreroll);
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lLen)
{
    if (lLen < 0 || lLen > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lLen;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    CheckPointer(ppMediaType, E_POINTER);
    *ppMediaType = nullptr;
    if (!(m_dwFlags & Sample_TypeChanged) || m_pMediaType == nullptr)
        return S_FALSE;
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    if (m_pMediaType != nullptr) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (pMediaType == nullptr) {
        m_dwFlags &= ~DWORD(Sample_TypeChanged);
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (m_pMediaType == nullptr) {
        m_dwFlags &= ~DWORD(Sample_TypeChanged);
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    SetFlag(m_dwFlags, Sample_Discontinuity, bDiscontinuity);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_MediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~DWORD(Sample_MediaTimeValid);
        return S_OK;
    }
    CheckPointer(pTimeEnd, E_POINTER);
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseAllocator::CSampleList

void CBaseAllocator::CSampleList::Add(CMediaSample* pSample)
{
    pSample->m_pNext = m_List;
    pSample->m_pPrev = nullptr;
    pSample->m_pList = this;
    if (m_List != nullptr)
        m_List->m_pPrev = pSample;
    m_List = pSample;
    m_nOnList++;
}

CMediaSample* CBaseAllocator::CSampleList::RemoveHead()
{
    CMediaSample* pSample = m_List;
    if (pSample != nullptr)
        Remove(pSample);
    return pSample;
}

BOOL CBaseAllocator::CSampleList::Remove(CMediaSample* pSample)
{
    if (!Contains(pSample))
        return FALSE;
    if (pSample->m_pPrev != nullptr)
        pSample->m_pPrev->m_pNext = pSample->m_pNext;
    else
        m_List = pSample->m_pNext;
    if (pSample->m_pNext != nullptr)
        pSample->m_pNext->m_pPrev = pSample->m_pPrev;
    pSample->m_pNext = nullptr;
    pSample->m_pPrev = nullptr;
    pSample->m_pList = nullptr;
    m_nOnList--;
    return TRUE;
}

// ---------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent, BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk), m_hSem(nullptr), m_lWaiting(0), m_lCount(0), m_lAllocated(0), m_lSize(0),
      m_lAlignment(0), m_lPrefix(0), m_bChanged(FALSE), m_bCommitted(FALSE), m_bDecommitInProgress(FALSE),
      m_pNotify(nullptr), m_fEnableReleaseCallback(fEnableReleaseCallback), m_bSelfReference(FALSE)
{
    if (bEvent) {
        m_hSem = CreateSemaphore(nullptr, 0, 0x7FFFFFFF, static_cast<LPCSTR>(nullptr));
        if (m_hSem == nullptr && phr != nullptr)
            *phr = E_OUTOFMEMORY;
    }
}

CBaseAllocator::~CBaseAllocator()
{
    if (m_hSem != nullptr)
        CloseHandle(m_hSem);
    if (m_pNotify != nullptr)
        m_pNotify->Release();
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMemAllocator || (riid == IID_IMemAllocatorCallbackTemp && m_fEnableReleaseCallback))
        return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock lock(this);
    *pActual = ALLOCATOR_PROPERTIES{};
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount())
        return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbAlign < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    *pActual = *pRequest;
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    CheckPointer(pProps, E_POINTER);
    CAutoLock lock(this);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Alloc()
{
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0)
        return VFW_E_SIZENOTSET;
    return m_bChanged ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseAllocator::Commit()
{
    CAutoLock lock(this);
    if (m_bCommitted)
        return S_OK;
    HRESULT hr = Alloc();
    if (FAILED(hr))
        return hr;
    // A decommit still waiting for samples is cancelled: those samples come
    // back onto the free list of the committed allocator.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    if (!m_bSelfReference) {
        m_bSelfReference = TRUE;
        AddRef();
    }
    return S_OK;
}

BOOL CBaseAllocator::FinishDecommit()
{
    m_bDecommitInProgress = FALSE;
    Free();
    if (m_bSelfReference) {
        m_bSelfReference = FALSE;
        return TRUE;
    }
    return FALSE;
}

STDMETHODIMP CBaseAllocator::Decommit()
{
    BOOL bRelease = FALSE;
    {
        CAutoLock lock(this);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = FALSE;
        if (m_lFree.GetCount() < m_lAllocated)
            m_bDecommitInProgress = TRUE;
        else
            bRelease = FinishDecommit();
        // Threads waiting in GetBuffer wake and find the allocator decommitted.
        NotifySample();
    }
    if (bRelease)
        Release(); // may delete this: the caller's reference is not counted on
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                       REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    UNREFERENCED_PARAMETER(pStartTime);
    UNREFERENCED_PARAMETER(pEndTime);
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = nullptr;
    for (;;) {
        {
            CAutoLock lock(this);
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            CMediaSample* pSample = m_lFree.RemoveHead();
            if (pSample != nullptr) {
                LendSample(pSample);
                *ppBuffer = pSample;
                return S_OK;
            }
            if (m_hSem == nullptr || (dwFlags & AM_GBF_NOWAIT))
                return VFW_E_TIMEOUT;
            SetWaiting();
        }
        if (WaitForSingleObject(m_hSem, INFINITE) != WAIT_OBJECT_0)
            return E_UNEXPECTED;
    }
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    CheckPointer(pBuffer, E_POINTER);
    BOOL bRelease = FALSE;
    IMemAllocatorNotifyCallbackTemp* pNotify = nullptr;
    {
        CAutoLock lock(this);
        m_lFree.Add(static_cast<CMediaSample*>(pBuffer));
        NotifySample();
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated)
            bRelease = FinishDecommit();
        if (m_pNotify != nullptr) {
            pNotify = m_pNotify;
            pNotify->AddRef();
        }
    }
    if (pNotify != nullptr) {
        pNotify->NotifyRelease();
        pNotify->Release();
    }
    if (bRelease)
        Release();
    return S_OK;
}

void CBaseAllocator::NotifySample()
{
    if (m_lWaiting != 0 && m_hSem != nullptr) {
        ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
        m_lWaiting = 0;
    }
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify)
{
    CAutoLock lock(this);
    if (pNotify != nullptr)
        pNotify->AddRef();
    if (m_pNotify != nullptr)
        m_pNotify->Release();
    m_pNotify = pNotify;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree)
{
    CheckPointer(plBuffersFree, E_POINTER);
    CAutoLock lock(this);
    *plBuffersFree = m_lCount - m_lAllocated + m_lFree.GetCount();
    return S_OK;
}

// ---------------------------------------------------------------------------
// CMemAllocator

namespace {
// The most one allocator lays out in its block.
constexpr ULONGLONG kMaxBlockBytes = 1ull << 32;
constexpr LONG kMaxAlignment = 1 << 20;
constexpr size_t kHugePageBytes = size_t(2) << 20;
constexpr size_t kHugeBlockBytes = size_t(4) << 20;
} // namespace

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE), m_pBuffer(nullptr), m_pBlock(nullptr),
      m_cbBlockAlign(0)
{
}

CMemAllocator::~CMemAllocator()
{
    // Only reached once nothing holds the allocator, so every sample is back.
    ReallyFree();
}

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    HRESULT hr = S_OK;
    CUnknown* p = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), pUnk, phr != nullptr ? phr : &hr);
    if (p == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
    return p;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock lock(this);
    *pActual = ALLOCATOR_PROPERTIES{};
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount())
        return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    LONG lAlign = pRequest->cbAlign == 0 ? 1 : pRequest->cbAlign;
    if (lAlign < 0 || lAlign > kMaxAlignment || (lAlign & (lAlign - 1)) != 0)
        return VFW_E_BADALIGN;

    // Buffer plus prefix is a whole number of alignment units, so every
    // buffer of the block starts aligned.
    LONGLONG llStride = LONGLONG(pRequest->cbBuffer) + pRequest->cbPrefix;
    LONGLONG llRemainder = llStride % lAlign;
    if (llRemainder != 0)
        llStride += lAlign - llRemainder;
    if (llStride > LONG_MAX)
        return E_OUTOFMEMORY;

    ALLOCATOR_PROPERTIES adjusted = *pRequest;
    adjusted.cbAlign = lAlign;
    adjusted.cbBuffer = LONG(llStride - pRequest->cbPrefix);
    return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc()
{
    CAutoLock lock(this);
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE && m_pBlock != nullptr)
        return S_OK;
    if (m_lFree.GetCount() != m_lAllocated)
        return VFW_E_BUFFERS_OUTSTANDING;
    ReallyFree();

    const ULONGLONG stride = ULONGLONG(m_lSize) + ULONGLONG(m_lPrefix);
    const ULONGLONG total = stride * ULONGLONG(m_lCount);
    if (total == 0 || total > kMaxBlockBytes)
        return E_OUTOFMEMORY;
    const size_t align = size_t(m_lAlignment) < alignof(std::max_align_t) ? alignof(std::max_align_t)
                                                                           : size_t(m_lAlignment);
    // The first buffer (after its prefix) starts on an alignment boundary.
    const size_t lead = (align - size_t(m_lPrefix) % align) % align;
    // A large block (a page ring of big samples) is laid on huge pages where the
    // system offers them: the buffers are filled in turn over and over, and
    // small pages would cost a fault each on the first round and TLB misses
    // on every round after.
    // The block then takes whole huge pages, so that its last buffers are on one too.
    const bool bHuge = size_t(total) + lead >= kHugeBlockBytes && align < kHugePageBytes;
    const size_t blockAlign = bHuge ? kHugePageBytes : align;
    const size_t blockBytes =
        bHuge ? (size_t(total) + lead + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes : size_t(total) + lead;
    void* pBlock = ::operator new(blockBytes, std::align_val_t(blockAlign), std::nothrow);
    if (pBlock == nullptr)
        return E_OUTOFMEMORY;
    if (bHuge)
        madvise(pBlock, blockBytes, MADV_HUGEPAGE);
    m_pBlock = pBlock;
    m_cbBlockAlign = blockAlign;
    m_pBuffer = static_cast<LPBYTE>(pBlock) + lead;

    for (LONG i = 0; i < m_lCount; i++) {
        LPBYTE pData = m_pBuffer + size_t(stride) * size_t(i) + size_t(m_lPrefix);
        HRESULT hrSample = S_OK;
        CMediaSample* pSample =
            new (std::nothrow) CMediaSample(NAME("Default memory media sample"), this, &hrSample, pData, m_lSize);
        if (pSample == nullptr || FAILED(hrSample)) {
            delete pSample;
            m_lAllocated = m_lFree.GetCount();
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        m_lFree.Add(pSample);
    }
    m_lAllocated = m_lCount;
    m_bChanged = FALSE;
    return S_OK;
}

void CMemAllocator::Free()
{
    // The block stays for the next commit; GetBuffer refuses it meanwhile.
}

void CMemAllocator::ReallyFree()
{
    CAutoLock lock(this);
    while (CMediaSample* pSample = m_lFree.RemoveHead())
        delete pSample;
    m_lAllocated = 0;
    if (m_pBlock != nullptr) {
        ::operator delete(m_pBlock, std::align_val_t(m_cbBlockAlign));
        m_pBlock = nullptr;
    }
    m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    HRESULT hr = S_OK;
    CMemAllocator* p = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), nullptr, &hr);
    if (p == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    return p->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
}
