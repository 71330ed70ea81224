// Building and running the graph of one movie, and the stream-writer listener.
#include "host/Session.h"

#include "filter/IMpeg4Splitter.h"
#include "filter/Mpeg4SplitGuids.h"
#include "host/ModuleLoader.h"

#include <chrono>
#include <cstdio>

namespace host {

std::string HrText(HRESULT hr)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return buf;
}

namespace {

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

ComPtr<IPin> FindInputPin(IBaseFilter* filter)
{
    for (auto& pin : FilterPins(filter))
        if (PinDirection(pin.get()) == PINDIR_INPUT)
            return pin;
    return {};
}

// The splitter's settings interface; E_UNEXPECTED while there is no splitter.
HRESULT SettingsOf(IBaseFilter* splitter, ComPtr<IMpeg4SplitterSettings>* settings)
{
    if (!splitter)
        return E_UNEXPECTED;
    return splitter->QueryInterface(IID_IMpeg4SplitterSettings, settings->putVoid());
}

} // namespace

Session::Session() = default;

Session::~Session() { Close(); }

HRESULT Session::CreateSplitter(std::string* error)
{
    if (splitter_)
        return S_OK;
    graph_ = FilterGraph::Create();
    std::string why;
    HRESULT hr = CreateComInstance(CLSID_Mpeg4Splitter, nullptr, IID_IBaseFilter, splitter_.putVoid(), &why);
    if (FAILED(hr)) {
        SetError(error, "cannot create the splitter: " + why);
        return hr;
    }
    hr = splitter_->QueryInterface(IID_IMpeg4Splitter, splitterIf_.putVoid());
    if (FAILED(hr)) {
        SetError(error, "the splitter offers no IMpeg4Splitter (" + HrText(hr) + ")");
        return hr;
    }
    hr = graph_->AddFilter(splitter_.get(), L"MPEG-4 Splitter");
    if (FAILED(hr))
        SetError(error, "cannot add the splitter to the graph (" + HrText(hr) + ")");
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Session::SetOpenMode(DWORD mode)
{
    if (!splitterIf_)
        return E_UNEXPECTED;
    return splitterIf_->SetOpenMode(&mode);
}

HRESULT Session::SetEditLists(bool follow)
{
    ComPtr<IMpeg4SplitterSettings> settings;
    HRESULT hr = SettingsOf(splitter_.get(), &settings);
    if (FAILED(hr))
        return hr;
    return settings->SetEditLists(follow ? SPLITTER_EDIT_LISTS_FIRST_EDIT : SPLITTER_EDIT_LISTS_OFF);
}

HRESULT Session::SetTextPins(bool on)
{
    ComPtr<IMpeg4SplitterSettings> settings;
    HRESULT hr = SettingsOf(splitter_.get(), &settings);
    if (FAILED(hr))
        return hr;
    return settings->SetTextPins(on ? TRUE : FALSE);
}

HRESULT Session::AddDecryptionKey(const uint8_t* kid, const uint8_t* key, uint32_t keyBytes)
{
    ComPtr<IMpeg4SplitterSettings> settings;
    HRESULT hr = SettingsOf(splitter_.get(), &settings);
    if (FAILED(hr))
        return hr;
    return settings->AddDecryptionKey(kid, key, keyBytes);
}

HRESULT Session::ConnectSource(std::unique_ptr<ByteProvider> provider, const SourceOptions& options,
                               std::string* error)
{
    if (!splitter_)
        return E_UNEXPECTED;
    if (source_) {
        DisconnectSource();
        graph_->RemoveFilter(source_.get());
        source_.reset();
    }
    source_ = FileSourceFilter::Create(std::move(provider), options);
    if (!source_) {
        SetError(error, "no byte source");
        return E_POINTER;
    }
    HRESULT hr = graph_->AddFilter(source_.get(), L"File Source");
    if (FAILED(hr)) {
        SetError(error, "cannot add the source to the graph (" + HrText(hr) + ")");
        return hr;
    }
    ComPtr<IPin> input = FindInputPin(splitter_.get());
    if (!input) {
        SetError(error, "the splitter has no input pin");
        return E_UNEXPECTED;
    }
    hr = graph_->Connect(source_->OutputPin(), input.get());
    if (FAILED(hr)) {
        SetError(error, "the splitter refused the stream (" + HrText(hr) + ")");
        pins_.clear();
        return hr;
    }
    ReadPins();
    return S_OK;
}

HRESULT Session::Open(std::unique_ptr<ByteProvider> provider, std::string* error, const SourceOptions& options)
{
    HRESULT hr = CreateSplitter(error);
    if (FAILED(hr))
        return hr;
    return ConnectSource(std::move(provider), options, error);
}

void Session::ReadPins()
{
    pins_.clear();
    if (!splitter_)
        return;
    for (auto& pin : FilterPins(splitter_.get())) {
        if (PinDirection(pin.get()) != PINDIR_OUTPUT)
            continue;
        OutputPin out;
        out.pin = pin;
        out.name = Narrow(PinName(pin.get()));
        out.types = ReadPinTypes(pin.get());
        pins_.push_back(std::move(out));
    }
}

std::vector<TrackDescription> Session::Tracks() const
{
    TrackListInfo info{};
    if (splitterIf_)
        splitterIf_->GetTrackInfo(&info);
    return DescribeTracks(info, pins_, Reports(), Duration());
}

std::vector<Mpeg4TrackReport> Session::Reports() const
{
    std::vector<Mpeg4TrackReport> reports;
    ComPtr<IMpeg4SplitReport> report;
    if (!splitter_ || FAILED(splitter_->QueryInterface(IID_IMpeg4SplitReport, report.putVoid())) || !report)
        return reports;
    DWORD count = 0;
    if (FAILED(report->GetReportCount(&count)))
        return reports;
    reports.resize(count);
    for (DWORD i = 0; i < count; i++)
        if (FAILED(report->GetTrackReport(i, &reports[i])))
            reports[i] = Mpeg4TrackReport{};
    return reports;
}

std::string Session::OpenMessage() const
{
    ComPtr<IMpeg4SplitReport> report;
    if (!splitter_ || FAILED(splitter_->QueryInterface(IID_IMpeg4SplitReport, report.putVoid())) || !report)
        return "";
    char text[1024] = {};
    if (FAILED(report->GetOpenMessage(text, sizeof text)))
        return "";
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::vector<std::string> Session::Warnings() const
{
    std::vector<std::string> lines;
    ComPtr<IMpeg4SplitReport> report;
    if (!splitter_ || FAILED(splitter_->QueryInterface(IID_IMpeg4SplitReport, report.putVoid())) || !report)
        return lines;
    DWORD count = 0;
    if (FAILED(report->GetWarningCount(&count)))
        return lines;
    for (DWORD i = 0; i < count; i++) {
        Mpeg4WarningReport w{};
        if (FAILED(report->GetWarning(i, &w)))
            continue;
        w.szBox[sizeof(w.szBox) - 1] = 0;
        w.szText[sizeof(w.szText) - 1] = 0;
        std::string where = w.dwTrack == MPEG4_REPORT_MOVIE ? std::string("movie") : "track " + std::to_string(w.dwTrack);
        if (w.szBox[0])
            where += std::string(", ") + w.szBox;
        lines.push_back(where + ": " + w.szText);
    }
    return lines;
}

REFERENCE_TIME Session::Duration() const
{
    REFERENCE_TIME duration = 0;
    if (graph_ && FAILED(graph_->GetDuration(&duration)))
        duration = 0;
    return duration;
}

DWORD Session::ConnectionState() const
{
    DWORD state = 0;
    if (splitterIf_)
        splitterIf_->GetConnectionState(&state);
    return state;
}

HRESULT Session::AttachSink(SinkFilter* sink, std::string* error, const std::vector<int>* pins)
{
    if (!graph_ || !sink)
        return E_POINTER;
    HRESULT hr = graph_->AddFilter(sink, L"Sink");
    if (FAILED(hr)) {
        SetError(error, "cannot add a sink to the graph (" + HrText(hr) + ")");
        return hr;
    }
    sinks_.push_back(ComPtr<SinkFilter>::Share(sink));
    std::vector<int> chosen;
    if (pins) {
        chosen = *pins;
    } else {
        for (size_t i = 0; i < pins_.size(); i++)
            chosen.push_back(int(i));
    }
    for (int index : chosen) {
        if (index < 0 || size_t(index) >= pins_.size())
            continue;
        const OutputPin& out = pins_[size_t(index)];
        SinkInputPin* in = sink->AddInputPin(std::wstring(out.name.begin(), out.name.end()));
        if (!in) {
            SetError(error, "cannot make a sink pin");
            return E_OUTOFMEMORY;
        }
        hr = graph_->Connect(out.pin.get(), in);
        if (FAILED(hr)) {
            SetError(error, "cannot connect \"" + out.name + "\" (" + HrText(hr) + ")");
            return hr;
        }
    }
    return S_OK;
}

HRESULT Session::Play(const PlayOptions& options, Completion* completion, std::string* error)
{
    if (!graph_ || !splitter_)
        return E_UNEXPECTED;
    bool connected = false;
    for (const auto& out : pins_)
        connected = connected || ConnectedPeer(out.pin.get());
    if (!connected) {
        SetError(error, "no track has a connected output pin");
        return VFW_E_NOT_CONNECTED;
    }
    ComPtr<IMediaSeeking> seeking;
    splitter_->QueryInterface(IID_IMediaSeeking, seeking.putVoid());
    bool seekAfterStart = options.hasStop || options.hasRate;
    if ((options.hasStart || seekAfterStart) && !seeking) {
        SetError(error, "the splitter cannot seek");
        return E_NOINTERFACE;
    }
    // Rate and start go in while stopped; a stop position (and the rate) only reach
    // the streams through a seek while delivering, which flushes once.
    if (options.hasRate) {
        HRESULT hr = seeking->SetRate(options.rate);
        if (FAILED(hr)) {
            SetError(error, "the splitter refused the rate (" + HrText(hr) + ")");
            return hr;
        }
    }
    if (options.hasStart) {
        LONGLONG start = options.start;
        HRESULT hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        if (FAILED(hr)) {
            SetError(error, "the splitter refused the start position (" + HrText(hr) + ")");
            return hr;
        }
    }
    if (seekAfterStart)
        for (auto& sink : sinks_)
            sink->ExpectFlush();

    HRESULT hr = graph_->Run();
    if (FAILED(hr)) {
        SetError(error, "the graph did not start (" + HrText(hr) + ")");
        return hr;
    }
    if (seekAfterStart) {
        LONGLONG stop = options.hasStop ? options.stop : Duration();
        hr = seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
        if (FAILED(hr)) {
            graph_->Stop();
            SetError(error, "the splitter refused the stop position (" + HrText(hr) + ")");
            return hr;
        }
    }

    auto begin = std::chrono::steady_clock::now();
    auto activity = [this] {
        uint64_t moved = source_ ? source_->Reads() + source_->Provider().progress() : 0;
        for (auto& sink : sinks_)
            moved += sink->Activity();
        return moved;
    };
    uint64_t lastActivity = activity();
    auto lastMove = begin;
    bool stalled = false;
    Completion c;
    for (;;) {
        DWORD slice = 100;
        if (options.timeoutMs != INFINITE) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
            if (spent.count() >= options.timeoutMs) {
                c.hr = VFW_E_TIMEOUT;
                break;
            }
            slice = DWORD(std::min<long long>(slice, options.timeoutMs - spent.count()));
        }
        c = graph_->WaitForCompletion(slice);
        if (c.hr != VFW_E_TIMEOUT)
            break;
        if (options.tick)
            options.tick();
        // The splitter may stop without ending its streams (a pin that could not
        // start); nothing then moves any more and no end will come.
        auto now = std::chrono::steady_clock::now();
        uint64_t moved = activity();
        if (moved != lastActivity) {
            lastActivity = moved;
            lastMove = now;
        } else if (options.stallMs != INFINITE &&
                   std::chrono::duration_cast<std::chrono::milliseconds>(now - lastMove).count() >= options.stallMs) {
            stalled = true;
            break;
        }
    }
    graph_->Stop();
    if (completion)
        *completion = c;
    if (stalled) {
        SetError(error, "playback stalled: the splitter delivered nothing more and never ended its streams");
        return VFW_E_TIMEOUT;
    }
    if (c.hr == VFW_E_TIMEOUT) {
        SetError(error, "playback did not end in time");
        return c.hr;
    }
    if (FAILED(c.hr)) {
        // A failed read of the source is the usual cause; its own words say more
        // than the code the splitter passed on.
        std::string failure = source_ ? source_->Provider().lastFailure() : std::string();
        SetError(error, "playback aborted" + (failure.empty() ? std::string() : ": " + failure) + " (" +
                            HrText(c.eventResult) + ")");
        return FAILED(c.eventResult) ? c.eventResult : E_ABORT;
    }
    return S_OK;
}

HRESULT Session::DisconnectSource()
{
    if (!graph_ || !source_)
        return S_FALSE;
    graph_->Stop();
    HRESULT hr = graph_->DisconnectPair(source_->OutputPin());
    ReadPins();
    return hr;
}

void Session::Close()
{
    if (graph_) {
        graph_->Clear();
    }
    pins_.clear();
    sinks_.clear();
    source_.reset();
    splitterIf_.reset();
    splitter_.reset();
    graph_.reset();
    FreeUnusedModules();
}

// ---------------------------------------------------------------------------
// Stream writer listener

HRESULT StreamWriterListener::OnSample(int pin, const SampleView& sample)
{
    CAutoLock lock(&lock_);
    StreamWriter* writer = pin >= 0 && size_t(pin) < writers_.size() ? writers_[size_t(pin)].get() : nullptr;
    if (!writer)
        return S_OK;
    if (sample.hasStop && sample.stop > reached_[size_t(pin)])
        reached_[size_t(pin)] = sample.stop;
    if (!error_.empty())
        return S_OK;
    if (!writer->writeTimed(sample.data, sample.size, sample.hasStart && sample.hasStop, sample.start, sample.stop))
        error_ = writer->error();
    // A writer failure ends this output only; the others go on.
    return S_OK;
}

void StreamWriterListener::OnBeginFlush(int pin)
{
    CAutoLock lock(&lock_);
    if (pin >= 0 && size_t(pin) < writers_.size() && writers_[size_t(pin)]) {
        reached_[size_t(pin)] = 0;
        if (!writers_[size_t(pin)]->restart() && error_.empty())
            error_ = writers_[size_t(pin)]->error();
    }
}

bool StreamWriterListener::Finish(std::string* error)
{
    CAutoLock lock(&lock_);
    bool ok = error_.empty();
    for (auto& w : writers_) {
        if (w && !w->finish() && ok) {
            ok = false;
            error_ = w->error();
        }
    }
    if (!ok && error)
        *error = error_;
    return ok;
}

std::string StreamWriterListener::FirstError() const
{
    CAutoLock lock(&lock_);
    return error_;
}

uint64_t StreamWriterListener::Bytes() const
{
    CAutoLock lock(&lock_);
    uint64_t bytes = 0;
    for (const auto& w : writers_)
        if (w)
            bytes += w->bytesWritten();
    return bytes;
}

REFERENCE_TIME StreamWriterListener::Reached() const
{
    CAutoLock lock(&lock_);
    REFERENCE_TIME reached = 0;
    for (REFERENCE_TIME r : reached_)
        reached = std::max(reached, r);
    return reached;
}

} // namespace host
