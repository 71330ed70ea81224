// The input pin (pull mode over the upstream IAsyncReader), its page-ring allocator,
// and the reader that offers the upstream source to the parser as a byte source.
#pragma once

#include <cstdint>

#include "platform/dshow/streams.h"
#include "container/Mpeg4File.h"

class CMpeg4Splitter;

// The pages that the worker reads samples into. Pages are handed out strictly in
// address order around the ring, and the unread bytes of the pages handed back
// through AddSample always lie back to back from pReadPos.
//
// Who may touch what, so that a sample's way through the ring takes the lock only
// where another thread really meets it:
// - The free list and the commit state are shared with every thread downstream that
//   lets go of a sample: the allocator's lock (GetBuffer, ReleaseBuffer, Commit).
// - The layout (pBase, pPages, lPages, lPageSize) changes only in Alloc, while no
//   page is out; a holder of a page reads it freely, and HoldPages and ReleasePages
//   need nothing but the pages' own reference counts (a window holds all its pages
//   until its release, so no page it names can go back to the ring early).
// - The unread bytes (pReadPos, lHeld) and nextPage belong to the thread that
//   delivers: the worker, which calls AddSample, GetUnread and Consume under the
//   splitter's stream lock, or the control thread while no worker runs (the start,
//   stop and flush that ConsumeAll). GetBuffer and Wrap, on the worker too, move
//   them beside the free list.
class CMpeg4SplitInputAllocator : public CMemAllocator
{
public:
    CMpeg4SplitInputAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpeg4SplitInputAllocator() override;

    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                           REFERENCE_TIME* pEndTime, DWORD dwFlags) override;

    HRESULT AddSample(IMediaSample* pSample);
    BYTE* GetUnread(LONG* plLength);
    HRESULT Consume(LONG n);
    HRESULT ConsumeAll();
    HRESULT Wrap();
    // The page sample that holds the address, or null for an address outside the ring.
    IMediaSample* PageAt(const BYTE* p);
    // A reference on every page that the cb bytes at p touch (an output sample's
    // window), and its release; E_INVALIDARG for a range outside the ring.
    HRESULT HoldPages(const BYTE* p, LONG cb);
    void ReleasePages(const BYTE* p, LONG cb);
    // References on one page taken ahead for the windows to come, with one atomic
    // operation for many (a run of small samples lies in one page).
    struct PageCredit
    {
        // Taken at once: as many as a batch of windows takes at most.
        static constexpr LONG kAhead = 16;
        LONG lPage = -1;
        LONG lCount = 0;
    };
    // HoldPages, with the reference of a window in one page taken from the credit
    // (which takes more ahead for a page it has none for); ReturnCredit gives back
    // those left. The credit belongs to one thread at a time.
    HRESULT HoldPages(const BYTE* p, LONG cb, PageCredit* pCredit);
    void ReturnCredit(PageCredit* pCredit);

    BYTE* nextPage;
    IMediaSample** pPages;
    LONG lHeld;
    BYTE* pReadPos;
    BYTE* pBase;

protected:
    HRESULT Alloc() override;

private:
    // Inline, with a 32-bit division where the ring allows it: a sample passes
    // half a dozen of these.
    LONG PageNumber(const BYTE* p) const
    {
        // One unsigned comparison: a p before pBase wraps round past the ring's bytes.
        if (pBase == nullptr || RingOffset(p) >= qwRingBytes)
            return -1;
        return PageIndex(p);
    }
    // (p - pBase) / lPageSize, for p at or after pBase and a positive page size.
    LONG PageIndex(const BYTE* p) const
    {
        const ptrdiff_t off = p - pBase;
        // Pages of a power-of-two size (the usual ones) need no division: every window
        // finds its pages twice, held and given back.
        if (lPageShift >= 0)
            return static_cast<LONG>(static_cast<unsigned long long>(off) >> lPageShift);
        if (static_cast<unsigned long long>(off) <= 0xFFFFFFFFull)
            return static_cast<LONG>(static_cast<unsigned>(off) / static_cast<unsigned>(lPageSize));
        return static_cast<LONG>(off / lPageSize);
    }
    // The first and last page that the cb bytes at p touch (the page of p when cb is
    // 0); false when they do not lie in the ring. Inline, and a window that ends in
    // its first page (nearly every one) costs one division.
    bool PageSpan(const BYTE* p, LONG cb, LONG* pFirst, LONG* pLast) const
    {
        const LONG first = PageNumber(p);
        if (first < 0 || cb < 0)
            return false;
        const unsigned long long off = RingOffset(p);
        if (static_cast<unsigned long long>(cb) > qwRingBytes - off)
            return false;
        *pFirst = *pLast = first;
        const unsigned long long end = off + static_cast<unsigned long long>(cb); // one past the last byte
        if (end > static_cast<unsigned long long>(first + 1) * static_cast<unsigned long long>(lPageSize))
            *pLast = PageIndex(p + cb - 1);
        return true;
    }
    unsigned long long RingOffset(const BYTE* p) const
    {
        return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(pBase));
    }
    BYTE* RingEnd() const { return pBase + static_cast<ptrdiff_t>(lPages) * lPageSize; }
    void ReleaseRingPages(LONG first, LONG last);
    // Gives back the pages the unread bytes occupy; nothing is left unread.
    void DropUnread();
    LONG lPages;    // pages in pPages
    LONG lPageSize; // stride of the pages in the ring
    int lPageShift = -1; // log2 of lPageSize when that is a power of two, else -1
    unsigned long long qwRingBytes = 0; // lPages * lPageSize, 0 without pages
};

// Synchronous positioned reads over the upstream IAsyncReader.
class CMpeg4SplitReader : public CMpeg4ByteSource
{
public:
    CMpeg4SplitReader(IPin* pPin, IMemAllocator* pPreferred, HRESULT* phr);
    ~CMpeg4SplitReader() override;

    HRESULT GetLength(LONGLONG* pTotal);
    LONGLONG GetLength() override;
    void Seek(LONGLONG llPos) override;
    HRESULT Read(BYTE* pBuffer, DWORD cb) override;

    IAsyncReader* GetAsyncReader() { return pAsyncReader; }
    IMemAllocator* GetAllocator() { return pAllocator; }

    LONGLONG llPosition;
    IAsyncReader* pAsyncReader;
    IMemAllocator* pAllocator;
};

class CMpeg4SplitInputPin : public CBaseInputPin
{
public:
    CMpeg4SplitInputPin(LPCTSTR pObjectName, CMpeg4Splitter* pSplitter, CBaseFilter* pFilter,
                        CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT Active() override;

    // The allocator made by CompleteConnect, while the pin is connected.
    CMpeg4SplitInputAllocator* GetInputAllocator() { return pInputAllocator; }
    // The type agreed with the upstream pin (valid while connected).
    const CMediaType* GetConnectionType() const { return &m_mt; }

    CMpeg4Splitter* pSplitter;

private:
    CMpeg4SplitInputAllocator* pInputAllocator;
};
