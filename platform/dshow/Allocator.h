// Media samples and the allocators that lend them out: CMediaSample,
// CBaseAllocator (free list, commit/decommit, waiting for a free sample) and
// CMemAllocator (every buffer back to back in one block).
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

class CBaseAllocator;

// Sample flag bits of m_dwFlags.
enum {
    Sample_SyncPoint = 0x01,
    Sample_Preroll = 0x02,
    Sample_Discontinuity = 0x04,
    Sample_TypeChanged = 0x08,
    Sample_TimeValid = 0x10,
    Sample_MediaTimeValid = 0x20,
    Sample_TimeDiscontinuity = 0x40,
    Sample_StopValid = 0x100,
    Sample_ValidFlags = 0x1FF
};

// A buffer lent out by an allocator. Reference counted on its own: when the
// last reference goes, the sample forgets its flags and media type and calls
// its allocator's ReleaseBuffer (a sample without allocator deletes itself).
// One thread at a time owns a sample, so its fields take no lock.
class CMediaSample : public IMediaSample {
public:
    CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr,
                 LONG length = 0);
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;
    virtual ~CMediaSample();

    // IUnknown: IMediaSample and IUnknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // What n calls of AddRef or Release do (n > 0), with one atomic operation.
    ULONG AddRefs(LONG n);
    ULONG Releases(LONG n);

    // Points the sample at another buffer (length >= 0); E_INVALIDARG for a
    // negative length or a null buffer with a length.
    HRESULT SetPointer(BYTE* ptr, LONG cBytes);

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    // VFW_E_SAMPLE_TIME_NOT_SET without a start; VFW_S_NO_STOP_TIME (stop =
    // start + 1) with a start alone.
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    // A null start clears both times; a null stop clears the stop only.
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW for a length outside 0..GetSize().
    STDMETHODIMP SetActualDataLength(LONG lLen) override;
    // S_FALSE and null when the type did not change; else a CreateMediaType copy.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    // A null start clears the media times.
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

protected:
    friend class CBaseAllocator;

    DWORD m_dwFlags;
    DWORD m_dwTypeSpecificFlags;
    LPBYTE m_pBuffer;
    LONG m_lActual;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    CMediaSample* m_pNext; // the allocator's free list
    CMediaSample* m_pPrev; // the free list backwards, so that any entry leaves it at once
    const void* m_pList;   // the free list the sample is on, or null
    REFERENCE_TIME m_Start;
    REFERENCE_TIME m_End;
    LONGLONG m_MediaStart;
    LONGLONG m_MediaEnd;
    AM_MEDIA_TYPE* m_pMediaType;
    DWORD m_dwStreamId;
    // An allocator sets the count to 1 when it hands the sample out.
    std::atomic<LONG> m_cRef;
};

// The common part of allocators. Samples are kept on a free list; GetBuffer
// takes one or waits on the semaphore m_hSem until ReleaseBuffer or Decommit
// wakes it. While committed (and until the last sample is back after a
// decommit) the allocator holds a reference on itself, so samples still out
// downstream never outlive it.
//
// Lock: the allocator itself (a CCritSec); waiting happens outside it.
class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp, public CCritSec {
public:
    // bEvent makes the semaphore that waiters block on (an allocator without
    // it cannot wait: GetBuffer answers VFW_E_TIMEOUT when the list is
    // empty). fEnableReleaseCallback offers IMemAllocatorCallbackTemp.
    CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                   BOOL fEnableReleaseCallback = FALSE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Refused while committed (VFW_E_ALREADY_COMMITTED) or while samples are
    // out (VFW_E_BUFFERS_OUTSTANDING); E_INVALIDARG for negative values.
    // *pActual is zeroed first and gets the properties taken.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    // Makes the samples (Alloc) when the properties changed; S_OK when committed already.
    STDMETHODIMP Commit() override;
    // Refuses further GetBuffer calls and wakes every waiter; the samples are
    // freed (Free) once every one is back.
    STDMETHODIMP Decommit() override;
    // The head of the free list with a count of 1; VFW_E_NOT_COMMITTED when
    // decommitted, also to a thread that was waiting; with AM_GBF_NOWAIT,
    // VFW_E_TIMEOUT instead of waiting.
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    // Puts the sample back on the free list and wakes the waiters.
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    // IMemAllocatorCallbackTemp
    STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
    STDMETHODIMP GetFreeCount(LONG* plBuffersFree) override;

    // Wakes every thread waiting for a sample (call with the lock held).
    void NotifySample();
    // Counts the calling thread as waiting (call with the lock held, then
    // wait on m_hSem after releasing it).
    void SetWaiting() { m_lWaiting++; }

    BOOL IsCommitted() const { return m_bCommitted; }

    // A list of samples linked through their m_pNext.
    class CSampleList {
    public:
        CSampleList() : m_List(nullptr), m_nOnList(0) {}
        CMediaSample* Head() const { return m_List; }
        CMediaSample* Next(CMediaSample* pSample) const { return pSample->m_pNext; }
        int GetCount() const { return m_nOnList; }
        void Add(CMediaSample* pSample);
        CMediaSample* RemoveHead();
        // FALSE when the sample is not on the list. Constant time.
        BOOL Remove(CMediaSample* pSample);
        // The sample is on this list. Constant time.
        BOOL Contains(const CMediaSample* pSample) const { return pSample != nullptr && pSample->m_pList == this; }

    private:
        CMediaSample* m_List;
        int m_nOnList;
    };

protected:
    // Hands a sample that nobody references (fresh, or just taken off a free list)
    // to its new holder with one reference. A plain store: nothing else can see
    // the count until the sample is passed on, which orders it.
    static void LendSample(CMediaSample* pSample) { pSample->m_cRef.store(1, std::memory_order_relaxed); }
    // The link field of an allocator's own list of samples that no free list holds.
    static CMediaSample*& LinkOf(CMediaSample* pSample) { return pSample->m_pNext; }

    // Checks that count, size and alignment are set (VFW_E_SIZENOTSET);
    // S_FALSE when nothing changed since the last Alloc, S_OK when the
    // samples must be made anew (a derived Alloc makes them).
    virtual HRESULT Alloc();
    // Frees the samples; called once every sample is back after a decommit.
    virtual void Free() = 0;

    CSampleList m_lFree;
    HANDLE m_hSem;
    LONG m_lWaiting;
    LONG m_lCount;
    LONG m_lAllocated;
    LONG m_lSize;
    LONG m_lAlignment;
    LONG m_lPrefix;
    BOOL m_bChanged;
    BOOL m_bCommitted;
    BOOL m_bDecommitInProgress;
    IMemAllocatorNotifyCallbackTemp* m_pNotify;
    BOOL m_fEnableReleaseCallback;

private:
    // Called with the lock held once the allocator is decommitted and every
    // sample is back; answers whether the self reference must now go.
    BOOL FinishDecommit();
    BOOL m_bSelfReference;
};

// An allocator whose buffers lie back to back in one block: buffer i starts
// at i * (size + prefix) from the first, the size rounded up so that every
// buffer is aligned. Free keeps the block (the samples are only refused);
// the block is remade when the properties change and freed on destruction.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    // The creation function of the published class.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Also VFW_E_BADALIGN for an alignment that is not a power of two (0
    // counts as 1); the size is rounded up as described above.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

protected:
    HRESULT Alloc() override;
    void Free() override;
    // Deletes the samples and the block (every sample must be back).
    void ReallyFree();

    LPBYTE m_pBuffer; // the first buffer's prefix

private:
    void* m_pBlock;      // the block as allocated
    size_t m_cbBlockAlign; // the alignment it was allocated with
};

// A new CMemAllocator with one reference, as IMemAllocator.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
