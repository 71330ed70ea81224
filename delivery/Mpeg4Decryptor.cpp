// Sample decryption through libcrypto's EVP interface.
#include "delivery/Mpeg4Decryptor.h"

#include <openssl/evp.h>

#include <cstring>

CMpeg4Decryptor::CMpeg4Decryptor() : pContext(EVP_CIPHER_CTX_new()) {}

CMpeg4Decryptor::~CMpeg4Decryptor()
{
    EVP_CIPHER_CTX_free((EVP_CIPHER_CTX*)pContext);
}

bool CMpeg4Decryptor::Start(bool bCbc, const BYTE* pKey, const BYTE* pIv16)
{
    EVP_CIPHER_CTX* ctx = (EVP_CIPHER_CTX*)pContext;
    if (!ctx)
        return false;
    // Counter mode decrypts as it encrypts; chaining decrypts whole blocks without
    // padding, as the protected bytes are stored.
    if (EVP_DecryptInit_ex(ctx, bCbc ? EVP_aes_128_cbc() : EVP_aes_128_ctr(), nullptr, pKey, pIv16) != 1)
        return false;
    return EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

bool CMpeg4Decryptor::Run(BYTE* p, DWORD cb)
{
    if (!cb)
        return true;
    int nOut = 0;
    return EVP_DecryptUpdate((EVP_CIPHER_CTX*)pContext, p, &nOut, p, (int)cb) == 1 && nOut == (int)cb;
}

bool CMpeg4Decryptor::DecryptRange(bool bCbc, bool bPattern, BYTE bCrypt, BYTE bSkip, BYTE* p, DWORD cb)
{
    if (!bPattern) {
        // Chaining covers whole blocks only: a partial last block stays clear.
        return Run(p, bCbc ? cb & ~15u : cb);
    }
    // The pattern: bCrypt blocks protected, then bSkip clear, over the whole blocks
    // of the range; a partial last block stays clear.
    const DWORD dwBlocks = cb / 16;
    DWORD b = 0;
    while (b < dwBlocks) {
        DWORD n = dwBlocks - b < bCrypt ? dwBlocks - b : bCrypt;
        if (!Run(p + (size_t)b * 16, n * 16))
            return false;
        b += n;
        b += dwBlocks - b < bSkip ? dwBlocks - b : bSkip;
    }
    return true;
}

int CMpeg4Decryptor::Decrypt(const Mpeg4DecryptParams& d, BYTE* pData, DWORD cbData)
{
    const bool bCbc = d.dwScheme == MPEG4_SCHEME_CBC1 || d.dwScheme == MPEG4_SCHEME_CBCS;
    if (!Mpeg4IsKnownScheme(d.dwScheme))
        return MPEG4_DECRYPT_FAILED;
    if (!d.pIv || (d.bIvSize != 8 && d.bIvSize != 16))
        return MPEG4_DECRYPT_BAD_IV;
    // The map first: every range inside the sample, all of them together the sample.
    if (d.dwSubsamples) {
        ULONGLONG qwTotal = 0;
        for (DWORD i = 0; i < d.dwSubsamples; i++) {
            const BYTE* s = d.pSubsamples + (size_t)i * 6;
            qwTotal += ((DWORD)s[0] << 8 | s[1]) + (ULONGLONG)GetBE32(s + 2);
        }
        if (qwTotal != cbData)
            return MPEG4_DECRYPT_BAD_MAP;
    }
    // An 8-byte IV is the high half of the counter block.
    BYTE iv[16] = {};
    memcpy(iv, d.pIv, d.bIvSize);
    // cbcs and cens always have a pattern; a pattern of 0 crypt blocks means none.
    const bool bPattern = (d.dwScheme == MPEG4_SCHEME_CBCS || d.dwScheme == MPEG4_SCHEME_CENS) && d.bCryptBlocks != 0 &&
                          d.bSkipBlocks != 0;
    if (!Start(bCbc, d.pKey, iv))
        return MPEG4_DECRYPT_FAILED;
    if (!d.dwSubsamples)
        return DecryptRange(bCbc, bPattern, d.bCryptBlocks, d.bSkipBlocks, pData, cbData) ? MPEG4_DECRYPT_OK
                                                                                           : MPEG4_DECRYPT_FAILED;
    DWORD dwPos = 0;
    for (DWORD i = 0; i < d.dwSubsamples; i++) {
        const BYTE* s = d.pSubsamples + (size_t)i * 6;
        const DWORD dwClear = (DWORD)s[0] << 8 | s[1];
        const DWORD dwProtected = GetBE32(s + 2);
        dwPos += dwClear;
        // cbcs starts every subsample's chain again from the IV; the other schemes run
        // their counter or chain on across the subsamples of the sample.
        if (i > 0 && d.dwScheme == MPEG4_SCHEME_CBCS && !Start(true, d.pKey, iv))
            return MPEG4_DECRYPT_FAILED;
        if (!DecryptRange(bCbc, bPattern, d.bCryptBlocks, d.bSkipBlocks, pData + dwPos, dwProtected))
            return MPEG4_DECRYPT_FAILED;
        dwPos += dwProtected;
    }
    return MPEG4_DECRYPT_OK;
}
