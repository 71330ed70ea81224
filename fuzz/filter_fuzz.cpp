// Fuzz target of the whole filter: the input is the file, served by the host's memory
// source to the splitter loaded from its module; every sample is delivered to a sink
// that reads each byte it gets, then the movie is played again from a seek to its
// middle. The sink blocks or not (the two output-queue modes) by the input's size.
#include "fuzz/TrackChecks.h"
#include "host/ByteProvider.h"
#include "host/ModuleLoader.h"
#include "host/Session.h"
#include "host/Sinks.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class TouchingListener : public host::SinkListener
{
public:
    HRESULT OnSample(int, const host::SampleView& sample) override
    {
        fuzzcheck::Touch(sample.data, sample.size);
        return S_OK;
    }
};

// A run that does not end within this is a hang (the fuzzer's own limit is longer).
constexpr DWORD kPlayLimitMs = 8000;

void Play(host::Session& session, const host::PlayOptions& options)
{
    host::Completion completion;
    std::string why;
    HRESULT hr = session.Play(options, &completion, &why);
    if (hr == VFW_E_TIMEOUT) {
        fprintf(stderr, "playback did not end: %s\n", why.c_str());
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Only the module built beside this program is used, and it stays loaded: a
    // module loaded afresh for every input would register its coverage again each time.
    setenv("MP4SPLIT_REGISTRY", "/nonexistent/mp4split-fuzz-registry.txt", 1);
    if (!dlopen(host::DefaultModulePath().c_str(), RTLD_NOW | RTLD_NODELETE)) {
        fprintf(stderr, "cannot load %s: %s\n", host::DefaultModulePath().c_str(), dlerror());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::Session session;
    std::string why;
    if (FAILED(session.Open(host::MakeMemoryProvider(std::vector<uint8_t>(data, data + size)), &why)))
        return 0;
    if (session.Pins().empty())
        return 0;
    TouchingListener listener;
    host::SinkOptions sinkOptions;
    sinkOptions.receiveCanBlock = (size & 1) != 0;
    host::ComPtr<host::SinkFilter> sink = host::SinkFilter::Create("Toucher", &listener, sinkOptions);
    if (FAILED(session.AttachSink(sink.get(), &why)))
        return 0;

    host::PlayOptions whole;
    whole.timeoutMs = kPlayLimitMs;
    Play(session, whole);

    host::PlayOptions fromMiddle = whole;
    fromMiddle.hasStart = true;
    fromMiddle.start = session.Duration() / 2;
    Play(session, fromMiddle);
    session.Close();
    return 0;
}
