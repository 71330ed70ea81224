// The host's sink filters: one input pin per splitter output pin, any media type
// accepted. What a sink does with what arrives is its listener's business (stream
// writers, a null renderer, the packet logger); every sink can be set to block or
// not in Receive (the two output-queue modes of the splitter) and to refuse samples.
#pragma once

#include "platform/dshow/streams.h"

#include "host/ComPtr.h"
#include "host/Counts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

// One delivered sample as a listener sees it.
struct SampleView {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool hasStart = false, hasStop = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false, preroll = false;
    // The splitter's key-frame flag of the sample (IMpeg4SplitSampleReport), when the
    // sink was asked for it: -1 not known, 0 or 1.
    int keyFrame = -1;
};

// Receives, in delivery order, what reaches the sink's pins. Calls are serialised
// by the sink (one at a time over all its pins).
class SinkListener {
public:
    virtual ~SinkListener() = default;
    virtual void OnNewSegment(int /*pin*/, REFERENCE_TIME /*start*/, REFERENCE_TIME /*stop*/, double /*rate*/) {}
    // A failure refuses the sample (it goes back upstream as Receive's result).
    virtual HRESULT OnSample(int /*pin*/, const SampleView& /*sample*/) { return S_OK; }
    virtual void OnBeginFlush(int /*pin*/) {}
    virtual void OnEndFlush(int /*pin*/) {}
    virtual void OnEndOfStream(int /*pin*/) {}
};

struct SinkOptions {
    // What the input pins answer to ReceiveCanBlock: S_OK lets the splitter's output
    // queue deliver from a thread of its own, S_FALSE on the delivering thread.
    bool receiveCanBlock = false;
    // Fault injection: after this many accepted samples (over all pins; negative:
    // never) every further sample is refused with refuseResult.
    int64_t refuseAfter = -1;
    HRESULT refuseResult = E_FAIL;
    // Ask every sample for the splitter's key-frame flag (SampleView::keyFrame).
    bool keyFrames = false;
};

class SinkFilter;

class SinkInputPin : public CBaseInputPin {
public:
    SinkInputPin(SinkFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // A batch goes to the listener under one hold of the receive lock.
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    int Index() const { return index_; }
    bool AtEndOfStream() const { return endOfStream_; }
    void ClearEndOfStream() { endOfStream_ = false; }

private:
    SinkFilter* sink_;
    int index_;
    friend class SinkFilter;
    bool endOfStream_ = false;   // under the sink's receive lock
    bool awaitingFlush_ = false; // likewise
};

class SinkFilter : public CBaseFilter {
public:
    // A new sink with one reference; the listener must outlive it.
    static ComPtr<SinkFilter> Create(const std::string& name, SinkListener* listener, const SinkOptions& options = {});

    // Adds an input pin (only while stopped and unconnected to nothing); the pin
    // lives as long as the filter. Returns the pin without a reference.
    SinkInputPin* AddInputPin(const std::wstring& name);
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    // The next flush on every pin is known to come (a seek right after the start):
    // ends of stream before it do not count, so EC_COMPLETE only follows the ends
    // that come after the flush. Cleared by Stop.
    void ExpectFlush();
    // Every connected pin has reached the end of the stream (after the expected flush).
    bool Complete() const;

    // Samples accepted and refused so far.
    int64_t Accepted() const;
    // Grows with everything that reaches the pins (samples, segments, flushes, ends).
    uint64_t Activity() const { return activity_.load(std::memory_order_relaxed); }
    int64_t Refused() const;
    const SinkOptions& Options() const { return options_; }

private:
    friend class SinkInputPin;
    SinkFilter(const std::string& name, SinkListener* listener, const SinkOptions& options);
    ~SinkFilter() override;

    HRESULT Deliver(SinkInputPin* pin, IMediaSample* sample);
    void PinEndOfStream(SinkInputPin* pin);
    void PinEndFlush(SinkInputPin* pin);
    // Counts one call that reached a pin; the caller holds receiveLock_, so the
    // counts take turns (the atomic lets the session's watchdog read it from its
    // own thread).
    void CountActivity() { AddToCount<uint64_t>(activity_); }

    std::string name_;
    SinkListener* listener_;
    SinkOptions options_;
    CCritSec filterLock_;
    // Serialises the listener over all pins; re-entrant (a listener may call back).
    // A critical section rather than a standard mutex: every sample takes it once,
    // and its uncontended lock and unlock are inline.
    mutable CCritSec receiveLock_;
    std::vector<SinkInputPin*> pins_;
    int64_t accepted_ = 0, refused_ = 0;
    std::atomic<uint64_t> activity_{0};
    bool completeSent_ = false;
};

// Records every event in delivery order: the packet log.
struct PacketEvent {
    enum Kind { NewSegment, Sample, BeginFlush, EndFlush, EndOfStream } kind = Sample;
    int pin = 0;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasStart = false, hasStop = false;
    double rate = 1.0;
    uint32_t size = 0;
    bool sync = false, discontinuity = false;
    uint32_t crc = 0;
    // The track's own key-frame flag for the sample, when the sink asked for it:
    // -1 not known, 0 or 1.
    int keyFrame = -1;
};

class PacketLogger : public SinkListener {
public:
    // pinTracks maps a sink pin to the track index printed with it (the pin itself
    // when missing). A callback, when set, sees each event as it is logged.
    explicit PacketLogger(std::vector<int> pinTracks = {}) : pinTracks_(std::move(pinTracks)) {}

    void OnNewSegment(int pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT OnSample(int pin, const SampleView& sample) override;
    void OnBeginFlush(int pin) override;
    void OnEndFlush(int pin) override;
    void OnEndOfStream(int pin) override;

    std::vector<PacketEvent> Events() const;
    int TrackOf(int pin) const;
    void SetCallback(std::function<void(const PacketEvent&)> callback) { callback_ = std::move(callback); }

    // One event as a text line (no line end) or as one JSON object.
    std::string Text(const PacketEvent& e) const;
    std::string Json(const PacketEvent& e) const;

private:
    void Add(const PacketEvent& e);
    std::vector<int> pinTracks_;
    mutable CCritSec lock_;
    std::vector<PacketEvent> events_;
    std::function<void(const PacketEvent&)> callback_;
};

// Counts samples and bytes per pin and throws the data away. It listens to one
// sink: the sink's lock serialises the calls that count, and Counts() may be
// read from any thread meanwhile.
class NullRenderer : public SinkListener {
public:
    struct PinCount {
        uint64_t samples = 0;
        uint64_t bytes = 0;
        REFERENCE_TIME reached = 0; // latest stop time since the last flush
        bool ended = false;
    };
    HRESULT OnSample(int pin, const SampleView& sample) override;
    void OnBeginFlush(int pin) override;
    void OnEndOfStream(int pin) override;
    std::vector<PinCount> Counts() const;

private:
    // One pin's counts. Only the sink's call of the moment writes them, so the
    // counting takes no lock of its own (the sink already holds one) and no
    // read-modify-write; they are atomic for the readers of Counts().
    struct Slot {
        std::atomic<uint64_t> samples{0}, bytes{0};
        std::atomic<REFERENCE_TIME> reached{0};
        std::atomic<bool> ended{false};
    };
    Slot& At(int pin)
    {
        // Only a sink's call grows the list (the readers only read it), so the
        // unlocked size test races with nothing.
        const size_t index = size_t(pin < 0 ? 0 : pin);
        return index < slots_.size() ? *slots_[index] : Grow(index);
    }
    Slot& Grow(size_t index);
    mutable CCritSec lock_; // the list's growth against Counts()
    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace host
