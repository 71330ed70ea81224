// The host's file source filter: one output pin "Output" that offers the stream
// media type and IAsyncReader over a byte provider (a file, or memory with
// injected faults for the hostile-input tests).
#pragma once

#include "platform/dshow/streams.h"

#include "host/ByteProvider.h"
#include "host/ComPtr.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace host {

struct SourceOptions {
    // The subtype offered with MEDIATYPE_Stream; GUID_NULL picks it from the first
    // bytes: 'MUTA' for the raw PCM form, 'm4s ' otherwise.
    GUID subtype = GUID_NULL;
    // Faults of the reader itself.
    bool refuseAllocator = false;   // RequestAllocator fails
    bool ownAllocator = false;      // ignore the preferred allocator and make one
    LONG prefix = 0;                // prefix asked of the allocator
};

// The subtypes of the two input forms.
extern const GUID kSubtypeMp4;  // FOURCC 'm4s '
extern const GUID kSubtypeMuta; // FOURCC 'MUTA'

class FileSourceFilter;

class AsyncOutputPin : public CBasePin, public IAsyncReader {
public:
    AsyncOutputPin(FileSourceFilter* filter, CCritSec* lock, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // Meant for input pins.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }

    // IAsyncReader
    STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                  IMemAllocator** ppActual) override;
    STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
    STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
    STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
    STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
    // IAsyncReader's flush; IPin's methods of the same name (meant for input
    // pins, never called on an output pin) share it, as on the published reader.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

private:
    HRESULT ReadAt(LONGLONG position, LONG length, BYTE* buffer, uint32_t* bytesRead);
    HRESULT ReadSample(IMediaSample* sample);

    FileSourceFilter* source_;
    std::mutex queueLock_;
    std::condition_variable queueSignal_;
    struct Done {
        IMediaSample* sample;
        DWORD_PTR user;
        HRESULT hr;
    };
    std::deque<Done> done_;
    bool flushing_ = false;

    friend class FileSourceFilter;
};

class FileSourceFilter : public CBaseFilter {
public:
    // A new source over the provider with one reference.
    static ComPtr<FileSourceFilter> Create(std::unique_ptr<ByteProvider> provider, const SourceOptions& options = {});

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* OutputPin() { return pin_.get(); }

    ByteProvider& Provider() { return *provider_; }
    const SourceOptions& Options() const { return options_; }
    const GUID& Subtype() const { return subtype_; }
    // Reads served so far (SyncRead, SyncReadAligned, Request): exact while one
    // thread reads; when two read at once a count may be lost, but the figure still
    // moves, which is all its readers look at (is the source still being read?).
    uint64_t Reads() const { return reads_.load(std::memory_order_relaxed); }

private:
    friend class AsyncOutputPin;
    FileSourceFilter(std::unique_ptr<ByteProvider> provider, const SourceOptions& options);
    ~FileSourceFilter() override;

    CCritSec lock_;
    std::unique_ptr<ByteProvider> provider_;
    SourceOptions options_;
    GUID subtype_;
    std::unique_ptr<AsyncOutputPin> pin_;
    std::atomic<uint64_t> reads_{0};
};

} // namespace host
