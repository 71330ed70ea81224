// The sample decryption: each scheme's round trip against samples encrypted here
// block by block with AES-128 (ECB as the block cipher, the mode and the pattern
// worked out by the test), subsample maps, partial blocks, and maps and IVs that
// cannot be right.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "delivery/Mpeg4Decryptor.h"

namespace {

using Bytes = std::vector<BYTE>;

// Test vectors made for these tests.
const BYTE kKey[16] = {0x3a, 0x41, 0x7c, 0x02, 0x9e, 0x55, 0xd1, 0x68, 0x0b, 0xf4, 0x27, 0xc9, 0x86, 0x13, 0xe0, 0x5d};
const BYTE kIv[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01};

void EncryptBlock(const BYTE* in, BYTE* out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &n, in, 16), 1);
    EVP_CIPHER_CTX_free(ctx);
}

struct Map
{
    std::vector<std::pair<DWORD, DWORD>> entries;  // clear, protected
};

Bytes MapBytes(const Map& m)
{
    Bytes b;
    for (auto& e : m.entries) {
        b.push_back((BYTE)(e.first >> 8));
        b.push_back((BYTE)e.first);
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((BYTE)(e.second >> s));
    }
    return b;
}

// The reference encryption of one sample.
Bytes Encrypt(DWORD scheme, const Bytes& clear, BYTE ivSize, BYTE crypt, BYTE skip, const Map& map)
{
    Bytes out = clear;
    const bool cbc = scheme == MPEG4_SCHEME_CBC1 || scheme == MPEG4_SCHEME_CBCS;
    const bool pattern = (scheme == MPEG4_SCHEME_CBCS || scheme == MPEG4_SCHEME_CENS) && crypt && skip;
    BYTE counter[16] = {};
    memcpy(counter, kIv, ivSize);
    BYTE chain[16];
    memcpy(chain, counter, 16);
    BYTE stream[16];
    int used = 16;
    std::vector<std::pair<DWORD, DWORD>> ranges = map.entries;
    if (ranges.empty())
        ranges.push_back({0, (DWORD)clear.size()});
    DWORD pos = 0;
    for (size_t r = 0; r < ranges.size(); r++) {
        pos += ranges[r].first;
        const DWORD len = ranges[r].second;
        if (scheme == MPEG4_SCHEME_CBCS) {
            memset(chain, 0, 16);
            memcpy(chain, kIv, ivSize);
        }
        // Which bytes of the range are encrypted.
        std::vector<std::pair<DWORD, DWORD>> spans;
        if (!pattern) {
            spans.push_back({0, cbc ? len & ~15u : len});
        } else {
            for (DWORD b = 0; b + 16 <= len;) {
                for (DWORD k = 0; k < crypt && b + 16 <= len; k++, b += 16)
                    spans.push_back({b, 16});
                b += 16 * skip;
            }
        }
        for (auto& s : spans) {
            BYTE* p = out.data() + pos + s.first;
            if (cbc) {
                for (DWORD b = 0; b < s.second; b += 16) {
                    BYTE x[16];
                    for (int i = 0; i < 16; i++)
                        x[i] = p[b + i] ^ chain[i];
                    EncryptBlock(x, p + b);
                    memcpy(chain, p + b, 16);
                }
            } else {
                for (DWORD i = 0; i < s.second; i++) {
                    if (used == 16) {
                        EncryptBlock(counter, stream);
                        for (int k = 15; k >= 0 && ++counter[k] == 0; k--) {
                        }
                        used = 0;
                    }
                    p[i] ^= stream[used++];
                }
            }
        }
        pos += len;
    }
    return out;
}

Bytes Clear(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (BYTE)(i * 7 + 3);
    return b;
}

struct RoundTrip
{
    const char* what;
    DWORD scheme;
    BYTE ivSize;
    BYTE crypt, skip;
    size_t size;
    Map map;
};

TEST(Decryptor, EverySchemeRoundTrips)
{
    const RoundTrip cases[] = {
        {"cenc whole sample, 8-byte IV", MPEG4_SCHEME_CENC, 8, 0, 0, 1000, {}},
        {"cenc whole sample, 16-byte IV", MPEG4_SCHEME_CENC, 16, 0, 0, 77, {}},
        {"cenc subsamples continue the counter", MPEG4_SCHEME_CENC, 8, 0, 0, 300, {{{5, 37}, {10, 100}, {0, 148}}}},
        {"cens pattern 1:9", MPEG4_SCHEME_CENS, 8, 1, 9, 500, {{{7, 320}, {13, 160}}}},
        {"cbc1 whole sample, partial block clear", MPEG4_SCHEME_CBC1, 16, 0, 0, 203, {}},
        {"cbc1 subsamples chain on", MPEG4_SCHEME_CBC1, 16, 0, 0, 180, {{{4, 64}, {16, 96}}}},
        {"cbcs pattern 1:9 with a partial block", MPEG4_SCHEME_CBCS, 16, 1, 9, 900, {{{5, 700}, {3, 192}}}},
        {"cbcs pattern 2:3, chain again each subsample", MPEG4_SCHEME_CBCS, 16, 2, 3, 400, {{{1, 200}, {9, 190}}}},
        {"cbcs without a pattern (audio)", MPEG4_SCHEME_CBCS, 16, 0, 0, 250, {}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes clear = Clear(c.size);
        Bytes data = Encrypt(c.scheme, clear, c.ivSize, c.crypt, c.skip, c.map);
        ASSERT_NE(data, clear);
        const Bytes map = MapBytes(c.map);
        Mpeg4DecryptParams d = {c.scheme, kKey, kIv, c.ivSize, c.crypt, c.skip, (DWORD)c.map.entries.size(), map.data()};
        CMpeg4Decryptor decryptor;
        ASSERT_EQ(decryptor.Decrypt(d, data.data(), (DWORD)data.size()), MPEG4_DECRYPT_OK);
        EXPECT_EQ(data, clear);
    }
}

TEST(Decryptor, RefusesWhatCannotBeRight)
{
    struct Bad
    {
        const char* what;
        BYTE ivSize;
        Map map;
        DWORD scheme;
        int expected;
    };
    const Bad cases[] = {
        {"map shorter than the sample", 8, {{{4, 50}}}, MPEG4_SCHEME_CENC, MPEG4_DECRYPT_BAD_MAP},
        {"map longer than the sample", 8, {{{4, 50}, {0, 0xFFFFFFFF}}}, MPEG4_SCHEME_CENC, MPEG4_DECRYPT_BAD_MAP},
        {"IV of 0 bytes", 0, {}, MPEG4_SCHEME_CENC, MPEG4_DECRYPT_BAD_IV},
        {"IV of 12 bytes", 12, {}, MPEG4_SCHEME_CBC1, MPEG4_DECRYPT_BAD_IV},
        {"unknown scheme", 8, {}, Mpeg4FourCC("abcd"), MPEG4_DECRYPT_FAILED},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = Clear(100);
        const Bytes map = MapBytes(c.map);
        Mpeg4DecryptParams d = {c.scheme, kKey, kIv, c.ivSize, 0, 0, (DWORD)c.map.entries.size(), map.data()};
        CMpeg4Decryptor decryptor;
        EXPECT_EQ(decryptor.Decrypt(d, data.data(), (DWORD)data.size()), c.expected);
        EXPECT_EQ(data, Clear(100));
    }
}

} // namespace
