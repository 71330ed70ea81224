// The movie object: opening in the MP4 or MUTA form, the track list with its media
// types and pins, page sizing, and the hub calls of the splitter, puller and seeking.
#include "movie/Mpeg4SplitMovie.h"
#include "container/Mpeg4SampleEntries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "container/Mpeg4BoxReader.h"
#include "delivery/Mpeg4SplitPuller.h"
#include "delivery/Mpeg4SplitSettings.h"
#include "delivery/Mpeg4SplitStream.h"
#include "description/Mpeg4MediaTypes.h"
#include "container/Mpeg4TextSample.h"
#include "container/config/Mpeg4Config.h"

namespace {

constexpr DWORD kPageGranule = 4096;
constexpr DWORD kMutaTagBytes = 4;
constexpr DWORD kMutaProbeBytes = 64;
constexpr DWORD kMutaByteRate = 176400;     // 44100 Hz, 2 channels, 16 bits
constexpr DWORD kMutaTimeScale = 10000000;  // ticks of 100 ns
constexpr DWORD kMutaFrameTimeScale = 44100; // ticks of one 4-byte frame, for long streams

// Bytes a sample of cb bytes can grow to when its NAL length fields of L bytes become
// 4-byte start codes: every unit holds at least one byte after its length field.
ULONGLONG GrownNalSize(ULONGLONG cb, DWORD dwLengthSize)
{
    if (dwLengthSize == 0 || dwLengthSize >= 4)
        return cb;
    return cb + (cb / (dwLengthSize + 1)) * (4 - dwLengthSize);
}

// The largest configuration prefix the media types can put in front of a sample.
ULONGLONG PrefixBound(const TrackData* t)
{
    ULONGLONG qwBound = t->dwCodecFormatLength;
    // Each parameter set's 2-byte length becomes a 4-byte start code: at most twice
    // the record.
    if (t->dwCodecId == MPEG4_CODEC_H264 && (ULONGLONG)t->dwAvcCSize * 2 > qwBound)
        qwBound = (ULONGLONG)t->dwAvcCSize * 2;
    if (t->dwCodecId == MPEG4_CODEC_HEVC && (ULONGLONG)t->dwHvcCSize * 2 > qwBound)
        qwBound = (ULONGLONG)t->dwHvcCSize * 2;
    // MPEG-4 audio repeats the whole esds box.
    if (t->dwCodecId == MPEG4_CODEC_AAC && t->dwEsdsSize > qwBound)
        qwBound = t->dwEsdsSize;
    return qwBound;
}

DWORD RoundUpToPage(ULONGLONG cb)
{
    ULONGLONG qw = (cb + kPageGranule - 1) / kPageGranule * kPageGranule;
    return qw > MPEG4_MAX_BUFFER_SIZE ? MPEG4_MAX_BUFFER_SIZE : (DWORD)qw;
}

} // namespace

CMpeg4SplitMovie::CMpeg4SplitMovie(CMpeg4MovieFilter* pSplitter)
    : pSplitter(pSplitter), llFileLength(0), dwBufferSize(0), dwStreamCount(0), pParser(nullptr),
      pStreams(nullptr), rtStart(0), rtStop(0), rtCurrent(0), pReader(nullptr), pMutaTrack(nullptr),
      pPinFactory(nullptr)
{
}

CMpeg4SplitMovie::~CMpeg4SplitMovie()
{
    // The streams hold shallow copies of the records and point at the prefixes: they
    // go first, then the buffers and the parser that own what they pointed at.
    FreeStreams();
    for (BYTE* p : OwnedBuffers)
        free(p);
    OwnedBuffers.clear();
    FreeMutaTrack();
    delete pParser;
    pParser = nullptr;
}

void CMpeg4SplitMovie::FreeStreams()
{
    delete[] pStreams;
    pStreams = nullptr;
    dwStreamCount = 0;
    Outcomes.clear();
    Formats.clear();
}

// Keeps what became of a track for the splitter's track report, and says it on the
// debug output.
const Mpeg4DecryptionKey* CMpeg4SplitMovie::FindKey(const TrackData* t, char* pReason, size_t cbReason) const
{
    char scheme[5], kid[33];
    Mpeg4SchemeText(t->Protection.dwScheme, scheme);
    if (!t->Protection.dwScheme)
        snprintf(scheme, sizeof(scheme), "%s", "?");
    if (t->szProtectionError[0]) {
        snprintf(pReason, cbReason, "encrypted (%s): %s", scheme, t->szProtectionError);
        return nullptr;
    }
    const Mpeg4DecryptionKey* pAny = nullptr;
    for (const Mpeg4DecryptionKey& k : Keys) {
        if (!k.bEveryKid && memcmp(k.Kid, t->Protection.Kid, 16) == 0)
            return &k;
        if (k.bEveryKid)
            pAny = &k;
    }
    if (pAny)
        return pAny;
    Mpeg4KidText(t->Protection.Kid, kid);
    snprintf(pReason, cbReason, "encrypted (%s): no key for KID %s", scheme, kid);
    return nullptr;
}

void CMpeg4SplitMovie::NoteOutcome(DWORD i, const TrackData* pTrack, const Mpeg4Codec* pCodec, BOOL bPin,
                                   LPCWSTR pPinName, const char* pBuilderText, const char* pReason)
{
    if (i >= Outcomes.size())
        return;
    Mpeg4TrackOutcome& o = Outcomes[i];
    o.pCodec = pCodec;
    o.bPin = bPin;
    o.szReason[0] = 0;
    char line[MPEG4_ERROR_TEXT_SIZE + 256];
    const char* pName = pCodec ? pCodec->pName : "unknown";
    if (bPin) {
        char name[MPEG4_PIN_NAME_SIZE * 4] = "";
        for (size_t k = 0; pPinName && pPinName[k] && k + 1 < sizeof(name); k++)
            name[k] = (char)(pPinName[k] < 0x80 ? pPinName[k] : '?');
        snprintf(line, sizeof(line), "track %u (%s): pin \"%s\"\n", i, pName, name);
    } else {
        if (pReason)
            snprintf(o.szReason, sizeof(o.szReason), "%s", pReason);
        else if (pTrack)
            Mpeg4RefusalReason(pTrack, o.szReason, sizeof(o.szReason));
        else
            snprintf(o.szReason, sizeof(o.szReason), "no pin");
        // The builder's own words, when it left some, follow on the same line.
        char detail[MPEG4_ERROR_TEXT_SIZE] = "";
        if (pBuilderText && pBuilderText[0]) {
            snprintf(detail, sizeof(detail), "%s", pBuilderText);
            size_t n = strlen(detail);
            while (n > 0 && (detail[n - 1] == '\n' || detail[n - 1] == '\r' || detail[n - 1] == ' '))
                detail[--n] = 0;
        }
        snprintf(line, sizeof(line), detail[0] ? "track %u (%s): no pin: %s (%s)\n" : "track %u (%s): no pin: %s\n",
                 i, pName, o.szReason, detail);
    }
    OutputDebugStringA(line);
}

void CMpeg4SplitMovie::FreeMutaTrack()
{
    if (!pMutaTrack)
        return;
    Mpeg4FreeTrackData(pMutaTrack);
    delete pMutaTrack;
    pMutaTrack = nullptr;
}

void CMpeg4SplitMovie::AdoptBuffer(BYTE* pBuffer)
{
    if (!pBuffer)
        return;
    try {
        OwnedBuffers.push_back(pBuffer);
    } catch (...) {
        // Without room to remember it the buffer would leak; it stays in use by the
        // record, so keeping it alive is the only safe choice left.
    }
}

// The raw PCM form has no parser; its one made-up record is its track list, so
// that the page and the host see the samples it is cut into.
DWORD CMpeg4SplitMovie::GetStreamCount() const
{
    if (pParser)
        return pParser->GetTrackCount();
    return pMutaTrack ? 1 : 0;
}

const TrackData* const* CMpeg4SplitMovie::GetTrackArray()
{
    if (pParser)
        return pParser->GetTrackArray();
    return pMutaTrack ? &pMutaTrack : nullptr;
}

CMpeg4SplitStream* CMpeg4SplitMovie::GetStream(DWORD i)
{
    return (pStreams && i < dwStreamCount) ? &pStreams[i] : nullptr;
}

HRESULT CMpeg4SplitMovie::CreatePin(LPCWSTR pName, CMpeg4SplitStream* pStream, DWORD cbBuffer)
{
    if (pPinFactory)
        return pPinFactory->CreateOutputPin(pName, pStream, cbBuffer);
    if (pSplitter)
        return pSplitter->CreateOutputPin(pName, pStream, cbBuffer);
    return E_UNEXPECTED;
}

HRESULT CMpeg4SplitMovie::Open(CMpeg4ByteSource* pSource, const AM_MEDIA_TYPE* pmt, Mpeg4Status* pStatus,
                               DWORD dwOpenMode)
{
    HRESULT hr = OpenSource(pSource, pmt, pStatus, dwOpenMode);
    if (pStatus)
        pStatus->hr = hr;
    return hr;
}

HRESULT CMpeg4SplitMovie::OpenSource(CMpeg4ByteSource* pSource, const AM_MEDIA_TYPE* pmt, Mpeg4Status* pStatus,
                                     DWORD dwOpenMode)
{
    llFileLength = 0;
    dwBufferSize = 0;
    rtStop = 0;
    rtCurrent = 0;
    FreeStreams();

    if (!pSource) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_IO, "pMpeg4SplitReader = NULL");
        return E_FAIL;
    }
    pReader = pSource;
    llFileLength = pReader->GetLength();
    if (llFileLength <= 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "file length=0");
        return E_FAIL;
    }

    bool bMuta = false;
    if (dwOpenMode == MPEG4_OPEN_MODE_SUBTYPE) {
        if (pmt && (pmt->subtype == MEDIASUBTYPE_M4S || pmt->subtype == MEDIASUBTYPE_MPEG1Audio))
            bMuta = false;
        else if (pmt && pmt->subtype == MEDIASUBTYPE_MUTA)
            bMuta = true;
        else
            return MK_E_INVALIDEXTENSION;
    } else if (dwOpenMode != MPEG4_OPEN_MODE_MP4 && dwOpenMode != MPEG4_OPEN_MODE_MP4_ALT) {
        return MK_E_INVALIDEXTENSION;
    }

    HRESULT hr;
    if (bMuta) {
        hr = OpenMutaStream(pStatus);
    } else {
        hr = BuildTrackList(pStatus);
        if (FAILED(hr)) {
            // No half-built movie is offered: an empty parser and no streams.
            FreeStreams();
            if (pParser)
                pParser->Close();
            dwBufferSize = 0;
            rtStop = 0;
            hr = hr == E_OUTOFMEMORY && !pParser ? E_OUTOFMEMORY : E_FAIL;
        }
    }

    if (pSplitter)
        for (DWORD i = 0; i < dwStreamCount; i++)
            pSplitter->SetOpenSegment(&pStreams[i], rtStop);
    return hr;
}

DWORD CMpeg4SplitMovie::GetTrackBufferSize(const TrackData* pTrack) const
{
    if (!Mpeg4HasSampleSizes(pTrack))
        return 0;
    // A sample larger than the whole byte source cannot be read, so it does not
    // get to size the pages (the stream skips what does not fit).
    ULONGLONG qwLimit = llFileLength > 0 ? (ULONGLONG)llFileLength : ~0ULL;
    ULONGLONG qwLargest = 0;
    bool bAny = false;
    // Samples of one size are looked at once.
    const DWORD dwLook = pTrack->lpdwSampleSize ? pTrack->dwSampleCount : (pTrack->dwSampleCount ? 1 : 0);
    for (DWORD i = 0; i < dwLook; i++) {
        DWORD cb = Mpeg4SampleSize(pTrack, i);
        if (cb <= qwLimit && cb >= qwLargest) {
            qwLargest = cb;
            bAny = true;
        }
    }
    if (Mpeg4IsPcmTrack(pTrack)) {
        // A PCM unit is up to 2400 samples of the size of its first one.
        ULONGLONG qwUnit = qwLargest * MPEG4_PCM_UNIT_SAMPLES;
        return qwUnit > MPEG4_PCM_BUFFER_SIZE ? RoundUpToPage(qwUnit) : MPEG4_PCM_BUFFER_SIZE;
    }
    if (!bAny)
        return 0;
    DWORD dwLengthSize = Mpeg4HasNalLengths(pTrack) ? Mpeg4NalLengthSize(pTrack) : 4;
    return RoundUpToPage(GrownNalSize(qwLargest, dwLengthSize) + PrefixBound(pTrack));
}

void CMpeg4SplitMovie::NoteOversizedSamples(DWORD dwTrack, const TrackData* pTrack)
{
    // Samples of one size are as large as every unit the pages were sized for.
    if (!pTrack->lpdwSampleSize || !pParser)
        return;
    DWORD dwCount = 0, dwFirst = 0;
    for (DWORD i = 0; i < pTrack->dwSampleCount; i++) {
        if (pTrack->lpdwSampleSize[i] > dwBufferSize && !dwCount++)
            dwFirst = i;
    }
    if (!dwCount)
        return;
    const DWORD cb = pTrack->lpdwSampleSize[dwFirst];
    if (dwCount == 1)
        pParser->Warnings.Add(dwTrack, "stsz", 1, "sample %u of %u bytes is larger than the %u-byte delivery buffer: not delivered",
                              dwFirst + 1, cb, dwBufferSize);
    else
        pParser->Warnings.Add(dwTrack, "stsz", dwCount,
                              "%u samples are larger than the %u-byte delivery buffer (the first, sample %u, of %u bytes): not delivered",
                              dwCount, dwBufferSize, dwFirst + 1, cb);
}

HRESULT CMpeg4SplitMovie::BuildTrackList(Mpeg4Status* pStatus)
{
    FreeStreams();
    delete pParser;
    pParser = new (std::nothrow) CMpeg4Track();
    if (!pParser)
        return E_OUTOFMEMORY;
    HRESULT hr = pParser->Open(pReader, MPEG4_OPEN_PARSE, pStatus);
    if (FAILED(hr))
        return hr;

    DWORD dwTracks = pParser->GetTrackCount();
    if (dwTracks) {
        pStreams = new (std::nothrow) CMpeg4SplitStream[dwTracks];
        if (!pStreams)
            return E_OUTOFMEMORY;
    }
    dwStreamCount = dwTracks;
    Outcomes.assign(dwTracks, Mpeg4TrackOutcome());
    Formats.assign(dwTracks, Mpeg4TrackFormat());

    dwBufferSize = 0;
    for (DWORD i = 0; i < dwTracks; i++) {
        const TrackData* pTrack = pParser->GetTrack(i);
        DWORD cb = GetTrackBufferSize(pTrack);
        // A cue's text may take more bytes than its sample (replaced bytes, the tags
        // of its styles): its page holds the most it can grow to.
        if (cb && IsSubtitlePinTrack(i, pTrack)) {
            ULONGLONG qwLargest = 0;
            for (DWORD k = 0; k < pTrack->dwSampleCount; k++)
                if (Mpeg4SampleSize(pTrack, k) > qwLargest && Mpeg4SampleSize(pTrack, k) <= (ULONGLONG)llFileLength)
                    qwLargest = Mpeg4SampleSize(pTrack, k);
            cb = RoundUpToPage(Mpeg4TextOutputBound(qwLargest));
        }
        if (cb > dwBufferSize)
            dwBufferSize = cb;
    }
    rtStop = 0;

    for (DWORD i = 0; i < dwTracks; i++) {
        const TrackData* pTrack = pParser->GetTrack(i);
        CMpeg4SplitStream* pStream = &pStreams[i];
        pStream->dwStreamIndex = i;
        pStream->dwMaxSampleSize = dwBufferSize;
        pStream->pReader = pReader;

        WCHAR szPinName[MPEG4_PIN_NAME_SIZE];
        memset(szPinName, 0, sizeof(szPinName));
        CMediaType* pTypes = nullptr;
        DWORD dwTypes = 0;
        const Mpeg4StreamKind dwKind = Mpeg4TrackStreamKind(pTrack);
        bool bVideo = dwKind == MPEG4_STREAM_VIDEO;
        const Mpeg4Codec* pCodec = Mpeg4FindCodec(pTrack, nullptr);
        if (BuildSubtitlePin(i, pTrack, pStream, pCodec) == S_OK)
            continue;
        if (dwKind != MPEG4_STREAM_VIDEO && dwKind != MPEG4_STREAM_AUDIO) {
            // Text, hint and systems tracks: a stream, but no pin.
            pStream->SetTrack(pTrack);
            NoteOutcome(i, pTrack, pCodec, FALSE, nullptr, nullptr);
            continue;
        }
        if (pTrack->dwSampleCount == 0 && pTrack->dwDroppedRuns) {
            // Every fragment run of it lies outside the media data: a pin would only
            // ever send the end of its stream.
            pStream->SetTrack(pTrack);
            NoteOutcome(i, pTrack, pCodec, FALSE, nullptr, nullptr);
            continue;
        }
        // A protected track plays only with its key.
        const Mpeg4DecryptionKey* pKey = nullptr;
        if (pTrack->dwProtectedEntry) {
            char reason[sizeof(Outcomes[i].szReason)];
            pKey = FindKey(pTrack, reason, sizeof(reason));
            if (!pKey) {
                pStream->SetTrack(pTrack);
                NoteOutcome(i, pTrack, pCodec, FALSE, nullptr, nullptr, reason);
                continue;
            }
        }
        // What the builder says is its own, apart from what the parser left.
        Mpeg4Status types;
        Mpeg4TrackFormat* pFormat = &Formats[i];
        HRESULT hrTypes = bVideo ? GetVideoMediaTypes(pReader, this, pTrack, pFormat, &pTypes, &dwTypes, szPinName, &types)
                                 : GetAudioMediaTypes(pReader, this, pTrack, pFormat, &pTypes, &dwTypes, szPinName, &types);
        if (hrTypes == MPEG4_TYPES_BUILT && pTypes) {
            pStream->dwPrefixOnStart = 1;
            pStream->dwVideo = bVideo ? 1 : 0;
            pStream->SetTrack(pTrack);
            pStream->SetPrefix(pFormat->lpFormatBox, pFormat->dwFormatBoxSize);
            pStream->pLossWarnings = &pParser->Warnings;
            if (pKey && FAILED(pStream->SetDecryption(pKey->Key, Keys, &pParser->Warnings))) {
                NoteOutcome(i, pTrack, pCodec, FALSE, nullptr, "failed to set up the decryption");
                delete[] pTypes;
                continue;
            }
            if (dwApplyEditLists)
                ApplyEditList(i, pStream);
            HRESULT hrPin = CreatePin(szPinName, pStream, dwBufferSize);
            if (pStream->rtDuration > rtStop)
                rtStop = pStream->rtDuration;
            for (DWORD t = 0; t < dwTypes; t++)
                pStream->AddMediaType(&pTypes[t]);
            NoteOutcome(i, pTrack, pCodec, SUCCEEDED(hrPin), szPinName, nullptr);
            if (SUCCEEDED(hrPin))
                NoteOversizedSamples(i, pTrack);
        } else {
            NoteOutcome(i, pTrack, pCodec, FALSE, nullptr, types.Failed() ? types.Text() : nullptr);
            // Only this track loses its pin; no text outlives it.
            if (pStatus)
                pStatus->Clear();
            pStream->SetTrack(pTrack);
        }
        delete[] pTypes;
    }
    return S_OK;
}

bool CMpeg4SplitMovie::IsSubtitlePinTrack(DWORD i, const TrackData* pTrack) const
{
    return dwTextPins && pParser && Mpeg4IsSubtitleTrack(pTrack, i, &pParser->Metadata) &&
           Mpeg4IsTextCodec(Mpeg4FindCodec(pTrack, nullptr));
}

HRESULT CMpeg4SplitMovie::BuildSubtitlePin(DWORD i, const TrackData* pTrack, CMpeg4SplitStream* pStream,
                                           const Mpeg4Codec* pCodec)
{
    if (!IsSubtitlePinTrack(i, pTrack) || pTrack->dwProtectedEntry || pTrack->dwSampleCount == 0)
        return S_FALSE;
    const std::vector<std::string>& names = pParser->Metadata.trackNames;
    CMediaType* pTypes = nullptr;
    DWORD dwTypes = 0;
    Mpeg4Status types;
    if (GetSubtitleMediaTypes(pTrack, i < names.size() ? names[i].c_str() : nullptr, &pTypes, &dwTypes, &types) !=
            MPEG4_TYPES_BUILT ||
        !pTypes) {
        pStream->SetTrack(pTrack);
        NoteOutcome(i, pTrack, pCodec, FALSE, nullptr, types.Failed() ? types.Text() : nullptr);
        return S_OK;
    }
    pStream->dwPrefixOnStart = 0;
    pStream->dwVideo = 0;
    pStream->dwTextForm = Mpeg4SubtitleForm(pTrack->dwSampleEntry);
    pStream->SetTrack(pTrack);
    pStream->pLossWarnings = &pParser->Warnings;
    HRESULT hrPin = CreatePin(pCodec->pPinName, pStream, dwBufferSize);
    if (pStream->rtDuration > rtStop)
        rtStop = pStream->rtDuration;
    for (DWORD t = 0; t < dwTypes; t++)
        pStream->AddMediaType(&pTypes[t]);
    NoteOutcome(i, pTrack, pCodec, SUCCEEDED(hrPin), pCodec->pPinName, nullptr);
    if (SUCCEEDED(hrPin))
        NoteOversizedSamples(i, pTrack);
    delete[] pTypes;
    return S_OK;
}

HRESULT CMpeg4SplitMovie::BuildMutaTrack(LONGLONG llDataLength, Mpeg4Status* pStatus)
{
    ULONGLONG L = llDataLength > 0 ? (ULONGLONG)llDataLength : 0;
    ULONGLONG qwSamples = (L + MPEG4_MUTA_SAMPLE_SIZE - 1) / MPEG4_MUTA_SAMPLE_SIZE;

    // Times in 100 ns when the duration fits 32 bits (about 429 s of sound), else in
    // frames of 4 bytes (up to some 27 hours); longer streams are refused.
    DWORD dwTimeScale = kMutaTimeScale;
    ULONGLONG qwDuration;
    {
        volatile float f = (float)L;
        f = f * (float)kMutaTimeScale;
        f = f / (float)kMutaByteRate;
        float fDuration = f;
        if (fDuration < 4294967296.0f) {
            qwDuration = (ULONGLONG)fDuration;
        } else {
            dwTimeScale = kMutaFrameTimeScale;
            qwDuration = (L + 3) / 4;
        }
    }
    if (qwDuration > 0xFFFFFFFFULL || qwSamples >= 0xFFFFFFFFULL) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_UNSUPPORTED, "MUTA stream too long (%llu bytes)", (unsigned long long)L);
        return E_FAIL;
    }
    DWORD n = (DWORD)qwSamples;
    bool b64 = n > 0 && kMutaTagBytes + (ULONGLONG)MPEG4_MUTA_SAMPLE_SIZE * (n - 1) > 0xFFFFFFFFULL;

    FreeMutaTrack();
    TrackData* t = new (std::nothrow) TrackData();
    if (!t)
        return E_OUTOFMEMORY;
    memset(t, 0, sizeof(*t));
    pMutaTrack = t;
    t->lpdwSampleSize = Mpeg4AllocTable<DWORD>(n);
    t->lpdwSampleTime = Mpeg4AllocTable<DWORD>((ULONGLONG)n + 1);
    t->lpdwFirstChunk = Mpeg4AllocTable<DWORD>(1);
    t->lpdwSamplesPerChunk = Mpeg4AllocTable<DWORD>(1);
    t->lpdwSampleDescIndex = Mpeg4AllocTable<DWORD>(1);
    if (b64)
        t->lpqwChunkOffset = Mpeg4AllocTable<ULONGLONG>(n);
    else
        t->lpdwChunkOffset = Mpeg4AllocTable<DWORD>(n);
    if (!t->lpdwSampleSize || !t->lpdwSampleTime || !t->lpdwFirstChunk || !t->lpdwSamplesPerChunk ||
        !t->lpdwSampleDescIndex || (b64 ? !t->lpqwChunkOffset : !t->lpdwChunkOffset)) {
        FreeMutaTrack();
        return E_OUTOFMEMORY;
    }

    t->dwHandlerType = Mpeg4FourCC("soun");
    t->dwStreamType = MPEG4_STREAM_TYPE_AUDIO;
    t->dwTimeScale = dwTimeScale;
    t->dwDuration = (DWORD)qwDuration;
    t->dwMediaDuration = t->dwDuration;
    t->dwSampleCount = n;
    t->dwSampleCapacity = n;
    t->dwTimeCount = n;
    // Every sample is its own chunk: one run of one sample per chunk says so
    // without a run per sample for the sample lookups to walk.
    t->dwStscCount = 1;
    t->dwStscCapacity = 1;
    t->lpdwFirstChunk[0] = 1;
    t->lpdwSamplesPerChunk[0] = 1;
    t->lpdwSampleDescIndex[0] = 1;
    t->dwChunkCount = n;
    t->dwChunkCapacity = n;
    t->dwUse64BitOffsets = b64 ? 1 : 0;
    for (DWORD i = 0; i < n; i++) {
        ULONGLONG qwStart = (ULONGLONG)MPEG4_MUTA_SAMPLE_SIZE * i;
        t->lpdwSampleSize[i] = i + 1 < n ? MPEG4_MUTA_SAMPLE_SIZE : (DWORD)(L - qwStart);
        if (b64)
            t->lpqwChunkOffset[i] = kMutaTagBytes + qwStart;
        else
            t->lpdwChunkOffset[i] = (DWORD)(kMutaTagBytes + qwStart);
        if (dwTimeScale == kMutaTimeScale)
            t->lpdwSampleTime[i] = (DWORD)((double)qwStart * kMutaTimeScale / kMutaByteRate);
        else
            t->lpdwSampleTime[i] = (DWORD)(qwStart / 4);
    }
    // The end entry is the duration, never before the last sample's start.
    DWORD dwEnd = t->dwDuration;
    if (n > 0 && dwEnd < t->lpdwSampleTime[n - 1])
        dwEnd = t->lpdwSampleTime[n - 1];
    t->lpdwSampleTime[n] = dwEnd;
    return S_OK;
}

HRESULT CMpeg4SplitMovie::OpenMutaStream(Mpeg4Status* pStatus)
{
    BYTE probe[kMutaProbeBytes];
    memset(probe, 0, sizeof(probe));
    DWORD cbProbe = llFileLength < (LONGLONG)kMutaProbeBytes ? (DWORD)llFileLength : kMutaProbeBytes;
    pReader->Seek(0);
    HRESULT hrRead = pReader->Read(probe, cbProbe);
    if (FAILED(hrRead) || llFileLength < (LONGLONG)kMutaTagBytes || memcmp(probe, "MUTA", 4) != 0) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_INVALID_DATA, "could not find FOURCC");
        return E_FAIL;
    }
    llFileLength -= kMutaTagBytes;

    CMediaType mt;
    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.nAvgBytesPerSec = kMutaByteRate;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    if (!mt.SetFormat((const BYTE*)&wfx, sizeof(wfx)))
        return E_OUTOFMEMORY;
    // The last sample is shorter than the others: sizes are variable.
    mt.SetSampleSize(0);

    HRESULT hr = BuildMutaTrack(llFileLength, pStatus);
    if (FAILED(hr))
        return hr;

    pStreams = new (std::nothrow) CMpeg4SplitStream[1];
    if (!pStreams) {
        FreeMutaTrack();
        return E_OUTOFMEMORY;
    }
    dwStreamCount = 1;
    // Pages and the stream's limit hold one whole made-up sample, so that every
    // byte of the stream is delivered.
    dwBufferSize = MPEG4_MUTA_SAMPLE_SIZE;
    CMpeg4SplitStream* pStream = &pStreams[0];
    pStream->dwStreamIndex = 0;
    pStream->dwMaxSampleSize = MPEG4_MUTA_SAMPLE_SIZE;
    pStream->pReader = pReader;
    HRESULT hrPin = CreatePin(L"Audio Output", pStream, MPEG4_MUTA_SAMPLE_SIZE);
    pStream->AddMediaType(&mt);
    Outcomes.assign(1, Mpeg4TrackOutcome());
    Formats.assign(1, Mpeg4TrackFormat());
    NoteOutcome(0, nullptr, Mpeg4FindCodecByName("pcm"), SUCCEEDED(hrPin), L"Audio Output", nullptr);

    pStream->SetTrack(pMutaTrack);
    rtStop = pStream->rtDuration;
    pStream->dwPrefixOnStart = 0;
    pStream->dwVideo = 0;
    return S_OK;
}

HRESULT CMpeg4SplitMovie::ResetStreams()
{
    for (DWORD i = 0; i < dwStreamCount; i++)
        pStreams[i].StartSegment(rtStart, rtStop, 1.0);
    return S_OK;
}

HRESULT CMpeg4SplitMovie::RewindStreams()
{
    const REFERENCE_TIME rtFrom = rtStart;
    rtCurrent = rtFrom;
    for (DWORD i = 0; i < dwStreamCount; i++)
        pStreams[i].SetPosition(rtFrom, rtStop, 1.0);
    return S_OK;
}

HRESULT CMpeg4SplitMovie::RepositionStreams(REFERENCE_TIME rtNewStart, REFERENCE_TIME rtNewStop,
                                            double dRate)
{
    for (DWORD i = 0; i < dwStreamCount; i++) {
        HRESULT hr = pStreams[i].SetPosition(rtNewStart, rtNewStop, dRate);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT CMpeg4SplitMovie::SeekStreams(REFERENCE_TIME rtNewStart, REFERENCE_TIME rtNewStop, double dRate)
{
    rtStart = rtNewStart;
    HRESULT hrStep = S_OK;
    auto step = [this, rtNewStop, dRate, &hrStep]() {
        hrStep = RepositionStreams(rtStart, rtNewStop, dRate);
        return hrStep;
    };
    CMpeg4SplitPuller* pPuller = pSplitter ? pSplitter->GetPuller() : nullptr;
    if (pPuller)
        pPuller->Seek(rtStart, rtNewStop, rtStop, step);
    else
        step();
    return hrStep;
}

HRESULT CMpeg4SplitMovie::Deliver(const SampleRequest* pRequest, BYTE* pData, LONG cbData, LONG* pcbUsed)
{
    // A request for no existing stream cannot be delivered; its bytes are still
    // taken off the page ring so that they do not run into the next delivery.
    if (pcbUsed)
        *pcbUsed = cbData;
    if (!pRequest || pRequest->dwStreamIndex >= dwStreamCount || !pStreams)
        return S_FALSE;
    CMpeg4SplitStream* pStream = &pStreams[pRequest->dwStreamIndex];
    pStream->Deliver(pData, cbData, pRequest);
    // A release store, a plain move here: the seeking thread reads the time alone,
    // nothing it reads besides depends on it, and a sequentially consistent store
    // would be an atomic exchange for every sample.
    rtCurrent.store(pStream->rtDue, std::memory_order_release);
    return S_OK;
}
