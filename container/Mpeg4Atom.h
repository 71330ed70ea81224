// The box tree: one small node per recorded box (type, size, position), built once
// from the box headers when the movie is opened; box bodies are never read here.
#pragma once

#include "container/Mpeg4File.h"

class CMpeg4BoxReader;

struct AtomNode
{
    ULONGLONG qwSize;      // box size from its header (the 64-bit size for md64)
    DWORD dwType;          // the box type (Mpeg4FourCC packing), or md64
    LONGLONG qwOffset;     // file position of the first header byte
    AtomNode* pNext;       // next sibling
    AtomNode* pParent;     // enclosing box, null at the top level
    AtomNode* pFirstChild; // first recorded child
    DWORD dwSoundVersion;  // mp4a entries whose children were read: 0, 1 or 2
    DWORD dwHeaderSize;    // 16 for a box with a 64-bit size (md64 included), else 8
};

// Bytes that a box's header has beyond the compact 8 (the 64-bit size): every fixed
// field offset inside the box moves by this much.
inline DWORD Mpeg4HeaderExtra(const AtomNode* pNode)
{
    return pNode && pNode->dwHeaderSize > 8 ? pNode->dwHeaderSize - 8 : 0;
}

// The size the box would have with the compact header: what its fixed fields and
// content are measured against.
inline ULONGLONG Mpeg4CompactSize(const AtomNode* pNode)
{
    return pNode->qwSize - Mpeg4HeaderExtra(pNode);
}

// The file position of byte n of a box as if its header were the compact 8 bytes:
// pNode->qwOffset + n for most boxes, 8 more behind a 64-bit size. Tables read
// straight from the file (stsz, stco...) start here.
inline LONGLONG Mpeg4BoxBytePos(const AtomNode* pNode, DWORD n)
{
    return pNode->qwOffset + (LONGLONG)Mpeg4HeaderExtra(pNode) + (LONGLONG)n;
}

// Size of the scratch buffer into which box headers are read.
#define MPEG4_HEADER_BUFFER_SIZE 204800
// Deepest nesting the tree builder descends to; deeper files are refused.
#define MPEG4_MAX_ATOM_DEPTH 64
// Most nodes one movie may record; a file of millions of tiny boxes is refused.
#define MPEG4_MAX_ATOM_NODES (1u << 20)
// Most tracks a movie may have: a movie with more is refused (players refuse more
// than a thousand streams too), so that nothing per track can grow without bound.
#define MPEG4_MAX_TRACKS 1000

// Bytes of the box that really lie in a file of llFileLength bytes: a box that claims
// to run past the end of a truncated file ends where the file ends.
inline ULONGLONG Mpeg4BoxBytesInFile(const AtomNode* pNode, LONGLONG llFileLength)
{
    if (pNode->qwOffset < 0 || pNode->qwOffset >= llFileLength)
        return 0;
    ULONGLONG qwLeft = (ULONGLONG)(llFileLength - pNode->qwOffset);
    return pNode->qwSize < qwLeft ? pNode->qwSize : qwLeft;
}

class CMpeg4Atom : public CMpeg4File
{
public:
    CMpeg4Atom();
    virtual ~CMpeg4Atom();

    // Attaches the byte source and builds the tree.
    HRESULT ParseFile(CMpeg4ByteSource* pSource, Mpeg4Status* pStatus);
    // The first node of type dwType among pFirst and its following siblings.
    static AtomNode* FindAtom(AtomNode* pFirst, DWORD dwType);
    // Reads the first cb bytes of the box (header included) into pBuffer; afterwards
    // the byte source rests just behind them. Fails when the box holds fewer than cb
    // bytes. Bytes that a short read leaves unfilled read as zero. A box with a 64-bit
    // size reads as if its header were the compact one: its size and type, then the
    // bytes behind the 64-bit size, so that every field lies at its usual offset.
    HRESULT ReadAtom(const AtomNode* pNode, BYTE* pBuffer, DWORD cb);
    // Frees every node and the scratch buffer.
    void FreeTree();
    // True when the last ParseFile was stopped by a bound of the builder (nesting
    // depth, box count) rather than by a read: its message then says which, and where.
    bool StoppedByBound() const { return nStop != 0; }

    // The offset of the first child from the box start, or 0 when the box type has no
    // children (mp4a: the version 0 offset; its version is applied while building).
    static DWORD GetChildOffset(const AtomNode* pNode);

    LONGLONG qwFileLength;
    BYTE* pHeaderBuffer;
    AtomNode* pTopAtom;

    // The one way the parser steps fail on a box: FindAtom for a box the movie cannot
    // do without, writing "could not find <name> atom" when there is none, and ReadAtom
    // writing "failed get <name> atom data" when the bytes are not there (also for a
    // null node). pName is the box type as text.
    static AtomNode* FindRequiredAtom(AtomNode* pFirst, const char* pName, Mpeg4Status* pStatus);
    HRESULT ReadAtomData(const AtomNode* pNode, BYTE* pBuffer, DWORD cb, const char* pName,
                         Mpeg4Status* pStatus);
    // The first bytes of a box into pBuffer (cbBuffer bytes, header included) and pBody
    // on what follows the 8-byte header. The box must hold cbMinimum bytes (else
    // ReadAtomData's "failed get <name> atom data"); a longer box is read up to
    // cbBuffer, so that fields a later version adds are there for the cursor to read
    // and a box too short for them fails through the cursor, naming the field.
    HRESULT ReadAtomBody(const AtomNode* pNode, BYTE* pBuffer, DWORD cbMinimum, DWORD cbBuffer,
                         const char* pName, Mpeg4Status* pStatus, CMpeg4BoxReader* pBody);

private:
    // The top-level boxes; with phrChildren, each one's children too, right after it
    // (the first failure among them in *phrChildren, the box recorded last before it in
    // *ppLastChild, and only the top level read on from there).
    HRESULT ParseTopLevel(HRESULT* phrChildren, const AtomNode** ppLastChild);
    HRESULT BuildChildren(AtomNode* pNode, DWORD dwChildOffset, int nDepth);
    HRESULT ReadHeader(LONGLONG llPosition);
    // Reads a moof whole (and the header read's length past it) into the spare room of
    // the header buffer, so that its children's headers come from there: a movie of
    // many fragments then takes one read per moof instead of one per box. A read that
    // does not give every byte leaves the headers to be read one by one.
    void CacheBox(const AtomNode* pNode);
    LONGLONG llCachedAt = 0; // file position of the cached bytes
    DWORD cbCached = 0;      // 0: none
    AtomNode* NewNode(DWORD dwType, LONGLONG llOffset, ULONGLONG qwSize, AtomNode* pParent);
    // Frees every node, leaving an empty tree.
    void FreeNodes();
    // The text of a bound that stopped the builder (too deep, too many boxes), with
    // the box reading stopped after; false when no bound did.
    bool BoundText(Mpeg4Status* pStatus) const;

    // The nodes come from blocks that grow as the tree does and are freed together:
    // a movie of many fragments records hundreds of thousands of boxes.
    struct NodeBlock;
    NodeBlock* pNodeBlock = nullptr; // the block nodes come from now; it links the earlier ones

    DWORD dwNodeCount;
    const AtomNode* pLastNode; // the box recorded last
    int nStop;                 // which bound stopped the builder: 0 none
    bool bReadFailed = false;  // a header read of the builder failed at the source
};

