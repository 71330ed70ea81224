// Everything of the platform that the system's filter code uses: COM, Win32
// and the DirectShow types, interfaces and base classes.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/Unknown.h"
#include "platform/win32/Win32.h"
#include "platform/win32/MMReg.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/Interfaces.h"
#if __has_include("platform/dshow/Allocator.h")
#include "platform/dshow/Allocator.h"
#endif
#if __has_include("platform/dshow/BasePin.h")
#include "platform/dshow/BasePin.h"
#endif
#if __has_include("platform/dshow/BaseFilter.h")
#include "platform/dshow/BaseFilter.h"
#endif
#if __has_include("platform/dshow/OutputQueue.h")
#include "platform/dshow/OutputQueue.h"
#endif
#if __has_include("platform/dshow/AMThread.h")
#include "platform/dshow/AMThread.h"
#endif
#if __has_include("platform/dshow/PropertyPage.h")
#include "platform/dshow/PropertyPage.h"
#endif
#if __has_include("platform/dshow/Registration.h")
#include "platform/dshow/Registration.h"
#endif
