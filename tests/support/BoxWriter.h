// Building movies in memory for tests: big-endian fields, boxes, the common header
// boxes, sample entries and sample tables, and whole small movies laid out with
// their chunk offsets computed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace boxes {

using Bytes = std::vector<uint8_t>;

// Fields.
Bytes be8(uint32_t v);
Bytes be16(uint32_t v);
Bytes be24(uint32_t v);
Bytes be32(uint32_t v);
Bytes be64(uint64_t v);
Bytes zeros(size_t n);
Bytes text(const std::string& s); // the characters, no terminator
Bytes cat(std::initializer_list<Bytes> parts);
void append(Bytes& to, const Bytes& more);

// A box: 32-bit size, the four-character type, the payload.
Bytes box(const std::string& type, const Bytes& payload = {});
Bytes box(const std::string& type, std::initializer_list<Bytes> parts);
// A full box: version and 24-bit flags lead the payload.
Bytes fullBox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload = {});
// A box written with size field 1 and the 64-bit size after the type.
Bytes largeBox(const std::string& type, const Bytes& payload);

// Header boxes (version 0 layouts).
Bytes ftyp(const std::string& brand = "isom");
Bytes mvhd(uint32_t timeScale, uint32_t duration);
Bytes tkhd(uint32_t trackId, uint32_t width, uint32_t height); // integer pixels, stored 16.16
Bytes mdhd(uint32_t timeScale, uint32_t duration, uint16_t language = 0x55C4);
Bytes hdlr(const std::string& handler);
Bytes mehd(uint32_t fragmentDuration);

// Sample entries. Visual entries are 86 bytes before their children, audio entries
// 36 (version 1: 52, version 2: 72).
Bytes visualEntry(const std::string& type, uint16_t width, uint16_t height,
                  std::initializer_list<Bytes> children = {});
Bytes audioEntry(const std::string& type, uint16_t version = 0, std::initializer_list<Bytes> children = {},
                 uint16_t channels = 2, uint16_t sampleSize = 16, uint32_t sampleRate = 44100);
Bytes textEntry(std::initializer_list<Bytes> children); // tx3g: 46 bytes before its children
Bytes stsd(std::initializer_list<Bytes> entries);
Bytes stsd(const std::vector<Bytes>& entries);

// Sample tables.
Bytes stsz(uint32_t commonSize, uint32_t count, const std::vector<uint32_t>& sizes = {});
Bytes stts(const std::vector<std::pair<uint32_t, uint32_t>>& countDelta);
Bytes stsc(const std::vector<std::array<uint32_t, 3>>& entries); // first chunk, per chunk, desc
Bytes stco(const std::vector<uint32_t>& offsets);
Bytes co64(const std::vector<uint64_t>& offsets);
Bytes stss(const std::vector<uint32_t>& keyFrames);
Bytes ctts(const std::vector<std::pair<uint32_t, uint32_t>>& countOffset);

// Codec payloads for tests that need real-looking configuration and samples.
class BitWriter
{
public:
    BitWriter& bits(uint64_t value, int count); // most significant first
    BitWriter& ue(uint32_t value);              // Exp-Golomb
    BitWriter& se(int32_t value);
    BitWriter& trailing();                      // rbsp stop bit, then zeros to a byte
    Bytes bytes() const;                        // partial last byte padded with zeros

private:
    Bytes out_;
    int used_ = 0; // bits used in the last byte
};

// An H.264 sequence parameter set NAL unit (baseline profile, picture order type 2).
// frameMbsOnly false allows field coding; a non-zero timeScale adds VUI timing.
Bytes avcSps(uint32_t widthMbs, uint32_t heightMbs, bool frameMbsOnly = true, uint32_t timeScale = 0,
             uint32_t unitsInTick = 0);
Bytes avcPps();
// An avcC box: version 1, the length size (1 to 4), the parameter sets.
Bytes avcC(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps, int lengthSize = 4);
// A slice NAL unit of the given nal_unit_type (1 or 5) and slice_type (0 P, 1 B, 2 I).
Bytes avcSlice(int nalType, int sliceType);
// An hvcC box with no parameter set arrays.
Bytes hvcC(int lengthSize = 4);
// An H.265 slice segment, first in its picture, of the given nal_unit_type and
// slice_type (0 B, 1 P, 2 I), for a stream without extra slice header bits.
Bytes hevcSlice(int nalType, int sliceType);
// NAL units with big-endian length fields of lengthSize bytes before each.
Bytes lengthPrefixed(const std::vector<Bytes>& nals, int lengthSize = 4);

// Editing a built file. path names a box by its types from the top, with an
// optional 0-based index among siblings of that type: "moov/trak[1]/mdia/mdhd".
// edit gets the whole box and returns what replaces it (empty: the box goes); the
// sizes of the enclosing boxes follow. Throws when the path is not found.
Bytes editBox(const Bytes& file, const std::string& path, const std::function<Bytes(const Bytes&)>& edit);
Bytes removeBox(const Bytes& file, const std::string& path);
Bytes replaceBox(const Bytes& file, const std::string& path, const Bytes& replacement);
// Keeps the first size bytes of the box and writes size into its size field.
Bytes truncateBox(const Bytes& file, const std::string& path, uint32_t size);
// Offset of the box in the file (throws when not found).
size_t findBox(const Bytes& file, const std::string& path);

// A track of a whole movie. Samples go into the mdat in chunks of samplesPerChunk
// (0: one chunk), tracks one after the other; the tables are generated from them.
struct TrackSpec
{
    std::string handler = "vide";
    uint32_t trackId = 1;
    uint32_t timeScale = 1000;
    uint32_t duration = 0;            // 0: the sum of the sample durations
    uint16_t width = 0, height = 0;   // tkhd size
    Bytes sampleEntry;                // the stsd entry (more: extraEntries)
    std::vector<Bytes> extraEntries;
    std::vector<Bytes> samples;       // payloads in decode order
    uint32_t sampleDuration = 1;      // stts delta for every sample
    uint32_t samplesPerChunk = 0;
    bool commonSize = false;          // stsz with the common size of samples[0]
    bool use64BitOffsets = false;
    std::optional<std::vector<uint32_t>> syncSamples; // stss entries; none: no stss
    std::vector<uint32_t> compositionOffsets;         // per sample; empty: no ctts
    std::vector<Bytes> extraStbl;                     // more boxes at the end of stbl
    // Replaces one generated stbl child of that type (or drops it when empty).
    std::vector<std::pair<std::string, Bytes>> replaceStbl;
};

struct MovieSpec
{
    std::vector<TrackSpec> tracks;
    uint32_t movieTimeScale = 1000;
    std::optional<uint32_t> fragmentDuration; // mvex { mehd } after the traks
    std::vector<Bytes> extraMoov;             // more moov children after the traks
    std::vector<Bytes> trailing;              // top-level boxes after moov
    bool moovFirst = false;                   // ftyp, moov, mdat instead
};

// ftyp, mdat (every sample), moov (or ftyp, moov, mdat). Chunk offsets are absolute
// file positions.
Bytes buildMovie(const MovieSpec& movie);
// The trak box of one track, its chunks taken to start at dataOffset.
Bytes buildTrak(const TrackSpec& track, uint64_t dataOffset);

// A movie of `tracks` copies of one small PCM audio track (a movie with more
// tracks than the splitter takes).
Bytes manyTrackMovie(size_t tracks);

} // namespace boxes
