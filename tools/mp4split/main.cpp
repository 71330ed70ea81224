// mp4split: info, demux, packets, play, page, register and unregister over the graph
// host. Exit status 0 on success, 1 on bad usage, 2 when the file cannot be opened
// or played (with a one-line reason on standard error).
#include "host/StreamWriters.h"
#include "tools/mp4split/Commands.h"

#include <csignal>

namespace {

// Interrupted (Ctrl-C, a kill, a closed terminal): the outputs of a demux under way
// keep what they have as PATH.partial, as a demux that fails keeps them, instead of
// staying behind under their hidden temporary names; then the signal ends the
// program as it would have.
void EndWithOutputsKept(int signal)
{
    host::OutputFile::KeepAllIncomplete();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void KeepOutputsOn(int signal)
{
    struct sigaction now = {};
    // A signal the program was started to ignore (nohup, a background job) stays so.
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
        return;
    struct sigaction with = {};
    with.sa_handler = EndWithOutputsKept;
    sigemptyset(&with.sa_mask);
    ::sigaction(signal, &with, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        KeepOutputsOn(signal);
    std::vector<std::string> args(argv + 1, argv + argc);
    return mp4split::Run(args);
}
