// The codec configuration readers that the movie open and the media type builders
// call: esds descriptors, AudioSpecificConfig, avcC/hvcC and their parameter sets,
// slice kinds, damr/d263, the MPEG-4 Visual VOL header and the MPEG audio tables.
#pragma once

#include "container/BitsOper.h"
#include "container/Mpeg4BitStream.h"
#include "container/Mpeg4Track.h"
#include "platform/win32/MMReg.h"

// Object type markers the configuration steps put in dwObjectType.
#define MPEG4_OBJECT_VISUAL 0x20  // MPEG-4 Visual, and H.263 (told apart by the codec id)
#define MPEG4_OBJECT_AUDIO 0x40   // MPEG-4 audio
#define MPEG4_OBJECT_AMR 66
#define MPEG4_OBJECT_AVC 69
#define MPEG4_OBJECT_HEVC 71
#define MPEG4_AUDIO_OBJECT_AMR 50
#define MPEG4_OBJECT_TEXT 67
#define MPEG4_OBJECT_PCM 70

// The descriptors of an esds box and the flags of its ES descriptor.
#define MPEG4_ES_DESCRIPTOR_TAG 0x03
#define MPEG4_DECODER_CONFIG_TAG 0x04
#define MPEG4_DECODER_SPECIFIC_INFO_TAG 0x05
#define MPEG4_SL_CONFIG_TAG 0x06
#define MPEG4_ES_STREAM_DEPENDENCE_FLAG 0x80 // a depends-on ES ID follows
#define MPEG4_ES_URL_FLAG 0x40               // a counted URL follows
#define MPEG4_ES_OCR_STREAM_FLAG 0x20        // an OCR ES ID follows
// The audio object type that says the real one follows in 6 more bits.
#define MPEG4_AUDIO_OBJECT_ESCAPE 31

class CMpeg4BoxReader;

// The configuration readers of the entries that keep their setup in one box (dac3,
// dec3, dOps, dfLa, the ALAC cookie, av1C, vpcC): each reads the box's content into
// dwConfigSampleRate, dwConfigChannels and dwConfigBits; a configuration that holds
// impossible values leaves its reason in szConfigError. Answer 0. The step that runs
// them is Mpeg4OneBoxStep (container/Mpeg4SampleEntries.h), from the entry's row.
int Mpeg4ReadDac3(TrackData* pTrack, CMpeg4BoxReader* pConfig);
int Mpeg4ReadDec3(TrackData* pTrack, CMpeg4BoxReader* pConfig);
int Mpeg4ReadDops(TrackData* pTrack, CMpeg4BoxReader* pConfig);
int Mpeg4ReadDfla(TrackData* pTrack, CMpeg4BoxReader* pConfig);
int Mpeg4ReadAlacCookie(TrackData* pTrack, CMpeg4BoxReader* pConfig);
int Mpeg4ReadAv1c(TrackData* pTrack, CMpeg4BoxReader* pConfig);
int Mpeg4ReadVpcc(TrackData* pTrack, CMpeg4BoxReader* pConfig);

// Slice kinds answered by the slice readers.
#define MPEG4_SLICE_INTRA 1 // I or SI
#define MPEG4_SLICE_P 2     // P or SP
#define MPEG4_SLICE_B 3

// Bytes of content a record holds for a configuration box (esds, damr, d263) whose
// recorded size counts its 8-byte header.
inline DWORD Mpeg4BoxContentLength(const BYTE* pContent, DWORD dwBoxSize)
{
    return pContent && dwBoxSize > 8 ? dwBoxSize - 8 : 0;
}

// ---------------------------------------------------------------------------
// Elementary stream descriptors (esds)

// The ES descriptor step: walks the descriptors of lpEsds, sets dwObjectType and,
// for MPEG-4 Visual and audio, lpCodecFormat (a block whose byte 0 is the length n of
// the DecoderSpecificInfo that follows), dwCodecFormatLength (n + 1) and
// dwAudioObjectType. lpCodecFormat always lies wholly inside lpEsds; a
// DecoderSpecificInfo that runs past the box is not taken. Answers 0, or 1 when the
// descriptor's stream type differs from the handler's.
int ParseEsds(TrackData* pTrack, Mpeg4Status* pStatus);
// pDescriptor is the last size byte of a DecoderConfigDescriptor; *pdwLength = 14.
// Answers 0, or 1 on a stream type mismatch (with its text).
int ParseDecoderConfig(TrackData* pTrack, const BYTE* pDescriptor, DWORD* pdwLength,
                       Mpeg4Status* pStatus);
// pDescriptor is the last size byte of a DecoderSpecificInfo. On entry *pdwLength is
// the size decoded from a multi-byte size field, 0 when the size is the one byte at
// pDescriptor; on return it is the bytes from pDescriptor to the end of the
// information. Answers 0, or 1 (nothing set) when the information does not fit
// inside the track's esds content.
int ParseDecoderSpecificInfo(TrackData* pTrack, const BYTE* pDescriptor, DWORD* pdwLength,
                             Mpeg4Status* pStatus);
// *pdwLength = the size byte at pDescriptor + 1. Answers 0.
int SkipDescriptor(const BYTE* pDescriptor, DWORD* pdwLength);

// The element lists of an AAC program_config_element.
#define MPEG4_PCE_MAX_ELEMENTS 16
struct ProgramConfigElement
{
    DWORD dwElementInstanceTag;
    DWORD dwObjectType;
    DWORD dwSamplingFrequencyIndex;
    DWORD dwNumFrontChannelElements;
    DWORD dwNumSideChannelElements;
    DWORD dwNumBackChannelElements;
    DWORD dwNumLfeChannelElements;
    DWORD dwNumAssocDataElements;
    DWORD dwNumValidCcElements;
    DWORD dwMonoMixdownElementNumber;   // when present
    DWORD dwStereoMixdownElementNumber; // when present
    DWORD dwMatrixMixdownIdx;           // when present
    DWORD dwPseudoSurroundEnable;
    BYTE bFrontElementIsCpe[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bFrontElementTagSelect[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bSideElementIsCpe[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bSideElementTagSelect[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bBackElementIsCpe[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bBackElementTagSelect[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bLfeElementTagSelect[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bAssocDataElementTagSelect[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bCcElementIsIndSw[MPEG4_PCE_MAX_ELEMENTS];
    BYTE bValidCcElementTagSelect[MPEG4_PCE_MAX_ELEMENTS];
    DWORD dwChannels; // every element counts 1, a pair (CPE, independently switched CCE) 2
};

// Sample rate and channel count of an AudioSpecificConfig block in the length-
// prefixed lpCodecFormat form; only nSamplesPerSec and nChannels are written. Reads
// no more than the smaller of byte 0 and cbConfig - 1 bytes after byte 0.
// S_OK, or E_FAIL (with its text) without configuration bytes.
HRESULT ParseAudioSpecificConfig(const BYTE* pConfig, DWORD cbConfig, WAVEFORMATEX* pWaveFormat,
                                 Mpeg4Status* pStatus);
// The fields of an AudioSpecificConfig that a writer of the stream needs (an ADTS
// header) and a description of the track shows.
struct Mpeg4AudioConfig
{
    DWORD dwObjectType;     // as coded: 5 SBR, 29 PS, 32 and up through the escape
    DWORD dwCoreObjectType; // the underlying type: dwObjectType unless SBR or PS
    DWORD dwSamplingIndex;  // of the core rate; 15: the rate is explicit
    DWORD dwSamplingRate;   // the core rate in Hz (0 for a reserved index)
    DWORD dwChannelConfig;
};
// Reads the cbConfig bytes of an AudioSpecificConfig (no length byte in front).
// S_OK, or E_FAIL when the block is shorter than the fields (nothing written).
HRESULT ReadAudioSpecificConfig(const BYTE* pConfig, DWORD cbConfig, Mpeg4AudioConfig* pAudioConfig);

// The channels a channelConfiguration stands for: 1 to 6 that many, 7 and 12 eight
// (7.1), 11 seven (6.1), 13 twenty-four (22.2), 14 eight (7.1 with two front
// heights); 0 (a program_config_element says) and the reserved values give 0.
DWORD Mpeg4AacChannelCount(DWORD dwChannelConfig);
// The speaker positions (WAVEFORMATEXTENSIBLE dwChannelMask) of a channelConfiguration,
// 0 where the positions cannot be told (0, the reserved values, and 22.2, which has
// more positions than the mask).
DWORD Mpeg4AacChannelMask(DWORD dwChannelConfig);

// Reads a program_config_element at the reader's position into *pPce; answers its
// element_instance_tag.
DWORD ParseProgramConfigElement(CMpeg4BitStream* pReader, ProgramConfigElement* pPce);

// The samplingFrequencyIndex table of the AudioSpecificConfig (15 is the escape).
extern const DWORD g_dwAacSampleRates[16];

// ---------------------------------------------------------------------------
// AVC and HEVC configuration (avcC / hvcC)

// The AVC step: dwObjectType 69, dwAvcNalLengthSize, lpCodecFormat = lpAvcC and its
// length. Answers 0, or 1 (nothing set) when the record is too short to hold its
// length size field.
int SetAvcConfig(TrackData* pTrack);
// SetAvcConfig, then ParseAvcSps on every sequence parameter set. pdwFrameRate
// (thousandths of a frame per second) and pdwFieldCoded are the caller's, cleared by
// it. Answers 0, or E_FAIL when the record's counts or lengths run past dwAvcCSize
// (the sets before the fault are still parsed).
HRESULT ParseAvcC(TrackData* pTrack, DWORD* pdwFrameRate, DWORD* pdwFieldCoded, Mpeg4Status* pStatus);
// Reads an H.264 sequence parameter set (from its NAL unit header) up to the timing
// information: sets *pdwFieldCoded to 1 when frame_mbs_only_flag is 0 and overwrites
// *pdwFrameRate when the timing has a non-zero num_units_in_tick. Answers 0.
int ParseAvcSps(const BYTE* pNal, DWORD cbNal, DWORD* pdwFrameRate, DWORD* pdwFieldCoded);

// The HEVC step: dwObjectType 71, dwHevcNalLengthSize, lpCodecFormat = lpHvcC and its
// length. Answers 0, or 1 (nothing set) when the record is too short.
int SetHevcConfig(TrackData* pTrack);
// SetHevcConfig, then ParseHevcSps / ParseHevcPps on the sequence and picture
// parameter sets of the record. Answers 0, or E_FAIL when the arrays run past
// dwHvcCSize.
HRESULT ParseHvcC(TrackData* pTrack, Mpeg4Status* pStatus);
// Picture size and coding block sizes of an H.265 sequence parameter set. Answers 0.
int ParseHevcSps(TrackData* pTrack, const BYTE* pNal, DWORD cbNal);
// Dependent slice segments and extra slice header bits of an H.265 picture parameter
// set. Answers 0.
int ParseHevcPps(TrackData* pTrack, const BYTE* pNal, DWORD cbNal);

// Slice kind of an H.265 slice segment (pNal at its NAL unit header), using the
// parameter fields of pTrack: *pKind = 1 (I), 2 (P), 3 (B); left alone for a
// dependent slice segment or an unknown slice_type. Answers 0.
int GetHevcSliceType(const TrackData* pTrack, const BYTE* pNal, DWORD cbNal, DWORD* pKind);
// Slice kind of an H.264 slice (pNal at its NAL unit header): *pKind (may be null)
// = 1 for I/SI, 3 for B, 2 otherwise. Answers 0.
int GetAvcSliceType(const BYTE* pNal, DWORD cbNal, DWORD* pKind);

// The big-endian NAL unit length field of cbLength (1 to 4) bytes at p.
inline DWORD GetNalLength(const BYTE* p, DWORD cbLength)
{
    DWORD dwLength = 0;
    for (DWORD i = 0; i < cbLength; i++)
        dwLength = (dwLength << 8) | p[i];
    return dwLength;
}
// Whether a NAL unit header (its first byte) is that of a coded slice: AVC types 1
// and 5, HEVC types 0 to 9 and 16 to 21.
inline bool IsAvcSliceNal(BYTE bHeader)
{
    BYTE bType = bHeader & 31;
    return bType == 1 || bType == 5;
}
inline bool IsHevcSliceNal(BYTE bHeader)
{
    BYTE bType = (bHeader >> 1) & 63;
    return bType <= 9 || (bType >= 16 && bType <= 21);
}
// The kind of the first slice among the NAL units (each after a length field of
// cbLength bytes) at the start of a window of a sample of an AVC or HEVC track, read
// with GetAvcSliceType or GetHevcSliceType (*pKind 0 when that leaves it alone).
// False when the window or its units end before a slice.
bool GetFirstSliceKind(const TrackData* pTrack, const BYTE* pWindow, DWORD cbWindow, DWORD cbLength,
                       DWORD* pKind);

// The parameter sets of an avcC / hvcC record of cbConfig bytes in start-code form
// (00 00 00 01 before each unit, in record order) in a new buffer of the exact size,
// allocated with malloc; the caller frees it with free. Answers S_OK; a record whose
// counts or lengths run past its end gives the whole units before that point (S_OK),
// or E_FAIL (*ppOut null, *pcbOut 0) when there is none; E_OUTOFMEMORY.
HRESULT BuildAvcParameterSets(const BYTE* pConfig, DWORD cbConfig, BYTE** ppOut, DWORD* pcbOut);
HRESULT BuildHevcParameterSets(const BYTE* pConfig, DWORD cbConfig, BYTE** ppOut, DWORD* pcbOut);

// ---------------------------------------------------------------------------
// AMR, H.263, MPEG-4 Visual

// The damr / d263 steps; each does nothing when its box is missing or too short to
// hold the fields read. Answer 0.
int SetAmrConfig(TrackData* pTrack);
int SetH263Config(TrackData* pTrack);

// What the VOL search found in an lpCodecFormat block.
struct Mpeg4VideoInfo
{
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwAspect;          // 2: 4:3, 4: 16:9, 1: otherwise
    const BYTE* lpHeader;    // first video object / VOL start code, null when none
    DWORD dwHeaderLength;    // bytes of the header from lpHeader
};

// Finds the first start code 00 00 01 xx (xx below 0x30) inside the block and reads
// the VOL header from there. S_OK; E_FAIL with "failed to get video info." when the
// header is refused, with "failed to find start code" when there is none. *pInfo is
// filled in both the found and the not-found case.
HRESULT FindMpeg4VideoInfo(const BYTE* pConfig, DWORD cbConfig, Mpeg4VideoInfo* pInfo,
                           Mpeg4Status* pStatus);

// The media type builder's form: pFormat is the VIDEOINFOHEADER2 being built (or null):
// its bitmap size and picture aspect ratio are set; *ppHeader / *pcbHeader receive
// the header position inside pConfig and its length when both are given.
template <class TVideoFormat>
HRESULT GetMpeg4VideoInfo(BYTE* pConfig, DWORD cbConfig, TVideoFormat* pFormat, BYTE** ppHeader,
                          DWORD* pcbHeader, Mpeg4Status* pStatus)
{
    Mpeg4VideoInfo info;
    HRESULT hr = FindMpeg4VideoInfo(pConfig, cbConfig, &info, pStatus);
    if (FAILED(hr) && info.lpHeader)
        return hr; // header refused: nothing is filled in
    if (pFormat) {
        pFormat->bmiHeader.biWidth = (LONG)info.dwWidth;
        pFormat->bmiHeader.biHeight = (LONG)info.dwHeight;
        if (info.dwAspect == 2) {
            pFormat->dwPictAspectRatioX = 4;
            pFormat->dwPictAspectRatioY = 3;
        } else if (info.dwAspect == 4) {
            pFormat->dwPictAspectRatioX = 16;
            pFormat->dwPictAspectRatioY = 9;
        } else {
            pFormat->dwPictAspectRatioX = info.dwWidth;
            pFormat->dwPictAspectRatioY = info.dwHeight;
        }
    }
    if (ppHeader && pcbHeader) {
        *ppHeader = info.lpHeader ? pConfig + (info.lpHeader - pConfig) : nullptr;
        *pcbHeader = info.dwHeaderLength;
    }
    return hr;
}
inline HRESULT GetMpeg4VideoInfo(BYTE* pConfig, DWORD cbConfig, std::nullptr_t, BYTE** ppHeader,
                                 DWORD* pcbHeader, Mpeg4Status* pStatus)
{
    struct NoFormat
    {
        BITMAPINFOHEADER bmiHeader;
        DWORD dwPictAspectRatioX;
        DWORD dwPictAspectRatioY;
    };
    return GetMpeg4VideoInfo(pConfig, cbConfig, (NoFormat*)nullptr, ppHeader, pcbHeader,
                             pStatus);
}

// Reads an ISO/IEC 14496-2 VideoObjectLayer header at p, reading no byte at or past
// p + cbAvailable. Answers 1 (width, height, aspect code and the header length in
// bytes set); -1 shape not rectangular, -2 sprites, -3 not 8 bit, -5 complexity
// estimation, -6 newpred, -7 reduced resolution, -8 scalability, -9 the header runs
// past the block.
int ParseVolHeader(const BYTE* p, DWORD cbAvailable, DWORD* pWidth, DWORD* pHeight,
                   DWORD* pAspect, DWORD* pcbHeader);

// ---------------------------------------------------------------------------
// MPEG-1/2 audio

// A Layer III frame header, each field raw except dwLayer (1, 2, 3; 0 reserved).
struct MpegAudioHeader
{
    DWORD dwId;                      // 1 MPEG-1, 0 MPEG-2 lower sampling frequencies
    DWORD dwLayer;
    DWORD dwProtectionBit;
    DWORD dwBitrateIndex;
    DWORD dwSamplingFrequencyIndex;
    DWORD dwPaddingBit;
    DWORD dwPrivateBit;
    DWORD dwMode;
    DWORD dwModeExtension;
    DWORD dwCopyright;
    DWORD dwOriginal;
    DWORD dwEmphasis;
};

// Sampling frequency in Hz by [id][sampling_frequency_index].
extern const DWORD g_dwMpegAudioSampleRate[2][4];
// Bit rate in kbit/s by [id][layer][bitrate_index]; layer 0 (reserved) and
// bitrate_index 15 (forbidden) give 0.
extern const DWORD g_dwMpegAudioBitrate[2][4][16];

// Scans [pStart, pEnd) for FF followed by a byte whose upper four bits are set;
// answers the position of that second byte (null when none) and *pcbLeft = the bytes
// from it to pEnd (0 when none).
const BYTE* FindMpegAudioSync(const BYTE* pStart, const BYTE* pEnd, DWORD* pcbLeft);
inline BYTE* FindMpegAudioSync(BYTE* pStart, BYTE* pEnd, DWORD* pcbLeft)
{
    const BYTE* p = FindMpegAudioSync((const BYTE*)pStart, (const BYTE*)pEnd, pcbLeft);
    return p ? pStart + (p - pStart) : nullptr;
}
