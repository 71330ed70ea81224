// Hostile files, built in code: each gets a clear error, or plays the part that is
// sound, with no crash, no hang and a heap bounded by the file's size — through the
// parser alone, through the whole graph and through the mp4split program.
#include "tests/hostile/HostileSupport.h"

#include <algorithm>
#include <functional>
#include <random>

using namespace boxes;
using namespace hostile;

namespace {

enum class Outcome
{
    Refused, // the open fails with a message; mp4split exits 2 naming the file
    Plays,   // the open succeeds; what is delivered is the file's own bytes
};

const char* const kStbl = "moov/trak/mdia/minf/stbl";

std::string StblBox(const char* type)
{
    return std::string(kStbl) + "/" + type;
}

// Boxes nested `depth` deep (moov, then trak inside trak...), written front to back
// so that building it costs no more than its size.
Bytes DeeplyNested(uint32_t depth)
{
    Bytes out;
    out.reserve((size_t)depth * 8 + 8);
    for (uint32_t i = 0; i < depth; i++) {
        append(out, be32((depth - i) * 8 + 8));
        append(out, text(i == 0 ? "moov" : "trak"));
    }
    append(out, box("free"));
    return out;
}

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes out(n);
    for (uint8_t& b : out)
        b = (uint8_t)random();
    return out;
}

// A PCM movie whose sound samples lie in the moov part and whose fragment runs claim
// the impossible.
Bytes FragmentedWithRun(uint32_t runSamples)
{
    MovieSpec m;
    m.tracks.push_back(PcmTrack(441));
    m.moovFirst = true;
    m.fragmentDuration = 1000;
    m.trailing.push_back(box("moof", box("traf", fullBox("trun", 0, 0x000201, cat({be32(runSamples), be32(0)})))));
    return buildMovie(m);
}

// A PCM movie of 441 frames in the moov and `count` moofs of one frame each, as a
// live recorder writes them: tfhd with default-base-is-moof, trex giving duration
// and size, a run of one sample with its data offset, then its mdat.
Bytes ManyFragments(uint32_t count)
{
    MovieSpec m;
    m.tracks.push_back(PcmTrack(441));
    m.moovFirst = true;
    m.extraMoov = {box("mvex", fullBox("trex", 0, 0, cat({be32(1), be32(1), be32(1), be32(4), be32(0)})))};
    auto moof = [](uint32_t sequence, uint32_t dataOffset) {
        Bytes run = fullBox("trun", 0, 0x000001, cat({be32(1), be32(dataOffset)}));
        return box("moof", cat({fullBox("mfhd", 0, 0, be32(sequence)),
                                box("traf", {fullBox("tfhd", 0, 0x020000, be32(1)), run})}));
    };
    Bytes moofs;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t frame = 441 + i;
        // The data offset: behind this moof and its mdat header.
        append(moofs, moof(i + 1, (uint32_t)moof(i + 1, 0).size() + 8));
        append(moofs, box("mdat", Bytes{(uint8_t)frame, (uint8_t)(frame >> 8), 0, 0}));
    }
    m.trailing.push_back(moofs);
    return buildMovie(m);
}

// The H.264 and AAC movie with its audio (or video) sample entry replaced: the other
// track still plays.
Bytes WithAudioEntry(const Bytes& entry)
{
    MovieSpec m = AvcAacSpec();
    m.tracks[1].sampleEntry = entry;
    return buildMovie(m);
}
Bytes WithVideoEntry(const Bytes& entry)
{
    MovieSpec m = AvcAacSpec();
    m.tracks[0].sampleEntry = entry;
    return buildMovie(m);
}

struct Case
{
    const char* name;
    std::function<Bytes()> make;
    Outcome expect;
    const char* message; // what the parser's error text holds (refusals), or why a track of a
                         // played file got no pin; or null
    // What a played file delivers: output pins, and units over all pins (PCM frames,
    // samples of other codecs).
    size_t pins = 0;
    uint32_t units = 0;
};

std::vector<Case> Cases()
{
    const uint32_t frames = 4410;
    return {
        {"empty_file", [] { return Bytes{}; }, Outcome::Refused, "file length = 0"},
        {"random_64k", [] { return RandomBytes(65536, 10); }, Outcome::Refused, nullptr},
        {"size_zero_box_first", [] { return cat({be32(0), text("free"), PcmMovie()}); }, Outcome::Refused,
         "could not find moov atom"},
        {"truncated_inside_moov",
         [] {
             Bytes f = PcmMovie(4410, true);
             f.resize(findBox(f, "moov") + 200);
             return f;
         },
         Outcome::Refused, nullptr},
        {"truncated_inside_mdat",
         [=] {
             Bytes f = PcmMovie(frames, true);
             f.resize(findBox(f, "mdat") + 8 + 4 * 1000 + 2);
             return f;
         },
         Outcome::Plays, nullptr, 1, 1000},
        {"stsz_claims_2_31_sizes",
         [] { return replaceBox(PcmMovie(), StblBox("stsz"), fullBox("stsz", 0, 0, cat({be32(0), be32(0x80000000u)}))); },
         Outcome::Refused, nullptr},
        {"stsz_common_size_2_31_samples",
         [] { return replaceBox(PcmMovie(), StblBox("stsz"), fullBox("stsz", 0, 0, cat({be32(4), be32(0x80000000u)}))); },
         Outcome::Refused, "stsz atom holds fewer samples than its count 2147483648"},
        {"stsc_zero_samples_per_chunk", [] { return replaceBox(PcmMovie(), StblBox("stsc"), stsc({{1, 0, 1}})); },
         Outcome::Plays, nullptr, 1, 0},
        {"nested_100000_deep", [] { return cat({ftyp(), DeeplyNested(100000)}); }, Outcome::Refused, nullptr},
        {"trun_claims_ffffffff_samples", [] { return FragmentedWithRun(0xFFFFFFFFu); }, Outcome::Plays, nullptr, 1, 441},
        {"moofs_3000_of_one_frame", [] { return ManyFragments(3000); }, Outcome::Plays, nullptr, 1, 3441},
        {"chunk_offsets_past_end_of_file",
         [] {
             Bytes f = PcmMovie();
             std::vector<uint32_t> offsets(45, 0x7FFFFF00u);
             return replaceBox(f, StblBox("stco"), stco(offsets));
         },
         Outcome::Plays, nullptr, 1, 0},
        {"chunk_table_ends_before_the_samples_of_a_long_movie",
         [] {
             MovieSpec m;
             m.tracks.push_back(PcmTrack(441));
             m.tracks[0].timeScale = 1;
             m.tracks[0].duration = 0xFFFFFFFFu;
             Bytes f = buildMovie(m);
             const size_t stcoAt = findBox(f, StblBox("stco"));
             const uint32_t first = GetBE32(&f[stcoAt + 16]);
             return replaceBox(f, StblBox("stco"), stco({first}));
         },
         Outcome::Plays, nullptr, 1, 100},
        {"avcC_counts_run_past_its_end",
         [] {
             MovieSpec m = AvcAacSpec();
             m.tracks[0].sampleEntry = visualEntry("avc1", 64, 48, {box("avcC", {1, 0x42, 0, 0x1E, 0xFF, 0xE3, 0x00, 0x40, 0x67})});
             return buildMovie(m);
         },
         Outcome::Plays, nullptr, 1, 10},
        // The whole SPS and PPS before the cut still make the video pin's prefix.
        {"avcC_announces_more_pps_than_it_holds",
         [] {
             MovieSpec m = AvcAacSpec();
             const Bytes sps = avcSps(4, 3), pps = avcPps();
             m.tracks[0].sampleEntry = visualEntry(
                 "avc1", 64, 48,
                 {box("avcC", cat({{1, 0x42, 0, 0x1E, 0xFF, 0xE1}, be16((uint32_t)sps.size()), sps, {3},
                                   be16((uint32_t)pps.size()), pps}))});
             return buildMovie(m);
         },
         Outcome::Plays, nullptr, 2, 20},
        {"esds_sizes_point_past_the_box",
         [] {
             MovieSpec m = AvcAacSpec();
             m.tracks[1].sampleEntry =
                 audioEntry("mp4a", 0, {box("esds", {0, 0, 0, 0, 0x03, 0x7F, 0, 1, 0, 0x04, 0x7F, 0x40, 0x15})});
             return buildMovie(m);
         },
         Outcome::Plays, nullptr, 1, 10},
        // Counts that would drive allocations or loops far beyond the file.
        {"stts_entry_of_4g_samples", [] { return replaceBox(PcmMovie(), StblBox("stts"), stts({{0xFFFFFFFFu, 1}})); },
         Outcome::Plays, nullptr, 1, 4410},
        {"stts_claims_2_31_entries",
         [] { return replaceBox(PcmMovie(), StblBox("stts"), fullBox("stts", 0, 0, be32(0x80000000u))); },
         Outcome::Refused, "stts atom holds fewer entries than its count 2147483648"},
        {"ctts_entry_of_4g_samples",
         [] {
             return AppendChild(PcmMovie(), kStbl, ctts({{0xFFFFFFFFu, 1}}));
         },
         Outcome::Plays, nullptr, 1, 4410},
        {"stss_claims_4g_entries",
         [] {
             return AppendChild(PcmMovie(), kStbl, fullBox("stss", 0, 0, be32(0xFFFFFFFFu)));
         },
         Outcome::Refused, nullptr},
        {"stco_claims_2_30_offsets",
         [] { return replaceBox(PcmMovie(), StblBox("stco"), fullBox("stco", 0, 0, be32(0x40000000u))); },
         Outcome::Refused, nullptr},
        {"stsc_claims_2_28_entries",
         [] { return replaceBox(PcmMovie(), StblBox("stsc"), fullBox("stsc", 0, 0, be32(0x10000000u))); },
         Outcome::Refused, nullptr},
        {"mehd_duration_makes_huge_estimate",
         [] {
             MovieSpec m;
             m.tracks.push_back(PcmTrack(441));
             m.moovFirst = true;
             m.movieTimeScale = 1;
             m.fragmentDuration = 0xFFFFFFFFu;
             return buildMovie(m);
         },
         Outcome::Plays, nullptr, 1, 441},
        {"sample_size_ffffffff",
         [] {
             MovieSpec m = AvcAacSpec();
             Bytes f = buildMovie(m);
             std::vector<uint32_t> sizes;
             for (const Bytes& s : m.tracks[0].samples)
                 sizes.push_back((uint32_t)s.size());
             sizes[3] = 0xFFFFFFFFu;
             return replaceBox(f, StblBox("stsz"), stsz(0, (uint32_t)sizes.size(), sizes));
         },
         Outcome::Plays, nullptr, 2, 13},
        {"mdat_with_64_bit_size_past_the_end",
         [] { return cat({PcmMovie(), be32(1), text("mdat"), be64(0x7FFFFFFFFFFFFFF0ull)}); }, Outcome::Plays, nullptr, 1, 4410},
        {"muta_tag_only", [] { return text("MUTA"); }, Outcome::Plays, nullptr, 1, 0},
        // Configuration boxes cut short, with counts past their end or impossible values:
        // the track gets no pin and says why, the rest plays.
        {"dac3_truncated", [] { return WithAudioEntry(audioEntry("ac-3", 0, {box("dac3", {0x10})})); },
         Outcome::Plays, "dac3 atom is too short for its fields", 1, 10},
        {"dec3_substreams_past_its_end",
         [] { return WithAudioEntry(audioEntry("ec-3", 0, {box("dec3", {0x02, 0x0E, 0x20, 0x0F, 0x00})})); },
         Outcome::Plays, "dec3 atom holds fewer substreams than its count", 1, 10},
        {"dOps_zero_channels",
         [] { return WithAudioEntry(audioEntry("Opus", 0, {box("dOps", {0, 0, 1, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0})})); },
         Outcome::Plays, "dOps atom: 0 channels", 1, 10},
        {"dOps_mapping_past_its_end",
         [] { return WithAudioEntry(audioEntry("Opus", 0, {box("dOps", {0, 8, 1, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 1, 5})})); },
         Outcome::Plays, "dOps atom is too short for its coupled count", 1, 10},
        {"dfLa_block_past_its_end",
         [] { return WithAudioEntry(audioEntry("fLaC", 0, {box("dfLa", cat({be32(0), be32(0x80FFFFFF), zeros(34)}))})); },
         Outcome::Plays, "dfLa atom is too short for its metadata block", 1, 10},
        {"alac_rate_zero",
         [] {
             return WithAudioEntry(audioEntry(
                 "alac", 0, {box("alac", cat({be32(0), be32(4096), {0, 16, 40, 10, 14, 2}, be16(255), zeros(12)}))}));
         },
         Outcome::Plays, "alac atom: a rate of 0", 1, 10},
        {"alac_cookie_truncated", [] { return WithAudioEntry(audioEntry("alac", 0, {box("alac", zeros(6))})); },
         Outcome::Plays, "alac atom is too short for its frame length", 1, 10},
        {"av1C_truncated", [] { return WithVideoEntry(visualEntry("av01", 64, 48, {box("av1C", {0x81})})); },
         Outcome::Plays, "av1C atom is too short for its fields", 1, 10},
        {"vpcC_init_data_past_its_end",
         [] { return WithVideoEntry(visualEntry("vp09", 64, 48, {box("vpcC", {1, 0, 0, 0, 0, 10, 0x82, 2, 2, 2, 0xFF, 0xFF})})); },
         Outcome::Plays, "vpcC atom is too short for its initialization data", 1, 10},
        {"config_child_past_the_entry",
         [] { return WithAudioEntry(audioEntry("ec-3", 0, {cat({be32(0x7FFFFFF0), text("dec3"), zeros(5)})})); },
         Outcome::Plays, "ec-3 atom is too short for its child box", 1, 10},
        {"pcm_zero_channels", [] { return WithAudioEntry(audioEntry("sowt", 0, {}, 0, 16, 44100)); }, Outcome::Plays,
         "PCM sample entry with 0 channels", 1, 10},
        {"pcm_65535_channels", [] { return WithAudioEntry(audioEntry("sowt", 0, {}, 65535, 16, 44100)); }, Outcome::Plays,
         "PCM sample entry with 65535 channels (at most 64)", 1, 10},
        {"pcm_rate_zero", [] { return WithAudioEntry(audioEntry("in32", 0, {}, 2, 16, 0)); }, Outcome::Plays,
         "PCM sample entry with a rate of 0", 1, 10},
        {"codec_entry_of_2_mib",
         [] { return WithAudioEntry(audioEntry("ac-3", 0, {box("dac3", {0x10, 0x14, 0}), box("free", zeros(2 << 20))})); },
         Outcome::Plays, "ac-3 atom of 2097207 bytes is too large", 1, 10},
        {"unknown_sample_entry", [] { return WithAudioEntry(audioEntry("QDM2", 0, {})); }, Outcome::Plays,
         "unsupported sample entry 'QDM2'", 1, 10},
        // Pictures that are no JPEG behind a jpeg entry: the builder finds no frame header.
        {"jpeg_entry_over_other_pictures", [] { return WithVideoEntry(visualEntry("jpeg", 64, 48)); }, Outcome::Plays,
         "the splitter built no media type for it", 1, 10},
        {"mjpb_entry", [] { return WithVideoEntry(visualEntry("mjpb", 64, 48)); }, Outcome::Plays,
         "Motion JPEG format B ('mjpb') pictures are not JPEG streams: not delivered", 1, 10},
    };
}

// What a played case delivered: PCM pins carry nothing but the file's frames, in
// order. Returns the units delivered (PCM frames, other samples).
uint32_t ExpectSoundDelivery(const GraphRun& run, uint32_t frames)
{
    uint32_t units = 0;
    for (const auto& s : run.samples) {
        const host::TrackDescription* track = nullptr;
        for (const auto& t : run.tracks)
            if (t.pin == s.pin)
                track = &t;
        EXPECT_TRUE(track);
        if (track && track->codec == host::Codec::Pcm) {
            ExpectPcmFrames(s.bytes, frames);
            units += (uint32_t)s.bytes.size() / 4;
        } else {
            units++;
        }
    }
    return units;
}

} // namespace

TEST(HostileFiles, ParserRefusesOrOpensWithBoundedHeap)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        if (file.size() >= 4 && memcmp(file.data(), "MUTA", 4) == 0)
            continue; // the raw PCM form never reaches the parser
        ParserRun r = OpenWithParser(file);
        if (c.expect == Outcome::Refused) {
            EXPECT_TRUE(FAILED(r.hr));
            EXPECT_FALSE(r.error.empty());
            if (c.message) {
                EXPECT_EQ(r.error, c.message);
            }
        } else {
            EXPECT_EQ(r.hr, S_OK) << r.error;
            EXPECT_GT(r.tracks, 0u);
        }
        EXPECT_LE(r.peak, HeapBound(file.size())) << "file of " << file.size() << " bytes";
    }
}

TEST(HostileFiles, GraphRefusesWithAReasonOrPlaysWhatIsSound)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        memmeter::Start();
        GraphRun r = PlayInGraph(file);
        const int64_t peak = memmeter::Peak();
        if (c.expect == Outcome::Refused) {
            EXPECT_TRUE(FAILED(r.open));
            EXPECT_FALSE(r.openError.empty());
            continue;
        }
        EXPECT_EQ(r.open, S_OK) << r.openError;
        if (FAILED(r.open))
            continue;
        EXPECT_EQ(r.pins, c.pins);
        EXPECT_EQ(r.play, S_OK) << r.playError;
        EXPECT_EQ(r.completion.hr, S_OK);
        EXPECT_EQ(r.ends, (int)r.pins);
        EXPECT_EQ(ExpectSoundDelivery(r, 4410), c.units);
        if (c.message) {
            bool named = false;
            for (const auto& t : r.tracks)
                named = named || (t.pin < 0 && t.reason == c.message);
            EXPECT_TRUE(named) << "no track without a pin says: " << c.message;
        }
        // Pages, queues and threads of the graph come on top of what the parser needs.
        EXPECT_LE(peak, HeapBound(file.size()) + 16 * 1024 * 1024);
    }
}

TEST(HostileFiles, ProgramExitsTwoNamingTheFile)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        const std::string name = std::string(c.name) + ".mp4";
        ToolRun info = RunTool("info", file, name);
        if (c.expect == Outcome::Refused) {
            EXPECT_EQ(info.status, 2) << info.err;
            EXPECT_NE(info.err.find(name), std::string::npos) << info.err;
            EXPECT_EQ(std::count(info.err.begin(), info.err.end(), '\n'), 1) << info.err;
        } else {
            EXPECT_EQ(info.status, 0) << info.err;
            ToolRun play = RunTool("play", file, name);
            EXPECT_EQ(play.status, 0) << play.err;
        }
    }
}

TEST(HostileFiles, BoxesShowsABoundedTreeAndWhereReadingStopped)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        const std::string name = std::string(c.name) + ".mp4";
        ToolRun r = RunTool("boxes", file, name, true);
        // A tree that could be read to its end exits 0; one that stopped exits 2 with
        // the reason as the last line and on standard error, naming the file.
        ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << " " << r.err;
        const size_t lines = (size_t)std::count(r.out.begin(), r.out.end(), '\n');
        // One line per box recorded, and a box header takes at least 8 bytes of the file.
        EXPECT_LE(lines, file.size() / 8 + 2);
        if (r.status == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
            const size_t last = r.out.rfind("reading stopped: ");
            ASSERT_NE(last, std::string::npos) << r.out.substr(0, 400);
            EXPECT_EQ(r.out.find('\n', last), r.out.size() - 1);
        } else {
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
        // Following edit lists changes nothing about what plays and what is refused.
        if (c.expect == Outcome::Plays) {
            ToolRun play = RunTool("play --edit-lists", file, name);
            EXPECT_EQ(play.status, 0) << play.err;
        }
    }
    // The deep nest stops at the parser's depth bound, an empty file at its length.
    const std::vector<Case> cases = Cases();
    const Case* nested = nullptr;
    for (const Case& c : cases)
        if (std::string(c.name) == "nested_100000_deep")
            nested = &c;
    ASSERT_TRUE(nested);
    ToolRun deep = RunTool("boxes", nested->make(), "nested.mp4", true);
    EXPECT_EQ(deep.status, 2);
    EXPECT_NE(deep.err.find("boxes nested more than 64 deep"), std::string::npos) << deep.err;
    ToolRun empty = RunTool("boxes", Bytes{}, "empty.mp4", true);
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("file length = 0"), std::string::npos) << empty.err;
}

// Large pictures (4K intra frames reach 8 MiB) are delivered whole like the rest: the
// pages grow to the largest sample of the movie.
TEST(HostileFiles, LargeSamplesAreDelivered)
{
    using namespace boxes;
    MovieSpec m = AvcAacSpec(10);
    const size_t kLarge = 9u << 20;
    Bytes slice = avcSlice(1, 0);
    slice.resize(kLarge, 0x5A);
    m.tracks[0].samples[4] = lengthPrefixed({slice});
    GraphRun r = PlayInGraph(buildMovie(m));
    ASSERT_EQ(r.open, S_OK) << r.openError;
    ASSERT_EQ(r.play, S_OK) << r.playError;
    size_t video = 0, largest = 0;
    for (const auto& s : r.samples) {
        if (s.pin != 0)
            continue;
        video++;
        largest = std::max(largest, s.bytes.size());
    }
    EXPECT_EQ(video, 10u);
    EXPECT_EQ(largest, kLarge + 4); // start code in place of the length
}

// Pictures stored ahead of the audio that falls due with them (each beside the audio
// of three pictures later), in a movie of many read aheads: every sample still goes
// out as the file has it, whether it lies in the last read ahead, in the one before
// it or across the two.
TEST(HostileFiles, PicturesStoredAheadOfTheirAudioAreEachDeliveredWhole)
{
    using namespace boxes;
    const uint32_t kPictures = 240;
    MovieSpec m = AvcAacSpec(kPictures);
    TrackSpec& v = m.tracks[0];
    TrackSpec& a = m.tracks[1];
    a.timeScale = 1000;
    a.sampleDuration = 20;
    a.samples.clear();
    for (uint32_t i = 0; i < kPictures; i++) {
        // Sizes that vary, so that pictures end up across the end of a read ahead.
        Bytes slice = avcSlice(i == 0 ? 5 : 1, i == 0 ? 2 : 0);
        slice.resize(2000 + (i * 997) % 5000, uint8_t(i));
        v.samples[i] = lengthPrefixed({slice});
    }
    for (uint32_t j = 0; j < 2 * kPictures; j++)
        a.samples.push_back(Bytes(150 + j % 90, uint8_t(0x80 + j)));
    v.samplesPerChunk = a.samplesPerChunk = 1;
    // The media data in the order of the stored times: a picture's is its own time
    // less three pictures.
    std::vector<std::pair<int64_t, std::pair<int, uint32_t>>> order;
    for (uint32_t i = 0; i < kPictures; i++)
        order.push_back({int64_t(i) * 40 - 120, {0, i}});
    for (uint32_t j = 0; j < 2 * kPictures; j++)
        order.push_back({int64_t(j) * 20, {1, j}});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    const Bytes head = ftyp();
    Bytes data;
    std::vector<uint32_t> offsets[2];
    offsets[0].resize(kPictures);
    offsets[1].resize(2 * kPictures);
    for (const auto& o : order) {
        const int track = o.second.first;
        const uint32_t k = o.second.second;
        offsets[track][k] = uint32_t(head.size() + 8 + data.size());
        append(data, m.tracks[track].samples[k]);
    }
    v.replaceStbl = {{"stco", stco(offsets[0])}};
    a.replaceStbl = {{"stco", stco(offsets[1])}};
    const Bytes file = cat({head, box("mdat", data),
                            box("moov", cat({mvhd(1000, kPictures * 40), buildTrak(v, 0), buildTrak(a, 0)}))});

    for (bool receiveCanBlock : {false, true}) {
        SCOPED_TRACE(receiveCanBlock ? "queued" : "batched");
        GraphRun run = PlayInGraph(file, nullptr, receiveCanBlock);
        ASSERT_EQ(run.play, S_OK) << run.playError;
        std::vector<Bytes> pictures, frames;
        for (const auto& s : run.samples)
            (s.pin == 0 ? pictures : frames).push_back(s.bytes);
        ASSERT_EQ(pictures.size(), size_t(kPictures));
        ASSERT_EQ(frames.size(), size_t(2 * kPictures));
        for (uint32_t i = 0; i < kPictures; i++) {
            // A start code in place of the length; the key frame has its parameter
            // sets in front.
            const Bytes& stored = v.samples[i];
            const Bytes expected = cat({{0, 0, 0, 1}, Bytes(stored.begin() + 4, stored.end())});
            ASSERT_GE(pictures[i].size(), expected.size()) << "picture " << i;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pictures[i].end() - expected.size()))
                << "picture " << i;
            if (i != 0) {
                EXPECT_EQ(pictures[i].size(), expected.size()) << "picture " << i;
            }
        }
        for (uint32_t j = 0; j < 2 * kPictures; j++) {
            const Bytes& stored = a.samples[j];
            ASSERT_GE(frames[j].size(), stored.size()) << "frame " << j;
            EXPECT_TRUE(std::equal(stored.begin(), stored.end(), frames[j].end() - stored.size())) << "frame " << j;
        }
    }
}

// Two pictures whose chunks name the same bytes (a damaged offset table) each go out
// as the file has them, rewritten into start codes once: the worker reads runs of
// samples ahead into its pages and rewrites a picture where it lies, and that rewrite
// must never be what the other picture is made of.
TEST(HostileFiles, PicturesSharingTheirBytesAreEachMadeFromTheFile)
{
    boxes::MovieSpec movie = AvcAacSpec(10);
    movie.tracks[0].samplesPerChunk = 1;
    Bytes file = boxes::buildMovie(movie);
    // stco: header, version and flags, count, then one offset per picture; the
    // third picture's chunk is moved onto the second's bytes (the same P slice).
    file = boxes::editBox(file, "moov/trak/mdia/minf/stbl/stco", [](const Bytes& b) {
        Bytes edited = b;
        std::copy(edited.begin() + 20, edited.begin() + 24, edited.begin() + 24);
        return edited;
    });
    for (bool receiveCanBlock : {false, true}) {
        SCOPED_TRACE(receiveCanBlock ? "queued" : "batched");
        GraphRun run = PlayInGraph(file, nullptr, receiveCanBlock);
        ASSERT_EQ(run.play, S_OK) << run.playError;
        std::vector<Bytes> pictures;
        for (const auto& s : run.samples)
            if (s.pin == 0)
                pictures.push_back(s.bytes);
        ASSERT_EQ(pictures.size(), 10u);
        const Bytes slice = boxes::cat({{0, 0, 0, 1}, boxes::avcSlice(1, 0)});
        for (size_t i = 1; i < pictures.size(); i++)
            EXPECT_EQ(pictures[i], slice) << "picture " << i;
    }
}
