// The splitter's report of what the open movie says about itself beyond what
// IAMExtendedSeeking (chapters) and IAMMediaContent (title, author, copyright,
// description) carry: every tag under its name, the cover picture and the start
// timecodes, for hosts that show them all.
#pragma once

#include "platform/com/ComBase.h"

struct Mpeg4Metadata;

// {C57B8D0C-7478-46CE-BEC5-751CBA272967}
inline constexpr IID IID_IMpeg4SplitMetadata = {0xC57B8D0C, 0x7478, 0x46CE, {0xBE, 0xC5, 0x75, 0x1C, 0xBA, 0x27, 0x29, 0x67}};

struct IMpeg4SplitMetadata : public IUnknown
{
    // The parser's record of the open movie (container/Mpeg4Metadata.h), valid until
    // the input is disconnected; S_FALSE with null without a movie. Like the track
    // report it takes no lock: ask while the graph does not connect.
    STDMETHOD(GetMetadata)(const Mpeg4Metadata** ppMetadata) = 0;
};
