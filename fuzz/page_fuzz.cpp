// Fuzz target of what a user sees: the property page follows the splitter through
// connect, run, stop and disconnect while the file plays over ranges whose start,
// stop and rate come from the input's own last bytes (anywhere in the movie, and
// past its end); the track list the host builds from the records is read as text.
#include "fuzz/GraphFuzz.h"
#include "host/ByteProvider.h"
#include "host/ModuleLoader.h"
#include "host/PropertyFrame.h"
#include "host/Session.h"
#include "host/Sinks.h"
#include "host/TrackCatalog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A range computed from a duration near the end of the time line (a saturated one)
// stays on it instead of overflowing the conversion.
REFERENCE_TIME Time(double t)
{
    return t >= 9.2e18 ? REFERENCE_TIME(INT64_MAX) : REFERENCE_TIME(t);
}

void TouchText(const std::string& text)
{
    fuzzcheck::Touch(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads the input from its end, so that the movie's own bytes choose the positions
// without a format of their own (a changed tail is a changed range).
struct Tail
{
    const uint8_t* data;
    size_t size;
    size_t used = 0;
    uint32_t Next16()
    {
        uint32_t v = 0;
        for (int i = 0; i < 2; i++) {
            v <<= 8;
            if (used < size)
                v |= data[size - 1 - used++];
        }
        return v;
    }
};


} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzgraph::LoadModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::Session session;
    std::string why;
    if (FAILED(session.CreateSplitter(&why)))
        return 0;
    host::PropertyFrame frame;
    const bool page = SUCCEEDED(frame.Open(session.Splitter(), &why));
    if (page)
        frame.OnRedraw([](const std::string& text) { TouchText(text); });

    if (FAILED(session.ConnectSource(host::MakeMemoryProvider(std::vector<uint8_t>(data, data + size)),
                                     host::SourceOptions{}, &why))) {
        if (page)
            frame.Close();
        return 0;
    }
    if (page)
        TouchText(frame.Render());
    for (const host::TrackDescription& t : session.Tracks())
        TouchText(t.reason + t.pinName);
    TouchText(host::TracksTable(session.Tracks()));

    fuzzgraph::TouchingListener listener;
    host::SinkOptions sinkOptions;
    sinkOptions.receiveCanBlock = (size & 1) != 0;
    host::ComPtr<host::SinkFilter> sink = host::SinkFilter::Create("Toucher", &listener, sinkOptions);
    if (!session.Pins().empty() && SUCCEEDED(session.AttachSink(sink.get(), &why))) {
        // Two ranges: start anywhere up to a quarter past the end, stop after it or
        // not at all, rate from 1/16 to 4.
        Tail tail{data, size};
        const REFERENCE_TIME duration = session.Duration();
        for (int run = 0; run < 2; run++) {
            host::PlayOptions options;
            options.timeoutMs = fuzzgraph::kPlayLimitMs;
            const uint32_t s = tail.Next16(), e = tail.Next16(), r = tail.Next16();
            options.hasStart = true;
            options.start = Time(double(duration) * 1.25 * s / 65536.0);
            if (e & 1) {
                options.hasStop = true;
                options.stop = Time(double(options.start) + double(duration) * (e >> 1) / 32768.0);
            }
            if (r & 1) {
                options.hasRate = true;
                options.rate = 0.0625 + 3.9375 * (r >> 1) / 32768.0;
            }
            fuzzgraph::Play(session, options);
            if (page)
                TouchText(frame.Render());
        }
    }
    session.DisconnectSource();
    if (page) {
        TouchText(frame.Render());
        frame.Close();
    }
    session.Close();
    return 0;
}
