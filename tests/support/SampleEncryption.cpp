#include "tests/support/SampleEncryption.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace boxes {

namespace {

void EncryptBlock(const Bytes& key, const uint8_t* in, uint8_t* out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, in, 16) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || key.size() != 16)
        throw std::runtime_error("AES block encryption failed");
}

} // namespace

Bytes EncryptSample(const std::string& scheme, const Bytes& key, const Bytes& iv, uint8_t crypt, uint8_t skip,
                    const Bytes& sample, const SubsampleMap& map)
{
    Bytes out = sample;
    const bool cbc = scheme == "cbc1" || scheme == "cbcs";
    const bool pattern = (scheme == "cbcs" || scheme == "cens") && crypt && skip;
    uint8_t iv16[16] = {};
    memcpy(iv16, iv.data(), iv.size() < 16 ? iv.size() : 16);
    uint8_t counter[16], chain[16], stream[16];
    memcpy(counter, iv16, 16);
    memcpy(chain, iv16, 16);
    int used = 16;
    SubsampleMap ranges = map;
    if (ranges.empty())
        ranges.push_back({0, (uint32_t)sample.size()});
    size_t pos = 0;
    for (auto& range : ranges) {
        pos += range.first;
        const uint32_t len = range.second;
        if (pos + len > out.size())
            throw std::runtime_error("subsample map past the sample");
        if (scheme == "cbcs")
            memcpy(chain, iv16, 16);
        std::vector<std::pair<uint32_t, uint32_t>> spans;
        if (!pattern) {
            spans.push_back({0, cbc ? len & ~15u : len});
        } else {
            for (uint32_t b = 0; b + 16 <= len;) {
                for (uint32_t k = 0; k < crypt && b + 16 <= len; k++, b += 16)
                    spans.push_back({b, 16});
                b += 16 * skip;
            }
        }
        for (auto& s : spans) {
            uint8_t* p = out.data() + pos + s.first;
            if (cbc) {
                for (uint32_t b = 0; b < s.second; b += 16) {
                    uint8_t x[16];
                    for (int i = 0; i < 16; i++)
                        x[i] = p[b + i] ^ chain[i];
                    EncryptBlock(key, x, p + b);
                    memcpy(chain, p + b, 16);
                }
            } else {
                for (uint32_t i = 0; i < s.second; i++) {
                    if (used == 16) {
                        EncryptBlock(key, counter, stream);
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

Bytes sinf(const std::string& format, const std::string& scheme, const Bytes& kid, uint8_t ivSize, uint8_t crypt,
           uint8_t skip, const Bytes& constantIv)
{
    const bool v1 = crypt || skip;
    Bytes tenc = cat({be8(0), be8(v1 ? (uint32_t)(crypt << 4 | skip) : 0), be8(1), be8(ivSize), kid});
    if (ivSize == 0)
        tenc = cat({tenc, be8((uint32_t)constantIv.size()), constantIv});
    return box("sinf", {box("frma", text(format)), fullBox("schm", 0, 0, cat({text(scheme), be32(0x10000)})),
                        box("schi", {fullBox("tenc", v1 ? 1 : 0, 0, tenc)})});
}

Bytes protectEntry(const Bytes& entry, const std::string& type, const Bytes& sinfBox)
{
    Bytes out = cat({entry, sinfBox});
    memcpy(out.data() + 4, type.data(), 4);
    const uint32_t size = (uint32_t)out.size();
    out[0] = (uint8_t)(size >> 24);
    out[1] = (uint8_t)(size >> 16);
    out[2] = (uint8_t)(size >> 8);
    out[3] = (uint8_t)size;
    return out;
}

Bytes sampleInfo(const std::vector<Bytes>& ivs, const std::vector<SubsampleMap>& maps, std::vector<uint8_t>* sizes)
{
    Bytes out;
    for (size_t i = 0; i < ivs.size(); i++) {
        Bytes one = ivs[i];
        if (!maps.empty()) {
            append(one, be16((uint32_t)maps[i].size()));
            for (auto& e : maps[i])
                append(one, cat({be16(e.first), be32(e.second)}));
        }
        if (sizes)
            sizes->push_back((uint8_t)one.size());
        append(out, one);
    }
    return out;
}

Bytes senc(const std::vector<Bytes>& ivs, const std::vector<SubsampleMap>& maps)
{
    return fullBox("senc", 0, maps.empty() ? 0 : 2, cat({be32((uint32_t)ivs.size()), sampleInfo(ivs, maps, nullptr)}));
}

Bytes saiz(const std::vector<uint8_t>& sizes)
{
    Bytes rows(sizes.begin(), sizes.end());
    return fullBox("saiz", 0, 0, cat({be8(0), be32((uint32_t)sizes.size()), rows}));
}

Bytes saio(uint64_t offset)
{
    return fullBox("saio", 1, 0, cat({be32(1), be64(offset)}));
}

} // namespace boxes
