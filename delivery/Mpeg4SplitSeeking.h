// The filter's IMediaSeeking (CMpeg4SplitSeeking): one object for the filter and all
// its output pins; every change of position, stop or rate is a full seek of the movie.
#pragma once

#include <atomic>

#include "platform/dshow/streams.h"

// What seeking needs of the movie: its duration, where delivery stands, and the seek.
// The movie implements it; tests hand in their own.
class CMpeg4SeekTarget
{
public:
    virtual ~CMpeg4SeekTarget() {}
    virtual REFERENCE_TIME GetStop() = 0;
    virtual REFERENCE_TIME GetCurrent() = 0;
    virtual HRESULT SeekStreams(REFERENCE_TIME rtNewStart, REFERENCE_TIME rtNewStop, double dRate) = 0;
    // Where delivery stands and the duration, read together for a caller that holds
    // no lock; false when there is nothing to read.
    virtual bool ReadPositions(REFERENCE_TIME* pCurrent, REFERENCE_TIME* pStop)
    {
        *pCurrent = GetCurrent();
        *pStop = GetStop();
        return true;
    }
};

// The capabilities offered: absolute, forwards and backwards seeking, current and
// stop positions, duration.
#define MPEG4_SEEKING_CAPABILITIES                                                                   \
    (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |         \
     AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration)

// The stop position before any movie: effectively "no stop".
#define MPEG4_SEEKING_NO_STOP 0x3FFFFFFFFFFFFFFFLL

class CMpeg4SplitSeeking : public IMediaSeeking, public CUnknown
{
public:
    CMpeg4SplitSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    ~CMpeg4SplitSeeking() override;

    // The movie (not owned), reached through a guard of this object's own, so that a
    // reader without the lock never meets a movie being destroyed: once
    // SetMovie(nullptr) has returned, nothing of this object is inside the movie.
    HRESULT SetMovie(CMpeg4SeekTarget* movie);
    // Any target (not owned) without the guard; null forgets it.
    HRESULT SetTarget(CMpeg4SeekTarget* target);

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    HRESULT ApplyPosition();

    CMpeg4SeekTarget* pMovie;
    DWORD dwCapabilities;
    double dRate;
    CCritSec* pLock;
    REFERENCE_TIME rtCurrent;
    REFERENCE_TIME rtStopPosition;

private:
    // The movie as seeking sees it; null without one. Read without the lock by
    // GetPositions, hence atomic.
    std::atomic<CMpeg4SeekTarget*> pTarget;
    CMpeg4SeekTarget* pMovieTarget; // owned guard over pMovie
    CCritSec csOwnLock;             // used when no lock was handed in
};
