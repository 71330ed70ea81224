// The host's handlers for the platform's message box and debugger output: the
// program keeps the defaults (standard error), tests capture both.
#pragma once

#include "platform/win32/Win32.h"

#include <mutex>
#include <string>
#include <vector>

namespace host {

struct MessageBoxNotice {
    std::string caption;
    std::string text;
    UINT type = 0;
};

// Captures every message box and debug line while it lives; restores the handlers
// that were set before it when it goes. Message boxes answer IDOK.
class NoticeCapture {
public:
    NoticeCapture();
    ~NoticeCapture();
    NoticeCapture(const NoticeCapture&) = delete;
    NoticeCapture& operator=(const NoticeCapture&) = delete;

    std::vector<MessageBoxNotice> boxes() const;
    std::vector<std::string> debugLines() const;

private:
    mutable std::mutex lock_;
    std::vector<MessageBoxNotice> boxes_;
    std::vector<std::string> debug_;
    MessageBoxHandler previousBox_;
    DebugOutputHandler previousDebug_;
};

// The program's handlers: a message box becomes "mp4split: <caption>: <text>" on
// standard error; debug lines keep the platform default (MP4SPLIT_DEBUG).
void InstallProgramNotices();

} // namespace host
