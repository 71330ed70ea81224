// Box and movie building for tests.
#include "tests/support/BoxWriter.h"

#include <stdexcept>

namespace boxes {

Bytes be8(uint32_t v)
{
    return {(uint8_t)v};
}
Bytes be16(uint32_t v)
{
    return {(uint8_t)(v >> 8), (uint8_t)v};
}
Bytes be24(uint32_t v)
{
    return {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
Bytes be32(uint32_t v)
{
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
Bytes be64(uint64_t v)
{
    return cat({be32((uint32_t)(v >> 32)), be32((uint32_t)v)});
}
Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}
void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        append(out, p);
    return out;
}

static Bytes fourcc(const std::string& type)
{
    if (type.size() != 4)
        throw std::invalid_argument("box type must have four characters: " + type);
    return text(type);
}

Bytes box(const std::string& type, const Bytes& payload)
{
    return cat({be32((uint32_t)(payload.size() + 8)), fourcc(type), payload});
}
Bytes box(const std::string& type, std::initializer_list<Bytes> parts)
{
    return box(type, cat(parts));
}
Bytes fullBox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload)
{
    return box(type, cat({be8(version), be24(flags), payload}));
}
Bytes largeBox(const std::string& type, const Bytes& payload)
{
    return cat({be32(1), fourcc(type), be64(payload.size() + 16), payload});
}

Bytes ftyp(const std::string& brand)
{
    return box("ftyp", {fourcc(brand), be32(0x200), fourcc(brand), text("mp41")});
}

Bytes mvhd(uint32_t timeScale, uint32_t duration)
{
    return fullBox("mvhd", 0, 0,
                   cat({be32(0), be32(0), be32(timeScale), be32(duration), be32(0x00010000),
                        be16(0x0100), zeros(10), zeros(36), zeros(24), be32(2)}));
}

Bytes tkhd(uint32_t trackId, uint32_t width, uint32_t height)
{
    return fullBox("tkhd", 0, 7,
                   cat({be32(0), be32(0), be32(trackId), be32(0), be32(0), zeros(8), be16(0),
                        be16(0), be16(0), be16(0), zeros(36), be32(width << 16), be32(height << 16)}));
}

Bytes mdhd(uint32_t timeScale, uint32_t duration, uint16_t language)
{
    return fullBox("mdhd", 0, 0,
                   cat({be32(0), be32(0), be32(timeScale), be32(duration), be16(language), be16(0)}));
}

Bytes hdlr(const std::string& handler)
{
    return fullBox("hdlr", 0, 0, cat({be32(0), fourcc(handler), zeros(12), be8(0)}));
}

Bytes mehd(uint32_t fragmentDuration)
{
    return fullBox("mehd", 0, 0, be32(fragmentDuration));
}

Bytes visualEntry(const std::string& type, uint16_t width, uint16_t height,
                  std::initializer_list<Bytes> children)
{
    Bytes fields = cat({zeros(6), be16(1), zeros(16), be16(width), be16(height), be32(0x00480000),
                        be32(0x00480000), be32(0), be16(1), zeros(32), be16(0x18), be16(0xFFFF)});
    for (const Bytes& c : children)
        append(fields, c);
    return box(type, fields);
}

Bytes audioEntry(const std::string& type, uint16_t version, std::initializer_list<Bytes> children,
                 uint16_t channels, uint16_t sampleSize, uint32_t sampleRate)
{
    Bytes fields = cat({zeros(6), be16(1), be16(version), be16(0), be32(0), be16(channels),
                        be16(sampleSize), be16(0), be16(0), be32(sampleRate << 16)});
    if (version == 1)
        append(fields, cat({be32(1024), be32(0), be32(0), be32(2)}));
    else if (version == 2)
        append(fields, zeros(36));
    for (const Bytes& c : children)
        append(fields, c);
    return box(type, fields);
}

Bytes textEntry(std::initializer_list<Bytes> children)
{
    Bytes fields = cat({zeros(6), be16(1), be32(0), be8(1), be8(0xFF), be32(0), zeros(8), zeros(12)});
    for (const Bytes& c : children)
        append(fields, c);
    return box("tx3g", fields);
}

Bytes stsd(const std::vector<Bytes>& entries)
{
    Bytes payload = be32((uint32_t)entries.size());
    for (const Bytes& e : entries)
        append(payload, e);
    return fullBox("stsd", 0, 0, payload);
}
Bytes stsd(std::initializer_list<Bytes> entries)
{
    return stsd(std::vector<Bytes>(entries));
}

Bytes stsz(uint32_t commonSize, uint32_t count, const std::vector<uint32_t>& sizes)
{
    Bytes payload = cat({be32(commonSize), be32(count)});
    for (uint32_t s : sizes)
        append(payload, be32(s));
    return fullBox("stsz", 0, 0, payload);
}

Bytes stts(const std::vector<std::pair<uint32_t, uint32_t>>& countDelta)
{
    Bytes payload = be32((uint32_t)countDelta.size());
    for (auto& e : countDelta)
        append(payload, cat({be32(e.first), be32(e.second)}));
    return fullBox("stts", 0, 0, payload);
}

Bytes stsc(const std::vector<std::array<uint32_t, 3>>& entries)
{
    Bytes payload = be32((uint32_t)entries.size());
    for (auto& e : entries)
        append(payload, cat({be32(e[0]), be32(e[1]), be32(e[2])}));
    return fullBox("stsc", 0, 0, payload);
}

Bytes stco(const std::vector<uint32_t>& offsets)
{
    Bytes payload = be32((uint32_t)offsets.size());
    for (uint32_t o : offsets)
        append(payload, be32(o));
    return fullBox("stco", 0, 0, payload);
}

Bytes co64(const std::vector<uint64_t>& offsets)
{
    Bytes payload = be32((uint32_t)offsets.size());
    for (uint64_t o : offsets)
        append(payload, be64(o));
    return fullBox("co64", 0, 0, payload);
}

Bytes stss(const std::vector<uint32_t>& keyFrames)
{
    Bytes payload = be32((uint32_t)keyFrames.size());
    for (uint32_t k : keyFrames)
        append(payload, be32(k));
    return fullBox("stss", 0, 0, payload);
}

Bytes ctts(const std::vector<std::pair<uint32_t, uint32_t>>& countOffset)
{
    Bytes payload = be32((uint32_t)countOffset.size());
    for (auto& e : countOffset)
        append(payload, cat({be32(e.first), be32(e.second)}));
    return fullBox("ctts", 0, 0, payload);
}

BitWriter& BitWriter::bits(uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; i--) {
        if (used_ == 0 || used_ == 8) {
            out_.push_back(0);
            used_ = 0;
        }
        if ((value >> i) & 1)
            out_.back() |= (uint8_t)(0x80 >> used_);
        used_++;
    }
    return *this;
}

BitWriter& BitWriter::ue(uint32_t value)
{
    uint64_t v = (uint64_t)value + 1;
    int length = 0;
    while ((v >> length) > 1)
        length++;
    bits(0, length);
    return bits(v, length + 1);
}

BitWriter& BitWriter::se(int32_t value)
{
    return ue(value > 0 ? (uint32_t)(2 * value - 1) : (uint32_t)(-2 * (int64_t)value));
}

BitWriter& BitWriter::trailing()
{
    bits(1, 1);
    if (used_ != 8)
        bits(0, 8 - used_);
    return *this;
}

Bytes BitWriter::bytes() const
{
    return out_;
}

Bytes avcSps(uint32_t widthMbs, uint32_t heightMbs, bool frameMbsOnly, uint32_t timeScale, uint32_t unitsInTick)
{
    BitWriter w;
    w.bits(0x67, 8).bits(66, 8).bits(0xC0, 8).bits(30, 8).ue(0); // header, profile, flags, level, id
    w.ue(0).ue(2).ue(1).bits(0, 1);                               // frame num, poc type 2, refs, gaps
    w.ue(widthMbs - 1).ue(heightMbs - 1);
    w.bits(frameMbsOnly ? 1 : 0, 1);
    if (!frameMbsOnly)
        w.bits(0, 1); // mb_adaptive_frame_field_flag
    w.bits(1, 1).bits(0, 1);                                      // direct 8x8, no cropping
    if (timeScale) {
        w.bits(1, 1);                                             // vui present
        w.bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1);            // aspect, overscan, signal, chroma loc
        w.bits(1, 1).bits(unitsInTick, 32).bits(timeScale, 32).bits(1, 1);
        w.bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1);            // no hrd, pic struct, restriction
    } else {
        w.bits(0, 1);
    }
    return w.trailing().bytes();
}

Bytes avcPps()
{
    return BitWriter().bits(0x68, 8).ue(0).ue(0).bits(0, 1).bits(0, 1).ue(0).ue(0).ue(0).bits(0, 1).bits(0, 2)
        .se(0).se(0).se(0).bits(0, 1).bits(0, 1).bits(0, 1).trailing().bytes();
}

Bytes avcC(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps, int lengthSize)
{
    uint8_t profile = sps.empty() || sps[0].size() < 4 ? 66 : sps[0][1];
    Bytes payload = {1, profile, 0xC0, 30, (uint8_t)(0xFC | (lengthSize - 1)),
                     (uint8_t)(0xE0 | sps.size())};
    for (const Bytes& s : sps)
        append(payload, cat({be16((uint32_t)s.size()), s}));
    append(payload, be8((uint32_t)pps.size()));
    for (const Bytes& p : pps)
        append(payload, cat({be16((uint32_t)p.size()), p}));
    return box("avcC", payload);
}

Bytes avcSlice(int nalType, int sliceType)
{
    BitWriter w;
    w.bits(nalType == 5 ? 0x65 : 0x41, 8).ue(0).ue((uint32_t)sliceType).ue(0).bits(0, 4);
    if (nalType == 5)
        w.ue(0);
    return cat({w.trailing().bytes(), Bytes(16, 0x5A)});
}

Bytes hvcC(int lengthSize)
{
    Bytes payload = zeros(23);
    payload[0] = 1;
    payload[21] = (uint8_t)(0xFC | (lengthSize - 1));
    payload[22] = 0;
    return box("hvcC", payload);
}

Bytes hevcSlice(int nalType, int sliceType)
{
    BitWriter w;
    w.bits(0, 1).bits((uint32_t)nalType, 6).bits(0, 6).bits(1, 3); // NAL unit header
    w.bits(1, 1);                                                    // first slice segment
    if (nalType >= 16 && nalType <= 23)
        w.bits(0, 1);                                                // no_output_of_prior_pics
    w.ue(0).ue((uint32_t)sliceType);
    return cat({w.trailing().bytes(), Bytes(16, 0x5A)});
}

Bytes lengthPrefixed(const std::vector<Bytes>& nals, int lengthSize)
{
    Bytes out;
    for (const Bytes& n : nals) {
        for (int i = lengthSize - 1; i >= 0; i--)
            out.push_back((uint8_t)(n.size() >> (8 * i)));
        append(out, n);
    }
    return out;
}

namespace {

// Where the children of the box types a path may pass through begin.
size_t childStart(const std::string& type)
{
    static const std::pair<const char*, size_t> offsets[] = {
        {"moov", 8}, {"trak", 8}, {"mdia", 8}, {"minf", 8}, {"stbl", 8}, {"mvex", 8},
        {"moof", 8}, {"traf", 8}, {"edts", 8}, {"udta", 8}, {"dinf", 8}, {"wave", 8},
        {"stsd", 16}, {"avc1", 86}, {"hvc1", 86}, {"mp4v", 86}, {"s263", 86}, {"mp4a", 36},
        {"samr", 36}, {"twos", 36}, {"sowt", 36}, {"tx3g", 46}, {"mp4s", 16},
    };
    for (auto& o : offsets)
        if (type == o.first)
            return o.second;
    throw std::invalid_argument("no children known for " + type);
}

uint32_t readBe32(const Bytes& b, size_t at)
{
    return ((uint32_t)b[at] << 24) | ((uint32_t)b[at + 1] << 16) | ((uint32_t)b[at + 2] << 8) | b[at + 3];
}

void writeBe32(Bytes& b, size_t at, uint32_t v)
{
    Bytes f = be32(v);
    std::copy(f.begin(), f.end(), b.begin() + (ptrdiff_t)at);
}

std::vector<std::pair<std::string, size_t>> splitPath(const std::string& path)
{
    std::vector<std::pair<std::string, size_t>> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        size_t index = 0;
        size_t bracket = part.find('[');
        if (bracket != std::string::npos) {
            index = std::stoul(part.substr(bracket + 1));
            part = part.substr(0, bracket);
        }
        parts.emplace_back(part, index);
        start = end + 1;
    }
    return parts;
}

// Offsets of the boxes along the path, outermost first.
std::vector<size_t> locate(const Bytes& file, const std::string& path)
{
    std::vector<size_t> chain;
    size_t begin = 0, end = file.size();
    std::string parentType;
    for (auto& part : splitPath(path)) {
        if (!chain.empty()) {
            begin = chain.back() + childStart(parentType);
            end = chain.back() + readBe32(file, chain.back());
        }
        size_t at = begin, seen = 0;
        bool found = false;
        while (at + 8 <= end) {
            uint32_t size = readBe32(file, at);
            std::string type(file.begin() + (ptrdiff_t)at + 4, file.begin() + (ptrdiff_t)at + 8);
            if (size < 8 || at + size > end)
                break;
            if (type == part.first && seen++ == part.second) {
                chain.push_back(at);
                parentType = type;
                found = true;
                break;
            }
            at += size;
        }
        if (!found)
            throw std::invalid_argument("box not found: " + path);
    }
    return chain;
}

} // namespace

size_t findBox(const Bytes& file, const std::string& path)
{
    return locate(file, path).back();
}

Bytes editBox(const Bytes& file, const std::string& path, const std::function<Bytes(const Bytes&)>& edit)
{
    std::vector<size_t> chain = locate(file, path);
    size_t at = chain.back();
    uint32_t size = readBe32(file, at);
    Bytes old(file.begin() + (ptrdiff_t)at, file.begin() + (ptrdiff_t)(at + size));
    Bytes replacement = edit(old);
    Bytes out(file.begin(), file.begin() + (ptrdiff_t)at);
    append(out, replacement);
    out.insert(out.end(), file.begin() + (ptrdiff_t)(at + size), file.end());
    int64_t delta = (int64_t)replacement.size() - (int64_t)size;
    for (size_t i = 0; i + 1 < chain.size(); i++)
        writeBe32(out, chain[i], (uint32_t)((int64_t)readBe32(out, chain[i]) + delta));
    return out;
}

Bytes removeBox(const Bytes& file, const std::string& path)
{
    return editBox(file, path, [](const Bytes&) { return Bytes(); });
}

Bytes replaceBox(const Bytes& file, const std::string& path, const Bytes& replacement)
{
    return editBox(file, path, [&](const Bytes&) { return replacement; });
}

Bytes truncateBox(const Bytes& file, const std::string& path, uint32_t size)
{
    return editBox(file, path, [size](const Bytes& old) {
        Bytes cut(old.begin(), old.begin() + std::min<size_t>(size, old.size()));
        writeBe32(cut, 0, size);
        return cut;
    });
}

static uint64_t trackDataSize(const TrackSpec& track)
{
    uint64_t size = 0;
    for (const Bytes& s : track.samples)
        size += s.size();
    return size;
}

Bytes buildTrak(const TrackSpec& track, uint64_t dataOffset)
{
    const uint32_t n = (uint32_t)track.samples.size();
    const uint32_t perChunk = track.samplesPerChunk ? track.samplesPerChunk : (n ? n : 1);

    std::vector<uint64_t> offsets;
    uint64_t position = dataOffset;
    for (uint32_t i = 0; i < n; i++) {
        if (i % perChunk == 0)
            offsets.push_back(position);
        position += track.samples[i].size();
    }
    std::vector<std::array<uint32_t, 3>> chunks;
    if (n) {
        chunks.push_back({1, std::min(perChunk, n), 1});
        uint32_t last = n % perChunk;
        if (last && n > perChunk)
            chunks.push_back({(uint32_t)offsets.size(), last, 1});
    }
    std::vector<uint32_t> sizes;
    for (const Bytes& s : track.samples)
        sizes.push_back((uint32_t)s.size());

    std::vector<Bytes> entries{track.sampleEntry};
    for (const Bytes& e : track.extraEntries)
        entries.push_back(e);

    std::vector<std::pair<std::string, Bytes>> children;
    children.emplace_back("stsd", stsd(entries));
    children.emplace_back("stts", n ? stts({{n, track.sampleDuration}}) : stts({}));
    if (!track.compositionOffsets.empty()) {
        std::vector<std::pair<uint32_t, uint32_t>> rows;
        for (uint32_t o : track.compositionOffsets)
            rows.emplace_back(1, o);
        children.emplace_back("ctts", ctts(rows));
    }
    if (track.syncSamples)
        children.emplace_back("stss", stss(*track.syncSamples));
    children.emplace_back("stsc", stsc(chunks));
    children.emplace_back("stsz", track.commonSize && n ? stsz(sizes[0], n) : stsz(0, n, sizes));
    if (track.use64BitOffsets) {
        children.emplace_back("co64", co64(offsets));
    } else {
        std::vector<uint32_t> offsets32(offsets.begin(), offsets.end());
        children.emplace_back("stco", stco(offsets32));
    }

    Bytes stbl;
    for (auto& child : children) {
        const Bytes* use = &child.second;
        for (auto& r : track.replaceStbl)
            if (r.first == child.first)
                use = &r.second;
        append(stbl, *use);
    }
    for (const Bytes& b : track.extraStbl)
        append(stbl, b);

    uint32_t duration = track.duration ? track.duration : n * track.sampleDuration;
    return box("trak", {tkhd(track.trackId, track.width, track.height),
                        box("mdia", {mdhd(track.timeScale, duration), hdlr(track.handler),
                                     box("minf", {box("stbl", stbl)})})});
}

Bytes buildMovie(const MovieSpec& movie)
{
    Bytes head = ftyp();
    uint64_t dataSize = 0;
    for (const TrackSpec& t : movie.tracks)
        dataSize += trackDataSize(t);
    Bytes mdat = cat({be32((uint32_t)(dataSize + 8)), text("mdat")});
    for (const TrackSpec& t : movie.tracks)
        for (const Bytes& s : t.samples)
            append(mdat, s);

    auto buildMoov = [&](uint64_t dataStart) {
        Bytes moov;
        uint64_t offset = dataStart;
        uint32_t longest = 0;
        for (const TrackSpec& t : movie.tracks) {
            append(moov, buildTrak(t, offset));
            offset += trackDataSize(t);
            uint32_t d = t.duration ? t.duration : (uint32_t)t.samples.size() * t.sampleDuration;
            longest = std::max(longest, d);
        }
        if (movie.fragmentDuration)
            append(moov, box("mvex", mehd(*movie.fragmentDuration)));
        for (const Bytes& b : movie.extraMoov)
            append(moov, b);
        return box("moov", cat({mvhd(movie.movieTimeScale, longest), moov}));
    };
    Bytes out;
    if (movie.moovFirst) {
        // The moov's size does not depend on the offsets it holds.
        size_t moovSize = buildMoov(0).size();
        out = cat({head, buildMoov(head.size() + moovSize + 8), mdat});
    } else {
        out = cat({head, mdat, buildMoov(head.size() + 8)});
    }
    for (const Bytes& b : movie.trailing)
        append(out, b);
    return out;
}

Bytes manyTrackMovie(size_t tracks)
{
    TrackSpec t;
    t.handler = "soun";
    t.timeScale = 44100;
    t.sampleEntry = audioEntry("sowt");
    t.samples = {Bytes(64, 0)};
    t.sampleDuration = 16;
    MovieSpec m;
    for (size_t i = 0; i < tracks; i++) {
        t.trackId = uint32_t(i + 1);
        m.tracks.push_back(t);
    }
    return buildMovie(m);
}

} // namespace boxes
