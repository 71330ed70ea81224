// Fuzz target of the whole filter: the input is the file, served by the host's memory
// source to the splitter loaded from its module; every sample is delivered to a sink
// that reads each byte it gets, then the movie is played again from a seek to its
// middle. The sink blocks or not (the two output-queue modes) by the input's size.
// Protected tracks are decrypted with one key for every KID.
#include "fuzz/GraphFuzz.h"
#include "host/ByteProvider.h"
#include "host/ModuleLoader.h"
#include "host/Session.h"
#include "host/Sinks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzgraph::LoadModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::Session session;
    std::string why;
    // A key for every KID (the test key of the protected seed in tests/data), so that
    // protected inputs go through the decryption too, right or wrong.
    static const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    if (FAILED(session.CreateSplitter(&why)) || FAILED(session.AddDecryptionKey(nullptr, kKey, sizeof(kKey))) ||
        FAILED(session.ConnectSource(host::MakeMemoryProvider(std::vector<uint8_t>(data, data + size)),
                                     host::SourceOptions{}, &why)))
        return 0;
    if (session.Pins().empty())
        return 0;
    fuzzgraph::TouchingListener listener;
    host::SinkOptions sinkOptions;
    sinkOptions.receiveCanBlock = (size & 1) != 0;
    host::ComPtr<host::SinkFilter> sink = host::SinkFilter::Create("Toucher", &listener, sinkOptions);
    if (FAILED(session.AttachSink(sink.get(), &why)))
        return 0;

    host::PlayOptions whole;
    whole.timeoutMs = fuzzgraph::kPlayLimitMs;
    fuzzgraph::Play(session, whole);

    host::PlayOptions fromMiddle = whole;
    fromMiddle.hasStart = true;
    fromMiddle.start = session.Duration() / 2;
    fuzzgraph::Play(session, fromMiddle);
    session.Close();
    return 0;
}
