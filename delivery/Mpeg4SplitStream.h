// The delivery state of one track (CMpeg4SplitStream): which sample is read next,
// where its bytes lie, how it is stamped, and the AVC/HEVC/PCM sample rewrites.
#pragma once

#include "platform/dshow/streams.h"
#include "container/Mpeg4File.h"
#include "container/Mpeg4Track.h"
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4Warnings.h"
#include "delivery/Mpeg4Decryptor.h"

#include <atomic>
#include <memory>
#include <vector>

// The record of one fetched sample, handed from the puller through the splitter and
// the movie to the stream's pin.
struct SampleRequest
{
    REFERENCE_TIME rtStart;  // start time stamped on the output sample
    REFERENCE_TIME rtStop;   // stop time
    DWORD dwStreamIndex;     // index of the stream in the movie's stream array
    DWORD dwKeyFrame;        // 1: a key frame of its track (or the track has no table)
};

// GetNextSample's out values in one record (fewer arguments on the puller's path):
// the request, the file position and size of the bytes, and the configuration prefix
// (left as the caller set them when no prefix is due).
struct Mpeg4SampleFetch
{
    SampleRequest request;
    ULONGLONG qwPosition;
    DWORD dwSize;
    DWORD dwPrefixSize;
    const BYTE* pPrefix;
    // The samples the bytes hold (a PCM unit holds several), 0-based.
    DWORD dwSample;
    DWORD dwSampleCount;
};

// What a split stream needs of the pin it delivers on. The stream reaches its output
// pin through this, so that timing, positioning and conversion work (and can be
// exercised) without a graph; the filter's output pin offers one (SetPin).
class CMpeg4StreamOutput
{
public:
    virtual ~CMpeg4StreamOutput() {}
    virtual BOOL IsConnected() = 0;
    virtual HRESULT AddMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest) = 0;
    virtual HRESULT DeliverSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
    // The peer pin with a reference added (IPin::ConnectedTo).
    virtual HRESULT ConnectedTo(IPin** ppPin) = 0;
};

// Result of the sample conversions.
#define MPEG4_CONVERT_OK 0
#define MPEG4_CONVERT_FAILED 1
// The sample holds no cue (it ends the one before it): nothing is delivered for it.
#define MPEG4_CONVERT_EMPTY 2

// dwPrerollIndex when no preroll is under way.
#define MPEG4_NO_PREROLL 0xFFFFFFFF

class CMpeg4SplitStream
{
public:
    CMpeg4SplitStream();
    virtual ~CMpeg4SplitStream();

    CMpeg4SplitStream(const CMpeg4SplitStream&) = delete;
    CMpeg4SplitStream& operator=(const CMpeg4SplitStream&) = delete;

    // Binds the stream to its output pin, as the pin offers itself to the stream (not
    // owned; null unbinds). GetPin answers it.
    void SetPin(CMpeg4StreamOutput* pin);
    CMpeg4StreamOutput* GetPin();
    // Binds the stream to any output without making it the stream's pin (tests); the
    // object is not owned. SetPin(null) or SetOutput(null) leaves the stream unbound.
    void SetOutput(CMpeg4StreamOutput* pOutput);
    CMpeg4StreamOutput* GetOutput() { return pOutput; }

    HRESULT SetTrack(const TrackData* record);
    // The configuration prefix its media types came with (not owned: the movie keeps
    // it, or the record's own esds holds it); null for none. SetTrack leaves it.
    void SetPrefix(const BYTE* prefix, DWORD prefixSize)
    {
        lpFormatBox = prefix;
        dwFormatBoxSize = prefix ? prefixSize : 0;
    }
    HRESULT AddMediaType(const CMediaType* pmt);
    // Where the read cursor stands (the sample the next fetch reads, once positioned).
    Mpeg4CursorFields GetCursor() const { return Cursor.Fields(); }

    HRESULT StartSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT SetPosition(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // S_OK: a sample is due (request times, position, size and, when a configuration
    // prefix goes in front of it, prefix and prefixSize are set); S_FALSE: nothing to
    // deliver at this time (size 0 when a sample was skipped); E_FAIL: no more samples.
    HRESULT GetNextSample(REFERENCE_TIME time, SampleRequest* request, ULONGLONG* position, DWORD* size,
                          const BYTE** prefix, DWORD* prefixSize);
    // The same with the out values in one record, and then what GetDue answers for the
    // stream as the call leaves it, under the same hold of the lock: *pbDue is FALSE
    // when it delivers nothing more in this pass, otherwise *prtDue is when its next
    // sample falls due. The puller keeps this instead of asking GetDue after every
    // sample.
    HRESULT GetNextSample(REFERENCE_TIME time, Mpeg4SampleFetch* pFetch, BOOL* pbDue, REFERENCE_TIME* prtDue);
    // The same for the worker while it delivers, without the lock (two atomic
    // operations a sample): during a pass only the worker moves the stream. It is
    // repositioned, and its pin set, while the worker waits between passes, and the
    // worker began the pass with GetDue, whose hold of the lock orders the pass after
    // those changes.
    HRESULT GetNextSampleInPass(REFERENCE_TIME time, Mpeg4SampleFetch* pFetch, BOOL* pbDue, REFERENCE_TIME* prtDue);

    // In-place rewrites of the size bytes at data into start-code form. capacity is
    // the number of bytes the buffer at data holds: shorter length fields grow by
    // 4 - L bytes per unit, and a result that does not fit fails (nothing is written
    // past capacity). A length field that runs past the sample, or a zero length,
    // fails too. MPEG4_CONVERT_OK or MPEG4_CONVERT_FAILED.
    // A sample that fails is not delivered; with pLossWarnings set, that is reported
    // there (the sample last fetched, its size).
    int ConvertAvcSample(BYTE* data, DWORD* size, DWORD capacity);
    int ConvertHevcSample(BYTE* data, DWORD* size, DWORD capacity);
    void ReportUnconvertible(const DWORD* size) const;
    // Big-endian 16-bit PCM to little-endian; a final odd byte is left alone.
    int SwapPcmSample(BYTE* data, const DWORD* size);
    // Big-endian PCM of 16, 24, 32 or 64 bits to little-endian, signed 8-bit to
    // unsigned, by the track's layout; a final partial value is left unchanged.
    int ConvertPcmSample(BYTE* data, const DWORD* size);
    // True when the track's PCM is not delivered as it is stored.
    bool PcmNeedsConversion() const;

    HRESULT Deliver(BYTE* data, LONG length, const SampleRequest* request);

    // The sample's cue as UTF-8 in its place (dwTextForm names the subtitle form),
    // within capacity bytes: a cue that would not fit is cut at a character, with a
    // debug line. MPEG4_CONVERT_EMPTY for a sample without a cue.
    int ConvertTextSample(BYTE* data, DWORD* size, DWORD capacity);

    // Decryption of a protected track: the key of its default KID (16 bytes), every
    // key the splitter has (for samples whose seig group names another KID), all
    // copied, and where the stream reports a key that does not decrypt it (not owned;
    // may be null).
    HRESULT SetDecryption(const BYTE* pKey, const std::vector<Mpeg4DecryptionKey>& keys, CMpeg4Warnings* pWarnings);
    bool IsDecrypting() const { return pDecryptor != nullptr; }
    // Decrypts the fetched bytes in place, sample by sample, before any conversion;
    // MPEG4_CONVERT_OK at once for a clear track. A sample that cannot be decrypted is
    // lost (MPEG4_CONVERT_FAILED); a video sample whose NAL lengths run past it after
    // decryption ends the track with "the key does not decrypt track N".
    int DecryptSample(BYTE* data, DWORD size, DWORD dwSample, DWORD dwSampleCount);

    DWORD FindSampleAtTime(REFERENCE_TIME time);
    void PositionCursor(DWORD sample);
    static void GetAvcSliceType(const BYTE* nal, DWORD length, DWORD* pKind);

    // For the puller: FALSE when the stream delivers nothing more in the current pass
    // (no connected output, or at its end); otherwise *prtDue is the media time at which
    // its next sample falls due.
    BOOL GetDue(REFERENCE_TIME* prtDue);

    // Fields (the movie sets dwStreamIndex, dwMaxSampleSize, dwVideo, dwPrefixOnStart
    // and pReader while it opens; the movie and seeking read rtDue and rtDuration).
    CMpeg4StreamOutput* pPin;
    // Where the samples that delivery cannot rewrite are reported (the movie's list,
    // not owned; null reports nothing).
    CMpeg4Warnings* pLossWarnings = nullptr;
    DWORD dwStreamIndex;
    DWORD dwMaxSampleSize;
    DWORD dwPrerollIndex;
    DWORD dwReadIndex;
    DWORD dwTimeIndex;
    REFERENCE_TIME rtRunning;
    REFERENCE_TIME rtSegmentStart;
    REFERENCE_TIME rtDue;
    REFERENCE_TIME rtFirstBoundary;
    REFERENCE_TIME rtDuration;
    REFERENCE_TIME rtLastDuration;
    DWORD dwVideo;
    DWORD dwPrefixOnStart;
    DWORD dwFirstAfterSeek;
    double dRate;
    TrackData Track;              // written only by SetTrack
    const BYTE* lpFormatBox = nullptr;  // the configuration prefix (SetPrefix)
    DWORD dwFormatBoxSize = 0;
    CMpeg4ByteSource* pReader;  // the filter's reader; not owned
    CCritSec csLock;
    DWORD dwPrefixArmed;
    // Added to both times of every delivered sample: the shift the track's first edit
    // gives its presentation (set by the movie when edit lists are followed; 0 leaves
    // every stamp as the tables give it).
    REFERENCE_TIME rtEditShift = 0;
    // The track's first edit is followed (its shift may be 0): the edit, not the
    // puller's audio gate, decides where this video starts.
    DWORD dwFollowsEdit = 0;
    // The subtitle form of a track whose pin delivers cues (MPEG4_SUBTITLE_*); 0 for
    // every other track.
    DWORD dwTextForm = 0;

private:
    int ConvertNalSample(BYTE* data, DWORD* size, DWORD capacity, DWORD lengthSize, bool dropExtensions);
    HRESULT FindIntraStart(DWORD target, DWORD* pStart);
    DWORD LastKeyFrameAtOrBefore(DWORD target);
    bool IsKeyFrame(DWORD sample);
    void SendFieldHint();
    bool LocateCursor(DWORD sample);
    bool StepCursor();
    void SetCursor();
    // Entry i of the time table in 100-ns units, and the same held at rtDueLimit.
    // Inline: the fetch converts a time for every sample.
    REFERENCE_TIME TimeAt(DWORD i) const { return Mpeg4UnitsToTime(UnitsAt(i), Track.dwTimeScale); }
    REFERENCE_TIME DueAt(DWORD i) const;
    // Entry i of the time table in media units (a track of one sample duration keeps
    // no table).
    ULONGLONG UnitsAt(DWORD i) const
    {
        return lpqwTimes ? lpqwTimes[i] : (ULONGLONG)i * Track.dwDefaultDuration;
    }
    // GetNextSample with the lock held and the output known to be connected.
    HRESULT NextSampleLocked(REFERENCE_TIME time, Mpeg4SampleFetch* pFetch);

    CMpeg4StreamOutput* pOutput;     // where samples go (pPin, or a test's); null when unbound
    DWORD dwCursorSample;            // the sample the cursor fields describe
    bool bCursorValid;               // the cursor's chunk exists in the offset table
    CMpeg4SampleWalk Cursor;         // the cursor's place in the sample-to-chunk mapping
    const DWORD* lpdwKeys;           // key frame numbers, ascending and valid
    DWORD dwKeyCount;
    DWORD* lpdwOwnKeys;              // owned sorted copy when the file's table is not
    DWORD dwKeyCursor;               // first key entry not below the last sample asked
    bool bTablesUsable;              // the record carries every table the stream reads
    BYTE* lpWork;                    // work area of the short-length NAL conversion
    DWORD dwWorkSize;
    const ULONGLONG* lpqwTimes = nullptr;       // the time table in 64 bits
    const LONGLONG* lpllComposition = nullptr;  // composition times, or null
    ULONGLONG* lpqwOwnTimes = nullptr;          // owned widened copies of a record's
    LONGLONG* lpllOwnComposition = nullptr;     // 32-bit tables
    REFERENCE_TIME rtDueLimit = 0x7FFFFFFFFFFFFFFFLL;  // no sample falls due later
    DWORD dwKnownEnd = 0xFFFFFFFF;              // TimeAt(dwKnownEnd) is rtKnownEnd
    REFERENCE_TIME rtKnownEnd = 0;
    std::unique_ptr<CMpeg4Decryptor> pDecryptor;
    BYTE Key[16] = {};
    std::vector<Mpeg4DecryptionKey> GroupKeys;
    CMpeg4Warnings* pKeyWarnings = nullptr;
    DWORD dwFetchedUnit = 0;  // the first sample of the unit GetNextSample gave last
    std::atomic<bool> bKeyFailed{false};  // the track stopped: the key does not decrypt it
};
