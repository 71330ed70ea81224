// avcC/hvcC configuration: the AVC and HEVC steps, the parameter set readers, the
// slice kind readers and the start-code parameter set builders. Every walk over a
// record is checked against its length before a byte is taken.
#include "container/config/Mpeg4Config.h"
#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4SampleEntries.h"

#include <cmath>
#include <cstdlib>

namespace {

// Calls onUnit(dwType, unit, length) for the dwCount units at *pPos, each behind its
// 2-byte length, and moves *pPos past them; false when a length or a unit runs past
// the n bytes of the record.
template <class F>
bool WalkUnits(const BYTE* c, DWORD n, DWORD* pPos, DWORD dwCount, DWORD dwType, F& onUnit)
{
    DWORD pos = *pPos;
    for (DWORD i = 0; i < dwCount; ++i) {
        if (n - pos < 2)
            return false;
        DWORD cb = GetBE16(c + pos);
        pos += 2;
        if (n - pos < cb)
            return false;
        onUnit(dwType, c + pos, cb);
        pos += cb;
    }
    *pPos = pos;
    return true;
}

// Calls onUnit(arrayType, unit, length) for every NAL unit of an avcC record in
// record order (sequence parameter sets with type 7, picture parameter sets with 8).
// False when a count or a length runs past the record; the units before that were
// already visited.
template <class F>
bool WalkAvcC(const BYTE* c, DWORD n, F onUnit)
{
    if (!c || n < 6)
        return false;
    DWORD pos = 5;
    for (int list = 0; list < 2; ++list) {
        if (pos >= n)
            return false;
        DWORD dwCount = list == 0 ? (c[pos] & 31u) : c[pos];
        ++pos;
        if (!WalkUnits(c, n, &pos, dwCount, list == 0 ? 7u : 8u, onUnit))
            return false;
    }
    return true;
}

// The same over an hvcC record; the array type is its NAL unit type.
template <class F>
bool WalkHvcC(const BYTE* c, DWORD n, F onUnit)
{
    if (!c || n < 23)
        return false;
    DWORD dwArrays = c[22];
    DWORD pos = 23;
    for (DWORD a = 0; a < dwArrays; ++a) {
        if (n - pos < 3)
            return false;
        DWORD dwType = c[pos] & 63u;
        DWORD dwUnits = GetBE16(c + pos + 1);
        pos += 3;
        if (!WalkUnits(c, n, &pos, dwUnits, dwType, onUnit))
            return false;
    }
    return true;
}

template <class Walk>
HRESULT BuildStartCodeSets(const BYTE* pConfig, DWORD cbConfig, BYTE** ppOut, DWORD* pcbOut,
                           Walk walk)
{
    if (ppOut)
        *ppOut = nullptr;
    if (pcbOut)
        *pcbOut = 0;
    if (!ppOut || !pcbOut)
        return E_POINTER;
    // Each unit costs 2 length bytes in the record and 4 start-code bytes out, so the
    // total stays below twice the record size.
    ULONGLONG cbTotal = 0;
    DWORD dwUnits = 0;
    const bool bWhole = walk(pConfig, cbConfig, [&](DWORD, const BYTE*, DWORD cb) {
        cbTotal += 4 + (ULONGLONG)cb;
        ++dwUnits;
    });
    // A record cut short keeps the whole units before the cut, as the configuration
    // step does; one that holds no whole unit has nothing to offer a decoder.
    if (!bWhole && dwUnits == 0)
        return E_FAIL;
    if (cbTotal == 0)
        return S_OK;
    if (cbTotal > 0xFFFFFFFFull)
        return E_FAIL;
    BYTE* pOut = (BYTE*)malloc((size_t)cbTotal);
    if (!pOut)
        return E_OUTOFMEMORY;
    BYTE* w = pOut;
    walk(pConfig, cbConfig, [&](DWORD, const BYTE* pUnit, DWORD cb) {
        w[0] = 0;
        w[1] = 0;
        w[2] = 0;
        w[3] = 1;
        memcpy(w + 4, pUnit, cb);
        w += 4 + cb;
    });
    *ppOut = pOut;
    *pcbOut = (DWORD)cbTotal;
    return S_OK;
}

// The profile part of profile_tier_level: 88 bits for the general profile and for
// each sub-layer with its profile present.
void SkipProfileBits(BitsOperState* s)
{
    GetBits(s, 2); // profile_space
    GetBits(s, 1); // tier_flag
    DWORD dwProfileIdc = GetBits(s, 5);
    DWORD dwCompatibility = GetBits(s, 32); // flag j is bit 31 - j
    GetBits(s, 4); // progressive, interlaced, non_packed, frame_only
    bool bRangeExtensions = (dwProfileIdc >= 4 && dwProfileIdc <= 7) || (dwCompatibility & 0x0F000000u);
    if (bRangeExtensions) {
        for (int i = 0; i < 9; ++i)
            GetBit(s);
    } else {
        GetBits(s, 9);
    }
    GetBits(s, 34);
    GetBits(s, 1);
}

// Ceil(Log2(v)) for v >= 1.
DWORD CeilLog2(ULONGLONG v)
{
    DWORD n = 0;
    while (n < 64 && (1ull << n) < v)
        ++n;
    return n;
}

} // namespace

int SetAvcConfig(TrackData* pTrack)
{
    if (!pTrack || !pTrack->lpAvcC)
        return 1;
    CMpeg4BoxReader r(pTrack->lpAvcC, pTrack->dwAvcCSize, "avcC", nullptr);
    Mpeg4AvcConfigHeader h;
    if (!Mpeg4ReadAvcConfigHeader(r, &h))
        return 1;
    Mpeg4MarkConfigured(pTrack, MPEG4_CODEC_H264);
    pTrack->dwAvcNalLengthSize = h.bNalLengthSize;
    pTrack->lpCodecFormat = pTrack->lpAvcC;
    pTrack->dwCodecFormatLength = pTrack->dwAvcCSize;
    return 0;
}

int SetHevcConfig(TrackData* pTrack)
{
    if (!pTrack || !pTrack->lpHvcC)
        return 1;
    CMpeg4BoxReader r(pTrack->lpHvcC, pTrack->dwHvcCSize, "hvcC", nullptr);
    Mpeg4HevcConfigHeader h;
    if (!Mpeg4ReadHevcConfigHeader(r, &h))
        return 1;
    Mpeg4MarkConfigured(pTrack, MPEG4_CODEC_HEVC);
    pTrack->dwHevcNalLengthSize = h.bNalLengthSize;
    pTrack->lpCodecFormat = pTrack->lpHvcC;
    pTrack->dwCodecFormatLength = pTrack->dwHvcCSize;
    return 0;
}

HRESULT ParseAvcC(TrackData* pTrack, DWORD* pdwFrameRate, DWORD* pdwFieldCoded, Mpeg4Status* pStatus)
{
    if (SetAvcConfig(pTrack) != 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "avcC record too short (%u bytes)", pTrack ? pTrack->dwAvcCSize : 0);
        return E_FAIL;
    }
    bool ok = WalkAvcC(pTrack->lpAvcC, pTrack->dwAvcCSize, [&](DWORD dwType, const BYTE* p, DWORD cb) {
        if (dwType == 7)
            ParseAvcSps(p, cb, pdwFrameRate, pdwFieldCoded);
    });
    if (!ok) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "avcC parameter sets run past the record (%u bytes)",
                      pTrack->dwAvcCSize);
        return E_FAIL;
    }
    return 0;
}

int ParseAvcSps(const BYTE* pNal, DWORD cbNal, DWORD* pdwFrameRate, DWORD* pdwFieldCoded)
{
    BitsOperState bits;
    BitsOperState* s = &bits;
    InitBits(s, pNal, cbNal);
    GetBits(s, 8); // NAL unit header
    DWORD dwProfileIdc = GetBits(s, 8);
    GetBits(s, 8); // constraint flags
    GetBits(s, 8); // level_idc
    GetUE(s);      // seq_parameter_set_id
    if (dwProfileIdc >= 100) {
        if (GetUE(s) == 3) // chroma_format_idc
            GetBit(s);     // separate_colour_plane_flag
        GetUE(s);          // bit_depth_luma_minus8
        GetUE(s);          // bit_depth_chroma_minus8
        GetBit(s);         // qpprime_y_zero_transform_bypass_flag
        if (GetBit(s)) {   // seq_scaling_matrix_present_flag
            for (int i = 0; i < 8; ++i) {
                if (GetBit(s)) {
                    int nValues = i < 6 ? 16 : 64;
                    for (int j = 0; j < nValues; ++j)
                        GetSE(s);
                }
            }
        }
    }
    GetUE(s); // log2_max_frame_num_minus4
    DWORD dwPocType = GetUE(s);
    if (dwPocType == 0) {
        GetUE(s); // log2_max_pic_order_cnt_lsb_minus4
    } else if (dwPocType == 1) {
        GetBit(s); // delta_pic_order_always_zero_flag
        GetSE(s);  // offset_for_non_ref_pic
        GetSE(s);  // offset_for_top_to_bottom_field
        DWORD dwCycle = GetUE(s) & 0xFF;
        for (DWORD i = 0; i < dwCycle; ++i)
            GetSE(s);
    }
    GetUE(s);  // max_num_ref_frames
    GetBit(s); // gaps_in_frame_num_value_allowed_flag
    GetUE(s);  // pic_width_in_mbs_minus1
    GetUE(s);  // pic_height_in_map_units_minus1
    if (GetBit(s) == 0) { // frame_mbs_only_flag
        GetBit(s);        // mb_adaptive_frame_field_flag
        if (pdwFieldCoded)
            *pdwFieldCoded = 1;
    }
    GetBit(s); // direct_8x8_inference_flag
    if (GetBit(s)) { // frame_cropping_flag
        for (int i = 0; i < 4; ++i)
            GetUE(s);
    }
    if (GetBit(s) == 0) // vui_parameters_present_flag
        return 0;
    if (GetBit(s)) {              // aspect_ratio_info_present_flag
        if (GetBits(s, 8) == 255) // aspect_ratio_idc: Extended_SAR
            GetBits(s, 32);       // sar_width, sar_height
    }
    if (GetBit(s)) // overscan_info_present_flag
        GetBit(s);
    if (GetBit(s)) { // video_signal_type_present_flag
        GetBits(s, 4);
        if (GetBit(s)) // colour_description_present_flag
            GetBits(s, 24);
    }
    if (GetBit(s)) { // chroma_loc_info_present_flag
        GetUE(s);
        GetUE(s);
    }
    if (GetBit(s)) { // timing_info_present_flag
        DWORD dwUnitsInTick = GetBits(s, 32);
        DWORD dwTimeScale = GetBits(s, 32);
        GetBit(s); // fixed_frame_rate_flag
        if (dwUnitsInTick != 0 && pdwFrameRate) {
            double rate = (double)dwTimeScale / (double)dwUnitsInTick * 0.5 * 1000.0;
            // A rate beyond 32 bits has no meaning; keep the conversion defined.
            *pdwFrameRate = rate >= 4294967295.0 ? 0xFFFFFFFFu : (DWORD)rate;
        }
    }
    return 0;
}

HRESULT ParseHvcC(TrackData* pTrack, Mpeg4Status* pStatus)
{
    if (SetHevcConfig(pTrack) != 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "hvcC record too short (%u bytes)", pTrack ? pTrack->dwHvcCSize : 0);
        return E_FAIL;
    }
    bool ok = WalkHvcC(pTrack->lpHvcC, pTrack->dwHvcCSize, [&](DWORD dwType, const BYTE* p, DWORD cb) {
        if (dwType == 33)
            ParseHevcSps(pTrack, p, cb);
        else if (dwType == 34)
            ParseHevcPps(pTrack, p, cb);
    });
    if (!ok) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "hvcC arrays run past the record (%u bytes)", pTrack->dwHvcCSize);
        return E_FAIL;
    }
    return 0;
}

int ParseHevcPps(TrackData* pTrack, const BYTE* pNal, DWORD cbNal)
{
    BitsOperState bits;
    BitsOperState* s = &bits;
    InitBits(s, pNal, cbNal);
    GetBits(s, 16); // NAL unit header
    GetUE(s);       // pps_pic_parameter_set_id
    GetUE(s);       // pps_seq_parameter_set_id
    pTrack->wHevcDependentSliceSegments = (WORD)GetBit(s);
    GetBit(s); // output_flag_present_flag
    pTrack->wHevcExtraSliceHeaderBits = (WORD)GetBits(s, 3);
    return 0;
}

int ParseHevcSps(TrackData* pTrack, const BYTE* pNal, DWORD cbNal)
{
    BitsOperState bits;
    BitsOperState* s = &bits;
    InitBits(s, pNal, cbNal);
    GetBits(s, 16); // NAL unit header
    GetBits(s, 4);  // sps_video_parameter_set_id
    DWORD M = GetBits(s, 3); // sps_max_sub_layers_minus1
    GetBit(s);               // sps_temporal_id_nesting_flag

    SkipProfileBits(s);
    GetBits(s, 8); // general_level_idc
    DWORD bProfilePresent[8] = {0};
    DWORD bLevelPresent[8] = {0};
    for (DWORD i = 0; i < M; ++i) {
        bProfilePresent[i] = GetBit(s);
        bLevelPresent[i] = GetBit(s);
    }
    if (M > 0) {
        for (DWORD i = M; i < 8; ++i)
            GetBits(s, 2); // reserved_zero_2bits
    }
    for (DWORD i = 0; i < M; ++i) {
        if (bProfilePresent[i])
            SkipProfileBits(s);
        if (bLevelPresent[i])
            GetBits(s, 8);
    }

    GetUE(s); // sps_seq_parameter_set_id
    if (GetUE(s) == 3) // chroma_format_idc
        GetBit(s);     // separate_colour_plane_flag
    pTrack->wHevcPicWidth = (WORD)GetUE(s);
    pTrack->wHevcPicHeight = (WORD)GetUE(s);
    if (GetBit(s)) { // conformance_window_flag
        for (int i = 0; i < 4; ++i)
            GetUE(s);
    }
    GetUE(s); // bit_depth_luma_minus8
    GetUE(s); // bit_depth_chroma_minus8
    GetUE(s); // log2_max_pic_order_cnt_lsb_minus4
    DWORD dwFirst = GetBit(s) ? 0 : M; // sps_sub_layer_ordering_info_present_flag
    for (DWORD i = dwFirst; i <= M; ++i) {
        GetUE(s);
        GetUE(s);
        GetUE(s);
    }
    pTrack->wHevcLog2MinCbSizeMinus3 = (WORD)GetUE(s);
    pTrack->wHevcLog2DiffMaxMinCbSize = (WORD)GetUE(s);
    return 0;
}

int GetHevcSliceType(const TrackData* pTrack, const BYTE* pNal, DWORD cbNal, DWORD* pKind)
{
    if (!pTrack)
        return 0;
    BitsOperState bits;
    BitsOperState* s = &bits;
    InitBits(s, pNal, cbNal);
    GetBit(s); // forbidden_zero_bit
    DWORD dwNalType = GetBits(s, 6);
    GetBits(s, 9); // nuh_layer_id, nuh_temporal_id_plus1
    DWORD bFirstSlice = GetBit(s);
    if (dwNalType >= 16 && dwNalType <= 23)
        GetBit(s); // no_output_of_prior_pics_flag
    GetUE(s);      // slice_pic_parameter_set_id
    if (!bFirstSlice) {
        DWORD bDependent = pTrack->wHevcDependentSliceSegments ? GetBit(s) : 0;
        DWORD dwLog2Ctb = (DWORD)pTrack->wHevcLog2MinCbSizeMinus3 + 3 + pTrack->wHevcLog2DiffMaxMinCbSize;
        if (dwLog2Ctb > 16)
            return 0; // no such coding tree block size: the address width is unknown
        ULONGLONG ctb = 1ull << dwLog2Ctb;
        ULONGLONG cols = (pTrack->wHevcPicWidth + ctb - 1) / ctb;
        ULONGLONG rows = (pTrack->wHevcPicHeight + ctb - 1) / ctb;
        ULONGLONG ctbs = cols * rows;
        if (ctbs > 1)
            GetBits(s, CeilLog2(ctbs)); // slice_segment_address
        if (bDependent)
            return 0;
    }
    for (DWORD i = 0; i < pTrack->wHevcExtraSliceHeaderBits; ++i)
        GetBit(s); // slice_reserved_flag
    DWORD dwSliceType = GetUE(s);
    if (pKind) {
        if (dwSliceType == 2)
            *pKind = MPEG4_SLICE_INTRA;
        else if (dwSliceType == 1)
            *pKind = MPEG4_SLICE_P;
        else if (dwSliceType == 0)
            *pKind = MPEG4_SLICE_B;
    }
    return 0;
}

int GetAvcSliceType(const BYTE* pNal, DWORD cbNal, DWORD* pKind)
{
    BitsOperState bits;
    InitBits(&bits, pNal, cbNal);
    GetBits(&bits, 8); // NAL unit header
    GetUE(&bits);      // first_mb_in_slice
    DWORD s = GetUE(&bits) & 0xFF;
    if (pKind) {
        if (s == 2 || s == 4 || s == 7 || s == 9)
            *pKind = MPEG4_SLICE_INTRA;
        else if (s == 1 || s == 6)
            *pKind = MPEG4_SLICE_B;
        else
            *pKind = MPEG4_SLICE_P;
    }
    return 0;
}

bool GetFirstSliceKind(const TrackData* pTrack, const BYTE* pWindow, DWORD cbWindow, DWORD cbLength,
                       DWORD* pKind)
{
    LONGLONG llRemaining = cbWindow;
    DWORD dwPos = 0;
    while (llRemaining >= (LONGLONG)cbLength + 1) {
        DWORD dwLength = GetNalLength(pWindow + dwPos, cbLength);
        const BYTE* pNal = pWindow + dwPos + cbLength;
        if (pTrack->dwCodecId == MPEG4_CODEC_H264 ? IsAvcSliceNal(*pNal) : IsHevcSliceNal(*pNal)) {
            DWORD cbNal = (DWORD)(llRemaining - cbLength);
            *pKind = 0;
            if (pTrack->dwCodecId == MPEG4_CODEC_H264)
                GetAvcSliceType(pNal, cbNal, pKind);
            else
                GetHevcSliceType(pTrack, pNal, cbNal, pKind);
            return true;
        }
        llRemaining -= (LONGLONG)cbLength + dwLength;
        if (llRemaining < 1)
            return false;
        dwPos += cbLength + dwLength;
    }
    return false;
}

HRESULT BuildAvcParameterSets(const BYTE* pConfig, DWORD cbConfig, BYTE** ppOut, DWORD* pcbOut)
{
    return BuildStartCodeSets(pConfig, cbConfig, ppOut, pcbOut, [](const BYTE* c, DWORD n, auto f) {
        return WalkAvcC(c, n, f);
    });
}

HRESULT BuildHevcParameterSets(const BYTE* pConfig, DWORD cbConfig, BYTE** ppOut, DWORD* pcbOut)
{
    return BuildStartCodeSets(pConfig, cbConfig, ppOut, pcbOut, [](const BYTE* c, DWORD n, auto f) {
        return WalkHvcC(c, n, f);
    });
}
