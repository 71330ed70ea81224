// MessageBox and debugger output: the process-wide handlers and their defaults.
#include "platform/win32/Win32.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Routes message boxes and debug text to replaceable handlers, with stderr as the default. Both
// handlers share one mutex: a setter swaps under it, while a caller copies the handler under it
// and runs the copy unlocked. The wide entry points convert to UTF-8 and call the narrow ones, so
// one handler serves both.
struct Handlers {
    std::mutex lock;
    MessageBoxHandler messageBox;
    DebugOutputHandler debugOutput;
};

Handlers& H()
{
    static Handlers* h = new Handlers; // used by late static destructors too
    return *h;
}

int DefaultMessageBox(const char* text, const char* caption)
{
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
    std::fflush(stderr);
    // With nobody to press a button, the default answers IDOK whatever buttons uType asks for.
    return IDOK;
}

void DefaultDebugOutput(const char* text)
{
    // Only the variable's presence counts, not its value, and it is looked up again on each call.
    if (std::getenv("MP4SPLIT_DEBUG") == nullptr)
        return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

} // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> g(H().lock);
    // The old handler goes back to the caller, who can reinstall it later. Passing an empty
    // handler brings back the default output.
    MessageBoxHandler old = std::move(H().messageBox);
    H().messageBox = std::move(handler);
    return old;
}

DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler)
{
    std::lock_guard<std::mutex> g(H().lock);
    DebugOutputHandler old = std::move(H().debugOutput);
    H().debugOutput = std::move(handler);
    return old;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> g(H().lock);
        handler = H().messageBox;
    }
    // Called outside the lock: a handler may itself set handlers or show a box.
    if (handler)
        return handler(hWnd, lpText != nullptr ? lpText : "", lpCaption != nullptr ? lpCaption : "", uType);
    return DefaultMessageBox(lpText, lpCaption);
}

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    std::string text = WideToUtf8(lpText), caption = WideToUtf8(lpCaption);
    return MessageBoxA(hWnd, text.c_str(), caption.c_str(), uType);
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString == nullptr)
        return;
    DebugOutputHandler handler;
    {
        std::lock_guard<std::mutex> g(H().lock);
        handler = H().debugOutput;
    }
    if (handler)
        handler(lpOutputString);
    else
        DefaultDebugOutput(lpOutputString);
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString == nullptr)
        return;
    std::string s = WideToUtf8(lpOutputString);
    OutputDebugStringA(s.c_str());
}
