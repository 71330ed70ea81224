// Message box and debug output capture.
#include "host/Notices.h"

#include <cstdio>

namespace host {

NoticeCapture::NoticeCapture()
{
    previousBox_ = SetMessageBoxHandler([this](HWND, const char* text, const char* caption, UINT type) {
        std::lock_guard<std::mutex> lock(lock_);
        boxes_.push_back({caption ? caption : "", text ? text : "", type});
        return IDOK;
    });
    previousDebug_ = SetDebugOutputHandler([this](const char* text) {
        std::lock_guard<std::mutex> lock(lock_);
        debug_.push_back(text ? text : "");
    });
}

NoticeCapture::~NoticeCapture()
{
    SetMessageBoxHandler(previousBox_);
    SetDebugOutputHandler(previousDebug_);
}

std::vector<MessageBoxNotice> NoticeCapture::boxes() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return boxes_;
}

std::vector<std::string> NoticeCapture::debugLines() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return debug_;
}

void InstallProgramNotices()
{
    SetMessageBoxHandler([](HWND, const char* text, const char* caption, UINT) {
        std::fprintf(stderr, "mp4split: %s: %s\n", caption ? caption : "", text ? text : "");
        return IDOK;
    });
}

} // namespace host
