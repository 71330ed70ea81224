// The box dump's key fields, read from boxes built here: both versions of the
// header boxes, the compact sample sizes, fragment boxes with their optional
// fields, edit lists, QuickTime names, and boxes too short for their fields.
#include "container/Mpeg4BoxDump.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/MemoryByteSource.h"

#include <gtest/gtest.h>

#include <string>

using namespace boxes;

namespace {

// "name=value ..." of the fields (records as [a=1 b=2]), for comparing in one line.
std::string Text(const std::vector<Mpeg4BoxField>& fields)
{
    std::string out;
    for (const Mpeg4BoxField& f : fields) {
        out += out.empty() ? "" : " ";
        out += f.name + "=";
        switch (f.kind) {
        case Mpeg4BoxField::Unsigned: out += std::to_string(f.qwValue); break;
        case Mpeg4BoxField::Signed: out += std::to_string(f.llValue); break;
        case Mpeg4BoxField::Text: out += f.text; break;
        case Mpeg4BoxField::Texts:
            for (size_t i = 0; i < f.texts.size(); i++)
                out += (i ? "," : "") + f.texts[i];
            break;
        case Mpeg4BoxField::Records:
            for (const auto& r : f.records)
                out += "[" + Text(r) + "]";
            break;
        }
    }
    return out;
}

std::string Fields(const Bytes& box, std::string* error = nullptr, DWORD soundVersion = 0)
{
    std::vector<Mpeg4BoxField> fields;
    std::string e;
    char type[5] = {(char)box[4], (char)box[5], (char)box[6], (char)box[7], 0};
    CMpeg4BoxDumper::ReadFields(type, box.data(), box.size(), 8, soundVersion, &fields, &e);
    if (error)
        *error = e;
    else
        EXPECT_EQ(e, "") << type;
    return Text(fields);
}

} // namespace

TEST(BoxDump, KeyFieldsOfEachBoxType)
{
    struct Case {
        const char* name;
        Bytes box;
        const char* fields;
    } cases[] = {
        {"ftyp", cat({box("ftyp", cat({text("mp42"), be32(1), text("isommp42")}))}),
         "major_brand=mp42 minor_version=1 compatible_brands=isom,mp42"},
        {"mdhd v0", mdhd(90000, 180000, 0x15C7), "version=0 creation_time=0 time_scale=90000 duration=180000 language=eng"},
        {"mdhd v1", fullBox("mdhd", 1, 0, cat({be64(3786825600ull), be64(0), be32(48000), be64(1ull << 33), be16(0x55C4)})),
         "version=1 creation_time=3786825600 time_scale=48000 duration=8589934592 language=und"},
        {"mvhd v0", mvhd(600, 1200), "version=0 creation_time=0 time_scale=600 duration=1200 next_track_id=2"},
        {"tkhd v0", tkhd(3, 320, 240), "version=0 flags=7 track_id=3 duration=0 width=320 height=240"},
        {"tkhd v1", fullBox("tkhd", 1, 3, cat({be64(0), be64(0), be32(9), be32(0), be64(77), zeros(52), be32(64 << 16), be32(48 << 16)})),
         "version=1 flags=3 track_id=9 duration=77 width=64 height=48"},
        {"hdlr", hdlr("soun"), "handler_type=soun name="},
        {"hdlr named", fullBox("hdlr", 0, 0, cat({be32(0), text("vide"), zeros(12), text("Video"), be8(0)})),
         "handler_type=vide name=Video"},
        {"hdlr counted QuickTime name", fullBox("hdlr", 0, 0, cat({text("mhlr"), text("soun"), zeros(12), be8(5), text("Sound")})),
         "handler_type=soun name=Sound"},
        {"stts", stts({{10, 1}, {2, 3}}), "version=0 entry_count=2"},
        {"stsz", stsz(0, 3, {1, 2, 3}), "sample_size=0 sample_count=3"},
        {"stz2", fullBox("stz2", 0, 0, cat({be32(8), be32(3), Bytes{1, 2, 3}})), "field_size=8 sample_count=3"},
        {"co64", co64({1, 2}), "version=0 entry_count=2"},
        {"elst v1", fullBox("elst", 1, 0, cat({be32(2), be64(500), be64(~0ull), be16(1), be16(0), be64(100), be64(20), be16(1), be16(0)})),
         "version=1 entry_count=2 entries=[duration=500 media_time=-1 media_rate=1][duration=100 media_time=20 media_rate=1]"},
        {"tfhd", fullBox("tfhd", 0, 0x19, cat({be32(2), be64(4096), be32(1024), be32(80)})),
         "flags=25 track_id=2 base_data_offset=4096 default_sample_duration=1024 default_sample_size=80"},
        {"tfdt v1", fullBox("tfdt", 1, 0, be64(1ull << 40)), "version=1 base_media_decode_time=1099511627776"},
        {"trun", fullBox("trun", 0, 0x201, cat({be32(4), be32(0xFFFFFFF0u)})), "version=0 flags=513 sample_count=4 data_offset=-16"},
        {"mehd", mehd(60000), "version=0 fragment_duration=60000"},
        {"avc1", visualEntry("avc1", 176, 144, {}), "data_reference_index=1 width=176 height=144"},
        {"avcC", box("avcC", {1, 0x64, 0, 0x1F, 0xFF}), "configuration_version=1 profile=100 compatibility=0 level=31 nal_length_size=4"},
        {"sowt", audioEntry("sowt", 0, {}, 2, 16, 44100), "data_reference_index=1 version=0 channels=2 sample_size=16 sample_rate=44100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fields(c.box), c.fields);
    }
}

TEST(BoxDump, BoxesTooShortForTheirFieldsSayWhichField)
{
    struct Case {
        Bytes box;
        const char* error;
        const char* fields; // what was read before
    } cases[] = {
        {fullBox("stsz", 0, 0, be32(0)), "stsz atom is too short for its sample count", ""},
        {box("mdhd", Bytes{0, 0}), "mdhd atom is too short for its version and flags", ""},
        {fullBox("elst", 0, 0, cat({be32(3), be32(10), be32(0), be16(1), be16(0)})), "elst atom is too short for its edit duration",
         "version=0 entry_count=3 entries=[duration=10 media_time=0 media_rate=1]"},
        {fullBox("tkhd", 0, 0, be32(0)), "tkhd atom is too short for its modification time", "version=0 flags=0"},
        // The fragment boxes: the fields up to the first one cut short, read as the open reads them.
        {fullBox("tfhd", 0, 0x19, cat({be32(2), be64(4096), be32(1024), be16(0)})),
         "tfhd atom is too short for its default sample size",
         "flags=25 track_id=2 base_data_offset=4096 default_sample_duration=1024"},
        {fullBox("tfhd", 0, 0x1, cat({be32(2), be32(0)})), "tfhd atom is too short for its base data offset",
         "flags=1 track_id=2"},
        {fullBox("trun", 0, 0x305, cat({be32(1), be32(64), be16(0)})), "trun atom is too short for its first sample flags",
         "version=0 flags=773 sample_count=1 data_offset=64"},
        {fullBox("trun", 0, 0x1, be32(1)), "trun atom is too short for its data offset",
         "version=0 flags=1 sample_count=1"},
        {fullBox("tfdt", 1, 0, be32(5)), "tfdt atom is too short for its base media decode time", ""},
        {fullBox("mfhd", 0, 0, be16(1)), "mfhd atom is too short for its sequence number", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        std::string fields = Fields(c.box, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(BoxDump, TheTreeIsTheParsersWithDepthsInFileOrder)
{
    Bytes file = cat({ftyp(), box("moov", {mvhd(1000, 0), box("trak", {tkhd(1, 0, 0)})}), box("junk", zeros(4)),
                      box("mdat", zeros(8))});
    MemoryByteSource source(file);
    CMpeg4BoxDumper dumper;
    Mpeg4BoxDump dump;
    ASSERT_EQ(dumper.Dump(&source, &dump), S_OK);
    EXPECT_EQ(dump.stopReason, "");
    std::string shape;
    for (const Mpeg4BoxEntry& e : dump.entries)
        shape += std::to_string(e.dwDepth) + e.type + "@" + std::to_string(e.llOffset) + " ";
    // The top-level box of an unknown type is stepped over, as the open does.
    EXPECT_EQ(shape, "0ftyp@0 0moov@" + std::to_string(ftyp().size()) + " 1mvhd@" + std::to_string(ftyp().size() + 8) +
                         " 1trak@" + std::to_string(ftyp().size() + 8 + mvhd(1000, 0).size()) + " 2tkhd@" +
                         std::to_string(ftyp().size() + 16 + mvhd(1000, 0).size()) + " 0mdat@" +
                         std::to_string(file.size() - 16) + " ");
    MemoryByteSource empty(Bytes{});
    Mpeg4BoxDump none;
    EXPECT_EQ(dumper.Dump(&empty, &none), S_OK);
    EXPECT_EQ(none.stopReason, "file length = 0");
    EXPECT_EQ(dumper.Dump(nullptr, &none), E_POINTER);
}
