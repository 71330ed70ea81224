// Every scheme through the program, plain and fragmented: small H.264 movies built
// here, their samples encrypted by the test (tests/support/SampleEncryption) with the
// IVs and subsample maps in senc or placed by saiz/saio, demuxed with the key and
// compared byte for byte with the same movie left clear; and the damaged protection
// data each track names.
#include "tests/tools/ToolRun.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/SampleEncryption.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace boxes;
using toolrun::Program;
using toolrun::Result;
using toolrun::Temp;
using toolrun::WriteMovie;

namespace {

// Test vectors made for these tests.
const Bytes kKey = {0x6b, 0x1e, 0x90, 0x3d, 0x47, 0xa2, 0x05, 0xcc, 0x81, 0x5f, 0x3a, 0xe9, 0x12, 0x74, 0xb6, 0x08};
const Bytes kKid = {0xa0, 0xa1, 0xa2, 0xa3, 0xb0, 0xb1, 0xc0, 0xc1, 0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7};
const std::string kKeyText = "a0a1a2a3b0b1c0c1d0d1d2d3d4d5d6d7:6b1e903d47a205cc815f3ae91274b608";
// The key the samples of a seig group use from the fourth picture on.
const Bytes kKey2 = {0x19, 0x28, 0x37, 0x46, 0x55, 0x64, 0x73, 0x82, 0x91, 0xa0, 0xbf, 0xce, 0xdd, 0xec, 0xfb, 0x0a};
const Bytes kKid2 = {0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef};
const std::string kKey2Text = "e0e1e2e3e4e5e6e7e8e9eaebecedeeef:192837465564738291a0bfceddecfb0a";

Bytes AvcEntry()
{
    return visualEntry("avc1", 16, 16, {avcC({avcSps(1, 1)}, {avcPps()})});
}

Bytes Payload(size_t n, int seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 13 + seed);
    return b;
}

// A picture of two NAL units: a slice with slice data behind its header and filler.
std::vector<Bytes> Nals(uint32_t i)
{
    Bytes slice = i == 0 ? avcSlice(5, 2) : avcSlice(1, 0);
    append(slice, Payload(100 + 17 * i, (int)i));
    Bytes filler = cat({be8(0x0C), Bytes(30 + 5 * i, 0xFF), be8(0x80)});
    return {slice, filler};
}

const uint32_t kPictures = 6;

struct Scheme
{
    std::string name;
    uint8_t ivSize;   // 0: a constant IV
    uint8_t crypt, skip;
};

// Each NAL unit keeps its length and header clear; the schemes without a pattern
// protect whole blocks only, the pattern schemes leave the partial block to the
// pattern.
SubsampleMap MapOf(const Scheme& s, const std::vector<Bytes>& nals)
{
    SubsampleMap map;
    for (const Bytes& n : nals) {
        const uint32_t total = (uint32_t)n.size() + 4;
        uint32_t protectedBytes = total - 5;
        if (!s.crypt)
            protectedBytes &= ~15u;
        map.push_back({total - protectedBytes, protectedBytes});
    }
    return map;
}

Bytes IvOf(const Scheme& s, uint32_t i)
{
    Bytes iv = Payload(s.ivSize ? s.ivSize : 16, 40 + (int)i);
    return iv;
}

struct Layout
{
    bool fragmented = false;
    bool placedBySaio = false;  // saiz/saio point at the information, no senc
    bool wholeSamples = false;  // no subsample maps
    bool keyRotation = false;   // a seig group gives the last three pictures another KID
};

// The samples, clear or encrypted, and their information.
struct Samples
{
    std::vector<Bytes> data, ivs;
    std::vector<SubsampleMap> maps;
};

Samples MakeSamples(const Scheme* s, const Layout& l, const Bytes& key = kKey)
{
    Samples out;
    for (uint32_t i = 0; i < kPictures; i++) {
        const std::vector<Bytes> nals = Nals(i);
        Bytes sample = lengthPrefixed(nals);
        if (s) {
            SubsampleMap map = l.wholeSamples ? SubsampleMap{} : MapOf(*s, nals);
            const Bytes iv = IvOf(*s, s->ivSize ? i : 0);
            sample = EncryptSample(s->name, l.keyRotation && i >= 3 ? kKey2 : key, iv, s->crypt, s->skip, sample, map);
            out.ivs.push_back(s->ivSize ? iv : Bytes{});
            if (!l.wholeSamples)
                out.maps.push_back(map);
        }
        out.data.push_back(sample);
    }
    return out;
}

Bytes EntryOf(const Scheme* s)
{
    if (!s)
        return AvcEntry();
    return protectEntry(AvcEntry(), "encv",
                        sinf("avc1", s->name, kKid, s->ivSize, s->crypt, s->skip, s->ivSize ? Bytes{} : IvOf(*s, 0)));
}

// sgpd of one seig description (the second KID, the scheme's IV) and sbgp putting
// pictures 4 to 6 in it (group index as given).
Bytes SeigDescription(const Scheme& s)
{
    Bytes entry = cat({be8(0), be8((uint32_t)(s.crypt << 4 | s.skip)), be8(1), be8(s.ivSize), kKid2});
    if (!s.ivSize)
        entry = cat({entry, be8(16), IvOf(s, 0)});
    return fullBox("sgpd", 1, 0, cat({text("seig"), be32((uint32_t)entry.size()), be32(1), entry}));
}

Bytes SeigRuns(uint32_t group)
{
    return fullBox("sbgp", 0, 0, cat({text("seig"), be32(2), be32(3), be32(0), be32(3), be32(group)}));
}

Bytes PlainMovie(const Scheme* s, const Layout& l, const Samples& x)
{
    TrackSpec t;
    t.timeScale = 1000;
    t.width = t.height = 16;
    t.sampleEntry = EntryOf(s);
    t.samples = x.data;
    t.sampleDuration = 100;
    t.samplesPerChunk = 3;
    t.syncSamples = std::vector<uint32_t>{1};
    MovieSpec m;
    std::vector<uint8_t> sizes;
    const Bytes info = sampleInfo(x.ivs, x.maps, &sizes);
    if (s && !l.placedBySaio)
        t.extraStbl = {senc(x.ivs, x.maps)};
    if (s && l.placedBySaio) {
        t.extraStbl = {saiz(sizes), saio(0)};
        m.extraMoov = {box("free", info)};
    }
    if (s && l.keyRotation) {
        t.extraStbl.push_back(SeigDescription(*s));
        t.extraStbl.push_back(SeigRuns(1));
    }
    m.tracks = {t};
    Bytes file = buildMovie(m);
    if (s && l.placedBySaio)
        file = replaceBox(file, "moov/trak/mdia/minf/stbl/saio", saio(findBox(file, "moov/free") + 8));
    return file;
}

Bytes FragmentedMovie(const Scheme* s, const Layout& l, const Samples& x)
{
    TrackSpec t;
    t.timeScale = 1000;
    t.width = t.height = 16;
    t.sampleEntry = EntryOf(s);
    MovieSpec m;
    m.tracks = {t};
    const Bytes trex = fullBox("trex", 0, 0, cat({be32(1), be32(1), be32(0), be32(0), be32(0)}));
    m.extraMoov = {box("mvex", trex)};
    Bytes head = buildMovie(m);
    std::vector<uint8_t> sizes;
    const Bytes info = sampleInfo(x.ivs, x.maps, &sizes);
    auto moof = [&](uint32_t dataOffset, uint64_t infoOffset) {
        Bytes rows;
        for (uint32_t i = 0; i < kPictures; i++)
            append(rows, cat({be32(100), be32((uint32_t)x.data[i].size()), be32(i == 0 ? 0x02000000 : 0x01010000)}));
        Bytes trun = fullBox("trun", 0, 0x000701, cat({be32(kPictures), be32(dataOffset), rows}));
        std::vector<Bytes> children = {fullBox("tfhd", 0, 0x020000, be32(1)), fullBox("tfdt", 1, 0, be64(0)), trun};
        if (s && !l.placedBySaio)
            children.push_back(senc(x.ivs, x.maps));
        if (s && l.placedBySaio) {
            children.push_back(saiz(sizes));
            children.push_back(saio(infoOffset));
            children.push_back(box("free", info));
        }
        if (s && l.keyRotation) {
            children.push_back(SeigDescription(*s));
            children.push_back(SeigRuns(0x10001));
        }
        Bytes body;
        for (const Bytes& c : children)
            append(body, c);
        Bytes traf = box("traf", body);
        return box("moof", {fullBox("mfhd", 0, 0, be32(1)), traf});
    };
    Bytes draft = moof(0, 0);
    const uint32_t moofSize = (uint32_t)draft.size();
    const uint64_t infoOffset = s && l.placedBySaio ? findBox(draft, "moof/traf/free") + 8 : 0;
    Bytes mdat;
    for (const Bytes& d : x.data)
        append(mdat, d);
    return cat({head, moof(moofSize + 8, infoOffset), box("mdat", mdat)});
}

Bytes Movie(const Scheme* s, const Layout& l, const Samples& x)
{
    return l.fragmented ? FragmentedMovie(s, l, x) : PlainMovie(s, l, x);
}

// What demux writes for track 0, as delivered and in start-code form.
std::vector<std::string> Demuxed(const std::string& movie, const std::string& options)
{
    std::vector<std::string> out;
    for (const char* form : {"--raw", ""}) {
        const std::string dir = Temp(std::string("out") + (form[0] ? "raw" : "es"));
        Result r = Program("demux " + movie + " --force -o " + dir + " " + form + " " + options);
        EXPECT_EQ(r.status, 0) << r.err;
        out.push_back(toolrun::ReadText(dir + (form[0] ? "/track0.raw" : "/track0.h264")));
    }
    return out;
}

const Scheme kSchemes[] = {{"cenc", 8, 0, 0}, {"cens", 16, 1, 2}, {"cbc1", 16, 0, 0}, {"cbcs", 0, 1, 9}};

TEST(ProtectionSchemes, EverySchemeRoundTripsPlainAndFragmented)
{
    const Layout layouts[] = {{false, false, false, false}, {false, true, false, false}, {true, false, false, false},
                              {true, true, false, false},   {false, false, true, false}, {false, false, false, true},
                              {true, false, false, true}};
    for (const Layout& l : layouts) {
        const std::vector<std::string> clear = Demuxed(WriteMovie("clear.mp4", Movie(nullptr, l, MakeSamples(nullptr, l))), "");
        ASSERT_FALSE(clear[0].empty());
        for (const Scheme& s : kSchemes) {
            SCOPED_TRACE(s.name + (l.fragmented ? " fragmented" : " plain") + (l.placedBySaio ? ", saiz/saio" : ", senc") +
                         (l.wholeSamples ? ", whole samples" : "") + (l.keyRotation ? ", seig" : ""));
            const Samples x = MakeSamples(&s, l);
            const std::string movie = WriteMovie("protected.mp4", Movie(&s, l, x));
            Result info = Program("info " + movie);
            EXPECT_NE(info.out.find("no pin: encrypted (" + s.name + "): no key for KID a0a1a2a3b0b1c0c1d0d1d2d3d4d5d6d7"),
                      std::string::npos)
                << info.out << info.err;
            if (l.keyRotation) {
                // The group's KID is one the movie names.
                Result keyed = Program("info " + movie + " --key " + kKeyText + " --key " + kKey2Text);
                EXPECT_EQ(keyed.err.find("no track of"), std::string::npos) << keyed.err;
            }
            // Compared whole (a mismatch would print kilobytes of samples).
            EXPECT_TRUE(Demuxed(movie, "--key " + kKeyText + (l.keyRotation ? " --key " + kKey2Text : "")) == clear);
        }
    }
}

// With MP4SPLIT_WRITE_SEEDS=DIR the fuzz seeds of tests/data are written there (run by
// tests/data/make_protected_data.sh): a fragmented cbcs movie with a seig group placed
// by saiz/saio and a plain cens one with its maps in senc.
TEST(ProtectionSchemes, WritesTheFuzzSeedsWhenAsked)
{
    const char* dir = std::getenv("MP4SPLIT_WRITE_SEEDS");
    if (!dir)
        GTEST_SKIP() << "MP4SPLIT_WRITE_SEEDS not set";
    Layout fragmented;
    fragmented.fragmented = fragmented.placedBySaio = fragmented.keyRotation = true;
    const Layout plain;
    const std::pair<std::string, Bytes> seeds[] = {
        {"frag_cbcs_seig.mp4", Movie(&kSchemes[3], fragmented, MakeSamples(&kSchemes[3], fragmented))},
        {"cens_senc.mp4", Movie(&kSchemes[1], plain, MakeSamples(&kSchemes[1], plain))}};
    for (const auto& s : seeds)
        std::ofstream(std::string(dir) + "/" + s.first, std::ios::binary)
            .write((const char*)s.second.data(), (std::streamsize)s.second.size());
}

TEST(ProtectionSchemes, PsshBoxesAreListedWithTheirSystems)
{
    const Scheme cenc = kSchemes[0];
    const Layout plain;
    const Bytes widevine = {0xED, 0xEF, 0x8B, 0xA9, 0x79, 0xD6, 0x4A, 0xCE, 0xA3, 0xC8, 0x27, 0xDC, 0xD5, 0x1D, 0x21, 0xED};
    const Bytes other(16, 0x42);
    const Bytes pssh = cat({fullBox("pssh", 1, 0, cat({widevine, be32(1), kKid, be32(2), Bytes{1, 2}})),
                            fullBox("pssh", 0, 0, cat({other, be32(0)}))});
    Bytes file = editBox(Movie(&cenc, plain, MakeSamples(&cenc, plain)), "moov/mvhd",
                         [&](const Bytes& b) { return cat({b, pssh}); });
    const std::string movie = WriteMovie("pssh.mp4", file);
    Result info = Program("info --json " + movie);
    EXPECT_NE(info.out.find("\"pssh\":[{\"system_id\":\"edef8ba979d64acea3c827dcd51d21ed\",\"system\":\"Widevine\"},"
                            "{\"system_id\":\"42424242424242424242424242424242\",\"system\":\"unknown\"}]"),
              std::string::npos)
        << info.out;
    Result boxes = Program("boxes " + movie);
    EXPECT_NE(boxes.out.find("system_id=edef8ba979d64acea3c827dcd51d21ed system=Widevine kid_count=1"), std::string::npos)
        << boxes.out;
    EXPECT_NE(boxes.out.find("schm offset="), std::string::npos);
    EXPECT_NE(boxes.out.find("scheme_type=cenc scheme_version=65536"), std::string::npos);
    EXPECT_NE(boxes.out.find("tenc offset="), std::string::npos);
    EXPECT_NE(boxes.out.find("is_protected=1 iv_size=8 kid=a0a1a2a3b0b1c0c1d0d1d2d3d4d5d6d7"), std::string::npos);
    EXPECT_NE(boxes.out.find("senc offset="), std::string::npos);
    EXPECT_NE(boxes.out.find("flags=2 sample_count=6"), std::string::npos);
}

// A fuzzed protected movie whose run is cut by the end of its mdat, under a key that
// does not decrypt it: the track ends instead of leaving the run stalled.
TEST(ProtectionSchemes, ATrackTheKeyCannotDecryptEnds)
{
    const std::string movie = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/regression/protected_key_fails_in_a_cut_run.mp4";
    Result r = Program("play " + movie + " --key 00112233445566778899aabbccddeeff");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the key does not decrypt track 0"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("stalled"), std::string::npos) << r.err;
}

TEST(ProtectionSchemes, DamagedProtectionIsNamed)
{
    const Scheme cenc = kSchemes[0];
    const Layout plain;
    struct Case
    {
        const char* what;
        Bytes movie;
        std::string text;  // in info's output or demux's errors
    };
    std::vector<Case> cases;
    {
        Samples x = MakeSamples(&cenc, plain);
        x.maps[2][1].second += 1;  // sample 3's map one byte longer than the sample
        cases.push_back({"map that does not add up", Movie(&cenc, plain, x),
                         "sample 3: its subsample map does not add up to its"});
    }
    {
        Samples x = MakeSamples(&cenc, plain);
        Bytes file = Movie(&cenc, plain, x);
        const Bytes bad = protectEntry(AvcEntry(), "encv", sinf("avc1", "cenc", kKid, 12));
        cases.push_back({"IV size 12", replaceBox(file, "moov/trak/mdia/minf/stbl/stsd", stsd({bad})),
                         "no pin: encrypted (cenc): IV size 12 is not 0, 8 or 16"});
    }
    {
        Layout saio = plain;
        saio.placedBySaio = true;
        Bytes file = Movie(&cenc, saio, MakeSamples(&cenc, saio));
        cases.push_back({"information outside the file",
                         replaceBox(file, "moov/trak/mdia/minf/stbl/saio", boxes::saio(1ull << 40)),
                         "no pin: encrypted (cenc): sample information at byte 1099511627776"});
    }
    {
        Samples x = MakeSamples(&cenc, plain);
        x.ivs.resize(2);
        x.maps.resize(2);
        cases.push_back({"fewer IVs than samples", Movie(&cenc, plain, x),
                         "no pin: encrypted (cenc): the sample information counts 2 samples where the table has 6"});
    }
    {
        // Whole samples under another key: the length fields come out as noise.
        Layout whole = plain;
        whole.wholeSamples = true;
        const Scheme cbc1 = kSchemes[2];
        Bytes otherKey = kKey;
        otherKey[0] ^= 1;
        cases.push_back({"another key", Movie(&cbc1, whole, MakeSamples(&cbc1, whole, otherKey)),
                         "the key does not decrypt track 0"});
    }
    {
        // The seig group's KID without its key: those pictures are not delivered.
        Layout rotation = plain;
        rotation.keyRotation = true;
        cases.push_back({"no key for the group's KID", Movie(&cenc, rotation, MakeSamples(&cenc, rotation)),
                         "sample 4: no key for KID e0e1e2e3e4e5e6e7e8e9eaebecedeeef: not delivered"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string movie = WriteMovie("damaged.mp4", c.movie);
        Result info = Program("info " + movie + " --key " + kKeyText);
        Result demux = Program("demux " + movie + " --force -o " + Temp("damaged") + " --key " + kKeyText);
        EXPECT_NE((info.out + demux.err).find(c.text), std::string::npos) << info.out << demux.err;
        EXPECT_LT(demux.status, 128);
        // A track the key cannot decrypt ends; the others and the run end too.
        EXPECT_EQ(demux.err.find("stalled"), std::string::npos) << demux.err;
    }
}

} // namespace
