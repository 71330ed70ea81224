// Filter graph manager: membership, connections, ordered state changes, events,
// completion and seeking.
#include "host/FilterGraph.h"

#include "platform/win32/Win32.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace host {

// Keeps a set of filters, joins their pins and drives their states in an order worked out from the
// connections. The pin helpers return counted pointers; from them the graph derives which filter
// feeds which, and so the order of state changes and the number of completions to wait for.
// Filters report through Notify from their own threads, so event data sits behind a lock, while
// the filter list and the state have none. Connections come first, then Run, which passes through
// Pause to clear old completions, then WaitForCompletion.
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pinEnum;
    if (!filter || FAILED(filter->EnumPins(pinEnum.put())) || !pinEnum)
        return pins;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (pinEnum->Next(1, &pin, &fetched) != S_OK || fetched != 1 || !pin)
            break;
        pins.push_back(ComPtr<IPin>::Adopt(pin));
    }
    return pins;
}

PIN_DIRECTION PinDirection(IPin* pin)
{
    // This preset is the answer for a null pin, and for one that fails without writing a
    // direction.
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (pin)
        pin->QueryDirection(&dir);
    return dir;
}

std::wstring PinName(IPin* pin)
{
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return L"";
    // QueryPinInfo hands out a reference to the owning filter, which would leak if it were not
    // released here.
    if (info.pFilter)
        info.pFilter->Release();
    // Guarantees an end to the string even if the pin filled the whole array.
    info.achName[MAX_PIN_NAME - 1] = 0;
    return info.achName;
}

ComPtr<IPin> ConnectedPeer(IPin* pin)
{
    ComPtr<IPin> peer;
    if (pin && pin->ConnectedTo(peer.put()) != S_OK)
        peer.reset();
    return peer;
}

std::string Narrow(const std::wstring& text) { return WideToUtf8(text.c_str()); }

namespace {

ComPtr<IBaseFilter> PinFilter(IPin* pin)
{
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return {};
    // Takes over the reference from QueryPinInfo, so nothing is released by hand here.
    return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

// The filters that the filter's connected output pins feed.
std::vector<IBaseFilter*> Downstream(IBaseFilter* filter)
{
    std::vector<IBaseFilter*> out;
    for (auto& pin : FilterPins(filter)) {
        if (PinDirection(pin.get()) != PINDIR_OUTPUT)
            continue;
        ComPtr<IPin> peer = ConnectedPeer(pin.get());
        if (!peer)
            continue;
        ComPtr<IBaseFilter> next = PinFilter(peer.get());
        // Two pins feeding the same filter yield one entry.
        if (next && std::find(out.begin(), out.end(), next.get()) == out.end())
            out.push_back(next.get()); // the graph holds it; no reference needed here
    }
    return out;
}

} // namespace

ComPtr<FilterGraph> FilterGraph::Create()
{
    FilterGraph* graph = new FilterGraph();
    graph->NonDelegatingAddRef();
    return ComPtr<FilterGraph>::Adopt(graph);
}

FilterGraph::FilterGraph() : CUnknown("Filter Graph", nullptr) {}

// Clear makes the filters leave the graph while it still exists, so none is left joined to a
// destroyed one.
FilterGraph::~FilterGraph() { Clear(); }

STDMETHODIMP FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IFilterGraph)
        return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool FilterGraph::Contains(IBaseFilter* filter) const
{
    return std::any_of(filters_.begin(), filters_.end(), [filter](const Entry& e) { return e.filter == filter; });
}

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName)
{
    CheckPointer(pFilter, E_POINTER);
    // A second entry for the same filter would make each state change reach it twice.
    if (Contains(pFilter))
        return VFW_E_DUPLICATE_NAME;
    std::wstring name = pName ? pName : L"";
    // Names are unique in a graph; a clash gets a number, as the published manager does.
    HRESULT result = S_OK;
    auto taken = [this](const std::wstring& n) {
        return std::any_of(filters_.begin(), filters_.end(), [&n](const Entry& e) { return e.name == n; });
    };
    // With "Decoder" and "Decoder 1" present, another "Decoder" becomes "Decoder 2", and the
    // caller learns of the change through a success code.
    if (taken(name)) {
        int i = 1;
        while (taken(name + L" " + std::to_wstring(i)))
            i++;
        name += L" " + std::to_wstring(i);
        result = VFW_S_DUPLICATE_NAME;
    }
    // Joining comes before the reference and the list entry, so a filter that refuses leaves the
    // graph unchanged.
    HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr))
        return hr;
    pFilter->AddRef();
    filters_.push_back({pFilter, name});
    return result;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* pFilter)
{
    auto it = std::find_if(filters_.begin(), filters_.end(), [pFilter](const Entry& e) { return e.filter == pFilter; });
    if (it == filters_.end())
        return VFW_E_NOT_FOUND;
    for (auto& pin : FilterPins(pFilter))
        DisconnectPair(pin.get());
    // Copied out because erase invalidates the iterator, and the filter is still needed
    // afterwards.
    IBaseFilter* filter = it->filter;
    filters_.erase(it);
    filter->JoinFilterGraph(nullptr, nullptr);
    // Comes last, since this may be the final reference and destroy the filter.
    filter->Release();
    return S_OK;
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** ppEnum)
{
    if (ppEnum)
        *ppEnum = nullptr;
    // Enumeration is not offered; Filters gives host code the list instead.
    return E_NOTIMPL;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter)
{
    CheckPointer(ppFilter, E_POINTER);
    *ppFilter = nullptr;
    CheckPointer(pName, E_POINTER);
    for (auto& e : filters_) {
        if (e.name == pName) {
            e.filter->AddRef();
            *ppFilter = e.filter;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(ppinOut, E_POINTER);
    CheckPointer(ppinIn, E_POINTER);
    if (state_ != State_Stopped)
        return VFW_E_NOT_STOPPED;
    ComPtr<IBaseFilter> outFilter = PinFilter(ppinOut);
    ComPtr<IBaseFilter> inFilter = PinFilter(ppinIn);
    // Both ends must be members, because state changes go only to filters in the list.
    if (!outFilter || !inFilter || !Contains(outFilter.get()) || !Contains(inFilter.get()))
        return VFW_E_NOT_IN_GRAPH;
    if (outFilter.get() == inFilter.get())
        return VFW_E_CIRCULAR_GRAPH;
    if (PinDirection(ppinOut) != PINDIR_OUTPUT || PinDirection(ppinIn) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP FilterGraph::Reconnect(IPin* ppin)
{
    CheckPointer(ppin, E_POINTER);
    ComPtr<IPin> peer = ConnectedPeer(ppin);
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    IPin* out = PinDirection(ppin) == PINDIR_OUTPUT ? ppin : peer.get();
    IPin* in = out == ppin ? peer.get() : ppin;
    // Keeps both pins alive while the disconnect drops the references they hold on each other.
    ComPtr<IPin> keepOut = ComPtr<IPin>::Share(out), keepIn = ComPtr<IPin>::Share(in);
    DisconnectPair(out);
    // No media type is passed, so the pins negotiate afresh and may settle on another one.
    return Connect(out, in);
}

STDMETHODIMP FilterGraph::Disconnect(IPin* ppin)
{
    CheckPointer(ppin, E_POINTER);
    if (state_ != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // Only this pin is disconnected; DisconnectPair also handles the peer.
    return ppin->Disconnect();
}

// Accepted without effect: the graph hands no clock to its filters.
STDMETHODIMP FilterGraph::SetDefaultSyncSource() { return S_OK; }

STDMETHODIMP FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    std::lock_guard<std::mutex> lock(eventLock_);
    events_.push_back({EventCode, EventParam1, EventParam2});
    if (EventCode == EC_COMPLETE) {
        // The second parameter names the sender. A repeated completion from one sender counts
        // once, whereas those without a sender cannot be told apart and each count.
        if (EventParam2 == 0)
            anonymousCompletions_++;
        else if (std::find(completed_.begin(), completed_.end(), EventParam2) == completed_.end())
            completed_.push_back(EventParam2);
    } else if (EventCode == EC_ERRORABORT || EventCode == EC_USERABORT || EventCode == EC_STREAM_ERROR_STOPPED) {
        // The first abort is kept, so later ones that follow from it do not hide the cause; they
        // still appear in the event list.
        if (!aborted_) {
            aborted_ = true;
            abortEvent_ = {EventCode, EventParam1, EventParam2};
        }
    }
    eventSignal_.notify_all();
    return S_OK;
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt)
{
    HRESULT hr = ConnectDirect(out, in, pmt);
    if (FAILED(hr))
        return hr;
    // Both ends must agree that they are connected; anything half-made is undone.
    if (!ConnectedPeer(out) || !ConnectedPeer(in)) {
        DisconnectPair(out);
        // DisconnectPair finds the input only through the output's peer, so a half-made connection
        // needs this separate call.
        in->Disconnect();
        return VFW_E_CANNOT_CONNECT;
    }
    return hr;
}

HRESULT FilterGraph::DisconnectPair(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    // Must be fetched before the disconnect, after which the pin no longer knows its peer.
    ComPtr<IPin> peer = ConnectedPeer(pin);
    HRESULT hr = pin->Disconnect();
    if (peer) {
        HRESULT hrPeer = peer->Disconnect();
        if (SUCCEEDED(hr))
            hr = hrPeer;
    }
    return hr;
}

std::vector<IBaseFilter*> FilterGraph::RenderersFirst() const
{
    // Depth from the bottom: a filter feeding nothing has depth 0, any other is one
    // more than the deepest filter it feeds; higher depths go later.
    std::map<IBaseFilter*, std::vector<IBaseFilter*>> feeds;
    for (auto& e : filters_)
        feeds[e.filter] = Downstream(e.filter);
    std::map<IBaseFilter*, int> depth;
    // Filters are few; relax until nothing changes (bounded by the filter count).
    for (auto& e : filters_)
        depth[e.filter] = 0;
    // For source, splitter and renderer added in that order, round one gives depths 1, 1, 0, round
    // two 2, 1, 0, and round three changes nothing. The round limit also ends the loop if the
    // connections form a cycle.
    for (size_t round = 0; round < filters_.size(); round++) {
        bool changed = false;
        for (auto& e : filters_) {
            for (IBaseFilter* next : feeds[e.filter]) {
                auto found = depth.find(next);
                // A fed filter that is not in this graph has no depth and is skipped.
                if (found != depth.end() && depth[e.filter] < found->second + 1) {
                    depth[e.filter] = found->second + 1;
                    changed = true;
                }
            }
        }
        if (!changed)
            break;
    }
    std::vector<IBaseFilter*> order;
    for (auto& e : filters_)
        order.push_back(e.filter);
    // Stable, so filters of equal depth keep the order in which they were added.
    std::stable_sort(order.begin(), order.end(), [&depth](IBaseFilter* a, IBaseFilter* b) { return depth[a] < depth[b]; });
    return order;
}

int FilterGraph::CountRenderers() const
{
    int count = 0;
    for (auto& e : filters_) {
        bool connectedIn = false, connectedOut = false;
        for (auto& pin : FilterPins(e.filter)) {
            if (!ConnectedPeer(pin.get()))
                continue;
            (PinDirection(pin.get()) == PINDIR_OUTPUT ? connectedOut : connectedIn) = true;
        }
        // A filter with no connections at all is not counted, or the wait would expect a
        // completion from it.
        if (connectedIn && !connectedOut)
            count++;
    }
    return count;
}

void FilterGraph::ResetCompletion()
{
    // Counted before locking, because it calls into filters and pins, and one of those calling
    // Notify would block on eventLock_.
    int renderers = CountRenderers();
    std::lock_guard<std::mutex> lock(eventLock_);
    completed_.clear();
    anonymousCompletions_ = 0;
    aborted_ = false;
    abortEvent_ = {};
    renderers_ = renderers;
}

HRESULT FilterGraph::Pause()
{
    // Done before any filter pauses, since data can start to flow then and a completion may arrive
    // early. Pausing a running graph keeps the completions already seen.
    if (state_ == State_Stopped)
        ResetCompletion();
    // Downstream filters go first, so they are ready to receive before the filters feeding them
    // start.
    for (IBaseFilter* filter : RenderersFirst()) {
        HRESULT hr = filter->Pause();
        if (FAILED(hr)) {
            // Stops the whole list, including filters not reached yet, and leaves the state at
            // stopped.
            Stop();
            return hr;
        }
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT FilterGraph::Run()
{
    if (state_ == State_Running)
        return S_OK;
    // A stopped graph goes through Pause, which also clears the completions; resuming from paused
    // does not.
    if (state_ == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    for (IBaseFilter* filter : RenderersFirst()) {
        HRESULT hr = filter->Run(0);
        if (FAILED(hr)) {
            Stop();
            return hr;
        }
    }
    state_ = State_Running;
    return S_OK;
}

HRESULT FilterGraph::Stop()
{
    HRESULT result = S_OK;
    for (IBaseFilter* filter : RenderersFirst()) {
        HRESULT hr = filter->Stop();
        // One failure does not end the loop: the remaining filters are still stopped, and the
        // first failure is returned.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    state_ = State_Stopped;
    return result;
}

Completion FilterGraph::WaitForCompletion(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(eventLock_);
    auto done = [this] {
        // With two renderers, one named and one anonymous completion are enough. With none
        // connected, the wait ends at once.
        return aborted_ || int(completed_.size()) + anonymousCompletions_ >= renderers_;
    };
    Completion c;
    if (timeoutMs == INFINITE) {
        eventSignal_.wait(lock, done);
    } else if (!eventSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
        c.hr = VFW_E_TIMEOUT;
        return c;
    }
    // Tested first, so an abort wins even when every renderer has also completed.
    if (aborted_) {
        c.hr = E_ABORT;
        c.eventCode = abortEvent_.code;
        c.eventResult = HRESULT(abortEvent_.param1);
    } else {
        c.eventCode = EC_COMPLETE;
    }
    return c;
}

HRESULT FilterGraph::SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, bool setStop)
{
    for (auto& e : filters_) {
        ComPtr<IMediaSeeking> seeking;
        if (FAILED(e.filter->QueryInterface(IID_IMediaSeeking, seeking.putVoid())) || !seeking)
            continue;
        // Cleared before the seek, because completions for the new range may arrive before
        // SetPositions returns.
        ResetCompletion();
        // SetPositions takes pointers it may write through, so it gets local copies.
        LONGLONG current = start, last = stop;
        return seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, setStop ? &last : nullptr,
                                     setStop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    }
    return E_NOINTERFACE;
}

HRESULT FilterGraph::GetDuration(REFERENCE_TIME* duration)
{
    CheckPointer(duration, E_POINTER);
    for (auto& e : filters_) {
        ComPtr<IMediaSeeking> seeking;
        // The first filter offering the interface decides; if its call fails, no other is tried.
        if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, seeking.putVoid())) && seeking)
            return seeking->GetDuration(duration);
    }
    return E_NOINTERFACE;
}

std::vector<GraphEvent> FilterGraph::Events() const
{
    std::lock_guard<std::mutex> lock(eventLock_);
    // Returns a copy made under the lock, so the caller can walk it while more events arrive.
    return events_;
}

std::vector<IBaseFilter*> FilterGraph::Filters() const
{
    std::vector<IBaseFilter*> out;
    // These pointers stay valid only while the filters remain in the graph or the caller holds
    // references.
    for (auto& e : filters_)
        out.push_back(e.filter);
    return out;
}

void FilterGraph::Clear()
{
    // Streaming has to end before pins are disconnected, and all pins are parted before the first
    // filter leaves.
    Stop();
    for (auto& e : filters_)
        for (auto& pin : FilterPins(e.filter))
            DisconnectPair(pin.get());
    // RemoveFilter erases from the list, which would invalidate a range loop, so the last entry is
    // taken until none is left.
    while (!filters_.empty())
        RemoveFilter(filters_.back().filter);
}

} // namespace host
