// The splitter object (the COM identity of the filter), its CBaseFilter part and the
// quality-control sink; connection, streaming control and the worker's callbacks.
#pragma once

#include <atomic>
#include <vector>

#include "platform/dshow/streams.h"
#include "filter/IMpeg4Splitter.h"
#include "filter/Mpeg4SplitGuids.h"
#include "delivery/Mpeg4SplitPuller.h"
#include "movie/Mpeg4SplitMovie.h"

class CMpeg4Splitter;
class CMpeg4SplitInputPin;
class CMpeg4SplitInputAllocator;
class CMpeg4SplitOutputPin;
class CMpeg4SplitReader;
class CMpeg4SplitStream;
class CMpeg4SplitPuller;
class CMpeg4SplitSeeking;
class CMpeg4SplitMetadata;
struct SampleRequest;

// A query for an interface that one part of the splitter carries (its filter part, the
// seeking or the quality-control object); E_NOINTERFACE while that part is missing.
inline HRESULT QueryPartInterface(INonDelegatingUnknown* pPart, REFIID riid, void** ppv)
{
    if (pPart == nullptr) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return pPart->NonDelegatingQueryInterface(riid, ppv);
}

// The CBaseFilter part. It shares the splitter's identity and reference count.
class CMpeg4SplitFilter : public CBaseFilter
{
public:
    CMpeg4SplitFilter(LPUNKNOWN pUnk, CCritSec* pLock, CMpeg4Splitter* pSplitter);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ~CMpeg4SplitFilter() override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    CMpeg4Splitter* pSplitter;
};

// Accepts quality messages from downstream and ignores them.
class CMpeg4SplitIQControl : public IQualityControl, public CUnknown
{
public:
    CMpeg4SplitIQControl(LPCTSTR pName, LPUNKNOWN pUnk);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;
};

class CMpeg4Splitter : public CUnknown,
                       public IMpeg4Splitter,
                       public ISpecifyPropertyPages,
                       public IMpeg4SplitReport,
                       public CMpeg4MovieFilter,
                       public CMpeg4PullerCallbacks,
                       public IMpeg4SplitterSettings
{
public:
    // The creation function of the module's factory template.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    CMpeg4Splitter(LPUNKNOWN pUnkOuter, HRESULT* phr);
    ~CMpeg4Splitter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMpeg4Splitter
    STDMETHODIMP GetTrackInfo(TrackListInfo* pInfo) override;
    STDMETHODIMP SetTrackInfo(const TrackListInfo* pInfo) override;
    STDMETHODIMP SetOpenMode(DWORD* pdwOpenMode) override;
    STDMETHODIMP GetConnectionState(DWORD* pdwState) override;
    STDMETHODIMP SetNotifyWindow(HWND hwnd) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IMpeg4SplitReport
    STDMETHODIMP GetReportCount(DWORD* pdwCount) override;
    STDMETHODIMP GetTrackReport(DWORD dwTrack, Mpeg4TrackReport* pReport) override;
    STDMETHODIMP GetWarningCount(DWORD* pdwCount) override;
    STDMETHODIMP GetWarning(DWORD dwIndex, Mpeg4WarningReport* pWarning) override;
    STDMETHODIMP GetOpenMessage(char* pText, DWORD cbText) override;

    // IMpeg4SplitterSettings
    STDMETHODIMP SetEditLists(DWORD dwEditLists) override;
    STDMETHODIMP GetEditLists(DWORD* pdwEditLists) override;
    STDMETHODIMP AddDecryptionKey(const BYTE* pKid, const BYTE* pKey, DWORD cbKey) override;
    STDMETHODIMP ClearDecryptionKeys() override;
    STDMETHODIMP SetTextPins(BOOL bTextPins) override;
    STDMETHODIMP GetTextPins(BOOL* pbTextPins) override;

    // Connection and streaming control (run under csFilter by the pins and the filter).
    HRESULT ConnectInput(IPin* pReceivePin);
    HRESULT DisconnectInput();
    HRESULT StartStreaming();
    HRESULT StopStreaming();
    HRESULT CreateOutputPin(LPCWSTR pName, CMpeg4SplitStream* pStream, DWORD cbBuffer) override;
    void RemoveOutputPins();

    // Pin enumeration for the filter.
    int GetPinCount();
    CBasePin* GetPin(int n);

    // Accessors for the pins, the movie and the puller.
    CMpeg4SplitInputAllocator* GetInputAllocator();
    BOOL IsOutputConnected() override;
    CMpeg4SplitMovie* GetMovie() { return pMovie; }
    CMpeg4SplitStream* GetStream(DWORD i) override;
    CMpeg4SplitPuller* GetPuller() override { return pPuller; }
    // The movie after its open: each stream's pin starts at the segment 0 to rtStop.
    void SetOpenSegment(CMpeg4SplitStream* pStream, REFERENCE_TIME rtStop) override;
    CMpeg4SplitFilter* GetFilter() { return pFilter; }
    CMpeg4SplitInputPin* GetInputPin() { return pInputPin; }
    CMpeg4SplitSeeking* GetSeeking() { return pSeeking; }
    CMpeg4SplitIQControl* GetQualityControl() { return pQualityControl; }
    DWORD GetOpenMode() const { return dwOpenMode; }

    // Callbacks of the puller's worker thread.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;
    void StreamingError(HRESULT hr) override;
    HRESULT ProcessSample(IMediaSample* pSample, const SampleRequest* pRequest) override;
    // One sample's bytes inside a page the worker holds: delivered as a window, the
    // ring's unread bytes left alone.
    BOOL DeliversWindows() override { return TRUE; }
    HRESULT ProcessWindows(const Mpeg4Window* pWindows, DWORD dwCount) override;
    void SendBatches() override;

    // The input pin's NewSegment passes the segment on downstream.
    HRESULT ForwardNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Read by other threads through IMpeg4Splitter while the control thread changes
    // them (the page's window, a host that sets or clears its window while running).
    std::atomic<DWORD> dwState;
    std::atomic<HWND> hwndNotify;
    TrackListInfo TrackInfo;
    CMpeg4SplitFilter* pFilter;
    CMpeg4SplitInputPin* pInputPin;
    std::vector<CMpeg4SplitOutputPin*> OutputPins;
    CMpeg4SplitMovie* pMovie;
    CMpeg4SplitReader* pReader;
    CMpeg4SplitPuller* pPuller;
    CMpeg4SplitSeeking* pSeeking;
    CMpeg4SplitIQControl* pQualityControl;
    // Chapters, tags and the rest of the movie's metadata (IAMExtendedSeeking,
    // IAMMediaContent, IMpeg4SplitMetadata); owned, sharing this object's identity.
    CMpeg4SplitMetadata* pMetadata = nullptr;
    CCritSec csFilter;
    CCritSec csStream;
    CCritSec csPinList;
    CCritSec csSeeking;
    DWORD dwOpenMode;
    // The error text of the last open that failed; kept past the disconnection that
    // follows it, cleared when the next connection starts.
    char szOpenMessage[MPEG4_ERROR_TEXT_SIZE];
    // Read by the next ConnectInput.
    std::atomic<DWORD> dwEditLists{SPLITTER_EDIT_LISTS_OFF};
    std::atomic<BOOL> bTextPins{FALSE};
    // The decryption keys, read by the next ConnectInput (under csKeys).
    CCritSec csKeys;
    std::vector<Mpeg4DecryptionKey> Keys;

private:
    void SetState(DWORD dwNewState);
    void ForgetMovie();
    void DestroyMovie();

    // Set while the filter stops, so that the failures the stop itself causes in the
    // worker (a decommitted page allocator) are not reported to the graph.
    std::atomic<bool> bStopping;
};
