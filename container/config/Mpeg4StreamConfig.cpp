// The AMR and H.263 configuration steps, the MPEG-4 Visual VOL header reader and
// the MPEG audio sync search and tables.
#include "container/config/Mpeg4Config.h"
#include "container/Mpeg4SampleEntries.h"

const DWORD g_dwMpegAudioSampleRate[2][4] = {
    {22050, 24000, 16000, 0}, // id 0: MPEG-2 lower sampling frequencies
    {44100, 48000, 32000, 0}, // id 1: MPEG-1
};

const DWORD g_dwMpegAudioBitrate[2][4][16] = {
    {
        // id 0 (ISO/IEC 13818-3)
        {0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}, // Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // Layer II
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // Layer III
    },
    {
        // id 1 (ISO/IEC 11172-3)
        {0},
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // Layer III
    },
};

namespace {

// The VOL header reader: most significant bit first, bounded by the block; bits
// past it read as zeros and mark the read as overrun.
class VolBits
{
public:
    VolBits(const BYTE* p, DWORD cb) : lpData(p), cbData(cb), qwPos(0), bOverrun(false) {}
    DWORD Get(DWORD nBits)
    {
        DWORD v = 0;
        for (DWORD i = 0; i < nBits; ++i) {
            DWORD dwByte = (DWORD)(qwPos >> 3);
            DWORD bit = 0;
            if (dwByte < cbData)
                bit = (lpData[dwByte] >> (7 - (qwPos & 7))) & 1;
            else
                bOverrun = true;
            v = (v << 1) | bit;
            ++qwPos;
        }
        return v;
    }
    void Skip(DWORD nBits)
    {
        while (nBits > 0) {
            DWORD n = nBits > 32 ? 32 : nBits;
            Get(n);
            nBits -= n;
        }
    }
    bool Overrun() const { return bOverrun; }
    DWORD BytesRead() const { return (DWORD)((qwPos + 7) / 8); }

private:
    const BYTE* lpData;
    DWORD cbData;
    ULONGLONG qwPos;
    bool bOverrun;
};

} // namespace

int SetAmrConfig(TrackData* pTrack)
{
    if (!pTrack)
        return 0;
    // mode_set, mode_change_period and frames_per_sample sit at content bytes 5 to 8.
    if (Mpeg4BoxContentLength(pTrack->lpDamr, pTrack->dwDamrSize) < 9)
        return 0;
    const BYTE* c = pTrack->lpDamr;
    pTrack->wAmrModeSet = GetBE16(c + 5);
    pTrack->bAmrModeChangePeriod = c[7];
    pTrack->bAmrFramesPerSample = c[8];
    Mpeg4MarkConfigured(pTrack, MPEG4_CODEC_AMR);
    pTrack->dwAudioObjectType = MPEG4_AUDIO_OBJECT_AMR;
    pTrack->lpCodecFormat = nullptr;
    pTrack->dwCodecFormatLength = 0;
    return 0;
}

int SetH263Config(TrackData* pTrack)
{
    if (!pTrack)
        return 0;
    // level and profile sit at content bytes 5 and 6.
    if (Mpeg4BoxContentLength(pTrack->lpD263, pTrack->dwD263Size) < 7)
        return 0;
    const BYTE* c = pTrack->lpD263;
    pTrack->bH263Level = c[5];
    pTrack->bH263Profile = c[6];
    Mpeg4MarkConfigured(pTrack, MPEG4_CODEC_H263);
    pTrack->lpCodecFormat = nullptr;
    pTrack->dwCodecFormatLength = 0;
    return 0;
}

int ParseVolHeader(const BYTE* p, DWORD cbAvailable, DWORD* pWidth, DWORD* pHeight,
                   DWORD* pAspect, DWORD* pcbHeader)
{
    if (!p)
        return -9;
    VolBits r(p, cbAvailable);
    DWORD dwAspect = 1;
    DWORD dwVerid = 1;
    // A refusal decided on bits that were not in the block is a truncation.
    auto answer = [&](int n) { return r.Overrun() ? -9 : n; };

    // The start code found; when it is a video object start code the VOL start code
    // is taken to follow it, when it is the VOL start code itself the fields follow.
    DWORD dwStartCode = r.Get(32);
    if ((dwStartCode & 0xFF) < 0x20)
        r.Skip(32);
    r.Skip(9); // random_accessible_vol, video_object_type_indication
    if (r.Get(1)) { // is_object_layer_identifier
        dwVerid = r.Get(4);
        r.Skip(3); // video_object_layer_priority
    }
    DWORD dwAspectInfo = r.Get(4);
    if (dwAspectInfo == 2 || dwAspectInfo == 3)
        dwAspect = 2;
    else if (dwAspectInfo == 4 || dwAspectInfo == 5)
        dwAspect = 4;
    else if (dwAspectInfo == 15)
        r.Skip(16); // par_width, par_height
    if (r.Get(1)) { // vol_control_parameters
        r.Skip(3);  // chroma_format, low_delay
        if (r.Get(1)) // vbv_parameters
            r.Skip(79);
    }
    if (r.Get(2) != 0) // video_object_layer_shape: rectangular only
        return answer(-1);
    r.Skip(1); // marker
    DWORD dwResolution = r.Get(16);
    r.Skip(1); // marker
    if (r.Get(1)) { // fixed_vop_rate
        DWORD nBits = 0;
        while ((1u << nBits) < dwResolution)
            ++nBits;
        r.Skip(nBits < 1 ? 1 : nBits); // fixed_vop_time_increment
    }
    r.Skip(1);
    DWORD dwWidth = r.Get(13);
    r.Skip(1);
    DWORD dwHeight = r.Get(13);
    r.Skip(3); // marker, interlaced, obmc_disable
    if (r.Get(dwVerid == 1 ? 1 : 2) != 0) // sprite_enable
        return answer(-2);
    if (r.Get(1)) // not_8_bit
        return answer(-3);
    if (r.Get(1)) { // quant_type
        if (r.Get(1)) // load_intra_quant_mat
            r.Skip(64 * 8);
        if (r.Get(1)) // load_nonintra_quant_mat
            r.Skip(64 * 8);
    }
    if (dwVerid != 1)
        r.Skip(1); // quarter_sample
    if (r.Get(1) == 0) // complexity_estimation_disable
        return answer(-5);
    r.Skip(1); // resync_marker_disable
    if (r.Get(1)) // data_partitioned
        r.Skip(1); // reversible_vlc
    if (dwVerid != 1) {
        if (r.Get(1)) // newpred_enable
            return answer(-6);
        if (r.Get(1)) // reduced_resolution_vop_enable
            return answer(-7);
    }
    if (r.Get(1)) // scalability
        return answer(-8);
    if (r.Overrun())
        return -9;
    if (pWidth)
        *pWidth = dwWidth;
    if (pHeight)
        *pHeight = dwHeight;
    if (pAspect)
        *pAspect = dwAspect;
    if (pcbHeader)
        *pcbHeader = r.BytesRead();
    return 1;
}

HRESULT FindMpeg4VideoInfo(const BYTE* pConfig, DWORD cbConfig, Mpeg4VideoInfo* pInfo,
                           Mpeg4Status* pStatus)
{
    Mpeg4VideoInfo local;
    Mpeg4VideoInfo* pOut = pInfo ? pInfo : &local;
    pOut->dwWidth = 0;
    pOut->dwHeight = 0;
    pOut->dwAspect = 1;
    pOut->lpHeader = nullptr;
    pOut->dwHeaderLength = 0;
    if (pConfig) {
        for (DWORD i = 0; i + 3 < cbConfig; ++i) {
            const BYTE* c = pConfig + i;
            if (c[0] == 0 && c[1] == 0 && c[2] == 1 && c[3] < 0x30) {
                pOut->lpHeader = c;
                break;
            }
        }
    }
    if (!pOut->lpHeader) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "failed to find start code");
        return E_FAIL;
    }
    DWORD cbLeft = cbConfig - (DWORD)(pOut->lpHeader - pConfig);
    if (ParseVolHeader(pOut->lpHeader, cbLeft, &pOut->dwWidth, &pOut->dwHeight, &pOut->dwAspect,
                       &pOut->dwHeaderLength) != 1) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "failed to get video info.");
        return E_FAIL;
    }
    return S_OK;
}

const BYTE* FindMpegAudioSync(const BYTE* pStart, const BYTE* pEnd, DWORD* pcbLeft)
{
    if (pcbLeft)
        *pcbLeft = 0;
    if (!pStart || !pEnd)
        return nullptr;
    for (const BYTE* p = pStart; p + 1 < pEnd; ++p) {
        if (p[0] == 0xFF && (p[1] & 0xF0) == 0xF0) {
            if (pcbLeft)
                *pcbLeft = (DWORD)(pEnd - (p + 1));
            return p + 1;
        }
    }
    return nullptr;
}
