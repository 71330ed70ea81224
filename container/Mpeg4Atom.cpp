// The box tree builder: a top-level pass over the file, then the children of every
// box type that has them, depth first, from one header read per box.
#include "container/Mpeg4Atom.h"

#include "container/Mpeg4BoxReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const DWORD kTopLevelTypes[] = {
    Mpeg4FourCC("ftyp"), Mpeg4FourCC("moov"), Mpeg4FourCC("mdat"), Mpeg4FourCC("free"),
    Mpeg4FourCC("skip"), Mpeg4FourCC("udta"), Mpeg4FourCC("moof"), Mpeg4FourCC("pnot"),
    Mpeg4FourCC("PICT"), Mpeg4FourCC("mfra"), Mpeg4FourCC("uuid"), Mpeg4FourCC("wide"),
    Mpeg4FourCC("meta"),
};

struct ChildOffset
{
    DWORD dwType;
    DWORD dwOffset;
};

const ChildOffset kChildOffsets[] = {
    {Mpeg4FourCC("moov"), 8},  {Mpeg4FourCC("trak"), 8},  {Mpeg4FourCC("tref"), 8},
    {Mpeg4FourCC("edts"), 8},  {Mpeg4FourCC("mdia"), 8},  {Mpeg4FourCC("minf"), 8},
    {Mpeg4FourCC("dinf"), 8},  {Mpeg4FourCC("stbl"), 8},  {Mpeg4FourCC("udta"), 8},
    {Mpeg4FourCC("hnti"), 8},  {Mpeg4FourCC("hinf"), 8},  {Mpeg4FourCC("mvex"), 8},
    {Mpeg4FourCC("moof"), 8},  {Mpeg4FourCC("traf"), 8},  {Mpeg4FourCC("mfra"), 8},
    {Mpeg4FourCC("tapt"), 8},  {Mpeg4FourCC("wave"), 8},  {Mpeg4FourCC("dref"), 16},
    {Mpeg4FourCC("stsd"), 16}, {Mpeg4FourCC("mp4s"), 16}, {Mpeg4FourCC("chan"), 24},
    {Mpeg4FourCC("rtp "), 24}, {Mpeg4FourCC("samr"), 36}, {Mpeg4FourCC("twos"), 36},
    {Mpeg4FourCC("sowt"), 36}, {Mpeg4FourCC("mp4a"), 36}, {Mpeg4FourCC("tx3g"), 46},
    {Mpeg4FourCC("avc1"), 86}, {Mpeg4FourCC("hvc1"), 86}, {Mpeg4FourCC("mp4v"), 86},
    {Mpeg4FourCC("s263"), 86}, {Mpeg4FourCC("avc3"), 86}, {Mpeg4FourCC("hev1"), 86},
    // Protected entries keep the fields of the entry they wrap, then sinf { schi }.
    {Mpeg4FourCC("encv"), 86}, {Mpeg4FourCC("enca"), 36}, {Mpeg4FourCC("encs"), 16},
    {Mpeg4FourCC("enct"), 46}, {Mpeg4FourCC("sinf"), 8},  {Mpeg4FourCC("schi"), 8},
};

// Every box header read takes this many bytes (fewer at the end of the file).
const DWORD kHeaderReadSize = 32;

// The bounds that can stop the builder.
const int kStopDepth = 1;
const int kStopNodes = 2;

// The four type bytes as text, as the box dump shows them.
void TypeText(DWORD dwType, char* pText)
{
    for (int i = 0; i < 4; i++) {
        // Mpeg4FourCC packing: the first character in the low byte.
        pText[i] = (char)((dwType >> (8 * i)) & 0xFF);
    }
    pText[4] = 0;
}

bool IsTopLevelType(DWORD dwType)
{
    for (DWORD t : kTopLevelTypes)
        if (t == dwType)
            return true;
    return false;
}

} // namespace

CMpeg4Atom::CMpeg4Atom()
    : qwFileLength(0), pHeaderBuffer(nullptr), pTopAtom(nullptr), dwNodeCount(0), pLastNode(nullptr), nStop(0)
{
}

CMpeg4Atom::~CMpeg4Atom()
{
    FreeTree();
}

DWORD CMpeg4Atom::GetChildOffset(const AtomNode* pNode)
{
    if (!pNode)
        return 0;
    if (pNode->dwType == Mpeg4FourCC("mp4a") && pNode->pParent &&
        pNode->pParent->dwType == Mpeg4FourCC("wave"))
        return 0;
    for (const ChildOffset& c : kChildOffsets)
        if (c.dwType == pNode->dwType)
            return c.dwOffset;
    return 0;
}

AtomNode* CMpeg4Atom::FindAtom(AtomNode* pFirst, DWORD dwType)
{
    for (AtomNode* p = pFirst; p; p = p->pNext)
        if (p->dwType == dwType)
            return p;
    return nullptr;
}

AtomNode* CMpeg4Atom::FindRequiredAtom(AtomNode* pFirst, const char* pName, Mpeg4Status* pStatus)
{
    AtomNode* pNode = FindAtom(pFirst, Mpeg4FourCC(pName[0], pName[1], pName[2], pName[3]));
    if (!pNode)
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "could not find %s atom", pName);
    return pNode;
}

HRESULT CMpeg4Atom::ReadAtomData(const AtomNode* pNode, BYTE* pBuffer, DWORD cb, const char* pName,
                                 Mpeg4Status* pStatus)
{
    if (FAILED(ReadAtom(pNode, pBuffer, cb))) {
        // A missing box or one shorter than the read is the movie's; otherwise the source failed.
        const Mpeg4ErrorKind kind = !pNode ? MPEG4_ERROR_INVALID_DATA
                                    : cb > Mpeg4CompactSize(pNode) ? MPEG4_ERROR_TRUNCATED
                                                                    : MPEG4_ERROR_IO;
        Mpeg4SetError(pStatus, kind, "failed get %s atom data", pName);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CMpeg4Atom::ReadAtomBody(const AtomNode* pNode, BYTE* pBuffer, DWORD cbMinimum, DWORD cbBuffer,
                                 const char* pName, Mpeg4Status* pStatus, CMpeg4BoxReader* pBody)
{
    if (cbMinimum < 8)
        cbMinimum = 8;
    DWORD cb = cbMinimum;
    if (pNode && Mpeg4CompactSize(pNode) > cb)
        cb = Mpeg4CompactSize(pNode) < cbBuffer ? (DWORD)Mpeg4CompactSize(pNode) : cbBuffer;
    if (FAILED(ReadAtomData(pNode, pBuffer, cb, pName, pStatus)))
        return E_FAIL;
    *pBody = CMpeg4BoxReader(pBuffer + 8, cb - 8, pName, pStatus);
    return S_OK;
}

HRESULT CMpeg4Atom::ReadAtom(const AtomNode* pNode, BYTE* pBuffer, DWORD cb)
{
    const DWORD dwExtra = Mpeg4HeaderExtra(pNode);
    if (!pNode || !pBuffer || cb > Mpeg4CompactSize(pNode))
        return E_FAIL;
    memset(pBuffer, 0, cb);
    Seek(pNode->qwOffset);
    HRESULT hr;
    if (dwExtra && cb > 8) {
        hr = Read(pBuffer, 8);
        if (SUCCEEDED(hr)) {
            Seek(pNode->qwOffset + 8 + dwExtra);
            hr = Read(pBuffer + 8, cb - 8);
        }
    } else {
        hr = Read(pBuffer, cb);
    }
    if (FAILED(hr))
        return hr;
    // A short read leaves the position where it was; later reads continue behind the
    // bytes asked for all the same.
    if (hr != S_OK || (dwExtra && cb <= 8))
        Seek(Mpeg4BoxBytePos(pNode, cb));
    return S_OK;
}

// A block of nodes: this header, then dwCapacity nodes, dwUsed of them handed out.
struct CMpeg4Atom::NodeBlock
{
    NodeBlock* pPrevious;
    DWORD dwUsed;
    DWORD dwCapacity;
    AtomNode* Nodes()
    {
        static_assert(sizeof(NodeBlock) % alignof(AtomNode) == 0, "the nodes follow the block header aligned");
        return reinterpret_cast<AtomNode*>(this + 1);
    }
};

namespace {

// The first block holds a small movie's tree; each next one doubles, up to a bound
// that keeps a block's waste small.
const DWORD kFirstBlockNodes = 64;
const DWORD kMostBlockNodes = 8192;

} // namespace

void CMpeg4Atom::FreeTree()
{
    free(pHeaderBuffer);
    pHeaderBuffer = nullptr;
    FreeNodes();
}

void CMpeg4Atom::FreeNodes()
{
    while (pNodeBlock) {
        NodeBlock* pPrevious = pNodeBlock->pPrevious;
        free(pNodeBlock);
        pNodeBlock = pPrevious;
    }
    pTopAtom = nullptr;
    dwNodeCount = 0;
    pLastNode = nullptr;
    nStop = 0;
}

AtomNode* CMpeg4Atom::NewNode(DWORD dwType, LONGLONG llOffset, ULONGLONG qwSize, AtomNode* pParent)
{
    if (dwNodeCount >= MPEG4_MAX_ATOM_NODES) {
        nStop = kStopNodes;
        return nullptr;
    }
    if (!pNodeBlock || pNodeBlock->dwUsed == pNodeBlock->dwCapacity) {
        DWORD dwCapacity = pNodeBlock ? pNodeBlock->dwCapacity * 2 : kFirstBlockNodes;
        if (dwCapacity > kMostBlockNodes)
            dwCapacity = kMostBlockNodes;
        NodeBlock* pBlock = (NodeBlock*)malloc(sizeof(NodeBlock) + (size_t)dwCapacity * sizeof(AtomNode));
        if (!pBlock)
            return nullptr;
        pBlock->pPrevious = pNodeBlock;
        pBlock->dwUsed = 0;
        pBlock->dwCapacity = dwCapacity;
        pNodeBlock = pBlock;
    }
    AtomNode* pNode = new (pNodeBlock->Nodes() + pNodeBlock->dwUsed++) AtomNode();
    pNode->dwType = dwType;
    pNode->qwOffset = llOffset;
    pNode->qwSize = qwSize;
    pNode->pParent = pParent;
    pNode->dwHeaderSize = 8;
    dwNodeCount++;
    pLastNode = pNode;
    return pNode;
}

HRESULT CMpeg4Atom::ReadHeader(LONGLONG llPosition)
{
    memset(pHeaderBuffer, 0, kHeaderReadSize);
    DWORD cb = kHeaderReadSize;
    if (qwFileLength - llPosition < (LONGLONG)cb)
        cb = (DWORD)(qwFileLength - llPosition);
    if (cbCached && llPosition >= llCachedAt && llPosition + cb <= llCachedAt + (LONGLONG)cbCached) {
        memcpy(pHeaderBuffer, pHeaderBuffer + kHeaderReadSize + (llPosition - llCachedAt), cb);
        return S_OK;
    }
    Seek(llPosition);
    HRESULT hr = Read(pHeaderBuffer, cb);
    if (FAILED(hr))
        bReadFailed = true;
    // A source that answers a short read without the bytes it had still gives the
    // header itself, which never needs more than 16 bytes.
    for (DWORD cbRetry = 16; hr == S_FALSE && cbRetry >= 8 && cbRetry < cb; cbRetry /= 2) {
        memset(pHeaderBuffer, 0, kHeaderReadSize);
        Seek(llPosition);
        hr = Read(pHeaderBuffer, cbRetry);
        if (hr == S_FALSE && cbRetry == 8)
            memset(pHeaderBuffer, 0, kHeaderReadSize);
    }
    return FAILED(hr) ? hr : S_OK;
}

void CMpeg4Atom::CacheBox(const AtomNode* pNode)
{
    cbCached = 0;
    const ULONGLONG qwEnd = (ULONGLONG)pNode->qwOffset + pNode->qwSize;
    if (pNode->dwType != Mpeg4FourCC("moof") || qwEnd > (ULONGLONG)qwFileLength || qwEnd < pNode->qwSize ||
        pNode->qwSize > MPEG4_HEADER_BUFFER_SIZE - 2 * kHeaderReadSize)
        return;
    ULONGLONG qwBytes = pNode->qwSize + kHeaderReadSize;
    if (qwBytes > (ULONGLONG)qwFileLength - (ULONGLONG)pNode->qwOffset)
        qwBytes = (ULONGLONG)qwFileLength - (ULONGLONG)pNode->qwOffset;
    Seek(pNode->qwOffset);
    if (Read(pHeaderBuffer + kHeaderReadSize, (DWORD)qwBytes) == S_OK) {
        llCachedAt = pNode->qwOffset;
        cbCached = (DWORD)qwBytes;
    }
}

HRESULT CMpeg4Atom::ParseFile(CMpeg4ByteSource* pSource, Mpeg4Status* pStatus)
{
    if (!pSource || FAILED(SetReader(pSource)))
        return E_FAIL;
    if (!pHeaderBuffer) {
        pHeaderBuffer = (BYTE*)malloc(MPEG4_HEADER_BUFFER_SIZE);
        if (!pHeaderBuffer) {
            Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate buffer failed");
            return E_OUTOFMEMORY;
        }
    }
    Seek(0);
    qwFileLength = GetLength();
    if (qwFileLength <= 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "file length = 0");
        return E_FAIL;
    }
    nStop = 0;
    bReadFailed = false;
    // The texts are the same whatever stopped the builder; the kind says what did.
    auto kindOf = [this](HRESULT hr) {
        return bReadFailed ? MPEG4_ERROR_IO : hr == E_OUTOFMEMORY ? MPEG4_ERROR_OUT_OF_MEMORY : MPEG4_ERROR_INVALID_DATA;
    };
    HRESULT hr;
    if (!pTopAtom) {
        // One pass: each top-level box's children are built as soon as the box is
        // recorded, while its bytes are still at hand in the source. A failure gives
        // what the two passes below would: a top-level read failure leaves the top
        // level alone, a child's failure the children up to it, with their texts; a
        // bound (which the other order counts differently) builds again in two passes.
        HRESULT hrChildren = S_OK;
        const AtomNode* pLastChild = nullptr;
        hr = ParseTopLevel(&hrChildren, &pLastChild);
        if (!nStop) {
            if (FAILED(hr)) {
                for (AtomNode* p = pTopAtom; p; p = p->pNext) {
                    p->pFirstChild = nullptr;
                    pLastNode = p;
                }
                Mpeg4SetError(pStatus, kindOf(hr), "failed to parse top layer atom");
                return E_FAIL;
            }
            if (FAILED(hrChildren)) {
                pLastNode = pLastChild;
                Mpeg4SetError(pStatus, kindOf(hrChildren), "unknown atom type");
                return E_FAIL;
            }
            return S_OK;
        }
        FreeNodes();
        nStop = 0;
        bReadFailed = false;
    }
    hr = ParseTopLevel(nullptr, nullptr);
    if (FAILED(hr)) {
        if (!BoundText(pStatus))
            Mpeg4SetError(pStatus, kindOf(hr), "failed to parse top layer atom");
        return E_FAIL;
    }
    for (AtomNode* p = pTopAtom; p; p = p->pNext) {
        DWORD dwOffset = GetChildOffset(p);
        if (dwOffset && FAILED(hr = BuildChildren(p, dwOffset, 1))) {
            if (!BoundText(pStatus))
                Mpeg4SetError(pStatus, kindOf(hr), "unknown atom type");
            return E_FAIL;
        }
    }
    return S_OK;
}

bool CMpeg4Atom::BoundText(Mpeg4Status* pStatus) const
{
    if (!nStop)
        return false;
    char szWhere[96] = "";
    if (pLastNode) {
        char szType[5];
        TypeText(pLastNode->dwType, szType);
        snprintf(szWhere, sizeof(szWhere), " after the %s box at offset %lld", szType, (long long)pLastNode->qwOffset);
    }
    if (nStop == kStopDepth) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "boxes nested more than %u deep%s", (DWORD)MPEG4_MAX_ATOM_DEPTH, szWhere);
        return true;
    }
    // A movie of more tracks than are taken says so, as one that fits the box bound.
    DWORD dwTraks = 0;
    if (const AtomNode* pMoov = FindAtom(pTopAtom, Mpeg4FourCC("moov")))
        for (const AtomNode* p = FindAtom(pMoov->pFirstChild, Mpeg4FourCC("trak")); p;
             p = FindAtom(p->pNext, Mpeg4FourCC("trak")))
            dwTraks++;
    if (dwTraks > MPEG4_MAX_TRACKS)
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "too many tracks: more than %u (at most %u; more than %u boxes%s)", dwTraks,
                      (DWORD)MPEG4_MAX_TRACKS, (DWORD)MPEG4_MAX_ATOM_NODES, szWhere);
    else
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "more than %u boxes%s", (DWORD)MPEG4_MAX_ATOM_NODES, szWhere);
    return true;
}

HRESULT CMpeg4Atom::ParseTopLevel(HRESULT* phrChildren, const AtomNode** ppLastChild)
{
    Seek(0);
    if (qwFileLength < 1)
        return S_OK;
    AtomNode* pLast = pTopAtom;
    while (pLast && pLast->pNext)
        pLast = pLast->pNext;
    LONGLONG p = 0;
    for (;;) {
        HRESULT hr = ReadHeader(p);
        if (FAILED(hr))
            return hr;
        const BYTE* h = pHeaderBuffer;
        ULONGLONG qwSize = GetBE32(h);
        DWORD dwType = GetFourCC(h + 4);
        // Size 0: the box runs to the end of the file, the last one there is.
        const bool bToEnd = qwSize == 0;
        if (bToEnd) {
            if (!IsTopLevelType(dwType) || qwFileLength - p < 8)
                return S_OK;
            qwSize = (ULONGLONG)(qwFileLength - p);
        }
        AtomNode* pNode = nullptr;
        if (qwSize == 1 && dwType == Mpeg4FourCC("mdat")) {
            qwSize = GetBE64(h + 8);
            // A 64-bit size of 0 would never advance: the rest of the file is ignored
            // as for a 32-bit size of 0.
            if (qwSize == 0)
                return S_OK;
            pNode = NewNode(Mpeg4FourCC("md64"), p, qwSize, nullptr);
            if (!pNode)
                return E_OUTOFMEMORY;
            pNode->dwHeaderSize = 16;
        } else if (qwSize == 1) {
            // Any other box may have a 64-bit size as well; one smaller than its own
            // 16-byte header ends the tree, as size 0 would have.
            qwSize = GetBE64(h + 8);
            if (qwSize < 16)
                return S_OK;
            if (IsTopLevelType(dwType)) {
                pNode = NewNode(dwType, p, qwSize, nullptr);
                if (!pNode)
                    return E_OUTOFMEMORY;
                pNode->dwHeaderSize = 16;
            }
        } else if (IsTopLevelType(dwType)) {
            pNode = NewNode(dwType, p, qwSize, nullptr);
            if (!pNode)
                return E_OUTOFMEMORY;
        }
        if (pNode) {
            if (pLast)
                pLast->pNext = pNode;
            else
                pTopAtom = pNode;
            pLast = pNode;
            // After a child's failure only the top level goes on, as it would have.
            const DWORD dwOffset = phrChildren && SUCCEEDED(*phrChildren) ? GetChildOffset(pNode) : 0;
            if (dwOffset) {
                CacheBox(pNode);
                *phrChildren = BuildChildren(pNode, dwOffset, 1);
                cbCached = 0;
                if (FAILED(*phrChildren)) {
                    if (nStop)
                        return *phrChildren;
                    *ppLastChild = pLastNode;
                }
            }
        }
        if (bToEnd || qwSize >= (ULONGLONG)(qwFileLength - p))
            return S_OK;
        p += (LONGLONG)qwSize;
    }
}

HRESULT CMpeg4Atom::BuildChildren(AtomNode* pNode, DWORD dwChildOffset, int nDepth)
{
    if (nDepth > MPEG4_MAX_ATOM_DEPTH) {
        nStop = kStopDepth;
        return E_FAIL;
    }
    // Children start behind a 64-bit size as much later as the size takes.
    ULONGLONG c = (ULONGLONG)dwChildOffset + Mpeg4HeaderExtra(pNode);
    if ((pNode->dwType == Mpeg4FourCC("mp4a") || pNode->dwType == Mpeg4FourCC("enca")) &&
        pNode->qwSize >= 18 + Mpeg4HeaderExtra(pNode)) {
        // The sound version follows the sample entry fields; unreadable, it counts as 0.
        BYTE head[18];
        memset(head, 0, sizeof(head));
        if (FAILED(ReadAtom(pNode, head, sizeof(head))))
            memset(head, 0, sizeof(head));
        CMpeg4BoxReader body(head + 8, sizeof(head) - 8, "mp4a", nullptr);
        WORD wVersion = 0;
        body.Skip(8, "sample entry fields");
        body.Read16(&wVersion, "sound version");
        if (wVersion == 1) {
            pNode->dwSoundVersion = 1;
            c += 16;
        } else if (wVersion == 2) {
            pNode->dwSoundVersion = 2;
            c += 36;
        }
    }
    // Children are looked for inside the box and inside the file: a box that claims to
    // run past the end of a truncated file ends where the file ends.
    ULONGLONG qwEnd = (ULONGLONG)pNode->qwOffset + pNode->qwSize;
    if (qwEnd > (ULONGLONG)qwFileLength || qwEnd < (ULONGLONG)pNode->qwOffset)
        qwEnd = (ULONGLONG)qwFileLength;
    ULONGLONG p = (ULONGLONG)pNode->qwOffset + c;
    AtomNode* pLast = nullptr;
    while (p < qwEnd) {
        HRESULT hr = ReadHeader((LONGLONG)p);
        if (FAILED(hr))
            return hr;
        ULONGLONG qwSize = GetBE32(pHeaderBuffer);
        if (qwSize == 0)
            break;
        DWORD dwHeader = 8;
        if (qwSize == 1) {
            // A 64-bit size; one smaller than its own header ends the list.
            qwSize = GetBE64(pHeaderBuffer + 8);
            if (qwSize < 16)
                break;
            dwHeader = 16;
        }
        AtomNode* pChild = NewNode(GetFourCC(pHeaderBuffer + 4), (LONGLONG)p, qwSize, pNode);
        if (!pChild)
            return E_OUTOFMEMORY;
        pChild->dwHeaderSize = dwHeader;
        if (pLast)
            pLast->pNext = pChild;
        else
            pNode->pFirstChild = pChild;
        pLast = pChild;
        if (qwSize > ~0ULL - p)
            break;
        p += qwSize;
        DWORD dwOffset = GetChildOffset(pChild);
        if (dwOffset && FAILED(BuildChildren(pChild, dwOffset, nDepth + 1)))
            return E_FAIL;
    }
    return S_OK;
}
