// The program's commands and their argument handling.
#pragma once

#include <string>
#include <vector>

namespace mp4split {

enum ExitCode { kSuccess = 0, kUsage = 1, kCannotPlay = 2 };

// Runs the command line (without the program name) and answers the exit status.
int Run(const std::vector<std::string>& args);

} // namespace mp4split
