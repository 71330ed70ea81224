// avcC/hvcC configuration: the steps, the parameter set readers on sets written by
// x264 and x265 and on hand-made ones, the slice kind readers, the start-code
// builders, and records whose counts or lengths run past their end.
#include "container/config/Mpeg4Config.h"
#include "container/Mpeg4SampleEntries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// x264 (High profile, 176x144, 25 fps): avcC with one 24-byte SPS and a 6-byte PPS,
// followed by the High profile extension bytes.
const Bytes kX264HighAvcC = {
    0x01, 0x64, 0x00, 0x0B, 0xFF, 0xE1, 0x00, 0x18, 0x67, 0x64, 0x00, 0x0B, 0xAC, 0xD9, 0x42,
    0xC4, 0xEC, 0x04, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0C, 0x83, 0xC5, 0x0A,
    0x65, 0x80, 0x01, 0x00, 0x06, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0, 0xFD, 0xF8, 0xF8, 0x00};
const size_t kX264HighWalkEnd = 41; // the bytes the parameter set lists take
// x264 Baseline profile: SPS of 22 bytes, PPS of 5.
const Bytes kX264BaselineAvcC = {
    0x01, 0x42, 0xC0, 0x0B, 0xFF, 0xE1, 0x00, 0x16, 0x67, 0x42, 0xC0, 0x0B, 0xD9,
    0x02, 0xC4, 0xEC, 0x04, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0C,
    0x83, 0xC5, 0x0A, 0x92, 0x01, 0x00, 0x05, 0x68, 0xCB, 0x83, 0xCB, 0x20};
// x264 interlaced (frame_mbs_only_flag 0) SPS.
const Bytes kX264InterlacedSps = {0x67, 0x64, 0x00, 0x15, 0xAC, 0xD9, 0x42, 0xCA, 0xFC, 0xB8, 0x08, 0x80,
                                  0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x0F, 0x8A, 0x14, 0xCB};

// x265 (176x144, 64x64 coding tree blocks, 8x8 minimum coding blocks, two slices).
const Bytes kX265HvcCHead = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x3C, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F};
const Bytes kX265Vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                        0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0x95, 0x98, 0x09};
const Bytes kX265Sps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                        0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0xA0, 0x16, 0x20, 0x24,
                        0x59, 0x65, 0x66, 0x92, 0x4C, 0xAF, 0x01, 0x68, 0x08, 0x00, 0x00,
                        0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0xC8, 0x40};
const Bytes kX265Pps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x42, 0x40};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Be16(size_t v)
{
    return {(BYTE)(v >> 8), (BYTE)v};
}
// An hvcC record: the 22 head bytes, then one array of one unit per given set.
Bytes HvcC(const std::vector<std::pair<BYTE, Bytes>>& arrays)
{
    Bytes out = kX265HvcCHead;
    out.push_back((BYTE)arrays.size());
    for (const auto& a : arrays)
        out = Concat({out, {(BYTE)(0x80 | a.first)}, Be16(1), Be16(a.second.size()), a.second});
    return out;
}
Bytes AvcC(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps)
{
    Bytes out = {0x01, 0x64, 0x00, 0x1E, 0xFF, (BYTE)(0xE0 | sps.size())};
    for (const Bytes& s : sps)
        out = Concat({out, Be16(s.size()), s});
    out.push_back((BYTE)pps.size());
    for (const Bytes& p : pps)
        out = Concat({out, Be16(p.size()), p});
    return out;
}

// Writes fields most significant first and escapes the result like an encoder does.
class BitWriter
{
public:
    BitWriter& Put(ULONGLONG v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((v >> i) & 1);
        return *this;
    }
    BitWriter& UE(DWORD v)
    {
        ULONGLONG x = (ULONGLONG)v + 1;
        int n = 0;
        while ((x >> (n + 1)) != 0)
            ++n;
        Put(0, n);
        return Put(x, n + 1);
    }
    Bytes Nal() const
    {
        Bytes raw;
        for (size_t i = 0; i < bits.size(); i += 8) {
            BYTE b = 0;
            for (size_t j = 0; j < 8; ++j)
                b = (BYTE)(b << 1 | (i + j < bits.size() ? bits[i + j] : 0));
            raw.push_back(b);
        }
        Bytes out;
        int zeros = 0;
        for (BYTE b : raw) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(0x03);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<int> bits;
};

// A Baseline SPS with the given frame_mbs_only_flag and, when units is given, VUI
// timing information.
Bytes AvcSps(int frameMbsOnly, bool timing, DWORD units = 0, DWORD scale = 0)
{
    BitWriter w;
    w.Put(0x67, 8).Put(66, 8).Put(0, 8).Put(30, 8).UE(0);
    w.UE(0).UE(0).UE(0); // log2_max_frame_num_minus4, poc type 0, its lsb size
    w.UE(1).Put(0, 1).UE(10).UE(8);
    w.Put(frameMbsOnly, 1);
    if (!frameMbsOnly)
        w.Put(0, 1);
    w.Put(1, 1).Put(0, 1); // direct_8x8, no cropping
    w.Put(1, 1);           // vui present
    w.Put(1, 1).Put(255, 8).Put(4, 16).Put(3, 16); // extended SAR
    w.Put(0, 1).Put(0, 1).Put(0, 1);               // overscan, signal type, chroma loc
    w.Put(timing ? 1 : 0, 1);
    if (timing)
        w.Put(units, 32).Put(scale, 32).Put(1, 1);
    w.Put(1, 1); // a stop bit
    return w.Nal();
}

struct Parsed
{
    HRESULT hr;
    DWORD dwFrameRate;
    DWORD dwFieldCoded;
    TrackData track;
};
Parsed ParseAvc(Bytes& record, DWORD dwFrameRate = 0)
{
    Parsed p{};
    p.dwFrameRate = dwFrameRate;
    p.track.lpAvcC = record.data();
    p.track.dwAvcCSize = (DWORD)record.size();
    p.hr = ParseAvcC(&p.track, &p.dwFrameRate, &p.dwFieldCoded, nullptr);
    return p;
}

TEST(AvcConfigTest, SetsTheTrackFromTheRecord)
{
    Bytes record = kX264HighAvcC;
    TrackData track{};
    track.lpAvcC = record.data();
    track.dwAvcCSize = (DWORD)record.size();
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(SetAvcConfig(&track), 0);
        EXPECT_EQ(track.dwObjectType, 69u);
        EXPECT_EQ(track.dwAvcNalLengthSize, 4u);
        EXPECT_EQ(track.lpCodecFormat, record.data());
        EXPECT_EQ(track.dwCodecFormatLength, 45u);
    }
    record[4] = 0xFC;
    EXPECT_EQ(SetAvcConfig(&track), 0);
    EXPECT_EQ(track.dwAvcNalLengthSize, 1u);
}

TEST(AvcConfigTest, ReadsFrameRateAndFieldCoding)
{
    struct Case
    {
        const char* name;
        Bytes record;
        DWORD dwFrameRate;
        DWORD dwFieldCoded;
    };
    const Case cases[] = {
        {"x264 high", kX264HighAvcC, 25000, 0},
        {"x264 baseline", kX264BaselineAvcC, 25000, 0},
        {"x264 interlaced, then progressive", AvcC({kX264InterlacedSps, AvcSps(1, false)}, {}), 25000, 1},
        {"progressive, then interlaced", AvcC({AvcSps(1, false), AvcSps(0, false)}, {}), 0, 1},
        {"50 / 1", AvcC({AvcSps(1, true, 1, 50)}, {}), 25000, 0},
        {"60000 / 1001", AvcC({AvcSps(1, true, 1001, 60000)}, {}), 29970, 0},
        {"last timing wins", AvcC({AvcSps(1, true, 1, 50), AvcSps(1, true, 1001, 60000)}, {}), 29970, 0},
        {"zero units per tick keeps the rate", AvcC({AvcSps(1, true, 1, 50), AvcSps(1, true, 0, 60)}, {}),
         25000, 0},
        {"rate beyond 32 bits", AvcC({AvcSps(1, true, 1, 0xFFFFFFFF)}, {}), 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        Bytes record = c.record;
        Parsed p = ParseAvc(record);
        EXPECT_EQ(p.hr, 0) << c.name;
        EXPECT_EQ(p.dwFrameRate, c.dwFrameRate) << c.name;
        EXPECT_EQ(p.dwFieldCoded, c.dwFieldCoded) << c.name;
    }
}

TEST(AvcConfigTest, BuildsStartCodeParameterSets)
{
    BYTE* pOut = nullptr;
    DWORD cbOut = 0;
    ASSERT_EQ(BuildAvcParameterSets(kX264HighAvcC.data(), (DWORD)kX264HighAvcC.size(), &pOut, &cbOut), S_OK);
    Bytes expected = Concat({{0, 0, 0, 1}, Bytes(kX264HighAvcC.begin() + 8, kX264HighAvcC.begin() + 32),
                             {0, 0, 0, 1}, Bytes(kX264HighAvcC.begin() + 35, kX264HighAvcC.begin() + 41)});
    ASSERT_EQ(cbOut, 38u);
    EXPECT_EQ(Bytes(pOut, pOut + cbOut), expected);
    free(pOut);

    // Two SPS and two PPS in record order; all 8 bits of the PPS count are used.
    Bytes record = AvcC({{0x67, 1}, {0x67, 2, 2}}, {{0x68, 3}, {0x68, 4}});
    ASSERT_EQ(BuildAvcParameterSets(record.data(), (DWORD)record.size(), &pOut, &cbOut), S_OK);
    EXPECT_EQ(Bytes(pOut, pOut + cbOut), Bytes({0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x67, 2, 2, 0, 0, 0, 1,
                                                0x68, 3, 0, 0, 0, 1, 0x68, 4}));
    free(pOut);
}

// The start-code form of the given units.
Bytes StartCodes(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes& u : units)
        out = Concat({out, {0, 0, 0, 1}, u});
    return out;
}

// Builds the start-code sets of a record; empty when it is refused.
Bytes BuiltSets(HRESULT (*build)(const BYTE*, DWORD, BYTE**, DWORD*), const Bytes& record, HRESULT* phr)
{
    BYTE* pOut = (BYTE*)1;
    DWORD cbOut = 1;
    *phr = build(record.data(), (DWORD)record.size(), &pOut, &cbOut);
    Bytes out = pOut && cbOut ? Bytes(pOut, pOut + cbOut) : Bytes();
    if (FAILED(*phr)) {
        EXPECT_EQ(pOut, nullptr);
        EXPECT_EQ(cbOut, 0u);
    }
    free(pOut);
    return out;
}

TEST(AvcConfigTest, RecordsRunningPastTheirEndKeepTheWholeSetsBeforeTheCut)
{
    // Every cut of the x264 record inside its parameter set lists, each a heap copy of
    // exactly its length: the parse refuses it, the start-code sets keep the SPS once
    // it is whole.
    const Bytes sps(kX264HighAvcC.begin() + 8, kX264HighAvcC.begin() + 32);
    const Bytes pps(kX264HighAvcC.begin() + 35, kX264HighAvcC.begin() + 41);
    for (size_t n = 0; n <= kX264HighAvcC.size(); ++n) {
        Bytes record(kX264HighAvcC.begin(), kX264HighAvcC.begin() + n);
        bool complete = n >= kX264HighWalkEnd;
        Parsed p = ParseAvc(record);
        EXPECT_EQ(p.hr, complete ? S_OK : E_FAIL) << n;
        HRESULT hr;
        Bytes sets = BuiltSets(BuildAvcParameterSets, record, &hr);
        EXPECT_EQ(sets, complete ? StartCodes({sps, pps}) : n >= 32 ? StartCodes({sps}) : Bytes()) << n;
        EXPECT_EQ(hr, n >= 32 ? S_OK : E_FAIL) << n;
    }
    struct Case
    {
        const char* name;
        Bytes record;
        Bytes sets; // the start-code sets kept; empty when the record is refused
    };
    const Case cases[] = {
        {"31 SPS announced, one there", Concat({{1, 0x64, 0, 0x1E, 0xFF, 0xFF}, Be16(2), {0x67, 0}}),
         StartCodes({{0x67, 0}})},
        {"SPS length 0xFFFF", Concat({{1, 0x64, 0, 0x1E, 0xFF, 0xE1}, Be16(0xFFFF), {0x67, 0}, {0}}), {}},
        {"PPS count 255, none there", Concat({{1, 0x64, 0, 0x1E, 0xFF, 0xE1}, Be16(2), {0x67, 0}, {0xFF}}),
         StartCodes({{0x67, 0}})},
        {"PPS length cut", Concat({{1, 0x64, 0, 0x1E, 0xFF, 0xE0, 0x01, 0x00}}), {}},
    };
    for (const Case& c : cases) {
        Bytes record = c.record;
        Mpeg4Status text;
        TrackData track{};
        track.lpAvcC = record.data();
        track.dwAvcCSize = (DWORD)record.size();
        DWORD dwRate = 0, dwField = 0;
        EXPECT_EQ(ParseAvcC(&track, &dwRate, &dwField, &text), E_FAIL) << c.name;
        EXPECT_STRNE(text, "") << c.name;
        HRESULT hr;
        EXPECT_EQ(BuiltSets(BuildAvcParameterSets, record, &hr), c.sets) << c.name;
        EXPECT_EQ(hr, c.sets.empty() ? E_FAIL : S_OK) << c.name;
    }
    // Too short for the length size byte: the step leaves the track alone.
    Bytes tiny = {1, 0x64, 0};
    TrackData track{};
    track.lpAvcC = tiny.data();
    track.dwAvcCSize = 3;
    EXPECT_EQ(SetAvcConfig(&track), 1);
    EXPECT_EQ(track.dwObjectType, 0u);
    EXPECT_EQ(track.lpCodecFormat, nullptr);
}

TEST(AvcConfigTest, TruncatedParameterSetsReadOnlyTheirBytes)
{
    for (const Bytes* full : {&kX264InterlacedSps}) {
        for (size_t n = 0; n <= full->size(); ++n) {
            Bytes sps(full->begin(), full->begin() + n);
            DWORD dwRate = 7, dwField = 0;
            EXPECT_EQ(ParseAvcSps(sps.data(), (DWORD)n, &dwRate, &dwField), 0);
        }
    }
}

TEST(AvcSliceTypeTest, ClassifiesSlices)
{
    struct Case
    {
        const char* name;
        Bytes nal;
        DWORD kind;
    };
    const Case cases[] = {
        {"x264 IDR slice (type 7)", {0x65, 0x88, 0x84, 0x00, 0x33}, 1},
        {"x264 P slice (type 5)", {0x41, 0x9A, 0x21, 0x6C}, 2},
        {"B (type 1)", {0x01, 0xA0}, 3},
        {"B (type 6)", {0x01, 0x9C}, 3},
        {"I (type 2)", {0x01, 0xB0}, 1},
        {"SI (type 4)", {0x01, 0x94}, 1},
        {"I (type 9)", {0x01, 0x8A}, 1},
        {"SP (type 3)", {0x01, 0x90}, 2},
        {"P (type 0)", {0x01, 0xC0}, 2},
        {"out of range (type 12)", {0x01, 0x8D}, 2},
        {"header only", {0x41}, 2}, // zeros past the end: slice_type 0xFFFFFFFF
    };
    for (const Case& c : cases) {
        Bytes nal = c.nal;
        DWORD kind = 0;
        EXPECT_EQ(GetAvcSliceType(nal.data(), (DWORD)nal.size(), &kind), 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    const BYTE idr[] = {0x65, 0x88};
    EXPECT_EQ(GetAvcSliceType(idr, sizeof(idr), nullptr), 0);
}

TrackData HevcTrack(Bytes& record)
{
    TrackData track{};
    track.lpHvcC = record.data();
    track.dwHvcCSize = (DWORD)record.size();
    return track;
}

TEST(HevcConfigTest, ReadsTheX265Record)
{
    Bytes record = HvcC({{32, kX265Vps}, {33, kX265Sps}, {34, kX265Pps}});
    TrackData track = HevcTrack(record);
    track.wHevcDependentSliceSegments = 9; // overwritten by the PPS
    EXPECT_EQ(ParseHvcC(&track, nullptr), 0);
    EXPECT_EQ(track.dwObjectType, 71u);
    EXPECT_EQ(track.dwHevcNalLengthSize, 4u);
    EXPECT_EQ(track.lpCodecFormat, record.data());
    EXPECT_EQ(track.dwCodecFormatLength, (DWORD)record.size());
    EXPECT_EQ(track.wHevcPicWidth, 176);
    EXPECT_EQ(track.wHevcPicHeight, 144);
    EXPECT_EQ(track.wHevcLog2MinCbSizeMinus3, 0);
    EXPECT_EQ(track.wHevcLog2DiffMaxMinCbSize, 3);
    EXPECT_EQ(track.wHevcDependentSliceSegments, 0);
    EXPECT_EQ(track.wHevcExtraSliceHeaderBits, 0);

    BYTE* pOut = nullptr;
    DWORD cbOut = 0;
    ASSERT_EQ(BuildHevcParameterSets(record.data(), (DWORD)record.size(), &pOut, &cbOut), S_OK);
    EXPECT_EQ(Bytes(pOut, pOut + cbOut), Concat({{0, 0, 0, 1}, kX265Vps, {0, 0, 0, 1}, kX265Sps, {0, 0, 0, 1}, kX265Pps}));
    EXPECT_EQ(cbOut, 85u);
    free(pOut);
}

TEST(HevcConfigTest, ReadsSubLayersAndPictureParameters)
{
    // An SPS with two sub-layers, the first with profile and level present, a
    // conformance window, and sub-layer ordering info for every layer.
    BitWriter w;
    w.Put(0x4201, 16).Put(0, 4).Put(2, 3).Put(1, 1);
    auto profile = [&](DWORD idc, DWORD compat) {
        w.Put(0, 2).Put(0, 1).Put(idc, 5).Put(compat, 32).Put(0xA, 4).Put(0, 43).Put(0, 1);
    };
    profile(4, 0); // the range extension form: nine single bits
    w.Put(120, 8);
    w.Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1); // sub-layer 0: profile + level; 1: none
    for (int i = 2; i < 8; ++i)
        w.Put(0, 2);
    profile(1, 0x40000000);
    w.Put(90, 8);
    w.UE(0).UE(1).UE(1920).UE(1080).Put(1, 1).UE(0).UE(0).UE(0).UE(4);
    w.UE(0).UE(0).UE(4);
    w.Put(1, 1);
    for (int i = 0; i < 3; ++i)
        w.UE(4).UE(2).UE(0);
    w.UE(1).UE(2);
    const Bytes sps = w.Nal();

    BitWriter p;
    p.Put(0x4401, 16).UE(0).UE(0).Put(1, 1).Put(0, 1).Put(5, 3);
    const Bytes pps = p.Nal();

    Bytes record = HvcC({{39, {0x4E, 0x01, 0x05}}, {33, sps}, {34, pps}});
    TrackData track = HevcTrack(record);
    EXPECT_EQ(ParseHvcC(&track, nullptr), 0);
    EXPECT_EQ(track.wHevcPicWidth, 1920);
    EXPECT_EQ(track.wHevcPicHeight, 1080);
    EXPECT_EQ(track.wHevcLog2MinCbSizeMinus3, 1);
    EXPECT_EQ(track.wHevcLog2DiffMaxMinCbSize, 2);
    EXPECT_EQ(track.wHevcDependentSliceSegments, 1);
    EXPECT_EQ(track.wHevcExtraSliceHeaderBits, 5);
}

TEST(HevcConfigTest, RecordsRunningPastTheirEndKeepTheWholeSetsBeforeTheCut)
{
    // VPS, SPS and PPS arrays end at 52, 99 and 111 bytes.
    const Bytes full = HvcC({{32, kX265Vps}, {33, kX265Sps}, {34, kX265Pps}});
    ASSERT_EQ(full.size(), 111u);
    for (size_t n = 0; n < full.size(); ++n) {
        Bytes record(full.begin(), full.begin() + n);
        TrackData track = HevcTrack(record);
        EXPECT_EQ(ParseHvcC(&track, nullptr), E_FAIL) << n;
        HRESULT hr;
        Bytes sets = BuiltSets(BuildHevcParameterSets, record, &hr);
        EXPECT_EQ(hr, n >= 52 ? S_OK : E_FAIL) << n;
        EXPECT_EQ(sets, n >= 99   ? StartCodes({kX265Vps, kX265Sps})
                        : n >= 52 ? StartCodes({kX265Vps})
                                  : Bytes())
            << n;
    }
    // More arrays or units announced than there are: the one whole SPS stays.
    Bytes arrays = HvcC({{33, kX265Sps}});
    arrays[22] = 200;
    Bytes units = HvcC({{33, kX265Sps}});
    units[24] = 0xFF;
    for (Bytes* record : {&arrays, &units}) {
        TrackData track = HevcTrack(*record);
        Mpeg4Status text;
        EXPECT_EQ(ParseHvcC(&track, &text), E_FAIL);
        EXPECT_STRNE(text, "");
        HRESULT hr;
        EXPECT_EQ(BuiltSets(BuildHevcParameterSets, *record, &hr), StartCodes({kX265Sps}));
        EXPECT_EQ(hr, S_OK);
    }
    // An empty list of arrays is a complete record with no parameter sets.
    Bytes empty = HvcC({});
    BYTE* pOut = (BYTE*)1;
    DWORD cbOut = 1;
    EXPECT_EQ(BuildHevcParameterSets(empty.data(), (DWORD)empty.size(), &pOut, &cbOut), S_OK);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(cbOut, 0u);
}

TEST(HevcConfigTest, TruncatedParameterSetsReadOnlyTheirBytes)
{
    for (const Bytes* full : {&kX265Sps, &kX265Pps}) {
        for (size_t n = 0; n <= full->size(); ++n) {
            Bytes nal(full->begin(), full->begin() + n);
            TrackData track{};
            EXPECT_EQ(ParseHevcSps(&track, nal.data(), (DWORD)n), 0);
            EXPECT_EQ(ParseHevcPps(&track, nal.data(), (DWORD)n), 0);
        }
    }
}

TEST(HevcSliceTypeTest, ClassifiesX265Slices)
{
    Bytes record = HvcC({{32, kX265Vps}, {33, kX265Sps}, {34, kX265Pps}});
    TrackData track = HevcTrack(record);
    ASSERT_EQ(ParseHvcC(&track, nullptr), 0);
    struct Case
    {
        const char* name;
        Bytes nal;
        DWORD kind;
    };
    // Two slice segments per picture: the second carries a 4-bit address (3 x 3 blocks).
    const Case cases[] = {
        {"IDR, first segment", {0x28, 0x01, 0xAF, 0x1D, 0x80}, 1},
        {"IDR, second segment", {0x28, 0x01, 0x26, 0xF1, 0xC8}, 1},
        {"TRAIL_R P, first", {0x02, 0x01, 0xD0, 0x21}, 2},
        {"TRAIL_R P, second", {0x02, 0x01, 0x4D, 0x02, 0x14}, 2},
        {"TRAIL_R B, first", {0x02, 0x01, 0xE0, 0x44}, 3},
        {"TRAIL_R B, second", {0x02, 0x01, 0x4E, 0x04, 0x49}, 3},
        {"TRAIL_N B, second", {0x00, 0x01, 0x4E, 0x02, 0x4F}, 3},
    };
    for (const Case& c : cases) {
        Bytes nal = c.nal;
        DWORD kind = 0;
        EXPECT_EQ(GetHevcSliceType(&track, nal.data(), (DWORD)nal.size(), &kind), 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

// The first slice of a window of length-prefixed units, as the picture check and the
// intra search read it: units before it are stepped over, and a window whose units
// end (or run past it) before a slice has none.
TEST(FirstSliceKindTest, FindsTheFirstSliceOfAWindow)
{
    TrackData avc{};
    Mpeg4SetCodec(&avc, MPEG4_CODEC_H264);
    struct Case
    {
        const char* name;
        Bytes window;
        DWORD lengthSize;
        bool found;
        DWORD kind;
    };
    const Case cases[] = {
        {"SEI, then IDR", {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x33}, 4, true, 1},
        {"P slice first", {0, 0, 0, 4, 0x41, 0x9A, 0x21, 0x6C}, 4, true, 2},
        {"one-byte lengths", {2, 0x06, 0x05, 5, 0x65, 0x88, 0x84, 0x00, 0x33}, 1, true, 1},
        {"SEI only", {0, 0, 0, 2, 0x06, 0x05}, 4, false, 0},
        {"SEI running past the window", {0, 0, 0, 0x7F, 0x06, 0x05, 0x65}, 4, false, 0},
        {"length field cut short", {0, 0, 0, 2, 0x06, 0x05, 0, 0}, 4, false, 0},
    };
    for (const Case& c : cases) {
        DWORD kind = 9;
        EXPECT_EQ(GetFirstSliceKind(&avc, c.window.data(), (DWORD)c.window.size(), c.lengthSize, &kind), c.found)
            << c.name;
        if (c.found) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }

    Bytes record = HvcC({{32, kX265Vps}, {33, kX265Sps}, {34, kX265Pps}});
    TrackData hevc = HevcTrack(record);
    ASSERT_EQ(ParseHvcC(&hevc, nullptr), 0);
    Bytes window = {0, 0, 0, 3, 0x40, 0x01, 0x0C, 0, 0, 0, 5, 0x02, 0x01, 0xD0, 0x21, 0x00};
    DWORD kind = 0;
    EXPECT_TRUE(GetFirstSliceKind(&hevc, window.data(), (DWORD)window.size(), 4, &kind));
    EXPECT_EQ(kind, 2u);
}

TEST(HevcSliceTypeTest, UsesTheRecordsPictureFields)
{
    TrackData track{};
    track.wHevcPicWidth = 1920;
    track.wHevcPicHeight = 1080;
    track.wHevcLog2DiffMaxMinCbSize = 3; // 64 x 64: 30 x 17 = 510 blocks, 9-bit addresses
    auto slice = [](DWORD type, int first, int dependent, int addressBits, int extra, DWORD sliceType) {
        BitWriter w;
        w.Put(0, 1).Put(type, 6).Put(1, 9).Put(first, 1);
        if (type >= 16 && type <= 23)
            w.Put(0, 1);
        w.UE(0);
        if (!first) {
            if (dependent >= 0)
                w.Put(dependent, 1);
            w.Put(0x155, addressBits);
        }
        w.Put(0, extra).UE(sliceType).Put(1, 1);
        return w.Nal();
    };
    struct Case
    {
        const char* name;
        WORD wDependent;
        WORD wExtra;
        Bytes nal;
        DWORD kind; // 9: left alone
    };
    const Case cases[] = {
        {"9-bit address, P", 0, 0, slice(1, 0, -1, 9, 0, 1), 2},
        {"CRA first segment, B", 0, 0, slice(21, 1, -1, 0, 0, 0), 3},
        {"extra header bits, I", 0, 3, slice(1, 0, -1, 9, 3, 2), 1},
        {"dependent segment", 1, 0, slice(1, 0, 1, 9, 0, 2), 9},
        {"independent segment of a dependent-enabled stream", 1, 0, slice(1, 0, 0, 9, 0, 0), 3},
        {"slice_type above 2", 0, 0, slice(1, 1, -1, 0, 0, 3), 9},
    };
    for (const Case& c : cases) {
        track.wHevcDependentSliceSegments = c.wDependent;
        track.wHevcExtraSliceHeaderBits = c.wExtra;
        Bytes nal = c.nal;
        DWORD kind = 9;
        EXPECT_EQ(GetHevcSliceType(&track, nal.data(), (DWORD)nal.size(), &kind), 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }

    // Block sizes no stream can have leave the kind alone rather than read garbage.
    track.wHevcDependentSliceSegments = 0;
    track.wHevcExtraSliceHeaderBits = 0;
    track.wHevcLog2DiffMaxMinCbSize = 0xFFFF;
    Bytes nal = slice(1, 0, -1, 9, 0, 1);
    DWORD kind = 9;
    EXPECT_EQ(GetHevcSliceType(&track, nal.data(), (DWORD)nal.size(), &kind), 0);
    EXPECT_EQ(kind, 9u);
}

TEST(HevcSliceTypeTest, TruncatedSlicesReadOnlyTheirBytes)
{
    const Bytes full = {0x28, 0x01, 0x26, 0xF1, 0xC8};
    TrackData track{};
    track.wHevcPicWidth = 176;
    track.wHevcPicHeight = 144;
    track.wHevcLog2DiffMaxMinCbSize = 3;
    for (size_t n = 0; n <= full.size(); ++n) {
        Bytes nal(full.begin(), full.begin() + n);
        DWORD kind = 0;
        GetHevcSliceType(&track, nal.data(), (DWORD)n, &kind);
        GetAvcSliceType(nal.data(), (DWORD)n, &kind);
    }
}

} // namespace
