// The writers that put a container around delivered frames, checked on the bytes they
// make: the OpusHead made from dOps (byte order, pre-skip) and the granule positions,
// the fLaC marker before the dfLa blocks, the IVF header and frame headers, the CAF
// packet table, the subtitle cue blocks and the merged TTML document, and a clear
// failure when the format block lacks what a writer needs.
#include "host/CodecWriters.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace host;

namespace {

std::vector<uint8_t> WaveFormat(uint16_t tag, const std::vector<uint8_t>& extra)
{
    std::vector<uint8_t> f(18, 0);
    f[0] = uint8_t(tag);
    f[1] = uint8_t(tag >> 8);
    f[16] = uint8_t(extra.size());
    f[17] = uint8_t(extra.size() >> 8);
    for (uint8_t b : extra)
        f.push_back(b);
    return f;
}

struct Written {
    std::vector<uint8_t> bytes;
    bool ok = true;
    std::string error;
};

Written Write(std::unique_ptr<StreamWriter> (*make)(const StreamFormat&, std::unique_ptr<ByteSink>),
              const std::vector<uint8_t>& format, const std::vector<std::vector<uint8_t>>& frames)
{
    Written w;
    StreamFormat f;
    f.format = format;
    auto writer = make(f, std::make_unique<MemorySink>(&w.bytes));
    for (const auto& frame : frames)
        w.ok = w.ok && writer->write(frame.data(), frame.size());
    w.ok = w.ok && writer->finish();
    w.error = writer->error();
    return w;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The Ogg pages of a stream: (granule position, packets' bytes).
struct Page {
    int64_t granule;
    uint8_t flags;
    std::vector<uint8_t> body;
};
std::vector<Page> Pages(const std::vector<uint8_t>& b)
{
    std::vector<Page> pages;
    size_t at = 0;
    while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
        Page p;
        p.flags = b[at + 5];
        p.granule = int64_t(Le32(b, at + 6)) | int64_t(Le32(b, at + 10)) << 32;
        size_t segments = b[at + 26], body = 0;
        for (size_t i = 0; i < segments; i++)
            body += b[at + 27 + i];
        size_t from = at + 27 + segments;
        p.body.assign(b.begin() + from, b.begin() + from + body);
        pages.push_back(p);
        at = from + body;
    }
    EXPECT_EQ(at, b.size());
    return pages;
}

} // namespace

TEST(CodecWriters, OggOpusHeadFromDopsAndGranulePositions)
{
    // dOps: version 0, 2 channels, pre-skip 312, 44100 Hz input, gain -256, family 0.
    const std::vector<uint8_t> dops = {0, 2, 0x01, 0x38, 0, 0, 0xAC, 0x44, 0xFF, 0x00, 0};
    // TOC bytes: CELT 20 ms (config 31, one frame) and SILK 60 ms x 2 (config 3, code 1).
    Written w = Write(MakeOggOpusWriter, WaveFormat(0x704F, dops), {{0xF8, 1, 2, 3}, {0x19, 4, 5}, {0xF8, 6}});
    ASSERT_TRUE(w.ok) << w.error;
    std::vector<Page> pages = Pages(w.bytes);
    ASSERT_EQ(pages.size(), 3u);
    const std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01,
                                       0x44, 0xAC, 0, 0, 0x00, 0xFF, 0};
    EXPECT_EQ(pages[0].body, head);
    EXPECT_EQ(pages[0].flags & 2, 2); // beginning of stream
    EXPECT_EQ(pages[0].granule, 0);
    EXPECT_EQ(std::string(pages[1].body.begin(), pages[1].body.begin() + 8), "OpusTags");
    // The audio page ends with the last packet: 960 + 5760 + 960 samples at 48 kHz.
    EXPECT_EQ(pages[2].granule, 960 + 5760 + 960);
    EXPECT_EQ(pages[2].flags & 4, 4); // end of stream
    EXPECT_EQ(pages[2].body, (std::vector<uint8_t>{0xF8, 1, 2, 3, 0x19, 4, 5, 0xF8, 6}));

    Written bad = Write(MakeOggOpusWriter, WaveFormat(0x704F, {0, 0, 1}), {{0xF8}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "no Opus configuration in the media type");
}

TEST(CodecWriters, FlacMarkerThenTheBlocksThenTheFrames)
{
    std::vector<uint8_t> blocks = {0x80, 0, 0, 34};
    blocks.resize(4 + 34, 0x11);
    Written w = Write(MakeFlacWriter, WaveFormat(0xF1AC, blocks), {{0xFF, 0xF8, 1}, {0xFF, 0xF8, 2}});
    ASSERT_TRUE(w.ok) << w.error;
    std::vector<uint8_t> expected = {'f', 'L', 'a', 'C'};
    expected.insert(expected.end(), blocks.begin(), blocks.end());
    expected.insert(expected.end(), {0xFF, 0xF8, 1, 0xFF, 0xF8, 2});
    EXPECT_EQ(w.bytes, expected);
    EXPECT_FALSE(Write(MakeFlacWriter, WaveFormat(0xF1AC, {0x80, 0, 0}), {}).ok);
}

TEST(CodecWriters, IvfHeaderAndFrames)
{
    // VIDEOINFOHEADER2: AvgTimePerFrame 400000 (25 fps), 160 x 120, VP90.
    std::vector<uint8_t> vih(112, 0);
    vih[48] = 0x80, vih[49] = 0x1A, vih[50] = 0x06; // 400000
    vih[76] = 160, vih[80] = 120;
    std::memcpy(&vih[88], "VP90", 4);
    Written w = Write(MakeIvfWriter, vih, {{1, 2, 3}, {4}});
    ASSERT_TRUE(w.ok) << w.error;
    ASSERT_EQ(w.bytes.size(), 32u + 12 + 3 + 12 + 1);
    EXPECT_EQ(std::string(w.bytes.begin(), w.bytes.begin() + 4), "DKIF");
    EXPECT_EQ(std::string(w.bytes.begin() + 8, w.bytes.begin() + 12), "VP90");
    EXPECT_EQ(w.bytes[12] | w.bytes[13] << 8, 160);
    EXPECT_EQ(w.bytes[14] | w.bytes[15] << 8, 120);
    EXPECT_EQ(Le32(w.bytes, 16), 10000000u); // time base 400000 / 10000000 s
    EXPECT_EQ(Le32(w.bytes, 20), 400000u);
    EXPECT_EQ(Le32(w.bytes, 24), 2u); // frames
    EXPECT_EQ(Le32(w.bytes, 32), 3u);  // first frame: size, then number 0
    EXPECT_EQ(Le32(w.bytes, 36), 0u);
    EXPECT_EQ(Le32(w.bytes, 47), 1u);  // second frame
    EXPECT_EQ(Le32(w.bytes, 51), 1u);
}

TEST(CodecWriters, CafWithCookieAndPacketTable)
{
    // ALACSpecificConfig: 4096 frames a packet, 16 bits, 2 channels, 44100 Hz.
    std::vector<uint8_t> cookie = {0, 0, 0x10, 0, 0, 16, 40, 10, 14, 2, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAC, 0x44};
    std::vector<uint8_t> big(200, 7);
    Written w = Write(MakeCafWriter, WaveFormat(0x6C61, cookie), {{1, 2}, big});
    ASSERT_TRUE(w.ok) << w.error;
    auto find = [&](const char* tag) {
        for (size_t i = 8; i + 4 <= w.bytes.size(); i++)
            if (std::memcmp(&w.bytes[i], tag, 4) == 0)
                return i;
        return size_t(0);
    };
    EXPECT_EQ(std::string(w.bytes.begin(), w.bytes.begin() + 4), "caff");
    size_t kuki = find("kuki"), pakt = find("pakt"), data = find("data");
    ASSERT_TRUE(kuki && pakt && data);
    EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + kuki + 12, w.bytes.begin() + kuki + 36), cookie);
    // Two packets of 4096 frames; their sizes 2 and 200 (0x81 0x48 in 7-bit groups).
    EXPECT_EQ(w.bytes[pakt + 19], 2);
    EXPECT_EQ(w.bytes[pakt + 26], 0x20);
    EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + pakt + 36, w.bytes.begin() + pakt + 39),
              (std::vector<uint8_t>{2, 0x81, 0x48}));
    // The data chunk: edit count, then the packets back to back.
    EXPECT_EQ(w.bytes.size(), data + 12 + 4 + 2 + 200);
    EXPECT_FALSE(Write(MakeCafWriter, WaveFormat(0x6C61, {0, 0}), {{1}}).ok);
}

// A cue whose text has empty lines (at its start, inside, CR LF ones) or, in WebVTT,
// "-->": each block ends at the first empty line after its timing line, as SubRip and
// WebVTT readers end a cue, and holds every line of the cue's text.
TEST(CodecWriters, SubtitleCueTextKeepsToItsBlock)
{
    const struct {
        std::string in, srt, vtt;
    } kCases[] = {
        {"one\n\ntwo", "one\ntwo", "one\ntwo"},
        {"\r\n\r\nfirst\r\n\r\n\r\nlast\r\n", "first\nlast", "first\nlast"},
        {"a --> b\n-->", "a --> b\n-->", "a --&gt; b\n--&gt;"},
    };
    for (const auto& c : kCases) {
        for (bool vtt : {false, true}) {
            std::vector<uint8_t> bytes;
            auto writer = (vtt ? MakeVttWriter : MakeSrtWriter)(StreamFormat(), std::make_unique<MemorySink>(&bytes));
            const uint8_t* p = reinterpret_cast<const uint8_t*>(c.in.data());
            ASSERT_TRUE(writer->writeTimed(p, c.in.size(), true, 36000000000LL, 36010000000LL));
            ASSERT_TRUE(writer->writeTimed(reinterpret_cast<const uint8_t*>("next"), 4, true, 36010000000LL,
                                           36020000000LL));
            ASSERT_TRUE(writer->finish());
            const std::string text = vtt ? c.vtt : c.srt;
            const std::string expected =
                vtt ? "WEBVTT\n\n01:00:00.000 --> 01:00:01.000\n" + text + "\n\n01:00:01.000 --> 01:00:02.000\nnext\n\n"
                    : "1\n01:00:00,000 --> 01:00:01,000\n" + text + "\n\n2\n01:00:01,000 --> 01:00:02,000\nnext\n\n";
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << c.in << " vtt " << vtt;
        }
    }
}

// Documents before the first with a body (a gap's <body/>, a sample that is not XML)
// do not keep the cues of those after them out of the merged document.
TEST(CodecWriters, TtmlMergeFramesTheFirstDocumentWithABody)
{
    auto doc = [](const std::string& body) { return "<tt xmlns=\"http://www.w3.org/ns/ttml\"><head/>" + body + "</tt>"; };
    const std::string one = "<div><p>one</p></div>", two = "<div><p>two</p></div>";
    EXPECT_EQ(MergeTtmlDocuments({doc("<body/>"), "not xml", doc("<body>" + one + "</body>"),
                                  doc("<body/>"), doc("<body>" + two + "</body>")}),
              doc("<body>" + one + two + "</body>"));
    EXPECT_EQ(MergeTtmlDocuments({doc("<body/>"), doc("")}), doc("<body/>"));
    // A prefixed body (EBU-TT writes tt:), an end tag with space before its '>'.
    auto ebu = [](const std::string& p) {
        return "<tt:tt xmlns:tt=\"http://www.w3.org/ns/ttml\"><tt:body region=\"r\"><tt:div>" + p +
               "</tt:div></tt:body\n></tt:tt>";
    };
    EXPECT_EQ(MergeTtmlDocuments({ebu("<tt:p>one</tt:p>"), ebu("<tt:p>two</tt:p>")}),
              "<tt:tt xmlns:tt=\"http://www.w3.org/ns/ttml\"><tt:body region=\"r\"><tt:div><tt:p>one</tt:p></tt:div>"
              "<tt:div><tt:p>two</tt:p></tt:div></tt:body\n></tt:tt>");
    // What follows the frame's root element in its sample (an image subtitle's PNG)
    // stays out: the document ends with its root element.
    const std::string png = "\xEF\xBF\xBDPNG\r\n\x1A\n";
    EXPECT_EQ(MergeTtmlDocuments({"<?xml version=\"1.0\"?>" + doc("<body>" + one + "</body>") + "\n" + png,
                                  doc("<body>" + two + "</body>") + png}),
              "<?xml version=\"1.0\"?>" + doc("<body>" + one + two + "</body>"));
}

// Cue times in both forms: rounded to the millisecond, hours past 99, negative times
// at 0, and the latest time there is without overflow.
TEST(CodecWriters, SubtitleCueTimes)
{
    const struct {
        int64_t t;
        const char* srt;
    } kCases[] = {
        {0, "00:00:00,000"},
        {36000000000LL + 4999, "01:00:00,000"},
        {36000000000LL + 5000, "01:00:00,001"},
        {-1, "00:00:00,000"},
        {3600000000000LL, "100:00:00,000"},
        {INT64_MAX, "256204778:48:05,478"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(CueTime(c.t, ','), c.srt) << c.t;
        std::string vtt = c.srt;
        vtt[vtt.size() - 4] = '.';
        EXPECT_EQ(CueTime(c.t, '.'), vtt) << c.t;
    }
}

// A TTML track without a document still makes a document, in the entry's namespace
// (the first line behind the SUBTITLEINFO block) or TTML's own.
TEST(CodecWriters, TtmlWithoutADocumentIsAnEmptyDocument)
{
    std::vector<uint8_t> block(520, 0);
    block[0] = 0x08;
    block[1] = 0x02; // dwOffset 520
    const std::string ns = "urn:example:tt";
    std::vector<uint8_t> withNs = block;
    withNs.insert(withNs.end(), ns.begin(), ns.end());
    withNs.push_back('\n');
    for (const auto& c : {std::make_pair(block, std::string("http://www.w3.org/ns/ttml")), std::make_pair(withNs, ns)}) {
        Written w = Write(MakeTtmlWriter, c.first, {});
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(std::string(w.bytes.begin(), w.bytes.end()),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt xmlns=\"" + c.second + "\"><body/></tt>\n");
    }
}
