// The box tree: which boxes are recorded at the top level, where children start,
// 64-bit sizes, size 0, nesting and node bounds, and the failures of ParseFile.
#include "container/Mpeg4Atom.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/MemoryByteSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace boxes;

namespace {

std::string TypeText(DWORD type)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; i++)
        s[i] = (char)(type >> (8 * i));
    return s;
}

// "type@offset" per node, children in braces: ftyp@0 moov@24{mvhd@32}.
std::string Dump(const AtomNode* node)
{
    std::string out;
    for (; node; node = node->pNext) {
        if (!out.empty())
            out += ' ';
        out += TypeText(node->dwType) + "@" + std::to_string(node->qwOffset);
        if (node->pFirstChild)
            out += "{" + Dump(node->pFirstChild) + "}";
    }
    return out;
}

struct Parsed
{
    HRESULT hr;
    std::string tree;
    std::string error;
};

Parsed Parse(CMpeg4ByteSource* source)
{
    CMpeg4Atom atom;
    Mpeg4Status error;
    HRESULT hr = atom.ParseFile(source, &error);
    return {hr, Dump(atom.pTopAtom), error.Text()};
}

Parsed Parse(const Bytes& file)
{
    MemoryByteSource source(file);
    return Parse(&source);
}

// A byte source of a very long file that holds data at a few places only.
class SparseByteSource : public CMpeg4ByteSource
{
public:
    SparseByteSource(LONGLONG length, std::map<LONGLONG, Bytes> pieces) : length_(length), pieces_(std::move(pieces)) {}
    LONGLONG GetLength() override { return length_; }
    void Seek(LONGLONG p) override { position_ = p; }
    HRESULT Read(BYTE* buffer, DWORD cb) override
    {
        memset(buffer, 0, cb);
        for (auto& piece : pieces_)
            for (size_t i = 0; i < piece.second.size(); i++) {
                LONGLONG at = piece.first + (LONGLONG)i;
                if (at >= position_ && at < position_ + (LONGLONG)cb)
                    buffer[at - position_] = piece.second[i];
            }
        if (position_ + (LONGLONG)cb > length_)
            return S_FALSE;
        position_ += cb;
        return S_OK;
    }

private:
    LONGLONG length_;
    LONGLONG position_ = 0;
    std::map<LONGLONG, Bytes> pieces_;
};

} // namespace

TEST(BoxTree, TopLevelKeepsOnlyKnownTypes)
{
    // ftyp(24) junk(16) moov(16){mvhd-like leaf}
    Bytes file = cat({ftyp(), box("junk", zeros(8)), box("moov", box("abcd", zeros(0))), box("wide"),
                      box("mdat", zeros(4)), box("zzzz")});
    Parsed p = Parse(file);
    EXPECT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.tree, "ftyp@0 moov@40{abcd@48} wide@56 mdat@64");
}

TEST(BoxTree, ChildOffsetsPerType)
{
    Bytes stsdBox = stsd({audioEntry("mp4a", 0, {box("esds", zeros(4))}),
                          audioEntry("mp4a", 1, {box("esds", zeros(4))}),
                          audioEntry("mp4a", 2, {box("esds", zeros(4))}),
                          audioEntry("mp4a", 0, {box("wave", {audioEntry("mp4a", 0, {box("esds")})})}),
                          visualEntry("avc1", 16, 16, {box("avcC", zeros(4))}),
                          box("jpeg", box("avcC"))});
    Bytes file = cat({box("moov", {box("meta", box("hdlr")), stsdBox})});
    CMpeg4Atom atom;
    MemoryByteSource source(file);
    ASSERT_EQ(atom.ParseFile(&source, nullptr), S_OK);
    const AtomNode* moov = atom.pTopAtom;
    const AtomNode* meta = moov->pFirstChild;
    EXPECT_EQ(meta->pFirstChild, nullptr); // meta is a leaf
    const AtomNode* entry = meta->pNext->pFirstChild;
    ASSERT_EQ(entry->qwOffset, meta->pNext->qwOffset + 16); // stsd entries from byte 16

    const LONGLONG firstChildAt[] = {36, 52, 72};
    for (int version = 0; version < 3; version++, entry = entry->pNext) {
        ASSERT_NE(entry->pFirstChild, nullptr) << "version " << version;
        EXPECT_EQ(entry->pFirstChild->qwOffset - entry->qwOffset, firstChildAt[version]);
        EXPECT_EQ(entry->dwSoundVersion, (DWORD)version);
    }
    const AtomNode* wave = entry->pFirstChild;
    ASSERT_EQ(wave->dwType, Mpeg4FourCC("wave"));
    EXPECT_EQ(wave->pFirstChild->dwType, Mpeg4FourCC("mp4a"));
    EXPECT_EQ(wave->pFirstChild->pFirstChild, nullptr); // an mp4a inside wave has no children
    entry = entry->pNext;
    EXPECT_EQ(entry->pFirstChild->qwOffset - entry->qwOffset, 86);
    EXPECT_EQ(entry->pNext->pFirstChild, nullptr); // jpeg: a leaf
}

TEST(BoxTree, SizeFields)
{
    // Size 0 at the top level: the box runs to the end of the file, the last one there.
    EXPECT_EQ(Parse(cat({ftyp(), be32(0), text("moov"), box("trak")})).tree, "ftyp@0 moov@24{trak@32}");
    EXPECT_EQ(Parse(cat({ftyp(), be32(0), text("zzzz"), box("moov")})).tree, "ftyp@0");
    // Size 0 inside a box ends its children; the parent's siblings go on.
    EXPECT_EQ(Parse(cat({box("moov", {box("trak"), be32(0), text("mvhd"), box("udta")}), box("free")})).tree,
              "moov@0{trak@8} free@32");
    // A child that claims more than its parent is recorded as it claims, and ends the list.
    EXPECT_EQ(Parse(cat({box("moov", {cat({be32(64), text("tkhd")}), box("udta")}), zeros(64)})).tree,
              "moov@0{tkhd@8}");
    // Size field 1 is a 64-bit size for every box; one smaller than its own header
    // ends the tree as size 0 would.
    EXPECT_EQ(Parse(cat({largeBox("free", zeros(335)), box("moov")})).tree, "free@0 moov@351");
    EXPECT_EQ(Parse(cat({be32(1), text("free"), be64(15), box("moov")})).tree, "");
    // An mdat whose 64-bit size is 0 ends the tree instead of standing still.
    EXPECT_EQ(Parse(cat({ftyp(), be32(1), text("mdat"), be64(0), box("moov")})).tree, "ftyp@0");
}

// Any box may have a 64-bit size, at the top level and inside: it is recorded with
// its type and a 16-byte header, its children start 8 bytes later than usual, and
// its fields read where they would behind a compact header.
TEST(BoxTree, SixtyFourBitSizesOnEveryBox)
{
    Bytes file = cat({ftyp(), largeBox("free", zeros(4)), largeBox("skip", {}), largeBox("wide", zeros(2)),
                      largeBox("uuid", zeros(16)),
                      largeBox("moov", cat({box("mvhd", zeros(100)), largeBox("trak", box("tkhd", zeros(4)))}))});
    Parsed p = Parse(file);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    EXPECT_EQ(p.tree, "ftyp@0 free@24 skip@44 wide@60 uuid@78 moov@110{mvhd@126 trak@234{tkhd@250}}");
    CMpeg4Atom atom;
    MemoryByteSource source(file);
    ASSERT_EQ(atom.ParseFile(&source, nullptr), S_OK);
    const AtomNode* moov = CMpeg4Atom::FindAtom(atom.pTopAtom, Mpeg4FourCC("moov"));
    ASSERT_NE(moov, nullptr);
    EXPECT_EQ(moov->dwHeaderSize, 16u);
    EXPECT_EQ(moov->qwSize, file.size() - 110);
    EXPECT_EQ(moov->pFirstChild->dwHeaderSize, 8u);
    // Read as if its header were the compact one: size and type, then what follows the
    // 64-bit size.
    const AtomNode* trak = moov->pFirstChild->pNext;
    BYTE head[12] = {};
    ASSERT_EQ(atom.ReadAtom(trak, head, sizeof(head)), S_OK);
    EXPECT_EQ(Bytes(head + 4, head + 12), cat({text("trak"), be32(12)}));
    EXPECT_EQ(atom.ReadAtom(trak, head, 8 + 12 + 1), E_FAIL); // more than the box holds
}

TEST(BoxTree, LargeMdatIsRecordedAsMd64)
{
    const LONGLONG mdatSize = 5000000000LL;
    Bytes head = ftyp();
    Bytes mdat = cat({be32(1), text("mdat"), be64(mdatSize)});
    LONGLONG moovAt = (LONGLONG)head.size() + mdatSize;
    Bytes moov = box("moov", box("trak"));
    SparseByteSource source(moovAt + (LONGLONG)moov.size(), {{0, cat({head, mdat})}, {moovAt, moov}});
    CMpeg4Atom atom;
    ASSERT_EQ(atom.ParseFile(&source, nullptr), S_OK);
    EXPECT_EQ(Dump(atom.pTopAtom), "ftyp@0 md64@24 moov@5000000024{trak@5000000032}");
    EXPECT_EQ(atom.pTopAtom->pNext->qwSize, (ULONGLONG)mdatSize);
}

TEST(BoxTree, ShortReadsAtTheEndDoNotStopTheBuild)
{
    Bytes file = cat({ftyp(), box("moov", {box("trak", box("tkhd", zeros(4))), box("udta")})});
    for (bool fill : {true, false}) {
        MemoryByteSource source(file);
        source.setReportedLength((LONGLONG)file.size() + 100); // reads near the end come back short
        source.setFillShortReads(fill);
        Parsed p = Parse(&source);
        EXPECT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.tree, "ftyp@0 moov@24{trak@32{tkhd@40} udta@52}") << "fill " << fill;
    }
}

TEST(BoxTree, Failures)
{
    Bytes file = cat({ftyp(), box("moov", box("trak"))});
    struct Case
    {
        const char* name;
        LONGLONG reportedLength;
        size_t failRead;
        HRESULT hr;
        const char* error;
    };
    const Case cases[] = {
        {"empty", 0, SIZE_MAX, E_FAIL, "file length = 0"},
        {"top_level_read_fails", -1, 1, E_FAIL, "failed to parse top layer atom"},
        {"child_read_fails", -1, 2, E_FAIL, "unknown atom type"}, // reads: ftyp, moov, trak
    };
    for (const Case& c : cases) {
        MemoryByteSource source(file);
        source.setReportedLength(c.reportedLength);
        source.failReadNumber(c.failRead);
        Parsed p = Parse(&source);
        EXPECT_EQ(p.hr, c.hr) << c.name;
        EXPECT_EQ(p.error, c.error) << c.name;
    }
    Parsed none = Parse(nullptr);
    EXPECT_EQ(none.hr, E_FAIL);
    EXPECT_EQ(none.error, ""); // no byte source: no message
}

// A fragmented movie's tree is built in one pass front to back, each moof's children
// right after it; a read that fails gives the tree and the text of the top level
// read first: one at the top level keeps the top level alone, one in a moof's
// children keeps the children before it and the whole top level.
TEST(BoxTree, FragmentsAreBuiltInOnePassFrontToBack)
{
    auto fragment = [](uint32_t sequence) {
        return cat({box("moof", {fullBox("mfhd", 0, 0, be32(sequence)), box("traf", {fullBox("tfhd", 0, 0, be32(1))})}),
                    box("mdat", zeros(40))});
    };
    const Bytes file = cat({ftyp(), box("moov", {mvhd(1000, 0)}), fragment(1), fragment(2)});
    // ftyp 24, moov 8 + 108; each fragment: moof 8 + 16 + 8 + 16, mdat 48.
    const std::string whole = "ftyp@0 moov@24{mvhd@32} moof@140{mfhd@148 traf@164{tfhd@172}} mdat@188 "
                              "moof@236{mfhd@244 traf@260{tfhd@268}} mdat@284";
    MemoryByteSource source(file);
    Parsed p = Parse(&source);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    EXPECT_EQ(p.tree, whole);
    EXPECT_EQ(source.backwardReads(), 0u);
    // ftyp, moov, mvhd, then per fragment the moof's header, the moof whole and the mdat.
    EXPECT_EQ(source.readCount(), 3u + 2 * 3);

    struct Case
    {
        const char* name;
        LONGLONG failFrom; // reads that reach past this byte fail (a header read takes 32)
        const char* tree;
        const char* error;
    };
    const Case cases[] = {
        {"the second moof's header", 236 + 31, "ftyp@0 moov@24 moof@140 mdat@188", "failed to parse top layer atom"},
        {"the second moof's traf", 260 + 31, "ftyp@0 moov@24 moof@140 mdat@188 moof@236", "failed to parse top layer atom"},
    };
    for (const Case& c : cases) {
        MemoryByteSource failing(file);
        failing.failReadsFrom(c.failFrom);
        Parsed f = Parse(&failing);
        EXPECT_EQ(f.hr, E_FAIL) << c.name;
        EXPECT_EQ(f.tree, c.tree) << c.name;
        EXPECT_EQ(f.error, c.error) << c.name;
    }
}

TEST(BoxTree, DeepNestingIsRefusedBeforeTheStackRunsOut)
{
    auto nested = [](int depth) {
        Bytes inner = box("free");
        for (int i = 0; i < depth; i++)
            inner = box("udta", inner);
        return box("moov", inner);
    };
    EXPECT_EQ(Parse(nested(MPEG4_MAX_ATOM_DEPTH - 1)).hr, S_OK);
    Parsed deep = Parse(nested(2000));
    EXPECT_EQ(deep.hr, E_FAIL);
    // The bound that stopped the builder is named, with where reading stopped.
    EXPECT_EQ(deep.error, "boxes nested more than 64 deep after the udta box at offset 512");
}

TEST(BoxTree, MillionsOfTinyBoxesAreRefused)
{
    // Every 8-byte box would cost a node: the count is bounded instead of the memory.
    Bytes payload;
    payload.reserve((size_t)MPEG4_MAX_ATOM_NODES * 8 + 8);
    Bytes tiny = box("free");
    for (DWORD i = 0; i <= MPEG4_MAX_ATOM_NODES; i++)
        append(payload, tiny);
    Bytes file = cat({be32((uint32_t)payload.size() + 8), text("moov"), payload});
    Parsed p = Parse(file);
    EXPECT_EQ(p.hr, E_FAIL);
    EXPECT_EQ(p.error, "more than 1048576 boxes after the free box at offset 8388600");
    // At the top level (a million fragments) the same words, not the read failure's.
    Parsed top = Parse(payload);
    EXPECT_EQ(top.hr, E_FAIL);
    EXPECT_EQ(top.error, "more than 1048576 boxes after the free box at offset 8388600");
    // Tracks by the hundred thousand: the movie has too many tracks.
    Bytes traks;
    traks.reserve(payload.size());
    for (DWORD i = 0; i <= MPEG4_MAX_ATOM_NODES; i++)
        append(traks, box("trak"));
    Parsed tracks = Parse(cat({be32((uint32_t)traks.size() + 8), text("moov"), traks}));
    EXPECT_EQ(tracks.hr, E_FAIL);
    EXPECT_EQ(tracks.error,
              "too many tracks: more than 1048575 (at most 1000; more than 1048576 boxes after the trak box at offset "
              "8388600)");
}

TEST(BoxTree, FindAndReadAtoms)
{
    Bytes file = cat({ftyp(), box("moov", {box("trak", be32(7)), box("mvhd"), box("trak", be32(9))})});
    MemoryByteSource source(file);
    CMpeg4Atom atom;
    ASSERT_EQ(atom.ParseFile(&source, nullptr), S_OK);
    EXPECT_EQ(CMpeg4Atom::FindAtom(nullptr, Mpeg4FourCC("moov")), nullptr);
    AtomNode* moov = CMpeg4Atom::FindAtom(atom.pTopAtom, Mpeg4FourCC("moov"));
    ASSERT_NE(moov, nullptr);
    AtomNode* first = CMpeg4Atom::FindAtom(moov->pFirstChild, Mpeg4FourCC("trak"));
    AtomNode* second = CMpeg4Atom::FindAtom(first->pNext, Mpeg4FourCC("trak"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CMpeg4Atom::FindAtom(second->pNext, Mpeg4FourCC("trak")), nullptr);

    BYTE b[12];
    ASSERT_EQ(atom.ReadAtom(second, b, 8), S_OK); // the header is part of what is read
    EXPECT_EQ(GetBE32(b), 12u);
    BYTE next[4];
    ASSERT_EQ(atom.Read(next, 4), S_OK); // a following read continues inside the box
    EXPECT_EQ(GetBE32(next), 9u);
    // More bytes than the box holds are refused rather than taken from the next box.
    EXPECT_EQ(atom.ReadAtom(first, b, 13), E_FAIL);

    atom.FreeTree();
    EXPECT_EQ(atom.pTopAtom, nullptr);
    EXPECT_EQ(atom.pHeaderBuffer, nullptr);
}
