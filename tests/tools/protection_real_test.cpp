// Real movies of the conformance suite (ffmpeg's H.264 with and without B-frames and
// AAC, plain and fragmented; HEVC plain and fragmented) protected here under each scheme: every sample
// encrypted in place (video NAL by NAL behind clear length fields and headers, audio
// whole), the entries turned into encv/enca with their sinf and a senc put in each
// stbl, or in each traf with the runs' data offsets moved by what their moof grew. What packets and demux
// give with the key is what they give for the clear movie: every stamp, size and
// CRC, every byte written.
#include "container/Mpeg4SampleWalk.h"
#include "tests/tools/ToolRun.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"
#include "tests/support/SampleEncryption.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace boxes;
using toolrun::Program;
using toolrun::Result;
using toolrun::Temp;
using toolrun::WriteMovie;

namespace {

const std::string kConformance = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/conformance/";
// Test vectors made for these tests.
const Bytes kKey = {0x2c, 0x91, 0x04, 0xe7, 0x5a, 0x3b, 0xd8, 0x16, 0x7f, 0xa0, 0x49, 0xc2, 0x63, 0x0e, 0xb5, 0x88};
const Bytes kKid = {0x5e, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0};
const std::string kKeyText = "5e112233445566778899aabbccddeef0:2c9104e75a3bd8167fa049c2630eb588";

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Scheme
{
    std::string name;
    uint8_t ivSize;
    uint8_t crypt, skip;
};

// The movie with every track protected. A plain movie's moov must follow its mdat (no
// offset moves when the moov grows); in a fragmented one every run's data offset is
// counted from its moof (which grows by the senc boxes put in its trafs).
Bytes Protect(const Bytes& clear, const Scheme& s)
{
    std::vector<std::vector<Bytes>> trackIvs;
    std::vector<std::vector<SubsampleMap>> trackMaps;
    ParsedMovie parsed = ParseMovie(clear);
    EXPECT_TRUE(SUCCEEDED(parsed.hr)) << parsed.error;
    Bytes file = clear;
    for (DWORD t = 0; t < parsed.movie->GetTrackCount(); t++) {
        TrackData* track = parsed.track(t);
        const bool video = track->dwAvc || track->dwHevc;
        const std::string trak = "moov/trak[" + std::to_string(t) + "]";
        std::vector<Bytes> ivs;
        std::vector<SubsampleMap> maps;
        CMpeg4SampleWalk cursor(track);
        CMpeg4Track::SeekSample(track, &cursor, 0);
        for (DWORD i = 0; i < track->dwSampleCount; i++) {
            ULONGLONG pos = 0;
            DWORD size = 0;
            // The last sample comes with a failure: no sample follows it.
            CMpeg4Track::NextSample(track, &cursor, &pos, &size);
            if (size == 0 || pos + size > file.size())
                break;
            Bytes sample(file.begin() + (long)pos, file.begin() + (long)(pos + size));
            SubsampleMap map;
            if (video) {
                // Each NAL unit: its 4-byte length and 2 header bytes clear.
                for (size_t at = 0; at + 4 <= sample.size();) {
                    const uint32_t n = GetBE32(sample.data() + at);
                    uint32_t protectedBytes = n > 2 ? n - 2 : 0;
                    if (!s.crypt)
                        protectedBytes &= ~15u;
                    map.push_back({4 + n - protectedBytes, protectedBytes});
                    at += 4 + (size_t)n;
                }
            }
            Bytes iv(s.ivSize ? s.ivSize : 16);
            for (size_t k = 0; k < iv.size(); k++)
                iv[k] = (uint8_t)(i * 31 + k * 7 + t);
            if (!s.ivSize)
                iv.assign(16, 0x3c);
            const Bytes encrypted = EncryptSample(s.name, kKey, iv, s.crypt, s.skip, sample, map);
            std::copy(encrypted.begin(), encrypted.end(), file.begin() + (long)pos);
            ivs.push_back(s.ivSize ? iv : Bytes{});
            maps.push_back(map);
        }
        if (!video)
            maps.clear();
        trackIvs.push_back(ivs);
        trackMaps.push_back(maps);
    }
    // The boxes after every sample: a moov before the media data moves it as it grows.
    for (DWORD t = 0; t < parsed.movie->GetTrackCount(); t++) {
        TrackData* track = parsed.track(t);
        const bool video = track->dwAvc || track->dwHevc;
        const std::string trak = "moov/trak[" + std::to_string(t) + "]";
        const std::vector<Bytes>& ivs = trackIvs[t];
        const std::vector<SubsampleMap>& maps = trackMaps[t];
        // Audio keeps no maps: with a constant IV its senc is only a count. A fragmented
        // movie's moov holds no samples, its trafs hold the information.
        const bool fragmented = [&] {
            try {
                findBox(clear, "moof");
                return true;
            } catch (...) {
                return false;
            }
        }();
        const Bytes sencBox = fragmented ? senc({}, {}) : senc(ivs, maps);
        file = editBox(file, trak + "/mdia/minf/stbl/stsd", [&](const Bytes& stsd) {
            const size_t first = 16;
            const uint32_t entrySize = GetBE32(stsd.data() + first);
            Bytes entry(stsd.begin() + first, stsd.begin() + first + entrySize);
            const std::string format(entry.begin() + 4, entry.begin() + 8);
            Bytes protectedEntry = protectEntry(entry, video ? "encv" : "enca",
                                                sinf(format, s.name, kKid, s.ivSize, s.crypt, s.skip,
                                                     s.ivSize ? Bytes{} : Bytes(16, 0x3c)));
            return fullBox("stsd", 0, 0, cat({be32(1), protectedEntry, Bytes(stsd.begin() + first + entrySize, stsd.end())}));
        });
        file = editBox(file, trak + "/mdia/minf/stbl", [&](const Bytes& stbl) {
            return box("stbl", cat({Bytes(stbl.begin() + 8, stbl.end()), sencBox}));
        });
    }
    // Each traf gets the information of its run's samples, its moof's runs their
    // offsets moved by what the moof grew.
    std::vector<size_t> next(trackIvs.size(), 0);
    for (int k = 0;; k++) {
        const std::string moof = "moof[" + std::to_string(k) + "]";
        try {
            findBox(file, moof);
        } catch (...) {
            break;
        }
        std::vector<Bytes> sencs;
        uint32_t grown = 0;
        for (int j = 0;; j++) {
            const std::string traf = moof + "/traf[" + std::to_string(j) + "]";
            size_t at = 0, run = 0;
            try {
                at = findBox(file, traf + "/tfhd");
                run = findBox(file, traf + "/trun");
            } catch (...) {
                break;
            }
            const size_t t = GetBE32(file.data() + at + 12) - 1;
            const uint32_t count = GetBE32(file.data() + run + 12);
            std::vector<Bytes> ivs(trackIvs[t].begin() + (long)next[t], trackIvs[t].begin() + (long)(next[t] + count));
            std::vector<SubsampleMap> maps;
            if (!trackMaps[t].empty())
                maps.assign(trackMaps[t].begin() + (long)next[t], trackMaps[t].begin() + (long)(next[t] + count));
            next[t] += count;
            sencs.push_back(senc(ivs, maps));
            grown += (uint32_t)sencs.back().size();
        }
        for (size_t j = 0; j < sencs.size(); j++) {
            const std::string traf = moof + "/traf[" + std::to_string(j) + "]";
            file = editBox(file, traf + "/trun", [&](const Bytes& trun) {
                Bytes b = trun;
                const uint32_t offset = GetBE32(b.data() + 16) + grown;
                for (int q = 0; q < 4; q++)
                    b[16 + q] = (uint8_t)(offset >> (24 - 8 * q));
                return b;
            });
            file = editBox(file, traf, [&](const Bytes& b) { return box("traf", cat({Bytes(b.begin() + 8, b.end()), sencs[j]})); });
        }
    }
    return file;
}

TEST(ProtectionReal, EverySchemeDeliversTheClearMoviesSamples)
{
    const Scheme schemes[] = {{"cenc", 8, 0, 0}, {"cens", 8, 1, 9}, {"cbc1", 16, 0, 0}, {"cbcs", 0, 1, 9}};
    for (const char* name : {"h264_baseline_aac.mp4", "h264_high_bframes_aac.mp4", "hevc_hvc1.mp4",
                             "frag_default_base_moof.mp4", "frag_hevc.mp4"}) {
        const std::string clearPath = kConformance + name;
        const Bytes clear = ReadFile(clearPath);
        ASSERT_FALSE(clear.empty()) << name;
        Result reference = Program("packets " + clearPath);
        ASSERT_EQ(reference.status, 0) << reference.err;
        const std::string clearDir = Temp("clear");
        ASSERT_EQ(Program("demux " + clearPath + " --force -o " + clearDir).status, 0);
        for (const Scheme& s : schemes) {
            SCOPED_TRACE(std::string(name) + " " + s.name);
            const std::string movie = WriteMovie("protected.mp4", Protect(clear, s));
            Result packets = Program("packets " + movie + " --key " + kKeyText);
            ASSERT_EQ(packets.status, 0) << packets.err;
            EXPECT_TRUE(packets.out == reference.out) << packets.out.substr(0, 2000);
            const std::string dir = Temp("decrypted");
            Result demux = Program("demux " + movie + " --force -o " + dir + " --key " + kKeyText);
            ASSERT_EQ(demux.status, 0) << demux.err;
            for (const char* out : {"/track0.h264", "/track0.hevc", "/track1.aac"}) {
                const std::string expected = toolrun::ReadText(clearDir + out);
                EXPECT_TRUE(toolrun::ReadText(dir + out) == expected) << out;
            }
        }
    }
}

} // namespace
