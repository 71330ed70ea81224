// What the fuzz targets of the whole graph share: the module loaded once, a sink
// listener that reads every byte it is given, and a playback that must end.
#pragma once

#include "fuzz/TrackChecks.h"
#include "host/ModuleLoader.h"
#include "host/Session.h"
#include "host/Sinks.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzgraph {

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

inline void Play(host::Session& session, const host::PlayOptions& options)
{
    host::Completion completion;
    std::string why;
    if (session.Play(options, &completion, &why) == VFW_E_TIMEOUT) {
        fprintf(stderr, "playback did not end: %s\n", why.c_str());
        abort();
    }
}

// Only the module built beside the target is used, and it stays loaded: a module
// loaded afresh for every input would register its coverage again each time.
inline void LoadModule()
{
    setenv("MP4SPLIT_REGISTRY", "/nonexistent/mp4split-fuzz-registry.txt", 1);
    if (!dlopen(host::DefaultModulePath().c_str(), RTLD_NOW | RTLD_NODELETE)) {
        fprintf(stderr, "cannot load %s: %s\n", host::DefaultModulePath().c_str(), dlerror());
        abort();
    }
}

} // namespace fuzzgraph
