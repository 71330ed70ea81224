// mp4split: info, demux, packets, play, page, register and unregister over the graph
// host. Exit status 0 on success, 1 on bad usage, 2 when the file cannot be opened
// or played (with a one-line reason on standard error).
#include "tools/mp4split/Commands.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return mp4split::Run(args);
}
