// What info shows of the movie's metadata and what demux writes of it: the chapters,
// tags, cover picture and timecodes the splitter reports through IMpeg4SplitMetadata.
#pragma once

#include "container/Mpeg4Metadata.h"
#include "host/Json.h"
#include "host/TrackFacts.h"

#include <string>

struct IMpeg4Splitter;

namespace host {

// A copy of the splitter's record of its open movie; empty without one (or when the
// splitter gives none).
Mpeg4Metadata MetadataOf(IMpeg4Splitter* splitter);

// The lines info prints: "chapters:", "tags:", "cover:" and "timecode:" sections,
// each only where the movie has such; empty when it has none.
std::string MetadataText(const Mpeg4Metadata& meta);
// Adds chapters ([{start, title}]), tags ({name: value}) and cover ({format, size} or
// null) to info's document, and to each track the timecode a tmcd track starts at
// with its rate ("timecode", "timecode_rate"; null elsewhere).
void AddMetadata(JsonValue* info, const Mpeg4Metadata& meta);

// The sound lines info prints ("sound: track 1: 16-bit integer PCM"), the overall bit
// rate of a file of fileLength bytes that lasts duration (100-ns units).
std::string SoundText(const std::vector<TrackFacts>& tracks);
std::string OverallText(int64_t fileLength, int64_t duration);
// Adds per track bits_per_sample, sample_format, amr_band and start_time (seconds),
// and the movie's overall bit_rate (bits per second, null without a duration).
void AddSoundAndRate(JsonValue* info, const std::vector<TrackFacts>& tracks, int64_t fileLength, int64_t duration);

// The file name demux writes the cover as: "cover.jpg", "cover.png"; empty without one.
std::string CoverFileName(const Mpeg4Metadata& meta);

} // namespace host
