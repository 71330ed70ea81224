// Everything of the platform that filter code uses: COM, Win32, the
// DirectShow types and interfaces, and the base classes.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/Unknown.h"
#include "platform/win32/MMReg.h"
#include "platform/win32/Win32.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/OutputQueue.h"
#include "platform/dshow/AMThread.h"
#include "platform/dshow/PropertyPage.h"
#include "platform/dshow/Registration.h"
