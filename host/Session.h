// One movie in a graph: file source -> splitter (created from its module) ->
// sinks. This is what the program and the whole-graph tests drive.
#pragma once

#include "host/ByteProvider.h"
#include "host/FileSource.h"
#include "host/FilterGraph.h"
#include "host/Sinks.h"
#include "host/StreamWriters.h"
#include "host/TrackCatalog.h"

#include <memory>
#include <string>
#include <vector>

struct IMpeg4Splitter;
struct Mpeg4TrackReport;

namespace host {

struct PlayOptions {
    bool hasStart = false, hasStop = false, hasRate = false;
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
    DWORD timeoutMs = INFINITE;
    // Playback that moves nothing (no read of the source, no byte from its server,
    // nothing at a sink) for this long is given up as stalled; INFINITE waits for ever.
    DWORD stallMs = 15000;
    // Called while waiting, about every 100 ms.
    std::function<void()> tick;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Makes the graph and the splitter (through the registry or the module beside
    // the program) and adds the splitter to the graph.
    HRESULT CreateSplitter(std::string* error);
    // Sets the splitter's open mode (before the source is connected).
    HRESULT SetOpenMode(DWORD mode);
    // Whether the splitter follows each track's first edit (before the source is
    // connected); through its settings interface.
    HRESULT SetEditLists(bool follow);
    // Whether subtitle tracks get output pins (before the source is connected).
    HRESULT SetTextPins(bool on);
    // A decryption key for protected tracks (16 bytes): for the KID given (16 bytes),
    // or with a null kid for every KID.
    HRESULT AddDecryptionKey(const uint8_t* kid, const uint8_t* key, uint32_t keyBytes);
    // Adds a file source over the provider and connects it to the splitter's input:
    // the movie opens and the output pins appear.
    HRESULT ConnectSource(std::unique_ptr<ByteProvider> provider, const SourceOptions& options, std::string* error);
    // CreateSplitter + ConnectSource.
    HRESULT Open(std::unique_ptr<ByteProvider> provider, std::string* error, const SourceOptions& options = {});

    FilterGraph* Graph() { return graph_.get(); }
    IBaseFilter* Splitter() { return splitter_.get(); }
    IMpeg4Splitter* SplitterInterface() { return splitterIf_.get(); }
    FileSourceFilter* Source() { return source_.get(); }

    // The splitter's output pins in order (read again after each connection).
    const std::vector<OutputPin>& Pins() const { return pins_; }
    std::vector<TrackDescription> Tracks() const;
    // What the splitter reports of each track (empty from a splitter without the report).
    std::vector<Mpeg4TrackReport> Reports() const;
    // The message of the splitter's last open that failed, trailing line ends cut
    // (empty when it wrote none, or from a splitter without the report).
    std::string OpenMessage() const;
    // What the open movie lost, one line per loss in the order found ("track 1, stco:
    // chunk 3 ... dropped"); empty without a movie or from a splitter without the report.
    std::vector<std::string> Warnings() const;
    // The movie's duration through IMediaSeeking (0 when there is none).
    REFERENCE_TIME Duration() const;
    DWORD ConnectionState() const;

    // Adds the sink to the graph with one input pin per output pin and connects
    // each pair. `pins` (if given) chooses the output pins by index.
    HRESULT AttachSink(SinkFilter* sink, std::string* error, const std::vector<int>* pins = nullptr);

    // Runs the graph until every sink has seen the end of the stream (or an abort),
    // then stops it.
    HRESULT Play(const PlayOptions& options, Completion* completion, std::string* error);

    // Disconnects the source from the splitter (the movie closes, the pins go).
    HRESULT DisconnectSource();
    // Tears the whole graph down and lets unused modules go.
    void Close();

private:
    void ReadPins();

    ComPtr<FilterGraph> graph_;
    ComPtr<IBaseFilter> splitter_;
    ComPtr<IMpeg4Splitter> splitterIf_;
    ComPtr<FileSourceFilter> source_;
    std::vector<OutputPin> pins_;
    std::vector<ComPtr<SinkFilter>> sinks_;
};

// Writes each pin's samples to its own file through the codec's writer. A flush
// (the program's own seek at the start) starts the files again.
class StreamWriterListener : public SinkListener {
public:
    // writers[pin] may be null: that pin's data is dropped.
    explicit StreamWriterListener(std::vector<std::unique_ptr<StreamWriter>> writers)
        : writers_(std::move(writers)), reached_(writers_.size(), 0)
    {
    }
    HRESULT OnSample(int pin, const SampleView& sample) override;
    void OnBeginFlush(int pin) override;
    // Completes every file; false with the first error.
    bool Finish(std::string* error);
    std::string FirstError() const;
    StreamWriter* Writer(int pin) { return pin >= 0 && size_t(pin) < writers_.size() ? writers_[size_t(pin)].get() : nullptr; }
    REFERENCE_TIME Reached() const;
    // Bytes written to every file so far.
    uint64_t Bytes() const;

private:
    mutable CCritSec lock_; // inline when uncontended: taken for every sample
    std::vector<std::unique_ptr<StreamWriter>> writers_;
    std::vector<REFERENCE_TIME> reached_;
    std::string error_;
};

// Text of a result code for messages ("0x80004005").
std::string HrText(HRESULT hr);

} // namespace host
