// The movie object: opens the byte source (an MP4 file or a MUTA PCM stream), builds
// one split stream per track, asks for the output pins, and is the hub between the
// splitter, the puller, the seeking object and the streams.
#pragma once

#include <atomic>
#include <vector>

#include "container/Mpeg4Track.h"
#include "description/Mpeg4BufferOwner.h"
#include "delivery/Mpeg4Decryptor.h"
#include "delivery/Mpeg4SplitSeeking.h"
#include "description/Mpeg4Codecs.h"
#include "description/Mpeg4MediaTypes.h"
#include "platform/dshow/DShowTypes.h"

class CMpeg4SplitPuller;
class CMpeg4SplitStream;
struct SampleRequest;

// Open modes the movie understands besides 0 (decide by the input subtype).
#define MPEG4_OPEN_MODE_SUBTYPE 0
#define MPEG4_OPEN_MODE_MP4 1000
#define MPEG4_OPEN_MODE_MP4_ALT 1001

// Page size of the MUTA form: every made-up sample is at most this long.
#define MPEG4_MUTA_SAMPLE_SIZE 4096
// Page size for a PCM track: one unit of 2400 samples of 4 bytes.
#define MPEG4_PCM_BUFFER_SIZE 9600

// Where the movie's output pins come from: the splitter's CreateOutputPin, unless a
// test installs its own (it then binds each stream to an output of its choosing).
class CMpeg4MoviePinFactory
{
public:
    virtual ~CMpeg4MoviePinFactory() {}
    virtual HRESULT CreateOutputPin(LPCWSTR pName, CMpeg4SplitStream* pStream, DWORD cbBuffer) = 0;
};

// The filter that holds the movie, as the movie sees it: the splitter implements it.
class CMpeg4MovieFilter
{
public:
    virtual ~CMpeg4MovieFilter() {}
    // Makes the output pin of a stream that got media types.
    virtual HRESULT CreateOutputPin(LPCWSTR pName, CMpeg4SplitStream* pStream, DWORD cbBuffer) = 0;
    // The worker a seek goes through; null while there is none.
    virtual CMpeg4SplitPuller* GetPuller() = 0;
    // After an open: the segment a stream's pin starts with runs from 0 to rtStop.
    virtual void SetOpenSegment(CMpeg4SplitStream* pStream, REFERENCE_TIME rtStop) = 0;
};

class CMpeg4SplitMovie : public CMpeg4BufferOwner, public CMpeg4SeekTarget
{
public:
    // pSplitter: not owned; null for a movie without a filter (its pins come from a
    // pin factory, and seeks reposition the streams directly).
    explicit CMpeg4SplitMovie(CMpeg4MovieFilter* pSplitter);
    ~CMpeg4SplitMovie();

    CMpeg4SplitMovie(const CMpeg4SplitMovie&) = delete;
    CMpeg4SplitMovie& operator=(const CMpeg4SplitMovie&) = delete;

    // pmt is the input connection's media type (only its subtype is used, and only
    // in open mode 0); the outcome goes into *pStatus (may be null).
    HRESULT Open(CMpeg4ByteSource* pSource, const AM_MEDIA_TYPE* pmt, Mpeg4Status* pStatus,
                 DWORD dwOpenMode);

    DWORD GetBufferSize() const override { return dwBufferSize; }
    DWORD GetStreamCount() const;
    // The track records (the parser's, or the made-up MUTA one), read-only after the open.
    const TrackData* const* GetTrackArray();
    CMpeg4SplitStream* GetStream(DWORD i);
    REFERENCE_TIME GetStart() const { return rtStart; }
    REFERENCE_TIME GetStop() override { return rtStop; }
    REFERENCE_TIME GetCurrent() override { return rtCurrent; }

    HRESULT ResetStreams();
    HRESULT RewindStreams();
    HRESULT SeekStreams(REFERENCE_TIME rtNewStart, REFERENCE_TIME rtNewStop, double dRate) override;
    HRESULT Deliver(const SampleRequest* pRequest, BYTE* pData, LONG cbData, LONG* pcbUsed);

    HRESULT BuildTrackList(Mpeg4Status* pStatus);
    HRESULT OpenMutaStream(Mpeg4Status* pStatus);
    // The page size a track needs: its largest sample with the configuration prefix
    // and the growth of short NAL length fields, rounded up to 4096; 0 without samples.
    DWORD GetTrackBufferSize(const TrackData* pTrack) const;
    // Reports (through the parser's warnings) the samples of a track with a pin that
    // no page holds, which its stream will skip.
    void NoteOversizedSamples(DWORD dwTrack, const TrackData* pTrack);

    // The media type builders hand over the configuration prefixes they allocate
    // (malloc); the movie frees them after its streams.
    void AdoptBuffer(BYTE* pBuffer) override;

    // Replaces the splitter as the maker of output pins (not owned; null: the splitter).
    void SetPinFactory(CMpeg4MoviePinFactory* pFactory) { pPinFactory = pFactory; }

    // What the last open made of track i (its codec row, its pin or why none); null
    // past the last stream.
    const Mpeg4TrackOutcome* GetTrackOutcome(DWORD i) const
    {
        return i < Outcomes.size() ? &Outcomes[i] : nullptr;
    }
    // What the media types of track i brought beside them (its configuration prefix);
    // null past the last stream.
    const Mpeg4TrackFormat* GetTrackFormat(DWORD i) const
    {
        return i < Formats.size() ? &Formats[i] : nullptr;
    }

    // The byte source given to Open (reads of the media type builders go through it).
    CMpeg4ByteSource* GetSource() { return pReader; }

    CMpeg4MovieFilter* pSplitter;    // not owned
    LONGLONG llFileLength;
    DWORD dwBufferSize;
    DWORD dwStreamCount;
    CMpeg4Track* pParser;            // owned
    CMpeg4SplitStream* pStreams;     // owned array of dwStreamCount streams
    // The start is written by the seeking thread and read by the worker when it
    // rewinds at the end of the stream; the current time the other way round.
    std::atomic<REFERENCE_TIME> rtStart;
    REFERENCE_TIME rtStop;
    std::atomic<REFERENCE_TIME> rtCurrent;
    CMpeg4ByteSource* pReader;       // not owned
    // 1: each stream with a pin follows its track's first edit (set before Open).
    DWORD dwApplyEditLists = 0;
    // 1: subtitle tracks get pins that deliver their cues as UTF-8 (set before Open);
    // 0 leaves them without, as every track that is neither video nor audio.
    DWORD dwTextPins = 0;
    // Keys for protected tracks (set before Open).
    std::vector<Mpeg4DecryptionKey> Keys;

private:
    HRESULT OpenSource(CMpeg4ByteSource* pSource, const AM_MEDIA_TYPE* pmt, Mpeg4Status* pStatus, DWORD dwOpenMode);
    // Gives the stream of track i the shift of its first edit; an edit list no player
    // could follow is ignored with a debug line (Mpeg4SplitMovieEdits.cpp).
    void ApplyEditList(DWORD i, CMpeg4SplitStream* pStream);
    void FreeStreams();
    void FreeMutaTrack();
    HRESULT RepositionStreams(REFERENCE_TIME rtNewStart, REFERENCE_TIME rtNewStop, double dRate);
    HRESULT CreatePin(LPCWSTR pName, CMpeg4SplitStream* pStream, DWORD cbBuffer);
    HRESULT BuildMutaTrack(LONGLONG llDataLength, Mpeg4Status* pStatus);
    // Track i's subtitle pin, when text pins are asked for and it is a subtitle track
    // (S_FALSE otherwise: the track goes on as any other).
    HRESULT BuildSubtitlePin(DWORD i, const TrackData* pTrack, CMpeg4SplitStream* pStream, const Mpeg4Codec* pCodec);
    bool IsSubtitlePinTrack(DWORD i, const TrackData* pTrack) const;

    void NoteOutcome(DWORD i, const TrackData* pTrack, const Mpeg4Codec* pCodec, BOOL bPin, LPCWSTR pPinName,
                     const char* pBuilderText, const char* pReason = nullptr);
    // The key of a protected track, or null with why it cannot be decrypted in pReason.
    const Mpeg4DecryptionKey* FindKey(const TrackData* pTrack, char* pReason, size_t cbReason) const;

    std::vector<BYTE*> OwnedBuffers; // configuration prefixes (free)
    std::vector<Mpeg4TrackOutcome> Outcomes; // one per stream
    std::vector<Mpeg4TrackFormat> Formats;   // one per stream; the prefixes in OwnedBuffers
    TrackData* pMutaTrack;           // the made-up record of the MUTA form, owned
    CMpeg4MoviePinFactory* pPinFactory; // not owned
};
