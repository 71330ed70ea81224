// Decryption of protected samples in place, before any of the split stream's
// conversions: AES-128 in counter mode (cenc, cens) or in cipher block chaining
// (cbc1, cbcs), over the protected bytes of each subsample, with the crypt/skip
// pattern where the scheme has one. The cipher is OpenSSL's libcrypto.
#pragma once

#include "container/Mpeg4Protection.h"

// The outcome of Decrypt.
#define MPEG4_DECRYPT_OK 0
#define MPEG4_DECRYPT_BAD_MAP 1    // the subsample map does not add up to the sample
#define MPEG4_DECRYPT_BAD_IV 2     // no IV of 8 or 16 bytes
#define MPEG4_DECRYPT_FAILED 3     // the cipher failed (or is not known)

struct Mpeg4DecryptParams
{
    DWORD dwScheme;          // MPEG4_SCHEME_*
    const BYTE* pKey;        // 16 bytes
    const BYTE* pIv;         // bIvSize bytes: the sample's IV, or the constant IV
    BYTE bIvSize;            // 8 or 16
    BYTE bCryptBlocks;       // the pattern (0 and 0: every block)
    BYTE bSkipBlocks;
    DWORD dwSubsamples;      // 0: the whole sample is protected
    const BYTE* pSubsamples; // 6 bytes each: 16-bit clear bytes, 32-bit protected bytes
};

// A key the splitter was given for the protected tracks: for one KID, or for every KID.
struct Mpeg4DecryptionKey
{
    BYTE Kid[16];
    BYTE Key[16];
    bool bEveryKid;
};

class CMpeg4Decryptor
{
public:
    CMpeg4Decryptor();
    ~CMpeg4Decryptor();
    CMpeg4Decryptor(const CMpeg4Decryptor&) = delete;
    CMpeg4Decryptor& operator=(const CMpeg4Decryptor&) = delete;

    // Decrypts the cbData bytes at pData in place. Nothing is read or written outside
    // them; a map that does not add up leaves the sample as it was.
    int Decrypt(const Mpeg4DecryptParams& params, BYTE* pData, DWORD cbData);

private:
    bool Start(bool bCbc, const BYTE* pKey, const BYTE* pIv16);
    bool Run(BYTE* p, DWORD cb);
    // The protected bytes of one range, pattern applied.
    bool DecryptRange(bool bCbc, bool bPattern, BYTE bCrypt, BYTE bSkip, BYTE* p, DWORD cb);

    void* pContext;  // EVP_CIPHER_CTX
};
