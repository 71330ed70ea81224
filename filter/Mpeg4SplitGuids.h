// Class IDs of the splitter filter and of its property page, fixed values of our own
// that the module registers and the filter reports.
#pragma once

#include "platform/com/ComBase.h"

// {0AD472F2-EAF4-4714-BA9F-DB26F801FE6F}
inline constexpr CLSID CLSID_Mpeg4Splitter = {0x0AD472F2, 0xEAF4, 0x4714, {0xBA, 0x9F, 0xDB, 0x26, 0xF8, 0x01, 0xFE, 0x6F}};

// {ABCB69D5-779D-4E45-9CB6-F15589BC3F73}
inline constexpr CLSID CLSID_Mpeg4SplitPropertyPage = {0xABCB69D5, 0x779D, 0x4E45, {0x9C, 0xB6, 0xF1, 0x55, 0x89, 0xBC, 0x3F, 0x73}};
