// Encrypting samples for the tests of protected movies, the way a packager does, one
// AES-128 block at a time through libcrypto's ECB (the modes, patterns and subsample
// maps worked out here, apart from the splitter's own decryption), and the boxes that
// describe it: sinf, senc, saiz, saio, and a sample entry turned into its protected form.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/BoxWriter.h"

namespace boxes {

// Clear and protected bytes of each range of a sample; empty: the whole sample.
using SubsampleMap = std::vector<std::pair<uint32_t, uint32_t>>;

// scheme: "cenc", "cens", "cbc1" or "cbcs"; iv of 8 or 16 bytes; crypt and skip the
// pattern (cens and cbcs, 0 and 0 for none).
Bytes EncryptSample(const std::string& scheme, const Bytes& key, const Bytes& iv, uint8_t crypt, uint8_t skip,
                    const Bytes& sample, const SubsampleMap& map);

// sinf { frma, schm, schi { tenc } }: tenc of version 1 when a pattern is given; a
// constant IV when ivSize is 0.
Bytes sinf(const std::string& format, const std::string& scheme, const Bytes& kid, uint8_t ivSize,
           uint8_t crypt = 0, uint8_t skip = 0, const Bytes& constantIv = {});
// The entry box with its type replaced (encv, enca) and sinf appended.
Bytes protectEntry(const Bytes& entry, const std::string& type, const Bytes& sinfBox);
// senc of every sample's IV (ivs[i], empty for none) and map (flag 2 when any is given).
Bytes senc(const std::vector<Bytes>& ivs, const std::vector<SubsampleMap>& maps);
// The per-sample information senc holds, one sample after the other, and its sizes.
Bytes sampleInfo(const std::vector<Bytes>& ivs, const std::vector<SubsampleMap>& maps, std::vector<uint8_t>* sizes);
Bytes saiz(const std::vector<uint8_t>& sizes);
Bytes saio(uint64_t offset);

} // namespace boxes
