// The input pin, the page ring of its allocator, and the byte source over the
// upstream reader.
#include "filter/Mpeg4SplitInputPin.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "delivery/Mpeg4SplitSettings.h"
#include "description/Mpeg4MediaTypes.h"
#include "filter/Mpeg4Splitter.h"

// ---------------------------------------------------------------------------
// CMpeg4SplitInputAllocator

CMpeg4SplitInputAllocator::CMpeg4SplitInputAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CMemAllocator(pName, pUnk, phr), nextPage(nullptr), pPages(nullptr), lHeld(0),
      pReadPos(nullptr), pBase(nullptr), lPages(0), lPageSize(0)
{
}

CMpeg4SplitInputAllocator::~CMpeg4SplitInputAllocator()
{
    delete[] pPages;
    pPages = nullptr;
}

void CMpeg4SplitInputAllocator::ReleaseRingPages(LONG first, LONG last)
{
    first = std::max<LONG>(first, 0);
    last = std::min(last, lPages);
    for (LONG i = first; i < last; i++)
        if (pPages[i] != nullptr)
            pPages[i]->Release();
}

void CMpeg4SplitInputAllocator::DropUnread()
{
    LONG first, last;
    if (lHeld > 0 && pBase != nullptr && PageSpan(pReadPos, lHeld, &first, &last))
        ReleaseRingPages(first, last + 1);
    lHeld = 0;
}

HRESULT CMpeg4SplitInputAllocator::Alloc()
{
    CAutoLock lock(this);

    // Unread pages of an earlier run go back before the pages are counted.
    DropUnread();

    HRESULT hr = CMemAllocator::Alloc();
    if (hr != S_OK) {
        pReadPos = nextPage = pBase;
        return hr;
    }

    // The free pages, lowest address first.
    LONG lFree = 0;
    BYTE* pLowest = nullptr;
    for (CMediaSample* pSample = m_lFree.Head(); pSample != nullptr; pSample = m_lFree.Next(pSample)) {
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        if (pLowest == nullptr || p < pLowest)
            pLowest = p;
        lFree++;
    }

    if (lFree == m_lCount) {
        IMediaSample** pNew = new (std::nothrow) IMediaSample*[static_cast<size_t>(m_lCount)]();
        if (pNew == nullptr)
            return E_OUTOFMEMORY;
        // The ring needs the pages back to back at the stride of the page size.
        for (CMediaSample* pSample = m_lFree.Head(); pSample != nullptr; pSample = m_lFree.Next(pSample)) {
            BYTE* p = nullptr;
            pSample->GetPointer(&p);
            ptrdiff_t off = p - pLowest;
            ptrdiff_t n = m_lSize > 0 ? off / m_lSize : -1;
            if (m_lSize <= 0 || off % m_lSize != 0 || n < 0 || n >= m_lCount || pNew[n] != nullptr) {
                delete[] pNew;
                return VFW_E_BADALIGN;
            }
            pNew[n] = pSample;
        }
        delete[] pPages;
        pPages = pNew;
        lPages = m_lCount;
        lPageSize = m_lSize;
        lPageShift = -1;
        if (lPageSize > 0 && (lPageSize & (lPageSize - 1)) == 0)
            for (lPageShift = 0; (1L << lPageShift) != lPageSize;)
                ++lPageShift;
        qwRingBytes = lPages > 0 && lPageSize > 0 ? static_cast<unsigned long long>(lPages) * static_cast<unsigned long long>(lPageSize) : 0;
        pBase = pLowest;
    } else {
        // Some pages are still held downstream from an earlier run (the block did
        // not change, or those samples could not be out): keep the ring as it was.
        bool bSame = pPages != nullptr && lPages == m_lCount && lPageSize == m_lSize;
        for (CMediaSample* pSample = m_lFree.Head(); bSame && pSample != nullptr; pSample = m_lFree.Next(pSample)) {
            BYTE* p = nullptr;
            pSample->GetPointer(&p);
            LONG n = PageNumber(p);
            bSame = n >= 0 && pPages[n] == pSample;
        }
        if (!bSame)
            return VFW_E_BUFFERS_OUTSTANDING;
    }

    pReadPos = nextPage = pBase;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitInputAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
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
            // Nothing unread and every page back (downstream let go of all it was
            // given): the ring starts again at its first page, so that the pages
            // filled are the few that are still in the processor's cache.
            if (lHeld == 0 && m_lFree.GetCount() == lPages)
                nextPage = pBase;
            // The page at nextPage is known by its place in the ring (Alloc laid
            // page n at pBase + n * lPageSize): it is taken when it is on the free
            // list, else this thread waits for it.
            LONG n = PageNumber(nextPage);
            if ((dwFlags & MPEG4_GBF_ANY_FREE) && lHeld == 0 && n >= 0 && pPages != nullptr) {
                // Any free page will do: the one handed out last when it is back (its
                // bytes are still in the cache), else the first free one of the ring
                // (the pages in use stay few, and at its start); the ring goes on
                // from the page taken.
                const LONG last = n > 0 ? n - 1 : lPages - 1;
                if (m_lFree.Contains(static_cast<CMediaSample*>(pPages[last]))) {
                    n = last;
                } else {
                    for (LONG i = 0; i < lPages; i++) {
                        if (m_lFree.Contains(static_cast<CMediaSample*>(pPages[i]))) {
                            n = i;
                            break;
                        }
                    }
                }
                nextPage = pBase + static_cast<ptrdiff_t>(n) * lPageSize;
            }
            CMediaSample* pFound = n >= 0 && pPages != nullptr ? static_cast<CMediaSample*>(pPages[n]) : nullptr;
            if (m_lFree.Contains(pFound)) {
                m_lFree.Remove(pFound);
                // An empty ring restarts at the page being filled.
                if (lHeld == 0)
                    pReadPos = nextPage;
                nextPage += lPageSize;
                if (nextPage >= RingEnd())
                    nextPage = pBase;
                LendSample(pFound);
                *ppBuffer = pFound;
                return S_OK;
            }
            // Pages go out strictly in ring order: a free page that is not the
            // next one does not help this thread, but may help another waiter.
            if (m_lFree.GetCount() != 0)
                NotifySample();
            if (m_hSem == nullptr || (dwFlags & AM_GBF_NOWAIT))
                return VFW_E_TIMEOUT;
            SetWaiting();
        }
        if (WaitForSingleObject(m_hSem, INFINITE) != WAIT_OBJECT_0)
            return E_UNEXPECTED;
    }
}

HRESULT CMpeg4SplitInputAllocator::AddSample(IMediaSample* pSample)
{
    CheckPointer(pSample, E_POINTER);
    LONG lLength = pSample->GetActualDataLength();
    if (lLength == 0)
        return S_OK;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);

    LONG n = PageNumber(p);
    if (n < 0 || p != pBase + static_cast<ptrdiff_t>(n) * lPageSize || pPages[n] != pSample ||
        lLength < 0 || lLength > lPageSize)
        return E_INVALIDARG;

    if (p != pReadPos + lHeld) {
        // The unread bytes do not end where this page begins (they were left in a
        // page that was not full): they are dropped, the ring restarts here.
        DropUnread();
        pReadPos = p;
    }
    pSample->AddRef();
    lHeld += lLength;
    return S_OK;
}

BYTE* CMpeg4SplitInputAllocator::GetUnread(LONG* plLength)
{
    if (plLength != nullptr)
        *plLength = lHeld;
    return pReadPos;
}

HRESULT CMpeg4SplitInputAllocator::Consume(LONG n)
{
    if (n < 0)
        return E_INVALIDARG;
    if (pBase == nullptr || lPageSize <= 0)
        return S_OK; // no pages yet: nothing can be held
    n = std::min(n, lHeld);
    LONG first = PageIndex(pReadPos);
    pReadPos += n;
    lHeld -= n;
    LONG last = PageIndex(pReadPos);
    // A partly read page counts as finished once nothing is left unread.
    if (lHeld == 0 && pReadPos != pBase + static_cast<ptrdiff_t>(last) * lPageSize) {
        last += 1;
        pReadPos = pBase + static_cast<ptrdiff_t>(last) * lPageSize;
    }
    ReleaseRingPages(first, last);
    return pReadPos + lHeld == RingEnd() ? Wrap() : S_OK;
}

HRESULT CMpeg4SplitInputAllocator::ConsumeAll()
{
    return Consume(lHeld);
}

HRESULT CMpeg4SplitInputAllocator::Wrap()
{
    LONG lCover, lFirst, lLast, lTake;
    {
        CAutoLock lock(this);
        if (pBase == nullptr || lPageSize <= 0)
            return S_OK;
        if (lHeld == 0) {
            pReadPos = nextPage = pBase;
            return S_OK;
        }
        lCover = (lHeld - 1 + lPageSize) / lPageSize;
        if (!PageSpan(pReadPos, lHeld, &lFirst, &lLast))
            return E_UNEXPECTED;
        // Pages at the start of the ring that the unread bytes already occupy (more
        // than half the ring unread) are the ring's own: waiting for them would
        // never end.
        lTake = std::min(lCover, lFirst);
    }

    // The first pages of the ring come back through GetBuffer in ring order; this
    // waits while downstream still holds them.
    for (LONG i = 0; i < lTake; i++) {
        IMediaSample* pPage = nullptr;
        HRESULT hr = GetBuffer(&pPage, nullptr, nullptr, 0);
        if (SUCCEEDED(hr) && pPage != pPages[i]) {
            pPage->Release();
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) {
            CAutoLock lock(this);
            ReleaseRingPages(0, i);
            return hr;
        }
    }

    CAutoLock lock(this);
    BYTE* pNewRead = pBase + static_cast<ptrdiff_t>(lCover) * lPageSize - lHeld;
    std::memmove(pNewRead, pReadPos, static_cast<size_t>(lHeld));
    pReadPos = pNewRead;
    // The pages taken above keep GetBuffer's reference: it is the ring's now.
    ReleaseRingPages(std::max(lFirst, lCover), lLast + 1);
    nextPage = pBase + static_cast<ptrdiff_t>(lCover % lPages) * lPageSize;
    return S_OK;
}

IMediaSample* CMpeg4SplitInputAllocator::PageAt(const BYTE* p)
{
    CAutoLock lock(this);
    LONG n = PageNumber(p);
    return n >= 0 ? pPages[n] : nullptr;
}

HRESULT CMpeg4SplitInputAllocator::HoldPages(const BYTE* p, LONG cb)
{
    if (cb < 0)
        return E_INVALIDARG;
    LONG first, last;
    if (!PageSpan(p, cb, &first, &last))
        return E_INVALIDARG;
    // Mostly a window lies in one page.
    if (first == last) {
        if (pPages[first] == nullptr)
            return E_INVALIDARG;
        pPages[first]->AddRef();
        return S_OK;
    }
    for (LONG i = first; i <= last; i++)
        if (pPages[i] == nullptr)
            return E_INVALIDARG;
    for (LONG i = first; i <= last; i++)
        pPages[i]->AddRef();
    return S_OK;
}

HRESULT CMpeg4SplitInputAllocator::HoldPages(const BYTE* p, LONG cb, PageCredit* pCredit)
{
    const LONG kAhead = PageCredit::kAhead;
    LONG first, last;
    if (cb < 0 || !PageSpan(p, cb, &first, &last) || first != last || pPages[first] == nullptr)
        return HoldPages(p, cb);
    if (pCredit->lPage != first || pCredit->lCount == 0) {
        ReturnCredit(pCredit);
        static_cast<CMediaSample*>(pPages[first])->AddRefs(kAhead);
        pCredit->lPage = first;
        pCredit->lCount = kAhead;
    }
    pCredit->lCount--;
    return S_OK;
}

void CMpeg4SplitInputAllocator::ReturnCredit(PageCredit* pCredit)
{
    if (pCredit->lCount != 0 && pCredit->lPage >= 0 && pCredit->lPage < lPages && pPages[pCredit->lPage] != nullptr)
        static_cast<CMediaSample*>(pPages[pCredit->lPage])->Releases(pCredit->lCount);
    pCredit->lPage = -1;
    pCredit->lCount = 0;
}

void CMpeg4SplitInputAllocator::ReleasePages(const BYTE* p, LONG cb)
{
    if (cb < 0)
        return;
    LONG first, last;
    if (!PageSpan(p, cb, &first, &last))
        return;
    if (first == last) {
        if (pPages[first] != nullptr)
            pPages[first]->Release();
        return;
    }
    ReleaseRingPages(first, last + 1);
}

// ---------------------------------------------------------------------------
// CMpeg4SplitReader

CMpeg4SplitReader::CMpeg4SplitReader(IPin* pPin, IMemAllocator* pPreferred, HRESULT* phr)
    : llPosition(0), pAsyncReader(nullptr), pAllocator(nullptr)
{
    HRESULT hrLocal = S_OK;
    if (phr == nullptr)
        phr = &hrLocal;
    if (pPin == nullptr) {
        *phr = E_FAIL;
        return;
    }
    HRESULT hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&pAsyncReader));
    if (FAILED(hr)) {
        pAsyncReader = nullptr;
        *phr = hr;
        return;
    }
    if (pAsyncReader == nullptr) {
        *phr = E_NOINTERFACE;
        return;
    }

    ALLOCATOR_PROPERTIES request = {};
    request.cBuffers = 64;
    request.cbBuffer = 4096;
    request.cbAlign = 0;
    request.cbPrefix = 0;
    hr = pAsyncReader->RequestAllocator(pPreferred, &request, &pAllocator);
    if (FAILED(hr)) {
        pAllocator = nullptr;
        *phr = hr;
        return;
    }
    // The page ring works only on the splitter's own allocator with pages back to
    // back: an upstream that insists on its own allocator, or agrees a prefix, is
    // refused here rather than failing later.
    if (pAllocator == nullptr || (pPreferred != nullptr && pAllocator != pPreferred)) {
        *phr = VFW_E_NO_ALLOCATOR;
        return;
    }
    ALLOCATOR_PROPERTIES agreed = {};
    if (FAILED(pAllocator->GetProperties(&agreed)) || agreed.cbPrefix != 0) {
        *phr = VFW_E_BADALIGN;
        return;
    }
    *phr = hr;
}

CMpeg4SplitReader::~CMpeg4SplitReader()
{
    if (pAllocator) {
        pAllocator->Release();
        pAllocator = nullptr;
    }
    if (pAsyncReader) {
        pAsyncReader->Release();
        pAsyncReader = nullptr;
    }
}

HRESULT CMpeg4SplitReader::GetLength(LONGLONG* pTotal)
{
    CheckPointer(pTotal, E_POINTER);
    if (pAsyncReader == nullptr)
        return E_UNEXPECTED;
    LONGLONG llAvailable = 0;
    return pAsyncReader->Length(pTotal, &llAvailable);
}

LONGLONG CMpeg4SplitReader::GetLength()
{
    LONGLONG llTotal = 0;
    if (FAILED(GetLength(&llTotal)))
        return 0;
    return llTotal;
}

void CMpeg4SplitReader::Seek(LONGLONG llPos)
{
    llPosition = llPos;
}

HRESULT CMpeg4SplitReader::Read(BYTE* pBuffer, DWORD cb)
{
    if (pAsyncReader == nullptr)
        return E_UNEXPECTED;
    if (cb > static_cast<DWORD>(LONG_MAX))
        return E_INVALIDARG;
    if (pBuffer == nullptr && cb != 0)
        return E_POINTER;
    HRESULT hr = pAsyncReader->SyncRead(llPosition, static_cast<LONG>(cb), pBuffer);
    // A short read (S_FALSE) or a failure leaves the position where it was.
    if (hr == S_OK)
        llPosition += cb;
    return hr;
}

// ---------------------------------------------------------------------------
// CMpeg4SplitInputPin

CMpeg4SplitInputPin::CMpeg4SplitInputPin(LPCTSTR pObjectName, CMpeg4Splitter* pOwner, CBaseFilter* pFilter,
                                         CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName), pSplitter(pOwner), pInputAllocator(nullptr)
{
}

STDMETHODIMP CMpeg4SplitInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // The pin reads in pull mode: nobody can push samples into it.
    if (riid == IID_IMemInputPin) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpeg4SplitInputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr)
        return S_FALSE;
    switch (pSplitter->GetOpenMode()) {
    case SPLITTER_OPEN_MODE_DEFAULT:
        if (pmt->majortype == MEDIATYPE_Stream &&
            (pmt->subtype == MEDIASUBTYPE_M4S || pmt->subtype == MEDIASUBTYPE_MUTA ||
             pmt->subtype == MEDIASUBTYPE_MPEG1Audio))
            return S_OK;
        return S_FALSE;
    case SPLITTER_OPEN_MODE_ANY:
        return S_OK;
    default:
        return S_FALSE;
    }
}

HRESULT CMpeg4SplitInputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = S_OK;
    CMpeg4SplitInputAllocator* pAlloc =
        new (std::nothrow) CMpeg4SplitInputAllocator(NAME("MPEG-4 Split Input Allocator"), nullptr, &hr);
    if (pAlloc == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pAlloc;
        return hr;
    }
    if (m_pAllocator != nullptr)
        m_pAllocator->Release();
    pAlloc->NonDelegatingAddRef();
    m_pAllocator = pAlloc;
    pInputAllocator = pAlloc;
    return pSplitter->ConnectInput(pReceivePin);
}

HRESULT CMpeg4SplitInputPin::BreakConnect()
{
    pSplitter->DisconnectInput();
    if (m_pAllocator != nullptr) {
        if (pInputAllocator)
            pInputAllocator->ConsumeAll();
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
        pInputAllocator = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CMpeg4SplitInputPin::EndOfStream()
{
    return CheckStreaming();
}

STDMETHODIMP CMpeg4SplitInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    pSplitter->ForwardNewSegment(tStart, tStop, dRate);
    return S_OK;
}

HRESULT CMpeg4SplitInputPin::Active()
{
    return S_OK;
}
