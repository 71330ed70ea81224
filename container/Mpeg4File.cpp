// Byte access through the attached byte source, the descriptor size field and the
// status writer.
#include "container/Mpeg4File.h"

#include <cstdarg>
#include <cstdio>

HRESULT CMpeg4File::SetReader(CMpeg4ByteSource* pSource)
{
    if (!pSource)
        return E_FAIL;
    pReader = pSource;
    return S_OK;
}

LONGLONG CMpeg4File::GetLength()
{
    return pReader ? pReader->GetLength() : 0;
}

void CMpeg4File::Seek(LONGLONG llPosition)
{
    llReadPosition = llPosition;
    if (pReader)
        pReader->Seek(llPosition);
}

HRESULT CMpeg4File::Read(BYTE* pBuffer, DWORD cb)
{
    if (!pReader)
        return E_FAIL;
    HRESULT hr = pReader->Read(pBuffer, cb);
    if (hr == S_FALSE && llReadPosition >= 0 && (ULONGLONG)llReadPosition + cb <= (ULONGLONG)pReader->GetLength()) {
        pReader->Seek(llReadPosition);
        hr = pReader->Read(pBuffer, cb);
    }
    if (hr == S_OK)
        llReadPosition += cb;
    return hr;
}

int ReadDescriptorLength(const BYTE* pBytes, DWORD* pLength, DWORD cbAvailable)
{
    DWORD dwLength = 0;
    DWORD cbLimit = cbAvailable < 5 ? cbAvailable : 5;
    DWORD i = 0;
    while (i < cbLimit) {
        BYTE b = pBytes[i++];
        dwLength = dwLength * 128 + (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    if (pLength)
        *pLength = dwLength;
    return i ? (int)i - 1 : 0;
}

void Mpeg4SetError(Mpeg4Status* pStatus, Mpeg4ErrorKind kind, const char* pFormat, ...)
{
    if (!pStatus)
        return;
    pStatus->kind = kind;
    va_list args;
    va_start(args, pFormat);
    vsnprintf(pStatus->szText, MPEG4_ERROR_TEXT_SIZE, pFormat, args);
    va_end(args);
}
