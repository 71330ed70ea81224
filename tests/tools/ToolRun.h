// Running the built mp4split from the tool tests: its exit status and what it printed,
// through files named after the running test and process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace toolrun {

const std::string kTool = std::string(MP4SPLIT_BINARY_DIR) + "/mp4split";

struct Result {
    int status = -1;
    std::string out, err;
};

inline std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Names of the running test's and process's own, so that tests running side by
// side, also from two build directories at once, never share a file.
inline std::string Temp(const std::string& name)
{
    return ::testing::TempDir() + "mp4split_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

// Runs `environment program args` (no shell characters in the arguments) with no input.
inline Result Run(const std::string& environment, const std::string& program, const std::string& args)
{
    std::string out = Temp("stdout.txt"), err = Temp("stderr.txt");
    std::string command = environment + " '" + program + "' " + args + " > '" + out + "' 2> '" + err + "' < /dev/null";
    int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
}

// The registry setting under which the program finds no registry and uses the module
// built beside it, whatever other tests register meanwhile.
inline std::string NoRegistry()
{
    return "MP4SPLIT_REGISTRY='" + Temp("no_registry.txt") + "'";
}

// Runs the built program as most tool tests do: with no registry, so with the module
// built beside it.
inline Result Program(const std::string& args)
{
    return Run(NoRegistry(), kTool, args);
}

// Writes a movie the test built into a file of the test's own; its path.
inline std::string WriteMovie(const std::string& name, const std::vector<uint8_t>& file)
{
    std::string path = Temp(name);
    std::ofstream(path, std::ios::binary).write((const char*)file.data(), (std::streamsize)file.size());
    return path;
}

} // namespace toolrun
