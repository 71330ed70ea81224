// What info adds to the track table: per track the language, frame rate, average
// bit rate and codec profile and level (from the splitter's track records), and for
// the movie its brands and creation time (from the box tree the parser reads).
#pragma once

#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4Metadata.h"
#include "host/Json.h"

#include <string>
#include <vector>

struct IMpeg4Splitter;
struct TrackData;

namespace host {

struct TrackFacts {
    uint32_t index = 0;
    std::string language; // ISO 639-2 ("und" when the file says none)
    double frameRate = 0; // video: samples per second over the track; 0 otherwise
    double bitRate = 0;   // bits per second over the track's duration; 0 without one
    std::string profile;  // empty when the configuration gives none
    std::string level;
    // A protected track: its scheme ("cenc"), default KID as hex, IV size and pattern.
    bool encrypted = false;
    std::string scheme, kid;
    uint32_t ivSize = 0, cryptBlocks = 0, skipBlocks = 0;
    std::vector<std::string> kids; // every KID the track names: the default, then its seig groups'
    // Sound: PCM's bits per sample and whether they are floats, AMR's band.
    uint32_t pcmBits = 0;
    bool pcmFloat = false;
    std::string amrBand; // "narrow" or "wide"; empty for other codecs
    double startTime = 0; // seconds: the earliest presentation time the tables give
    std::string channelLayout; // as ffprobe names it ("mono", "5.1"); empty when not given
    // A subtitle track (the splitter's report says so): its name (the udta name box's,
    // else the handler's; may be empty).
    bool subtitle = false;
    std::string name;
};

// A pssh box of the movie (moov or moof): its DRM system and the public name of it.
struct PsshFacts {
    std::string systemId; // 32 hex digits
    std::string system;   // "Widevine", "PlayReady", "FairPlay", "ClearKey" or "unknown"
};

struct MovieFacts {
    std::string majorBrand;  // empty without ftyp
    uint32_t minorVersion = 0;
    std::vector<std::string> compatibleBrands;
    uint64_t creationTime = 0; // mvhd: seconds since 1904-01-01, 0 when not given
    std::vector<PsshFacts> pssh;
};

// The facts of every track record the splitter holds, in file order.
std::vector<TrackFacts> TrackFactsOf(IMpeg4Splitter* splitter);
// The facts of one record.
TrackFacts TrackFactsOf(const TrackData& track, uint32_t index);
// The facts of the track with that index (the last record of it), null when none.
const TrackFacts* FindTrackFacts(const std::vector<TrackFacts>& tracks, uint32_t index);
// Calls fn(track, index) for each track of info's document that has an index.
template <typename Fn>
void ForEachIndexedTrack(JsonValue* info, Fn fn)
{
    JsonValue& j = *info;
    if (!j.contains("tracks"))
        return;
    for (JsonValue& t : j["tracks"])
        if (t.contains("index"))
            fn(t, t["index"].get<uint32_t>());
}

// The brands, creation time and DRM systems the splitter's open read.
MovieFacts MovieFactsOf(const Mpeg4MovieHeader& header);

// "2024-05-01T12:00:00Z", or empty for 0.
std::string CreationTimeText(uint64_t secondsSince1904);

// The lines info prints after the track table.
std::string FactsText(const MovieFacts& movie, const std::vector<TrackFacts>& tracks);
// Adds the facts to info's JSON document: the movie's brands and creation time, and
// per track its language, frame rate, bit rate, profile and level.
void AddFacts(JsonValue* info, const MovieFacts& movie, const std::vector<TrackFacts>& tracks);

} // namespace host
