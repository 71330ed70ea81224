// What the host knows about each track: built from the splitter's track records
// (through IMpeg4Splitter's track summary) and its output pins, printed as the
// info table and as JSON. The host does not parse the movie itself.
#pragma once

#include "platform/dshow/Interfaces.h"

#include "host/ComPtr.h"
#include "host/StreamWriters.h"

#include <string>
#include <vector>

struct TrackListInfo;
struct Mpeg4TrackReport;

namespace host {

// A media type as the host keeps it.
struct MediaTypeInfo {
    GUID majortype{};
    GUID subtype{};
    GUID formattype{};
    std::vector<uint8_t> format;
};

// One output pin of the splitter with the types it offers.
struct OutputPin {
    ComPtr<IPin> pin;
    std::string name;
    std::vector<MediaTypeInfo> types;
};

// The types a pin offers, through IEnumMediaTypes.
std::vector<MediaTypeInfo> ReadPinTypes(IPin* pin);

struct TrackDescription {
    uint32_t index = 0;          // position in file order
    std::string handler;         // the four characters of the hdlr box ("vide")
    uint32_t streamType = 0;
    uint32_t objectType = 0;
    uint32_t audioObjectType = 0;
    std::string kind;            // video, audio, text, hint, system, unknown
    std::string codecName = "unknown"; // as the splitter's report names it
    Codec codec = Codec::Unknown;      // the writer the report names (Unknown: as delivered)
    std::string extension = "raw";     // of the file the writer makes
    int pin = -1;                // index into the pin list, or -1
    std::string pinName;
    std::string reason;          // why there is no pin
    std::vector<GUID> subtypes;
    bool isVideo = false, isAudio = false;
    uint32_t width = 0, height = 0;
    uint32_t sampleRate = 0, channels = 0, bitsPerSample = 0;
    uint64_t samples = 0;
    bool hasKeyFrameTable = false;
    uint64_t keyFrames = 0;
    int64_t duration = 0;        // 100 ns units
    bool hasAudioConfig = false;      // AAC: the AudioSpecificConfig the splitter read
    AudioConfig audioConfig;
    std::vector<uint8_t> format;      // the format block of the pin's first type
};

// Describes every track record in file order with what the splitter's report says
// of it (codec, writer, pin or reason; reports[i] is track i's) and gives the output
// pins, which come in track order, to the tracks that the report says got one. With
// no records (the raw PCM input form) each pin stands for one track lasting the movie.
std::vector<TrackDescription> DescribeTracks(const TrackListInfo& info, const std::vector<OutputPin>& pins,
                                             const std::vector<Mpeg4TrackReport>& reports,
                                             int64_t movieDuration = 0);

// The writer format for a track.
StreamFormat FormatOf(const TrackDescription& track);

// The readable table of the info command.
std::string TracksTable(const std::vector<TrackDescription>& tracks);
// {"file": ..., "duration": ..., "tracks": [...]} on one line.
std::string TracksJson(const std::string& file, int64_t duration, const std::vector<TrackDescription>& tracks);

// Durations as seconds with millisecond precision ("2.000 s").
std::string FormatSeconds(int64_t time100ns);

} // namespace host
