// Small filters, pins and samples over the base classes for the base class
// tests: a filter owning its pins, an output pin offering a list of types,
// an input pin recording what reaches it, and samples that count their deaths.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/streams.h"

namespace fakes {

inline CMediaType MakeType(const GUID& major, const GUID& sub, std::vector<BYTE> format = {})
{
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_None);
    if (!format.empty())
        mt.SetFormat(format.data(), ULONG(format.size()));
    return mt;
}

// A filter that owns its pins; created with new and held through Hold().
class Filter : public CBaseFilter {
public:
    Filter() : CBaseFilter(NAME("test filter"), nullptr, &lock, GUID_NULL) {}
    ~Filter() override
    {
        for (CBasePin* p : pins)
            delete p;
    }
    int GetPinCount() override { return int(pins.size()); }
    CBasePin* GetPin(int n) override { return n >= 0 && n < int(pins.size()) ? pins[size_t(n)] : nullptr; }
    void Hold() { NonDelegatingAddRef(); }
    void Drop() { NonDelegatingRelease(); }

    CCritSec lock;
    std::vector<CBasePin*> pins;
};

class OutputPin : public CBaseOutputPin {
public:
    OutputPin(Filter* pFilter, HRESULT* phr, std::vector<CMediaType> offer)
        : CBaseOutputPin(NAME("test output"), pFilter, &pFilter->lock, phr, L"Out"), types(std::move(offer))
    {
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        for (const CMediaType& t : types)
            if (t == *pmt)
                return S_OK;
        return S_FALSE;
    }
    HRESULT GetMediaType(int i, CMediaType* pmt) override
    {
        if (i < 0 || size_t(i) >= types.size())
            return VFW_S_NO_MORE_ITEMS;
        return pmt->Set(types[size_t(i)]);
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override
    {
        pProps->cBuffers = 3;
        pProps->cbBuffer = 1000;
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProps, &actual);
    }
    IMemAllocator* Allocator() const { return m_pAllocator; }

    std::vector<CMediaType> types;
};

// Records samples and stream events in arrival order, as text.
class InputPin : public CBaseInputPin {
public:
    InputPin(Filter* pFilter, HRESULT* phr, std::vector<CMediaType> accept)
        : CBaseInputPin(NAME("test input"), pFilter, &pFilter->lock, phr, L"In"), accepted(std::move(accept))
    {
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        for (const CMediaType& t : accepted)
            if (t == *pmt)
                return S_OK;
        return S_FALSE;
    }
    HRESULT CompleteConnect(IPin* pReceivePin) override
    {
        HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
        return FAILED(completeResult) ? completeResult : hr;
    }
    HRESULT BreakConnect() override
    {
        breaks++;
        return CBaseInputPin::BreakConnect();
    }
    STDMETHODIMP ReceiveCanBlock() override { return canBlock ? S_OK : S_FALSE; }

    // Samples are taken by the payload byte they carry; the refused one gets refusal.
    STDMETHODIMP Receive(IMediaSample* pSample) override
    {
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        int value = p != nullptr ? *p : -1;
        std::lock_guard<std::mutex> lock(m);
        if (value == refuseValue) {
            log.push_back("refused " + std::to_string(value));
            cv.notify_all();
            return refusal;
        }
        log.push_back("sample " + std::to_string(value));
        cv.notify_all();
        return S_OK;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** pp, LONG n, LONG* done) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            batches.push_back(n);
        }
        return CBaseInputPin::ReceiveMultiple(pp, n, done);
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override
    {
        CBasePin::NewSegment(tStart, tStop, dRate);
        Record("segment " + std::to_string(tStart));
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override
    {
        Record("eos");
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override
    {
        CBaseInputPin::BeginFlush();
        Record("begin flush");
        return S_OK;
    }
    STDMETHODIMP EndFlush() override
    {
        CBaseInputPin::EndFlush();
        Record("end flush");
        return S_OK;
    }

    void Record(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m);
        log.push_back(s);
        cv.notify_all();
    }
    // Waits until the log holds n entries (queued deliveries run on a thread).
    std::vector<std::string> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return log.size() >= n; });
        return log;
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m);
        return log;
    }
    IMemAllocator* Allocator() const { return m_pAllocator; }
    void SetRunTimeError() { m_bRunTimeError = TRUE; }

    std::vector<CMediaType> accepted;
    HRESULT completeResult = S_OK;
    int breaks = 0;
    bool canBlock = false;
    int refuseValue = -1;
    HRESULT refusal = S_FALSE;

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;
    std::vector<LONG> batches;
};

// A sample over its own byte that counts how many such samples were deleted.
class CountedSample : public CMediaSample {
public:
    CountedSample(BYTE value, std::atomic<int>* pDeaths)
        : CMediaSample(NAME("counted sample"), nullptr, nullptr, &m_byte, 1), m_byte(value), m_pDeaths(pDeaths)
    {
        AddRef();
    }
    ~CountedSample() override { m_pDeaths->fetch_add(1); }

private:
    BYTE m_byte;
    std::atomic<int>* m_pDeaths;
};

} // namespace fakes
