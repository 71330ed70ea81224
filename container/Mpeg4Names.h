// Printable names of MPEG-4 systems values: audio object types, object type
// indications and stream types (used by the media types and the track page).
#pragma once

#include "platform/com/ComBase.h"

const char* GetAudioObjectTypeName(DWORD dwAudioObjectType);
const char* GetObjectTypeName(BYTE bObjectType);
const char* GetStreamTypeName(BYTE bStreamType);
