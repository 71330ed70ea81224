// The ES descriptor walk over an esds box and the AudioSpecificConfig reader. Every
// descriptor read is checked against the esds content that the record holds.
#include "container/config/Mpeg4Config.h"

const DWORD g_dwAacSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  0,     0,     0,     0};

namespace {

// Bytes of esds content the record holds (lpEsds is dwEsdsSize - 8 bytes long).
DWORD EsdsContentLength(const TrackData* pTrack)
{
    return Mpeg4BoxContentLength(pTrack->lpEsds, pTrack->dwEsdsSize);
}

// Offset of p inside the esds content, false when it lies outside.
bool EsdsOffset(const TrackData* pTrack, const BYTE* p, DWORD* pdwOffset)
{
    DWORD cbContent = EsdsContentLength(pTrack);
    if (!p || cbContent == 0 || p < pTrack->lpEsds || p >= pTrack->lpEsds + cbContent)
        return false;
    *pdwOffset = (DWORD)(p - pTrack->lpEsds);
    return true;
}

// Rate for a 4-bit frequency index; the escape 15 carries the rate in the next 24 bits.
DWORD ReadSampleRate(CMpeg4BitStream* pReader)
{
    DWORD dwIndex = pReader->GetBits(4);
    if (dwIndex == 15)
        return pReader->GetBits(24);
    return g_dwAacSampleRates[dwIndex];
}

} // namespace

int ParseEsds(TrackData* pTrack, Mpeg4Status* pStatus)
{
    if (!pTrack || !pTrack->lpEsds || pTrack->dwEsdsSize == 0)
        return 0;
    const BYTE* c = pTrack->lpEsds;
    const DWORD end = EsdsContentLength(pTrack);
    DWORD pos = 4; // past the full-box version and flags
    while (pos < end) {
        BYTE tag = c[pos++];
        if (pos >= end)
            break; // a tag without its size byte
        DWORD length = 0;
        if (c[pos] == 0x80)
            pos += (DWORD)ReadDescriptorLength(c + pos, &length, end - pos);
        DWORD step = 0;
        switch (tag) {
        case MPEG4_ES_DESCRIPTOR_TAG: // ES_Descriptor: its descriptors follow the ES_ID and flags
            pos += 4;
            break;
        case MPEG4_DECODER_CONFIG_TAG:
            if (ParseDecoderConfig(pTrack, c + pos, &step, pStatus) != 0)
                return 1;
            pos += step;
            if (pTrack->dwObjectType != MPEG4_OBJECT_VISUAL && pTrack->dwObjectType != MPEG4_OBJECT_AUDIO)
                return 0;
            break;
        case MPEG4_DECODER_SPECIFIC_INFO_TAG:
            step = length;
            if (ParseDecoderSpecificInfo(pTrack, c + pos, &step, pStatus) != 0)
                return 0;
            pos += step;
            break;
        case MPEG4_SL_CONFIG_TAG:
            SkipDescriptor(c + pos, &step);
            pos += step;
            break;
        default: // the size byte is read as the next tag
            break;
        }
    }
    return 0;
}

int ParseDecoderConfig(TrackData* pTrack, const BYTE* pDescriptor, DWORD* pdwLength,
                       Mpeg4Status* pStatus)
{
    if (pdwLength)
        *pdwLength = 14;
    DWORD d;
    if (!pTrack || !EsdsOffset(pTrack, pDescriptor, &d) || d + 2 >= EsdsContentLength(pTrack))
        return 0; // nothing of the descriptor inside the box: nothing to compare
    pTrack->dwObjectType = pDescriptor[1];
    DWORD dwStreamType = pDescriptor[2] >> 2;
    if (dwStreamType != pTrack->dwStreamType) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "not correct stream type (hdlr=0x%02X, esds=0x%02X)",
                      pTrack->dwStreamType, dwStreamType);
        return 1;
    }
    return 0;
}

int ParseDecoderSpecificInfo(TrackData* pTrack, const BYTE* pDescriptor, DWORD* pdwLength,
                             Mpeg4Status* pStatus)
{
    DWORD dwDecoded = pdwLength ? *pdwLength : 0;
    DWORD d;
    if (!pTrack || !EsdsOffset(pTrack, pDescriptor, &d)) {
        if (pdwLength)
            *pdwLength = 1;
        return 1;
    }
    DWORD cbInfo = dwDecoded ? dwDecoded : pDescriptor[0];
    // The block handed on (size byte plus information) must lie inside the box.
    if ((ULONGLONG)d + 1 + cbInfo > EsdsContentLength(pTrack)) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "decoder specific info (%u bytes) runs past the esds box",
                      cbInfo);
        if (pdwLength)
            *pdwLength = 1;
        return 1;
    }
    pTrack->lpCodecFormat = pTrack->lpEsds + d;
    pTrack->dwCodecFormatLength = cbInfo + 1;
    if (cbInfo > 0)
        pTrack->dwAudioObjectType = pDescriptor[1] >> 3;
    if (pdwLength)
        *pdwLength = pTrack->dwCodecFormatLength;
    return 0;
}

int SkipDescriptor(const BYTE* pDescriptor, DWORD* pdwLength)
{
    if (pdwLength)
        *pdwLength = pDescriptor ? (DWORD)pDescriptor[0] + 1 : 1;
    return 0;
}

HRESULT ReadAudioSpecificConfig(const BYTE* pConfig, DWORD cbConfig, Mpeg4AudioConfig* pAudioConfig)
{
    if (!pConfig || !pAudioConfig || cbConfig > 0x7FFFFFFF)
        return E_FAIL;
    CMpeg4BitStream reader(pConfig, (LONG)cbConfig);
    int nPast = 0;
    auto bits = [&](DWORD n) {
        int nOver = 0;
        DWORD v = reader.GetBits(n, &nOver);
        nPast |= nOver;
        return v;
    };
    auto objectType = [&]() {
        DWORD v = bits(5);
        return v == MPEG4_AUDIO_OBJECT_ESCAPE ? 32 + bits(6) : v;
    };
    // The index 12 (7350 Hz) is a rate here too; the media type's table has none.
    auto rate = [&](DWORD* pdwIndex) {
        *pdwIndex = bits(4);
        if (*pdwIndex == 15)
            return bits(24);
        return *pdwIndex == 12 ? 7350u : g_dwAacSampleRates[*pdwIndex];
    };
    Mpeg4AudioConfig c = {};
    c.dwObjectType = objectType();
    c.dwSamplingRate = rate(&c.dwSamplingIndex);
    c.dwChannelConfig = bits(4);
    c.dwCoreObjectType = c.dwObjectType;
    if (c.dwObjectType == 5 || c.dwObjectType == 29) {
        DWORD dwExtensionIndex = 0;
        rate(&dwExtensionIndex);
        c.dwCoreObjectType = objectType();
    }
    if (nPast)
        return E_FAIL;
    *pAudioConfig = c;
    return S_OK;
}

DWORD Mpeg4AacChannelCount(DWORD dwChannelConfig)
{
    static const BYTE kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    return dwChannelConfig < 16 ? kChannels[dwChannelConfig] : 0;
}

DWORD Mpeg4AacChannelMask(DWORD dwChannelConfig)
{
    const DWORD front = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    const DWORD c = SPEAKER_FRONT_CENTER;
    const DWORD lfe = SPEAKER_LOW_FREQUENCY;
    const DWORD back = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    const DWORD side = SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    switch (dwChannelConfig) {
    case 1: return c;
    case 2: return front;
    case 3: return c | front;
    case 4: return c | front | SPEAKER_BACK_CENTER;
    case 5: return c | front | back;
    case 6: return c | front | back | lfe;
    // The front pair of 7 are the inner ones, beside the centre; the outer pair is
    // the usual front left and right.
    case 7: return c | front | SPEAKER_FRONT_LEFT_OF_CENTER | SPEAKER_FRONT_RIGHT_OF_CENTER | back | lfe;
    case 11: return c | front | side | SPEAKER_BACK_CENTER | lfe;
    case 12: return c | front | side | back | lfe;
    case 14: return c | front | back | lfe | SPEAKER_TOP_FRONT_LEFT | SPEAKER_TOP_FRONT_RIGHT;
    default: return 0;
    }
}

HRESULT ParseAudioSpecificConfig(const BYTE* pConfig, DWORD cbConfig, WAVEFORMATEX* pWaveFormat,
                                 Mpeg4Status* pStatus)
{
    if (!pConfig || cbConfig == 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "lpCodecFormat = NULL or dwCodecFormatLength = 0");
        return E_FAIL;
    }
    DWORD cbBits = pConfig[0];
    if (cbBits > cbConfig - 1)
        cbBits = cbConfig - 1;
    CMpeg4BitStream reader(pConfig + 1, (LONG)cbBits);

    DWORD dwAudioObjectType = reader.GetBits(5);
    DWORD dwRate = ReadSampleRate(&reader);
    DWORD dwChannels = reader.GetBits(4);
    if (dwAudioObjectType == 5) {
        dwRate = ReadSampleRate(&reader); // the SBR output rate replaces the core rate
        reader.GetBits(5);
    }
    // GASpecificConfig head, read whatever the object type so that a
    // program_config_element that follows is found at its place.
    reader.GetBits(1); // frameLengthFlag
    if (reader.GetBits(1))
        reader.GetBits(14); // coreCoderDelay
    reader.GetBits(1); // extensionFlag
    if (dwChannels == 0) {
        ProgramConfigElement pce;
        ParseProgramConfigElement(&reader, &pce);
        dwChannels = pce.dwChannels;
    } else {
        dwChannels = Mpeg4AacChannelCount(dwChannels);
    }
    if (pWaveFormat) {
        pWaveFormat->nSamplesPerSec = dwRate;
        pWaveFormat->nChannels = (WORD)dwChannels;
    }
    return S_OK;
}

DWORD ParseProgramConfigElement(CMpeg4BitStream* pReader, ProgramConfigElement* pPce)
{
    ProgramConfigElement local;
    ProgramConfigElement* p = pPce ? pPce : &local;
    memset(p, 0, sizeof(*p));
    p->dwElementInstanceTag = pReader->GetBits(4);
    p->dwObjectType = pReader->GetBits(2);
    p->dwSamplingFrequencyIndex = pReader->GetBits(4);
    p->dwNumFrontChannelElements = pReader->GetBits(4);
    p->dwNumSideChannelElements = pReader->GetBits(4);
    p->dwNumBackChannelElements = pReader->GetBits(4);
    p->dwNumLfeChannelElements = pReader->GetBits(2);
    p->dwNumAssocDataElements = pReader->GetBits(3);
    p->dwNumValidCcElements = pReader->GetBits(4);
    if (pReader->GetBits(1))
        p->dwMonoMixdownElementNumber = pReader->GetBits(4);
    if (pReader->GetBits(1))
        p->dwStereoMixdownElementNumber = pReader->GetBits(4);
    if (pReader->GetBits(1)) {
        p->dwMatrixMixdownIdx = pReader->GetBits(2);
        p->dwPseudoSurroundEnable = pReader->GetBits(1);
    }
    // Every count above is at most 15, so the lists always fit their arrays.
    auto readPairs = [&](DWORD dwCount, BYTE* pFlag, BYTE* pTag) {
        for (DWORD i = 0; i < dwCount; ++i) {
            pFlag[i] = (BYTE)pReader->GetBits(1);
            pTag[i] = (BYTE)pReader->GetBits(4);
            p->dwChannels += 1 + pFlag[i];
        }
    };
    auto readTags = [&](DWORD dwCount, BYTE* pTag) {
        for (DWORD i = 0; i < dwCount; ++i) {
            pTag[i] = (BYTE)pReader->GetBits(4);
            p->dwChannels += 1;
        }
    };
    readPairs(p->dwNumFrontChannelElements, p->bFrontElementIsCpe, p->bFrontElementTagSelect);
    readPairs(p->dwNumSideChannelElements, p->bSideElementIsCpe, p->bSideElementTagSelect);
    readPairs(p->dwNumBackChannelElements, p->bBackElementIsCpe, p->bBackElementTagSelect);
    readTags(p->dwNumLfeChannelElements, p->bLfeElementTagSelect);
    readTags(p->dwNumAssocDataElements, p->bAssocDataElementTagSelect);
    readPairs(p->dwNumValidCcElements, p->bCcElementIsIndSw, p->bValidCcElementTagSelect);
    return p->dwElementInstanceTag;
}
