// The debug output: what a program writes for a debugger to see.
#pragma once

#include "platform/com/ComBase.h"

// The default handler writes the text unchanged to standard error when the
// environment variable MP4SPLIT_DEBUG is set, and drops it otherwise.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
inline void OutputDebugString(LPCSTR s) { OutputDebugStringA(s); }
