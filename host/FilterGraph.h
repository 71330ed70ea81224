// The host's filter graph manager: holds the filters, connects pins, changes the
// state of all filters (renderers first), collects the events the filters send and
// waits for the end of playback; seeking goes to the filter that offers IMediaSeeking.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"

#include "host/ComPtr.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct GraphEvent {
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
};

// How a wait for the end of playback ended.
struct Completion {
    HRESULT hr = S_OK;       // S_OK: every renderer completed; E_ABORT: an abort event; VFW_E_TIMEOUT
    LONG eventCode = 0;      // EC_COMPLETE, EC_ERRORABORT, EC_USERABORT, ...
    HRESULT eventResult = S_OK; // the failure code an abort event carried
};

class FilterGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    // A new graph with one reference, held by the returned pointer.
    static ComPtr<FilterGraph> Create();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;

    // IMediaEventSink; called from any thread.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // Connects an output pin to an input pin, disconnecting the pair again if
    // either side stays unconnected.
    HRESULT Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt = nullptr);
    // Disconnects a pin and its peer.
    HRESULT DisconnectPair(IPin* pin);

    // State changes over all filters, renderers first, then upstream. A filter
    // that fails stops the whole graph again and its result is returned.
    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop();
    FILTER_STATE State() const { return state_; }

    // Waits until every renderer (a filter with connected inputs and no connected
    // outputs) has sent EC_COMPLETE, or a filter sent an abort event.
    Completion WaitForCompletion(DWORD timeoutMs = INFINITE);
    // Seeks through the first filter that offers IMediaSeeking and forgets the
    // completions seen so far. E_NOINTERFACE when no filter can seek.
    HRESULT SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, bool setStop);
    HRESULT GetDuration(REFERENCE_TIME* duration);

    // Every event received so far, in arrival order.
    std::vector<GraphEvent> Events() const;
    // Filters in the order added (no references added).
    std::vector<IBaseFilter*> Filters() const;
    // Stops, disconnects every pin and removes every filter.
    void Clear();

private:
    FilterGraph();
    ~FilterGraph() override;

    struct Entry {
        IBaseFilter* filter; // one reference
        std::wstring name;
    };

    std::vector<IBaseFilter*> RenderersFirst() const;
    bool Contains(IBaseFilter* filter) const;
    int CountRenderers() const;
    void ResetCompletion();

    std::vector<Entry> filters_; // touched on the control thread only
    FILTER_STATE state_ = State_Stopped;

    mutable std::mutex eventLock_;
    std::condition_variable eventSignal_;
    std::vector<GraphEvent> events_;
    std::vector<LONG_PTR> completed_;  // senders of EC_COMPLETE since the last start or seek
    int anonymousCompletions_ = 0;
    int renderers_ = 0;
    bool aborted_ = false;
    GraphEvent abortEvent_;
};

// Enumerates a filter's pins (each with a reference).
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter);
// The pin's direction; PINDIR_INPUT when it cannot say.
PIN_DIRECTION PinDirection(IPin* pin);
// The pin's name from QueryPinInfo.
std::wstring PinName(IPin* pin);
// The peer of a connected pin, or null.
ComPtr<IPin> ConnectedPeer(IPin* pin);
// UTF-8 form of a wide name.
std::string Narrow(const std::wstring& text);

} // namespace host
