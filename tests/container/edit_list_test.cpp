// The first edit of a track's edit list as a shift of its presentation times: empty
// edits delay, the first real edit's media time moves the start, and edit lists no
// player could follow are refused with a reason.
#include "container/Mpeg4Track.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"

#include <gtest/gtest.h>

#include <string>

using namespace boxes;

namespace {

struct EditEntry
{
    uint64_t duration;
    int64_t mediaTime;
    int16_t rate;
};

Bytes Elst(uint8_t version, const std::vector<EditEntry>& entries, int64_t count = -1)
{
    Bytes payload = be32(count < 0 ? (uint32_t)entries.size() : (uint32_t)count);
    for (const EditEntry& e : entries) {
        if (version == 1) {
            append(payload, be64(e.duration));
            append(payload, be64((uint64_t)e.mediaTime));
        } else {
            append(payload, be32((uint32_t)e.duration));
            append(payload, be32((uint32_t)e.mediaTime));
        }
        append(payload, be16((uint16_t)e.rate));
        append(payload, be16(0));
    }
    return fullBox("elst", version, 0, payload);
}

// One video track of 3 samples of 40 ms (time scale 1000, movie time scale 1000),
// with the edit box given (none when empty).
Bytes MovieWithEdits(const Bytes& elst)
{
    TrackSpec t;
    t.handler = "vide";
    t.timeScale = 1000;
    t.sampleEntry = box("jpeg", zeros(8));
    t.samples = {Bytes(10, 1), Bytes(20, 2), Bytes(30, 3)};
    t.sampleDuration = 40;
    MovieSpec m;
    m.tracks = {t};
    Bytes file = buildMovie(m);
    if (elst.empty())
        return file;
    Bytes edts = box("edts", elst);
    return editBox(file, "moov/trak", [&](const Bytes& trak) {
        Bytes grown = cat({trak, edts});
        Bytes size = be32((uint32_t)grown.size());
        std::copy(size.begin(), size.end(), grown.begin());
        return grown;
    });
}

} // namespace

TEST(EditList, FirstEditGivesTheShift)
{
    const uint64_t kHuge = 1ull << 63;
    struct Case
    {
        const char* name;
        Bytes elst;
        HRESULT hr;
        LONGLONG shift;      // 100-ns units, when the edit is followed
        const char* reason;  // part of the refusal's text
    } cases[] = {
        {"no edit list", {}, S_FALSE, 0, nullptr},
        {"no entries", Elst(0, {}), S_FALSE, 0, nullptr},
        {"media time moves the start", Elst(0, {{120, 20, 1}}), S_OK, -200000, nullptr},
        {"empty edit delays", Elst(0, {{500, -1, 1}, {120, 0, 1}}), S_OK, 5000000, nullptr},
        {"empty edit and media time", Elst(0, {{500, -1, 1}, {100, 20, 1}}), S_OK, 4800000, nullptr},
        {"only an empty edit", Elst(0, {{500, -1, 1}}), S_OK, 5000000, nullptr},
        {"version 1", Elst(1, {{500, -1, 1}, {100, 40, 1}}), S_OK, 4600000, nullptr},
        {"later edits do not count", Elst(0, {{40, 0, 1}, {40, 80, 1}}), S_OK, 0, nullptr},
        {"rate 0", Elst(0, {{120, 20, 0}}), E_FAIL, 0, "media rate 0"},
        {"media time past the track", Elst(0, {{120, 120, 1}}), E_FAIL, 0, "past the track"},
        {"media time below -1", Elst(0, {{120, -5, 1}}), E_FAIL, 0, "media time -5"},
        {"thousands of entries", Elst(0, std::vector<EditEntry>(3000, {1, 0, 1})), E_FAIL, 0, "3000 entries"},
        {"count past the box", Elst(0, {{120, 0, 1}}, 7), E_FAIL, 0, "fewer entries than its count 7"},
        {"durations overflow 64 bits", Elst(1, {{kHuge, 0, 1}, {kHuge, 0, 1}}), E_FAIL, 0, "overflow 64 bits"},
        {"a delay of ages", Elst(1, {{kHuge / 2, -1, 1}, {120, 0, 1}}), E_FAIL, 0, "shift"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie m = ParseMovie(MovieWithEdits(c.elst));
        ASSERT_EQ(m.hr, S_OK) << m.error;
        Mpeg4Status reason;
        LONGLONG shift = 12345;
        EXPECT_EQ(m.movie->GetEditShift(0, &shift, &reason), c.hr);
        EXPECT_EQ(shift, c.shift);
        if (c.reason) {
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        }
    }
}

TEST(EditList, ReadOnlyOnRequestAndOnlyForTracksThatExist)
{
    ParsedMovie m = ParseMovie(MovieWithEdits(Elst(0, {{120, 20, 1}})));
    ASSERT_EQ(m.hr, S_OK) << m.error;
    Mpeg4Status reason;
    LONGLONG shift = 1;
    EXPECT_EQ(m.movie->GetEditShift(1, &shift, &reason), S_FALSE);
    EXPECT_EQ(shift, 0);
    // The open leaves the sample times as the tables give them.
    EXPECT_EQ(m.track(0)->lpqwSampleTime[0], 0u);
}
