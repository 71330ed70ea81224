// Sample entries read whole through the box cursor: the PCM sound descriptions
// (versions 0 to 2, with wave/enda) and the entries whose codec keeps its setup in one
// configuration box (ac-3, ec-3, Opus, fLaC, alac, av01, vp09).
#include "container/Mpeg4CodecEntry.h"

#include "platform/win32/MMReg.h"

#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4SampleEntries.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A sample entry is a few hundred bytes; one that claims more is not read into memory.
const ULONGLONG kMaxEntrySize = 1 << 20;
// Zero bytes kept behind a captured configuration box, as for the other boxes.
const DWORD kConfigPadding = 64;

void TypeText(DWORD dwType, char* pText)
{
    for (int i = 0; i < 4; i++) {
        char c = (char)((dwType >> (8 * i)) & 0xFF);
        pText[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    pText[4] = 0;
}

// The fields of an audio sample entry (the sound description) from the entry's content.
bool ReadSoundFields(CMpeg4BoxReader* r, TrackData* t)
{
    Mpeg4AudioEntry a;
    Mpeg4ReadAudioEntry(*r, &a);
    if (a.bReached < MPEG4_READ_MAIN)
        return false;
    t->wSoundVersion = a.wVersion;
    t->wEntryChannels = a.wChannels;
    t->wEntrySampleSize = a.wSampleSize;
    t->dwEntrySampleRate = a.dwSampleRate >> 16;
    if (a.wVersion == MPEG4_SOUND_VERSION_PACKETS) {
        t->dwEntryBytesPerFrame = a.dwBytesPerFrame;
    } else if (a.wVersion == MPEG4_SOUND_VERSION_WIDE) {
        if (a.bReached < MPEG4_READ_ALL)
            return false;
        double dRate;
        memcpy(&dRate, &a.qwSampleRate, sizeof(dRate));
        // A rate that is not a number, negative or beyond 32 bits counts as none.
        t->dwEntrySampleRate = (dRate >= 1.0 && dRate < 4294967295.0) ? (DWORD)std::lround(dRate) : 0;
        t->wEntryChannels = a.dwChannelCount > 0xFFFF ? 0 : (WORD)a.dwChannelCount;
        t->wEntrySampleSize = a.dwBitsPerChannel > 0xFFFF ? 0 : (WORD)a.dwBitsPerChannel;
        t->dwEntryFormatFlags = a.dwFormatFlags;
        t->dwEntryBytesPerFrame = a.dwPacketFrames == 1 ? a.dwPacketBytes : 0;
    }
    return a.bReached == MPEG4_READ_ALL;
}

// The child boxes that follow the fixed fields: the configuration box wanted (directly,
// or inside wave as older tools write it) and the enda of wave.
void ReadEntryChildren(CMpeg4BoxReader* r, TrackData* t, DWORD dwConfigBox, CMpeg4BoxReader* pConfig,
                       bool* pbFound, int nDepth)
{
    char name[5];
    while (r->Left() >= 8) {
        CMpeg4BoxReader child(nullptr, 0, "", nullptr);
        DWORD dwType = 0;
        if (!r->ReadChild(&child, &dwType, name))
            return;
        if (dwConfigBox && dwType == dwConfigBox && !*pbFound) {
            *pConfig = child;
            *pbFound = true;
        } else if (dwType == Mpeg4FourCC("enda")) {
            WORD wLittle = 0;
            if (child.Read16(&wLittle, "endianness"))
                t->dwEntryEndian = wLittle ? 1 : 2;
        } else if (dwType == Mpeg4FourCC("wave") && nDepth == 0) {
            ReadEntryChildren(&child, t, dwConfigBox, pConfig, pbFound, 1);
        }
    }
}

} // namespace

void Mpeg4SetConfigError(TrackData* t, const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    vsnprintf(t->szConfigError, sizeof(t->szConfigError), pFormat, args);
    va_end(args);
}

HRESULT Mpeg4ReadSoundDescription(TrackData* t, const BYTE* pContent, DWORD cbContent, Mpeg4Status* pStatus)
{
    (void)pStatus;
    char name[5];
    TypeText(t->dwSampleEntry, name);
    // Fields the entry lacks only cost the track its pin.
    Mpeg4Status text;
    CMpeg4BoxReader r(pContent, cbContent, name, &text);
    if (ReadSoundFields(&r, t)) {
        // Boxes after the fields are looked at only for enda; one that is damaged
        // says nothing about the samples.
        CMpeg4BoxReader rest(r.Position(), r.Left(), name, nullptr);
        CMpeg4BoxReader unused(nullptr, 0, "", nullptr);
        bool bFound = false;
        ReadEntryChildren(&rest, t, 0, &unused, &bFound, 0);
    }
    // 16-bit stereo twos and sowt were always delivered from the version 0 fields alone.
    if (text[0] && !Mpeg4IsLegacyPcm(t))
        Mpeg4SetConfigError(t, "%s", text.Text());
    return S_OK;
}

void Mpeg4SetPcmLayout(TrackData* t)
{
    const DWORD dwType = t->dwSampleEntry;
    DWORD dwBits = t->wEntrySampleSize;
    bool bLittle = false, bFloat = false, bUnsigned = false;
    DWORD dwCompanding = 0;
    if (dwType == Mpeg4FourCC("sowt")) {
        bLittle = true;
    } else if (dwType == Mpeg4FourCC("raw ")) {
        dwBits = 8;
        bUnsigned = true;
    } else if (dwType == Mpeg4FourCC("in24") || dwType == Mpeg4FourCC("in32") ||
               dwType == Mpeg4FourCC("fl32") || dwType == Mpeg4FourCC("fl64")) {
        dwBits = dwType == Mpeg4FourCC("in24") ? 24 : dwType == Mpeg4FourCC("fl64") ? 64 : 32;
        bFloat = dwType == Mpeg4FourCC("fl32") || dwType == Mpeg4FourCC("fl64");
        bLittle = t->dwEntryEndian == 1;
    } else if (dwType == Mpeg4FourCC("alaw") || dwType == Mpeg4FourCC("ulaw")) {
        // One G.711 code word a sample, whatever size the entry gives (QuickTime gives
        // the 16 bits they decode to).
        dwBits = 8;
        dwCompanding = dwType == Mpeg4FourCC("alaw") ? WAVE_FORMAT_ALAW : WAVE_FORMAT_MULAW;
    } else if (dwType == Mpeg4FourCC("lpcm")) {
        // Core Audio's flags: float 1, big-endian 2, signed integer 4.
        bFloat = (t->dwEntryFormatFlags & 1) != 0;
        bLittle = (t->dwEntryFormatFlags & 2) == 0;
        bUnsigned = !bFloat && (t->dwEntryFormatFlags & 4) == 0;
    }
    if (dwBits == 8)
        bLittle = true;

    t->dwPcmBits = dwBits;
    t->dwPcmChannels = t->wEntryChannels;
    t->dwPcmSampleRate = t->dwEntrySampleRate;
    t->dwPcmFloat = bFloat ? 1 : 0;
    t->dwPcmUnsigned = bUnsigned ? 1 : 0;
    t->dwPcmCompanding = dwCompanding;
    t->dwPcmLittleEndian = bLittle ? 1 : 0;
    t->dwPcmBytesPerFrame = 0;
    if (t->szConfigError[0])
        return;

    bool bBitsOk = bFloat ? (dwBits == 32 || dwBits == 64)
                          : (dwBits == 8 || dwBits == 16 || dwBits == 24 || dwBits == 32);
    if (bUnsigned && dwBits != 8)
        bBitsOk = false;
    // The pin describes the layout as a WAVEFORMATEXTENSIBLE, whose channel mask has
    // room for no more speakers than this (and writers of the stream no more either).
    const DWORD kMostChannels = 64;
    if (t->dwPcmChannels == 0)
        Mpeg4SetConfigError(t, "PCM sample entry with 0 channels");
    else if (t->dwPcmChannels > kMostChannels)
        Mpeg4SetConfigError(t, "PCM sample entry with %u channels (at most %u)", t->dwPcmChannels, kMostChannels);
    else if (!bBitsOk)
        Mpeg4SetConfigError(t, "PCM sample entry with %u-bit%s samples", dwBits,
                      bFloat ? " float" : bUnsigned ? " unsigned" : "");
    else if (t->dwPcmSampleRate == 0 && !Mpeg4IsLegacyPcm(t))
        Mpeg4SetConfigError(t, "PCM sample entry with a rate of 0");
    else
        t->dwPcmBytesPerFrame = t->dwPcmChannels * (dwBits / 8);
    // A frame the entry sizes otherwise is not one this layout can read.
    if (t->dwPcmBytesPerFrame && t->dwEntryBytesPerFrame &&
        t->dwEntryBytesPerFrame != t->dwPcmBytesPerFrame && t->wSoundVersion == 2) {
        Mpeg4SetConfigError(t, "PCM sample entry with %u bytes per frame for %u channels of %u bits",
                      t->dwEntryBytesPerFrame, t->dwPcmChannels, dwBits);
        t->dwPcmBytesPerFrame = 0;
    }
}

bool Mpeg4IsLegacyPcm(const TrackData* t)
{
    return (t->dwSampleEntry == Mpeg4FourCC("twos") || t->dwSampleEntry == Mpeg4FourCC("sowt")) &&
           t->wSoundVersion != 2 && t->wEntryChannels == 2 && t->wEntrySampleSize == 16;
}

HRESULT CMpeg4Track::ParseCodecEntry(AtomNode* E, TrackData* t, const Mpeg4SampleEntryRow* pRow,
                                     Mpeg4Status* pStatus)
{
    if (!pRow || !pRow->pConfigBox)
        return S_OK;
    char name[5];
    TypeText(E->dwType, name);
    // Only costs the track its pin, as a configuration that cannot be read.
    if (E->qwSize > kMaxEntrySize) {
        Mpeg4SetConfigError(t, "%s atom of %llu bytes is too large", name, (unsigned long long)E->qwSize);
        return S_OK;
    }
    BYTE* pContent = nullptr;
    DWORD cbContent = 0;
    if (FAILED(ReadConfigBox(E, &pContent, &cbContent, name, pStatus)))
        return E_FAIL;

    // A configuration that cannot be read only costs the track its pin: the reason is
    // kept with the record.
    Mpeg4Status text;
    CMpeg4BoxReader r(pContent, cbContent, name, &text);
    bool bRead;
    if (Mpeg4FindCodecTraits(pRow->dwCodecId)->dwKind == MPEG4_STREAM_VIDEO) {
        Mpeg4VisualEntry entry;
        bRead = Mpeg4ReadVisualEntry(r, &entry) && r.Skip(4, "depth and pre-defined");
        if (bRead) {
            t->dwWidth = entry.wWidth;
            t->dwHeight = entry.wHeight;
        }
    } else {
        bRead = ReadSoundFields(&r, t);
    }
    if (bRead) {
        CMpeg4BoxReader config(nullptr, 0, "", nullptr);
        bool bFound = false;
        const char* configName = pRow->pConfigBox;
        ReadEntryChildren(&r, t, GetFourCC((const BYTE*)configName), &config, &bFound, 0);
        if (!bFound) {
            Mpeg4SetConfigError(t, "could not find %s atom", configName);
        } else {
            BYTE* pConfig = (BYTE*)calloc(config.Left() + kConfigPadding, 1);
            if (!pConfig) {
                free(pContent);
                Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate %s buffer", configName);
                return E_FAIL;
            }
            memcpy(pConfig, config.Position(), config.Left());
            free(t->lpEntryConfig);
            t->lpEntryConfig = pConfig;
            t->dwEntryConfigSize = (DWORD)config.Left();
        }
    }
    free(pContent);
    if (text[0])
        Mpeg4SetConfigError(t, "%s", text.Text());
    return S_OK;
}
