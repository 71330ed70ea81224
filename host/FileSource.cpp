// The file source filter and its IAsyncReader output pin.
#include "host/FileSource.h"
#include "host/Counts.h"

#include <chrono>

namespace host {

// Serves a provider's bytes in pull mode: the connected reader asks for ranges and the output pin
// reads them on the caller's thread. Synchronous and queued requests both go through ReadAt, which
// counts the read and calls the provider; a queued request then leaves its result in a list that
// WaitForNext empties. The pin reaches the provider, options, subtype and counter through a plain
// back pointer to its filter. The list and the flush flag share a lock of their own, which is not
// held while reading.
const GUID kSubtypeMp4 = FOURCCMap(MAKEFOURCC('m', '4', 's', ' '));
const GUID kSubtypeMuta = FOURCCMap(MAKEFOURCC('M', 'U', 'T', 'A'));

namespace {

// {4F7C2A61-8B3E-4D19-A6C2-5E0B9D7F3A28}: the class ID the host's source reports.
constexpr CLSID kSourceClassId = {0x4F7C2A61, 0x8B3E, 0x4D19, {0xA6, 0xC2, 0x5E, 0x0B, 0x9D, 0x7F, 0x3A, 0x28}};
// Sample times carry byte offsets multiplied by this, the number of 100 ns units in a second.
constexpr REFERENCE_TIME kUnits = 10000000;

} // namespace

// ---------------------------------------------------------------------------
// Output pin

AsyncOutputPin::AsyncOutputPin(FileSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("Async Output Pin", filter, lock, phr, L"Output", PINDIR_OUTPUT), source_(filter)
{
}

STDMETHODIMP AsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // Answered here because the base pin does not implement this interface.
    if (riid == IID_IAsyncReader)
        return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT AsyncOutputPin::CheckMediaType(const CMediaType* pmt)
{
    if (!pmt)
        return E_POINTER;
    // S_FALSE refuses the type but still passes SUCCEEDED, so callers must compare with S_OK.
    return pmt->majortype == MEDIATYPE_Stream && pmt->subtype == source_->subtype_ ? S_OK : S_FALSE;
}

HRESULT AsyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(&source_->subtype_);
    pMediaType->SetFormatType(&FORMAT_None);
    pMediaType->SetTemporalCompression(FALSE);
    pMediaType->SetSampleSize(1);
    return S_OK;
}

STDMETHODIMP AsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                              IMemAllocator** ppActual)
{
    CheckPointer(pProps, E_POINTER);
    CheckPointer(ppActual, E_POINTER);
    *ppActual = nullptr;
    const SourceOptions& options = source_->options_;
    if (options.refuseAllocator)
        return E_FAIL;
    // Works on a copy, so pProps keeps the caller's figures whatever the allocator grants.
    ALLOCATOR_PROPERTIES request = *pProps;
    if (request.cbAlign == 0)
        request.cbAlign = 1; // this reader needs no alignment of its own
    request.cbPrefix = options.prefix;
    ALLOCATOR_PROPERTIES actual{};
    // A preferred allocator that rejects the properties is not an error; control falls through to
    // making one here.
    if (pPreferred && !options.ownAllocator) {
        HRESULT hr = pPreferred->SetProperties(&request, &actual);
        if (SUCCEEDED(hr)) {
            // The caller receives a reference of its own, separate from the one behind pPreferred.
            pPreferred->AddRef();
            *ppActual = pPreferred;
            return S_OK;
        }
    }
    // Releases the new allocator if SetProperties fails; on success detach passes the reference to
    // the caller.
    ComPtr<IMemAllocator> own;
    HRESULT hr = CreateMemoryAllocator(own.put());
    if (FAILED(hr))
        return hr;
    hr = own->SetProperties(&request, &actual);
    if (FAILED(hr))
        return hr;
    *ppActual = own.detach();
    return S_OK;
}

HRESULT AsyncOutputPin::ReadSample(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    if (start < 0 || stop < start)
        return E_INVALIDARG;
    // Times of 40960000000 and 46080000000 give position 4096 and length 512.
    LONGLONG position = start / kUnits;
    LONGLONG length = (stop - start) / kUnits;
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || !buffer)
        return E_POINTER;
    // Besides guarding the buffer, this keeps length within a LONG, so the casts below lose
    // nothing.
    if (length > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    uint32_t got = 0;
    hr = ReadAt(position, LONG(length), buffer, &got);
    // What was read is the sample's data, also after a short read.
    if (SUCCEEDED(hr))
        sample->SetActualDataLength(LONG(got));
    return hr;
}

STDMETHODIMP AsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser)
{
    CheckPointer(pSample, E_POINTER);
    {
        // The lock covers only the flag check, so a slow read does not hold up BeginFlush or
        // WaitForNext.
        std::lock_guard<std::mutex> lock(queueLock_);
        if (flushing_)
            return VFW_E_WRONG_STATE;
    }
    // Requests are served at once; WaitForNext hands them back in order.
    HRESULT hr = ReadSample(pSample);
    std::lock_guard<std::mutex> lock(queueLock_);
    // A failed read is queued too, and its code comes out of WaitForNext rather than here. No
    // reference is taken, so the caller must keep the sample alive until it is handed back.
    done_.push_back({pSample, dwUser, hr});
    queueSignal_.notify_all();
    return S_OK;
}

STDMETHODIMP AsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser)
{
    CheckPointer(ppSample, E_POINTER);
    CheckPointer(pdwUser, E_POINTER);
    *ppSample = nullptr;
    *pdwUser = 0;
    std::unique_lock<std::mutex> lock(queueLock_);
    // A flush also ends the wait, otherwise a thread waiting without limit on an empty list would
    // stay blocked.
    auto ready = [this] { return !done_.empty() || flushing_; };
    if (dwTimeout == INFINITE)
        queueSignal_.wait(lock, ready);
    else if (!queueSignal_.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready))
        return VFW_E_TIMEOUT;
    if (done_.empty())
        return VFW_E_WRONG_STATE; // flushing, nothing left to hand back
    Done d = done_.front();
    done_.pop_front();
    *ppSample = d.sample;
    *pdwUser = d.user;
    // During a flush the queued samples still go back one per call; a successful read is reported
    // as VFW_E_WRONG_STATE, while a failed one keeps its own code.
    return flushing_ && SUCCEEDED(d.hr) ? VFW_E_WRONG_STATE : d.hr;
}

STDMETHODIMP AsyncOutputPin::SyncReadAligned(IMediaSample* pSample)
{
    CheckPointer(pSample, E_POINTER);
    return ReadSample(pSample);
}

HRESULT AsyncOutputPin::ReadAt(LONGLONG position, LONG length, BYTE* buffer, uint32_t* bytesRead)
{
    *bytesRead = 0;
    if (length < 0 || position < 0)
        return E_INVALIDARG;
    // Empty reads succeed before the buffer check, so a null buffer is allowed for them, and they
    // are not counted.
    if (length == 0)
        return S_OK;
    CheckPointer(buffer, E_POINTER);
    AddToCount<uint64_t>(source_->reads_);
    return source_->provider_->read(position, uint32_t(length), buffer, bytesRead);
}

STDMETHODIMP AsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer)
{
    uint32_t got = 0;
    return ReadAt(llPosition, lLength, pBuffer, &got);
}

STDMETHODIMP AsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable)
{
    // Both figures get the same value, so the whole source counts as available at once.
    CheckPointer(pTotal, E_POINTER);
    CheckPointer(pAvailable, E_POINTER);
    *pTotal = *pAvailable = source_->provider_->reportedLength();
    return S_OK;
}

STDMETHODIMP AsyncOutputPin::BeginFlush()
{
    std::lock_guard<std::mutex> lock(queueLock_);
    flushing_ = true;
    queueSignal_.notify_all();
    return S_OK;
}

STDMETHODIMP AsyncOutputPin::EndFlush()
{
    std::lock_guard<std::mutex> lock(queueLock_);
    flushing_ = false;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

ComPtr<FileSourceFilter> FileSourceFilter::Create(std::unique_ptr<ByteProvider> provider, const SourceOptions& options)
{
    // The constructor may read from the provider at once, so a null one has to be turned away
    // first.
    if (!provider)
        return {};
    FileSourceFilter* source = new FileSourceFilter(std::move(provider), options);
    // Adopt adds no reference, so the one it takes over is added here.
    source->NonDelegatingAddRef();
    return ComPtr<FileSourceFilter>::Adopt(source);
}

FileSourceFilter::FileSourceFilter(std::unique_ptr<ByteProvider> provider, const SourceOptions& options)
    : CBaseFilter("File Source", nullptr, &lock_, kSourceClassId), provider_(std::move(provider)), options_(options),
      subtype_(options.subtype)
{
    // Only an exact four-byte match selects the raw form; a source shorter than that gets the
    // other subtype.
    if (subtype_ == GUID_NULL) {
        uint8_t tag[4] = {};
        uint32_t got = 0;
        provider_->read(0, 4, tag, &got);
        subtype_ = got == 4 && tag[0] == 'M' && tag[1] == 'U' && tag[2] == 'T' && tag[3] == 'A' ? kSubtypeMuta : kSubtypeMp4;
    }
    HRESULT hr = S_OK;
    pin_.reset(new AsyncOutputPin(this, &lock_, &hr));
}

// Members go in reverse order of declaration, so the pin is destroyed before the provider and the
// lock it uses.
FileSourceFilter::~FileSourceFilter() = default;

CBasePin* FileSourceFilter::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

} // namespace host
