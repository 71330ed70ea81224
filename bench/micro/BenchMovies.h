// Movies and samples built in memory for the micro-benchmarks: AAC-described audio
// movies with a chosen sample count and sample-to-chunk layout (the layout that
// bench/gen_movie.py writes to disk), and H.264 samples in length-prefixed form.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/MemoryByteSource.h"

namespace benchmovies {

using Bytes = std::vector<uint8_t>;

class Writer
{
public:
    Bytes out;

    void be8(uint32_t v) { out.push_back((uint8_t)v); }
    void be16(uint32_t v)
    {
        be8(v >> 8);
        be8(v);
    }
    void be32(uint32_t v)
    {
        size_t at = out.size();
        out.resize(at + 4);
        out[at] = (uint8_t)(v >> 24);
        out[at + 1] = (uint8_t)(v >> 16);
        out[at + 2] = (uint8_t)(v >> 8);
        out[at + 3] = (uint8_t)v;
    }
    void zeros(size_t n) { out.resize(out.size() + n, 0); }
    void bytes(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    void text(const char* s) { out.insert(out.end(), s, s + strlen(s)); }

    // Opens a box; Close(at) writes its size.
    size_t Open(const char* type)
    {
        size_t at = out.size();
        be32(0);
        text(type);
        return at;
    }
    size_t OpenFull(const char* type, uint32_t version, uint32_t flags)
    {
        size_t at = Open(type);
        be32((version << 24) | flags);
        return at;
    }
    void Close(size_t at)
    {
        uint32_t size = (uint32_t)(out.size() - at);
        out[at] = (uint8_t)(size >> 24);
        out[at + 1] = (uint8_t)(size >> 16);
        out[at + 2] = (uint8_t)(size >> 8);
        out[at + 3] = (uint8_t)size;
    }
};

// An esds box for AAC LC at 44100 Hz (index 4), stereo.
inline void WriteEsds(Writer& w)
{
    size_t esds = w.OpenFull("esds", 0, 0);
    const uint8_t asc[2] = {(uint8_t)((2 << 3) | (4 >> 1)), (uint8_t)(((4 & 1) << 7) | (2 << 3))};
    // ES descriptor { decoder config { specific info }, SL config }, 4-byte lengths.
    auto desc = [&](uint8_t tag, uint32_t len) {
        w.be8(tag);
        w.be8(0x80);
        w.be8(0x80);
        w.be8(0x80);
        w.be8(len);
    };
    const uint32_t dsi = 5 + 2, dcd = 5 + 13 + dsi, slc = 5 + 1;
    desc(0x03, 3 + dcd + slc);
    w.be16(1);
    w.be8(0);
    desc(0x04, 13 + dsi);
    w.be8(0x40);
    w.be8(0x15);
    w.zeros(3);
    w.be32(128000);
    w.be32(128000);
    desc(0x05, 2);
    w.be8(asc[0]);
    w.be8(asc[1]);
    desc(0x06, 1);
    w.be8(2);
    w.Close(esds);
}

struct AudioLayout
{
    uint32_t samples = 1000;
    uint32_t chunk = 10;       // samples per chunk
    uint32_t runs = 1;         // > 1: the first `runs` chunks alternate chunk, chunk + 1
    uint32_t tracks = 1;       // tracks interleaved chunk by chunk
    uint32_t sampleSize = 16;
    bool sizeTable = true;     // per-sample stsz entries instead of a common size
};

// The chunk sizes of every track of the layout.
inline std::vector<uint32_t> ChunkSizes(const AudioLayout& a)
{
    std::vector<uint32_t> sizes;
    uint32_t left = a.samples;
    while (left > 0) {
        uint32_t n = a.chunk;
        if (a.runs > 1 && sizes.size() < a.runs && sizes.size() % 2 == 1)
            n = a.chunk + 1;
        n = n < left ? n : left;
        sizes.push_back(n);
        left -= n;
    }
    return sizes;
}

// ftyp, mdat with every chunk, moov: the movie gen_movie.py writes.
inline Bytes AudioMovie(const AudioLayout& a)
{
    const std::vector<uint32_t> sizes = ChunkSizes(a);
    Writer w;
    size_t ftyp = w.Open("ftyp");
    w.text("isom");
    w.be32(512);
    w.text("isomiso2mp41");
    w.Close(ftyp);

    size_t mdat = w.Open("mdat");
    const size_t mdatStart = w.out.size();
    std::vector<std::vector<uint32_t>> offsets(a.tracks);
    Bytes frame(a.sampleSize, 0);
    const uint8_t head[6] = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};
    memcpy(frame.data(), head, frame.size() < 6 ? frame.size() : 6);
    w.out.reserve(w.out.size() + (size_t)a.samples * a.tracks * a.sampleSize + (size_t)a.samples * 8 + 4096);
    for (uint32_t n : sizes)
        for (uint32_t t = 0; t < a.tracks; ++t) {
            offsets[t].push_back((uint32_t)w.out.size());
            for (uint32_t i = 0; i < n; ++i)
                w.bytes(frame);
        }
    (void)mdatStart;
    w.Close(mdat);

    const uint32_t rate = 44100, duration = a.samples * 1024;
    size_t moov = w.Open("moov");
    size_t mvhd = w.OpenFull("mvhd", 0, 0);
    w.be32(0);
    w.be32(0);
    w.be32(1000);
    w.be32((uint32_t)((uint64_t)duration * 1000 / rate));
    w.be32(0x10000);
    w.be16(0x100);
    w.zeros(10);
    const uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t m : matrix)
        w.be32(m);
    w.zeros(24);
    w.be32(a.tracks + 1);
    w.Close(mvhd);
    for (uint32_t t = 0; t < a.tracks; ++t) {
        size_t trak = w.Open("trak");
        size_t tkhd = w.OpenFull("tkhd", 0, 7);
        w.be32(0);
        w.be32(0);
        w.be32(t + 1);
        w.be32(0);
        w.be32((uint32_t)((uint64_t)duration * 1000 / rate));
        w.zeros(8);
        w.be16(0);
        w.be16(0);
        w.be16(0x100);
        w.be16(0);
        for (uint32_t m : matrix)
            w.be32(m);
        w.be32(0);
        w.be32(0);
        w.Close(tkhd);
        size_t mdia = w.Open("mdia");
        size_t mdhd = w.OpenFull("mdhd", 0, 0);
        w.be32(0);
        w.be32(0);
        w.be32(rate);
        w.be32(duration);
        w.be16(0x55C4);
        w.be16(0);
        w.Close(mdhd);
        size_t hdlr = w.OpenFull("hdlr", 0, 0);
        w.be32(0);
        w.text("soun");
        w.zeros(12);
        w.text("SoundHandler");
        w.be8(0);
        w.Close(hdlr);
        size_t minf = w.Open("minf");
        size_t smhd = w.OpenFull("smhd", 0, 0);
        w.be32(0);
        w.Close(smhd);
        size_t dinf = w.Open("dinf");
        size_t dref = w.OpenFull("dref", 0, 0);
        w.be32(1);
        size_t url = w.OpenFull("url ", 0, 1);
        w.Close(url);
        w.Close(dref);
        w.Close(dinf);
        size_t stbl = w.Open("stbl");
        size_t stsd = w.OpenFull("stsd", 0, 0);
        w.be32(1);
        size_t mp4a = w.Open("mp4a");
        w.zeros(6);
        w.be16(1);
        w.zeros(8);
        w.be16(2);
        w.be16(16);
        w.be16(0);
        w.be16(0);
        w.be32(rate << 16);
        WriteEsds(w);
        w.Close(mp4a);
        w.Close(stsd);
        size_t stts = w.OpenFull("stts", 0, 0);
        w.be32(1);
        w.be32(a.samples);
        w.be32(1024);
        w.Close(stts);
        size_t stsc = w.OpenFull("stsc", 0, 0);
        size_t countAt = w.out.size();
        w.be32(0);
        uint32_t entries = 0, last = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (entries == 0 || sizes[i] != last) {
                w.be32((uint32_t)i + 1);
                w.be32(sizes[i]);
                w.be32(1);
                last = sizes[i];
                ++entries;
            }
        }
        w.out[countAt] = (uint8_t)(entries >> 24);
        w.out[countAt + 1] = (uint8_t)(entries >> 16);
        w.out[countAt + 2] = (uint8_t)(entries >> 8);
        w.out[countAt + 3] = (uint8_t)entries;
        w.Close(stsc);
        size_t stsz = w.OpenFull("stsz", 0, 0);
        w.be32(a.sizeTable ? 0 : a.sampleSize);
        w.be32(a.samples);
        if (a.sizeTable)
            for (uint32_t i = 0; i < a.samples; ++i)
                w.be32(a.sampleSize);
        w.Close(stsz);
        size_t stco = w.OpenFull("stco", 0, 0);
        w.be32((uint32_t)offsets[t].size());
        for (uint32_t o : offsets[t])
            w.be32(o);
        w.Close(stco);
        w.Close(stbl);
        w.Close(minf);
        w.Close(mdia);
        w.Close(trak);
    }
    w.Close(moov);
    return w.out;
}

// An H.264 sample of `units` NAL units that fill `bytes` bytes, with big-endian
// length fields of lengthSize bytes: an IDR slice header, then filler payload.
inline Bytes AvcSample(uint32_t bytes, uint32_t units, uint32_t lengthSize)
{
    Bytes out;
    out.reserve(bytes);
    const uint32_t per = bytes / units;
    for (uint32_t u = 0; u < units; ++u) {
        uint32_t len = (u + 1 == units ? bytes - (uint32_t)out.size() : per) - lengthSize;
        for (uint32_t i = lengthSize; i-- > 0;)
            out.push_back((uint8_t)(len >> (8 * i)));
        out.push_back(u == 0 ? 0x06 : 0x65); // SEI first, then slices
        for (uint32_t i = 1; i < len; ++i)
            out.push_back((uint8_t)(0x80 | (i * 7)));
    }
    return out;
}

}  // namespace benchmovies
