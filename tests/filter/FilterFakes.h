// Neighbours of the splitter for the filter tests: a source pin that offers
// IAsyncReader over bytes in memory, a sink that records what arrives, a window
// that records the splitter's notifications, and the movies they play.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "filter/IMpeg4Splitter.h"
#include "filter/Mpeg4SplitInputPin.h"
#include "filter/Mpeg4SplitOutputPin.h"
#include "filter/Mpeg4Splitter.h"
#include "platform/dshow/streams.h"

namespace filtertest {

// The four characters fill the first field of the GUID, so the trailing space counts: the same
// letters with another fourth character would be a different subtype.
inline const GUID kSubtypeM4s = FOURCCMap(MAKEFOURCC('m', '4', 's', ' '));
inline const GUID kSubtypeMuta = FOURCCMap(MAKEFOURCC('M', 'U', 'T', 'A'));

inline CMediaType StreamType(const GUID& subtype)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&subtype);
    return mt;
}

// A raw PCM stream behind its four-byte tag, lBytes of data.
inline std::vector<BYTE> MutaStream(size_t lBytes)
{
    // The tag comes on top of lBytes, so MutaStream(10000) returns 10 004 bytes.
    std::vector<BYTE> v = {'M', 'U', 'T', 'A'};
    // The cast keeps the low eight bits: i = 0, 1, 2 give 3, 10, 17, and i = 37 gives 262, stored
    // as 6. As 7 is odd, the pattern repeats after 256 bytes and no sooner, so data read from a
    // slightly wrong offset differs from what was expected.
    for (size_t i = 0; i < lBytes; i++)
        v.push_back(static_cast<BYTE>(i * 7 + 3));
    return v;
}

inline std::vector<BYTE> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up
    // later as a movie without bytes.
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<BYTE> SampleMovie()
{
    // MP4SPLIT_SOURCE_DIR has to be defined by the build as a string literal.
    return ReadFile(std::string(MP4SPLIT_SOURCE_DIR) + "/samples/sample.mp4");
}

// Holds one reference on a COM object made with new, released at scope end.
template <class T>
class Owned
{
public:
    // Objects built on CUnknown start with a count of zero, so this AddRef makes the first
    // reference. It goes through the non-delegating unknown to count on the object itself and not
    // on an outer owner.
    explicit Owned(T* p = nullptr) : p_(p)
    {
        if (p_)
            p_->GetNonDelegatingUnknown()->AddRef();
    }
    ~Owned() { reset(); }
    // Two holders of the same pointer would release a single reference twice, hence no copies.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    void reset()
    {
        if (p_)
            p_->GetNonDelegatingUnknown()->Release();
        // Clearing the pointer makes a second reset, or the destructor after a reset, do nothing.
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }

private:
    T* p_;
};

// ---------------------------------------------------------------------------
// The upstream source

// How the source answers RequestAllocator.
// Commits: takes the preferred allocator and commits it, so that it can no longer
// change its page size.
enum class AllocatorAnswer { TakePreferred, OwnAllocator, WithPrefix, Refuse, Commits };

class FakeSourcePin : public CBasePin, public IAsyncReader
{
public:
    // Stands alone as an output pin: CBasePin does the connecting, and the public fields below
    // decide what the splitter meets. The type, the reader and the allocator answer are looked up
    // during the connection, so they have to be set before Connect.
    FakeSourcePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
        : CBasePin(NAME("fake source pin"), pFilter, pLock, phr, L"Output", PINDIR_OUTPUT)
    {
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // With offerReader off, the pin still connects as an IPin but denies the reader, which is
        // how a test gets an upstream that cannot be pulled from.
        if (riid == IID_IAsyncReader) {
            if (!offerReader) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            return GetInterface(static_cast<IAsyncReader*>(this), ppv);
        }
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }

    // S_FALSE counts as a refusal here: the base class goes on with a connection on S_OK alone.
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        if (iPosition != 0)
            return VFW_S_NO_MORE_ITEMS;
        return pmt->Set(type);
    }

    // Both IPin's and IAsyncReader's flushes: nothing to do here.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                  IMemAllocator** ppActual) override
    {
        *ppActual = nullptr;
        if (answer == AllocatorAnswer::Refuse)
            return VFW_E_NO_ALLOCATOR;
        // Works on a copy, so the caller's properties stay as they were; it learns of a changed
        // alignment or prefix from the allocator it gets back.
        ALLOCATOR_PROPERTIES request = *pProps;
        // The stock allocator turns down an alignment of 0; 1 asks for no particular alignment.
        if (request.cbAlign == 0)
            request.cbAlign = 1;
        if (answer == AllocatorAnswer::WithPrefix)
            request.cbPrefix = 16;
        IMemAllocator* pAlloc = pPreferred;
        // A caller without a preferred allocator also gets a new one, whatever the answer is set
        // to.
        if (answer == AllocatorAnswer::OwnAllocator || pAlloc == nullptr) {
            HRESULT hr = CreateMemoryAllocator(&pAlloc);
            if (FAILED(hr))
                return hr;
        } else {
            // CreateMemoryAllocator hands over one reference, so the preferred allocator gets one
            // too. From here both cases are alike: the reference goes to the caller through
            // ppActual, or is released if SetProperties fails.
            pAlloc->AddRef();
        }
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr = pAlloc->SetProperties(&request, &actual);
        if (FAILED(hr)) {
            pAlloc->Release();
            return hr;
        }
        // Comes after SetProperties because a committed allocator refuses new properties.
        if (answer == AllocatorAnswer::Commits)
            pAlloc->Commit();
        *ppActual = pAlloc;
        return S_OK;
    }
    // The queued calls carry no data: Request is not implemented and WaitForNext times out at once
    // with a null sample. Bytes leave this pin through SyncRead.
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) override
    {
        *ppSample = nullptr;
        if (pdwUser)
            *pdwUser = 0;
        return VFW_E_TIMEOUT;
    }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    // Copies what lies between llPosition and the end of the data and returns S_FALSE if that is
    // less than asked. With 10 004 bytes, a read of 4096 at 8192 copies 1812. The rest of the
    // buffer is left untouched, and a position at or past the end copies nothing.
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted before the failure checks, so failed reads show up in reads as well and advance
        // the shortEvery cycle.
        reads++;
        if (FAILED(readResult))
            return readResult;
        if (llPosition < 0 || lLength < 0)
            return E_INVALIDARG;
        LONGLONG llEnd = static_cast<LONGLONG>(data.size());
        // Moves the end of the data closer for this one read. With shortEvery = 3, the third,
        // sixth and ninth reads are cut: 4096 bytes asked at 0 make llEnd 2048, so 2048 are copied
        // and S_FALSE is returned.
        if (shortEvery > 0 && reads % shortEvery == 0)
            llEnd = std::min(llEnd, llPosition + lLength / 2);
        LONGLONG llCopy = std::min<LONGLONG>(lLength, std::max<LONGLONG>(0, llEnd - llPosition));
        if (llCopy > 0)
            std::memcpy(pBuffer, data.data() + llPosition, static_cast<size_t>(llCopy));
        return llCopy == lLength ? S_OK : S_FALSE;
    }
    // Total and available are the same, so the splitter sees a file that is completely there and
    // not one still being downloaded.
    STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override
    {
        if (FAILED(lengthResult))
            return lengthResult;
        *pTotal = *pAvailable = static_cast<LONGLONG>(data.size());
        return S_OK;
    }

    std::vector<BYTE> data;
    CMediaType type = StreamType(kSubtypeM4s);
    bool offerReader = true;
    AllocatorAnswer answer = AllocatorAnswer::TakePreferred;
    HRESULT readResult = S_OK;
    HRESULT lengthResult = S_OK;
    int shortEvery = 0; // every n-th read gives half of what was asked
    // SyncRead holds this for the whole read, so code that changes data, readResult or shortEvery
    // while a worker is reading needs it too.
    std::mutex mutex;
    int reads = 0;
};

class FakeSource : public CBaseFilter
{
public:
    // The base class just stores the address of lock_, which is not yet constructed at that point;
    // the pin is made in the body, when the lock is ready.
    explicit FakeSource(std::vector<BYTE> bytes, HRESULT* phr = nullptr)
        : CBaseFilter(NAME("fake source"), nullptr, &lock_, GUID_NULL)
    {
        HRESULT hr = S_OK;
        pin = new FakeSourcePin(this, &lock_, phr ? phr : &hr);
        pin->data = std::move(bytes);
    }
    // References on a pin are counted on its filter, so the pin has no life of its own and is
    // deleted with the filter.
    ~FakeSource() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }

    FakeSourcePin* pin;

private:
    CCritSec lock_;
};

// ---------------------------------------------------------------------------
// The downstream sink

class FakeSink;

class FakeSinkPin : public CBaseInputPin
{
public:
    // Passes calls to the base class where streaming state depends on it and turns each event into
    // a line in the sink's record. The pin's sink_ is a plain pointer, since the sink owns the pin
    // and outlives it.
    FakeSinkPin(FakeSink* pSink, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // The splitter's output queue asks this to choose its mode: S_OK makes it deliver from a
    // thread of its own, S_FALSE lets it call Receive straight from the worker.
    STDMETHODIMP ReceiveCanBlock() override { return canBlock ? S_OK : S_FALSE; }
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override
    {
        HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
        // Reads the properties back from the allocator itself, so agreed holds what was really
        // settled and not what was requested.
        if (pAllocator)
            pAllocator->GetProperties(&agreed);
        readOnly = bReadOnly;
        return hr;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    bool canBlock = true;
    ALLOCATOR_PROPERTIES agreed = {};
    BOOL readOnly = FALSE;

private:
    FakeSink* sink_;
};

// Records every event in arrival order as a line of text: "segment <start> <stop>
// <rate>", "sample <start> <stop> <size> [sync] [disc]", "eos", "begin-flush",
// "end-flush". Samples may be held until ReleaseHeld.
class FakeSink : public CBaseFilter
{
public:
    FakeSink() : CBaseFilter(NAME("fake sink"), nullptr, &lock_, GUID_NULL)
    {
        HRESULT hr = S_OK;
        pin = new FakeSinkPin(this, &lock_, &hr);
    }
    ~FakeSink() override
    {
        // Samples still held have to go back to their allocator, and nothing after this would
        // release them.
        ReleaseHeld();
        delete pin;
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }

    // Adds the line and keeps the sample under one lock, so a thread woken by WaitForEvents finds
    // HeldCount in step with the events it waited for. The sample needs its own reference, as the
    // caller may release its own once Receive returns.
    void Record(const std::string& line, IMediaSample* pHold = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(line);
        if (pHold && hold) {
            pHold->AddRef();
            held_.push_back(pHold);
        }
        if (line == "eos")
            eos_++;
        changed_.notify_all();
    }
    std::vector<std::string> Events()
    {
        // Returns a copy, because the delivering thread may append to the list while the test
        // looks at it.
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Waits for the n-th end of stream; a guard against a hang, not a timing check.
    bool WaitForEos(int n = 1)
    {
        // Returns false after 60 seconds. The count is not reset by a flush or a stop, so after a
        // second playback the caller waits for n = 2.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return eos_ >= n; });
    }
    // Counts lines of every kind, not just samples: for three samples after a segment, n is 4.
    bool WaitForEvents(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= n; });
    }
    // Takes the list under the lock but releases outside it. A release runs the allocator's code
    // and can wake a worker waiting for a page, whose next sample ends up in Record and needs this
    // same mutex.
    void ReleaseHeld()
    {
        std::vector<IMediaSample*> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.swap(held_);
        }
        for (IMediaSample* p : held)
            p->Release();
    }
    size_t HeldCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }

    FakeSinkPin* pin;
    // Switching this off affects later samples only; those already held stay until ReleaseHeld or
    // a flush.
    bool hold = false;

private:
    CCritSec lock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<IMediaSample*> held_;
    int eos_ = 0;
};

inline FakeSinkPin::FakeSinkPin(FakeSink* pSink, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("fake sink pin"), pSink, pLock, phr, L"Input"), sink_(pSink)
{
}

inline STDMETHODIMP FakeSinkPin::Receive(IMediaSample* pSample)
{
    // The base class turns samples away while the pin is flushing or its filter is stopped.
    // Returning here keeps them out of the record, so a sample line means the sample was accepted.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    REFERENCE_TIME tStart = 0, tStop = 0;
    // GetTime returns S_OK only if both times are set; a sample with a start but no stop gives
    // another success code and is marked "notime" too. For 4096 bytes of 44.1 kHz stereo 16-bit
    // sound, the first line reads "sample 0 232199 4096 sync disc", in units of 100 ns.
    HRESULT hrTime = pSample->GetTime(&tStart, &tStop);
    char line[160];
    std::snprintf(line, sizeof(line), "sample %lld %lld %d%s%s%s", static_cast<long long>(tStart),
                  static_cast<long long>(tStop), static_cast<int>(pSample->GetActualDataLength()),
                  hrTime == S_OK ? "" : " notime", pSample->IsSyncPoint() == S_OK ? " sync" : "",
                  pSample->IsDiscontinuity() == S_OK ? " disc" : "");
    sink_->Record(line, pSample);
    return S_OK;
}

inline STDMETHODIMP FakeSinkPin::EndOfStream()
{
    // Nothing is reported to a graph; the end of the stream exists only as this line and the count
    // that WaitForEos watches.
    sink_->Record("eos");
    return S_OK;
}

inline STDMETHODIMP FakeSinkPin::BeginFlush()
{
    // The base class goes first: once its flushing flag is up, a Receive that starts now is
    // refused and cannot add to the held samples. Letting those go then frees the pages a blocked
    // worker may be waiting for, so the seek can go on.
    CBaseInputPin::BeginFlush();
    sink_->ReleaseHeld();
    sink_->Record("begin-flush");
    return S_OK;
}

inline STDMETHODIMP FakeSinkPin::EndFlush()
{
    CBaseInputPin::EndFlush();
    sink_->Record("end-flush");
    return S_OK;
}

inline STDMETHODIMP FakeSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    char line[120];
    // %g prints a rate of 1.0 as "1", so 10 000 bytes of the PCM stream give "segment 0 566893 1".
    std::snprintf(line, sizeof(line), "segment %lld %lld %g", static_cast<long long>(tStart),
                  static_cast<long long>(tStop), dRate);
    sink_->Record(line);
    return S_OK;
}

// A graph that only collects the events its filters send.
class EventGraph : public IFilterGraph, public IMediaEventSink
{
public:
    // Both bases bring their own IUnknown, so IUnknown is answered through IFilterGraph each time,
    // which keeps the object's identity the same. No AddRef is needed, as the counts here are not
    // real.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaEventSink) {
            *ppv = static_cast<IMediaEventSink*>(this);
            return S_OK;
        }
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
            *ppv = static_cast<IFilterGraph*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers: references do not keep this object alive. Whoever declares it must make it
    // outlive the filters that joined it, for example by declaring it before the rig.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override
    {
        // Events may come from the splitter's worker as well as from the test's thread.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({code, p1, p2});
        return S_OK;
    }
    struct Event
    {
        LONG code;
        LONG_PTR p1, p2;
    };
    std::mutex mutex;
    std::vector<Event> events;
};

// ---------------------------------------------------------------------------
// The notification window

struct Notification
{
    WPARAM wParam;
    LPARAM lParam;
    TrackListInfo info; // what wParam pointed at when the message came
};

// One list for the whole program, shared by every window made below. It has no lock: a window
// procedure runs on the thread that created the window, so the list belongs to that thread.
inline std::vector<Notification>& Notifications()
{
    static std::vector<Notification> list;
    return list;
}

inline LRESULT CALLBACK NotifyWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_SPLITTER_NOTIFY) {
        // Copies the structure during the message, since the sender's may be gone afterwards. The
        // copy is shallow: ppTrackData in it still points at the sender's records. wParam must
        // therefore be a valid pointer in this process.
        Notifications().push_back({wParam, lParam, *reinterpret_cast<const TrackListInfo*>(wParam)});
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

inline HWND MakeNotifyWindow()
{
    static bool registered = false;
    // A class name can be registered once per process, so later calls skip this and just create
    // another window.
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = NotifyWindowProc;
        wc.lpszClassName = "Mpeg4SplitNotifyTest";
        RegisterClassA(&wc);
        registered = true;
    }
    // Each call starts with an empty list, so a test does not see messages from the one before.
    // The caller destroys the window it gets.
    Notifications().clear();
    return CreateWindowExA(0, "Mpeg4SplitNotifyTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The splitter with its neighbours

// Captures the message boxes shown while it lives.
class MessageBoxCapture
{
public:
    MessageBoxCapture()
    {
        // The handler holds this, so the object has to stay where it is until its destructor puts
        // the old handler back. IDOK answers the box as if the user had pressed OK. Captures that
        // overlap must end in reverse order for previous_ to be right.
        previous_ = SetMessageBoxHandler([this](HWND, const char* text, const char* caption, UINT type) {
            boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(type));
            return IDOK;
        });
    }
    ~MessageBoxCapture() { SetMessageBoxHandler(previous_); }
    std::vector<std::string> boxes;

private:
    MessageBoxHandler previous_;
};

// Holds one reference each on the splitter, the source and the sinks. The usual order is
// ConnectInput, ConnectSinks, Pause, Stop; the destructor stops and takes everything apart, also
// after a test that gave up halfway.
struct SplitterRig
{
    SplitterRig()
    {
        HRESULT hr = S_OK;
        CUnknown* pUnk = CMpeg4Splitter::CreateInstance(nullptr, &hr);
        EXPECT_EQ(hr, S_OK);
        splitter = static_cast<CMpeg4Splitter*>(pUnk);
        splitter->GetNonDelegatingUnknown()->AddRef();
    }
    ~SplitterRig()
    {
        // Stopping comes first so that no worker is delivering while the pins are disconnected.
        // After a test's own Stop this second one changes nothing.
        Stop();
        for (FakeSink* sink : sinks) {
            if (sink->pin->IsConnected()) {
                // The splitter's end goes first because the sink's Disconnect clears the pointer
                // that GetConnected returns. Both ends must let go: connected pins hold references
                // on each other, and these would keep the filters alive past the releases below.
                sink->pin->GetConnected()->Disconnect();
                sink->pin->Disconnect();
            }
        }
        if (source && source->pin->IsConnected()) {
            Input()->Disconnect();
            source->pin->Disconnect();
        }
        splitter->GetNonDelegatingUnknown()->Release();
        for (FakeSink* sink : sinks)
            sink->GetNonDelegatingUnknown()->Release();
        if (source)
            source->GetNonDelegatingUnknown()->Release();
    }

    IBaseFilter* Filter() { return splitter->GetFilter(); }
    CBasePin* Input() { return splitter->GetPin(0); }

    // Connects a source over the bytes to the input pin.
    HRESULT ConnectInput(std::vector<BYTE> bytes, const CMediaType& type = StreamType(kSubtypeM4s),
                         AllocatorAnswer answer = AllocatorAnswer::TakePreferred)
    {
        // This gives up the rig's reference but does not disconnect, so before a second call the
        // input pin has to be disconnected.
        if (source)
            source->GetNonDelegatingUnknown()->Release();
        source = new FakeSource(std::move(bytes));
        source->GetNonDelegatingUnknown()->AddRef();
        source->pin->type = type;
        source->pin->answer = answer;
        // Connects from the output side with a fixed type and returns the result unchecked, so a
        // test can also expect a refusal.
        return source->pin->Connect(Input(), &type);
    }

    // A sink on every output pin.
    void ConnectSinks(bool canBlock = true, bool hold = false)
    {
        // Pin 0 is the input, so sinks[0] sits on pin 1. The output pins depend on the movie, one
        // for the PCM stream and two for the sample movie, so this is called after ConnectInput.
        for (int i = 1; i < splitter->GetPinCount(); i++) {
            FakeSink* sink = new FakeSink();
            sink->GetNonDelegatingUnknown()->AddRef();
            sink->pin->canBlock = canBlock;
            sink->hold = hold;
            sinks.push_back(sink);
            // A failed connection marks the test but does not end it; the sink stays in the list,
            // which is why the destructor asks IsConnected.
            EXPECT_EQ(splitter->GetPin(i)->Connect(sink->pin, nullptr), S_OK);
        }
    }

    // Downstream first, as a graph does.
    HRESULT Pause()
    {
        // A stopped sink refuses samples, so the sinks must be ready before the splitter's worker
        // starts. The source is left out, because its SyncRead answers in any state.
        for (FakeSink* sink : sinks)
            sink->Pause();
        return Filter()->Pause();
    }
    void Stop()
    {
        // From here the sinks refuse whatever still arrives. Held samples are not released by
        // this, so the splitter has to stop even while all its pages are out.
        for (FakeSink* sink : sinks)
            sink->Stop();
        Filter()->Stop();
    }

    CMpeg4Splitter* splitter = nullptr;
    FakeSource* source = nullptr;
    std::vector<FakeSink*> sinks;
};

} // namespace filtertest
