// Byte access to the movie: the abstract byte source the parser reads through,
// CMpeg4File (the root of the parser classes), big-endian decoding; the status type is Mpeg4Status.h.
#pragma once

#include "platform/com/ComBase.h"
#include "container/Mpeg4Status.h"

// The movie as a positioned, synchronous byte stream. In the DirectShow build the
// filter's reader over the upstream IAsyncReader plays this part; tests use memory.
class CMpeg4ByteSource
{
public:
    virtual ~CMpeg4ByteSource() {}
    // Total length of the movie in bytes.
    virtual LONGLONG GetLength() = 0;
    // Sets the read position; no I/O.
    virtual void Seek(LONGLONG llPosition) = 0;
    // Reads cb bytes at the position: S_OK when all were read (the position then
    // advances by cb), S_FALSE when fewer were available, a failure code otherwise.
    virtual HRESULT Read(BYTE* pBuffer, DWORD cb) = 0;
};

class CMpeg4File
{
public:
    CMpeg4File() : pReader(nullptr), llReadPosition(0) {}
    virtual ~CMpeg4File() {}

    HRESULT SetReader(CMpeg4ByteSource* pSource);
    LONGLONG GetLength();
    void Seek(LONGLONG llPosition);
    // A short read of bytes that lie inside the file is asked for once more before
    // its S_FALSE is passed on: a source that lost them the first time must not leave
    // the parser building its tables from bytes it never read.
    HRESULT Read(BYTE* pBuffer, DWORD cb);

protected:
    CMpeg4ByteSource* pReader; // not owned
    LONGLONG llReadPosition;   // where the next Read starts
};

// Box and codec types are their four bytes in file order; this packs them so that
// byte 0 is the least significant (the value equals the Windows FOURCC of the text).
constexpr DWORD Mpeg4FourCC(char a, char b, char c, char d)
{
    return (DWORD)(BYTE)a | ((DWORD)(BYTE)b << 8) | ((DWORD)(BYTE)c << 16) | ((DWORD)(BYTE)d << 24);
}
constexpr DWORD Mpeg4FourCC(const char (&s)[5])
{
    return Mpeg4FourCC(s[0], s[1], s[2], s[3]);
}
// The four bytes at p as a type value (same packing as Mpeg4FourCC).
inline DWORD GetFourCC(const BYTE* p)
{
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

// Big-endian integers of the file in host order. The caller guarantees that the
// bytes lie inside its buffer.
inline WORD GetBE16(const BYTE* p)
{
    return (WORD)(((unsigned)p[0] << 8) | p[1]);
}
inline DWORD GetBE24(const BYTE* p)
{
    return ((DWORD)p[0] << 16) | ((DWORD)p[1] << 8) | p[2];
}
inline DWORD GetBE32(const BYTE* p)
{
    return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | p[3];
}
inline ULONGLONG GetBE64(const BYTE* p)
{
    return ((ULONGLONG)GetBE32(p) << 32) | GetBE32(p + 4);
}

// The expandable size field of an MPEG-4 systems descriptor: up to 5 bytes, 7 bits
// each, while the top bit is set. Never reads more than cbAvailable bytes (none when
// it is 0, giving length 0). Returns the number of bytes read minus 1 (0 when none).
int ReadDescriptorLength(const BYTE* pBytes, DWORD* pLength, DWORD cbAvailable = 5);

