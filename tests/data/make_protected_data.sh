#!/bin/sh
# The protected movie of the tests: h264_aac.mp4 with both tracks encrypted by ffmpeg
# (cenc, AES-CTR, subsample maps for the video), under a key and KID made up for the
# tests. The other schemes and the fragmented forms are built by the tests themselves;
# two of them are kept here as fuzz seeds (frag_cbcs_seig.mp4, cens_senc.mp4), written
# by the schemes test from a built tree (../../build).
set -e
cd "$(dirname "$0")"
ffmpeg -v error -y -i h264_aac.mp4 -c copy -encryption_scheme cenc-aes-ctr \
    -encryption_key 00112233445566778899aabbccddeeff -encryption_kid 0123456789abcdef0123456789abcdef \
    -fflags +bitexact h264_aac_cenc.mp4
MP4SPLIT_WRITE_SEEDS="$PWD" ../../build/test_tools --gtest_filter='ProtectionSchemes.WritesTheFuzzSeedsWhenAsked' >/dev/null
