// Sink filters and their listeners: packet logger and null renderer.
#include "host/Sinks.h"

#include "host/Crc32.h"
#include "host/Json.h"
#include "filter/IMpeg4Splitter.h"

#include <cstdio>

namespace host {
namespace {

// {6C1B0B7E-3F5D-4F0E-9A51-2D8C4E7A9B10}: the class ID the host's sinks report.
constexpr CLSID kSinkClassId = {0x6C1B0B7E, 0x3F5D, 0x4F0E, {0x9A, 0x51, 0x2D, 0x8C, 0x4E, 0x7A, 0x9B, 0x10}};

} // namespace

// ---------------------------------------------------------------------------
// Input pin

SinkInputPin::SinkInputPin(SinkFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index)
    : CBaseInputPin("Sink Input Pin", filter, lock, phr, name), sink_(filter), index_(index)
{
}

HRESULT SinkInputPin::CheckMediaType(const CMediaType*) { return S_OK; }

STDMETHODIMP SinkInputPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) {
        CAutoLock lock(&sink_->receiveLock_);
        sink_->CountActivity();
        return hr;
    }
    return sink_->Deliver(this, pSample); // counts it under the lock it takes anyway
}

STDMETHODIMP SinkInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    CheckPointer(pSamples, E_POINTER);
    CheckPointer(nSamplesProcessed, E_POINTER);
    *nSamplesProcessed = 0;
    LONG i = 0;
    while (i < nSamples) {
        {
            // Each sample is checked and delivered as Receive would; the lock is taken
            // once for all (Deliver's own hold is then the owner's, without an atomic
            // operation).
            CAutoLock lock(&sink_->receiveLock_);
            for (; i < nSamples; i++) {
                IMediaSample* pSample = pSamples[i];
                CheckPointer(pSample, E_POINTER);
                // A sample that changes the media type goes through Receive by itself:
                // a type it refuses ends the stream and tells the graph, which is
                // never done under the lock.
                AM_MEDIA_TYPE* pmt = nullptr;
                if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
                    DeleteMediaType(pmt);
                    break;
                }
                HRESULT hr = CheckStreaming();
                if (hr != S_OK) {
                    sink_->CountActivity();
                    return hr;
                }
                hr = sink_->Deliver(this, pSample);
                if (hr != S_OK)
                    return hr;
                (*nSamplesProcessed)++;
            }
        }
        if (i < nSamples) {
            HRESULT hr = Receive(pSamples[i]);
            if (hr != S_OK)
                return hr;
            (*nSamplesProcessed)++;
            i++;
        }
    }
    return S_OK;
}

STDMETHODIMP SinkInputPin::ReceiveCanBlock() { return sink_->options_.receiveCanBlock ? S_OK : S_FALSE; }

STDMETHODIMP SinkInputPin::EndOfStream()
{
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        CAutoLock lock(&sink_->receiveLock_);
        sink_->CountActivity();
        return hr;
    }
    sink_->PinEndOfStream(this);
    return S_OK;
}

STDMETHODIMP SinkInputPin::BeginFlush()
{
    HRESULT hr = CBaseInputPin::BeginFlush();
    CAutoLock lock(&sink_->receiveLock_);
    sink_->CountActivity();
    sink_->listener_->OnBeginFlush(index_);
    return hr;
}

STDMETHODIMP SinkInputPin::EndFlush()
{
    HRESULT hr = CBaseInputPin::EndFlush();
    sink_->PinEndFlush(this);
    return hr;
}

STDMETHODIMP SinkInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    CAutoLock lock(&sink_->receiveLock_);
    sink_->CountActivity();
    sink_->listener_->OnNewSegment(index_, tStart, tStop, dRate);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

ComPtr<SinkFilter> SinkFilter::Create(const std::string& name, SinkListener* listener, const SinkOptions& options)
{
    SinkFilter* sink = new SinkFilter(name, listener, options);
    sink->NonDelegatingAddRef();
    return ComPtr<SinkFilter>::Adopt(sink);
}

SinkFilter::SinkFilter(const std::string& name, SinkListener* listener, const SinkOptions& options)
    : CBaseFilter("Sink Filter", nullptr, &filterLock_, kSinkClassId), name_(name), listener_(listener),
      options_(options)
{
}

SinkFilter::~SinkFilter()
{
    for (SinkInputPin* pin : pins_)
        delete pin;
}

SinkInputPin* SinkFilter::AddInputPin(const std::wstring& name)
{
    CAutoLock lock(&filterLock_);
    HRESULT hr = S_OK;
    auto* pin = new SinkInputPin(this, &filterLock_, &hr, name.c_str(), int(pins_.size()));
    if (FAILED(hr)) {
        delete pin;
        return nullptr;
    }
    pins_.push_back(pin);
    IncrementPinVersion();
    return pin;
}

int SinkFilter::GetPinCount()
{
    CAutoLock lock(&filterLock_);
    return int(pins_.size());
}

CBasePin* SinkFilter::GetPin(int n)
{
    CAutoLock lock(&filterLock_);
    return n >= 0 && n < int(pins_.size()) ? pins_[size_t(n)] : nullptr;
}

STDMETHODIMP SinkFilter::Pause()
{
    CAutoLock lock(&filterLock_);
    if (m_State == State_Stopped) {
        CAutoLock receive(&receiveLock_);
        completeSent_ = false;
        for (SinkInputPin* pin : pins_)
            pin->ClearEndOfStream();
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP SinkFilter::Stop()
{
    CAutoLock lock(&filterLock_);
    {
        CAutoLock receive(&receiveLock_);
        for (SinkInputPin* pin : pins_)
            pin->awaitingFlush_ = false;
    }
    return CBaseFilter::Stop();
}

void SinkFilter::ExpectFlush()
{
    CAutoLock lock(&receiveLock_);
    completeSent_ = false;
    for (SinkInputPin* pin : pins_)
        pin->awaitingFlush_ = pin->IsConnected() != FALSE;
}

bool SinkFilter::Complete() const
{
    CAutoLock lock(&receiveLock_);
    for (SinkInputPin* p : pins_)
        if (p->IsConnected() && (!p->endOfStream_ || p->awaitingFlush_))
            return false;
    return true;
}

HRESULT SinkFilter::Deliver(SinkInputPin* pin, IMediaSample* sample)
{
    CAutoLock lock(&receiveLock_);
    CountActivity();
    if (pin->IsFlushing()) // passed the streaming check just before the flush began: thrown away
        return S_FALSE;
    if (options_.refuseAfter >= 0 && accepted_ >= options_.refuseAfter) {
        refused_++;
        return options_.refuseResult;
    }
    SampleView view;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)))
        data = nullptr;
    LONG length = sample->GetActualDataLength();
    LONG capacity = sample->GetSize();
    // A length beyond the buffer is never read past.
    if (length < 0 || !data)
        length = 0;
    if (length > capacity)
        length = capacity > 0 ? capacity : 0;
    view.data = data;
    view.size = uint32_t(length);
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hrTime = sample->GetTime(&start, &stop);
    view.hasStart = SUCCEEDED(hrTime);
    view.hasStop = hrTime == S_OK;
    view.start = view.hasStart ? start : 0;
    view.stop = view.hasStop ? stop : 0;
    view.sync = sample->IsSyncPoint() == S_OK;
    view.discontinuity = sample->IsDiscontinuity() == S_OK;
    view.preroll = sample->IsPreroll() == S_OK;
    if (options_.keyFrames) {
        IMpeg4SplitSampleReport* report = nullptr;
        if (SUCCEEDED(sample->QueryInterface(IID_IMpeg4SplitSampleReport, reinterpret_cast<void**>(&report))) &&
            report) {
            view.keyFrame = report->IsKeyFrame() == S_OK ? 1 : 0;
            report->Release();
        }
    }
    HRESULT hr = listener_->OnSample(pin->Index(), view);
    if (FAILED(hr)) {
        refused_++;
        return hr;
    }
    accepted_++;
    return S_OK;
}

void SinkFilter::PinEndOfStream(SinkInputPin* pin)
{
    bool complete = false;
    {
        CAutoLock lock(&receiveLock_);
        CountActivity();
        if (pin->IsFlushing()) // likewise: an end from before the flush
            return;
        listener_->OnEndOfStream(pin->Index());
        pin->endOfStream_ = true;
        complete = !completeSent_;
        for (SinkInputPin* p : pins_)
            if (p->IsConnected() && (!p->endOfStream_ || p->awaitingFlush_))
                complete = false;
        if (complete)
            completeSent_ = true;
    }
    // A renderer reports the end once all of its connected inputs have ended.
    if (complete)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void SinkFilter::PinEndFlush(SinkInputPin* pin)
{
    CAutoLock lock(&receiveLock_);
    listener_->OnEndFlush(pin->Index());
    // After a flush the stream runs again and will end again.
    pin->endOfStream_ = false;
    pin->awaitingFlush_ = false;
    completeSent_ = false;
}

int64_t SinkFilter::Accepted() const
{
    CAutoLock lock(&receiveLock_);
    return accepted_;
}

int64_t SinkFilter::Refused() const
{
    CAutoLock lock(&receiveLock_);
    return refused_;
}

// ---------------------------------------------------------------------------
// Packet logger

void PacketLogger::Add(const PacketEvent& e)
{
    std::function<void(const PacketEvent&)> callback;
    {
        CAutoLock lock(&lock_);
        events_.push_back(e);
        callback = callback_;
    }
    if (callback)
        callback(e);
}

void PacketLogger::OnNewSegment(int pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    PacketEvent e;
    e.kind = PacketEvent::NewSegment;
    e.pin = pin;
    e.start = start;
    e.stop = stop;
    e.hasStart = e.hasStop = true;
    e.rate = rate;
    Add(e);
}

HRESULT PacketLogger::OnSample(int pin, const SampleView& s)
{
    PacketEvent e;
    e.kind = PacketEvent::Sample;
    e.pin = pin;
    e.start = s.start;
    e.stop = s.stop;
    e.hasStart = s.hasStart;
    e.hasStop = s.hasStop;
    e.size = s.size;
    e.sync = s.sync;
    e.discontinuity = s.discontinuity;
    e.crc = Crc32(s.data, s.size);
    e.keyFrame = s.keyFrame;
    Add(e);
    return S_OK;
}

void PacketLogger::OnBeginFlush(int pin)
{
    PacketEvent e;
    e.kind = PacketEvent::BeginFlush;
    e.pin = pin;
    Add(e);
}

void PacketLogger::OnEndFlush(int pin)
{
    PacketEvent e;
    e.kind = PacketEvent::EndFlush;
    e.pin = pin;
    Add(e);
}

void PacketLogger::OnEndOfStream(int pin)
{
    PacketEvent e;
    e.kind = PacketEvent::EndOfStream;
    e.pin = pin;
    Add(e);
}

std::vector<PacketEvent> PacketLogger::Events() const
{
    CAutoLock lock(&lock_);
    return events_;
}

int PacketLogger::TrackOf(int pin) const
{
    return pin >= 0 && size_t(pin) < pinTracks_.size() ? pinTracks_[size_t(pin)] : pin;
}

namespace {

const char* KindName(PacketEvent::Kind kind)
{
    switch (kind) {
    case PacketEvent::NewSegment: return "segment";
    case PacketEvent::Sample: return "sample";
    case PacketEvent::BeginFlush: return "begin-flush";
    case PacketEvent::EndFlush: return "end-flush";
    case PacketEvent::EndOfStream: return "end-of-stream";
    }
    return "?";
}

std::string Crc(uint32_t crc)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", crc);
    return buf;
}

} // namespace

std::string PacketLogger::Text(const PacketEvent& e) const
{
    char buf[256];
    int track = TrackOf(e.pin);
    switch (e.kind) {
    case PacketEvent::NewSegment:
        std::snprintf(buf, sizeof buf, "segment       pin=%d track=%d start=%lld stop=%lld rate=%g", e.pin, track,
                      (long long)e.start, (long long)e.stop, e.rate);
        break;
    case PacketEvent::Sample: {
        std::string start = e.hasStart ? std::to_string(e.start) : "-";
        std::string stop = e.hasStop ? std::to_string(e.stop) : "-";
        int n = std::snprintf(buf, sizeof buf, "sample        pin=%d track=%d start=%s stop=%s size=%u sync=%d disc=%d crc=%s",
                              e.pin, track, start.c_str(), stop.c_str(), e.size, e.sync ? 1 : 0, e.discontinuity ? 1 : 0,
                              Crc(e.crc).c_str());
        if (e.keyFrame >= 0 && n > 0 && size_t(n) < sizeof buf)
            std::snprintf(buf + n, sizeof buf - size_t(n), " key=%d", e.keyFrame);
        break;
    }
    default:
        std::snprintf(buf, sizeof buf, "%-13s pin=%d track=%d", KindName(e.kind), e.pin, track);
        break;
    }
    return buf;
}

std::string PacketLogger::Json(const PacketEvent& e) const
{
    JsonValue j;
    j["event"] = KindName(e.kind);
    j["pin"] = e.pin;
    j["track"] = TrackOf(e.pin);
    if (e.kind == PacketEvent::NewSegment) {
        j["start"] = int64_t(e.start);
        j["stop"] = int64_t(e.stop);
        j["rate"] = JsonNumber(e.rate);
    } else if (e.kind == PacketEvent::Sample) {
        j["start"] = e.hasStart ? JsonValue(int64_t(e.start)) : JsonValue(nullptr);
        j["stop"] = e.hasStop ? JsonValue(int64_t(e.stop)) : JsonValue(nullptr);
        j["size"] = e.size;
        j["sync"] = e.sync;
        if (e.keyFrame >= 0)
            j["key_frame"] = e.keyFrame != 0;
        j["discontinuity"] = e.discontinuity;
        j["crc32"] = Crc(e.crc);
    }
    return JsonLine(j);
}

// ---------------------------------------------------------------------------
// Null renderer

NullRenderer::Slot& NullRenderer::Grow(size_t index)
{
    CAutoLock lock(&lock_);
    while (slots_.size() <= index)
        slots_.push_back(std::make_unique<Slot>());
    return *slots_[index];
}

HRESULT NullRenderer::OnSample(int pin, const SampleView& sample)
{
    Slot& c = At(pin);
    AddToCount<uint64_t>(c.samples);
    AddToCount<uint64_t>(c.bytes, sample.size);
    if (sample.hasStop && sample.stop > c.reached.load(std::memory_order_relaxed))
        c.reached.store(sample.stop, std::memory_order_relaxed);
    return S_OK;
}

void NullRenderer::OnBeginFlush(int pin)
{
    Slot& c = At(pin);
    c.ended.store(false, std::memory_order_relaxed);
    c.reached.store(0, std::memory_order_relaxed);
}

void NullRenderer::OnEndOfStream(int pin) { At(pin).ended.store(true, std::memory_order_relaxed); }

std::vector<NullRenderer::PinCount> NullRenderer::Counts() const
{
    CAutoLock lock(&lock_);
    std::vector<PinCount> counts(slots_.size());
    for (size_t i = 0; i < slots_.size(); i++) {
        const Slot& c = *slots_[i];
        counts[i].samples = c.samples.load(std::memory_order_relaxed);
        counts[i].bytes = c.bytes.load(std::memory_order_relaxed);
        counts[i].reached = c.reached.load(std::memory_order_relaxed);
        counts[i].ended = c.ended.load(std::memory_order_relaxed);
    }
    return counts;
}

} // namespace host
