// IMediaSeeking of the splitter in media time: keeps the requested start, stop and
// rate and carries out every change as a full seek of the movie.
#include "delivery/Mpeg4SplitSeeking.h"

#include <climits>
#include <cmath>
#include <new>

namespace {

bool IsMediaTime(const GUID* pFormat)
{
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) != 0;
}

LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b)
{
    LONGLONG r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}

// The movie behind a lock of its own. Made once per seeking object and kept, so
// that a reader without the lock never meets a guard that has been freed.
// GetPositions reads without the seeking lock, so the movie's fields are read under
// the guard's lock, inside which nothing else is taken: once SetMovie(nullptr) has
// returned, no reader is still inside the movie and it may be destroyed.
class CMpeg4GuardedSeekTarget : public CMpeg4SeekTarget
{
public:
    void SetMovie(CMpeg4SeekTarget* movie)
    {
        CAutoLock lock(&csMovie);
        pMovie = movie;
    }

    REFERENCE_TIME GetStop() override
    {
        CAutoLock lock(&csMovie);
        return pMovie ? pMovie->GetStop() : 0;
    }
    REFERENCE_TIME GetCurrent() override
    {
        CAutoLock lock(&csMovie);
        return pMovie ? pMovie->GetCurrent() : 0;
    }
    bool ReadPositions(REFERENCE_TIME* pCurrent, REFERENCE_TIME* pStop) override
    {
        CAutoLock lock(&csMovie);
        if (!pMovie)
            return false;
        *pCurrent = pMovie->GetCurrent();
        *pStop = pMovie->GetStop();
        return true;
    }
    // Called under the seeking lock, which SetMovie holds too; the seek waits for
    // the worker, so it must not hold csMovie, which the worker's readers take.
    HRESULT SeekStreams(REFERENCE_TIME rtNewStart, REFERENCE_TIME rtNewStop, double dRate) override
    {
        CMpeg4SeekTarget* movie;
        {
            CAutoLock lock(&csMovie);
            movie = pMovie;
        }
        return movie ? movie->SeekStreams(rtNewStart, rtNewStop, dRate) : S_OK;
    }

private:
    CCritSec csMovie;
    CMpeg4SeekTarget* pMovie = nullptr;
};

}  // namespace

CMpeg4SplitSeeking::CMpeg4SplitSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/, CCritSec* lock)
    : CUnknown(pName, pUnk),
      pMovie(nullptr),
      dwCapabilities(MPEG4_SEEKING_CAPABILITIES),
      dRate(1.0),
      pLock(lock ? lock : &csOwnLock),
      rtCurrent(0),
      rtStopPosition(MPEG4_SEEKING_NO_STOP),
      pTarget(nullptr),
      pMovieTarget(nullptr)
{
}

CMpeg4SplitSeeking::~CMpeg4SplitSeeking()
{
    delete pMovieTarget;
}

STDMETHODIMP CMpeg4SplitSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpeg4SplitSeeking::SetMovie(CMpeg4SeekTarget* movie)
{
    CAutoLock lock(pLock);
    if (!movie) {
        SetTarget(nullptr);
        if (pMovieTarget)
            static_cast<CMpeg4GuardedSeekTarget*>(pMovieTarget)->SetMovie(nullptr);
        pMovie = nullptr;
        return S_OK;
    }
    if (!pMovieTarget) {
        pMovieTarget = new (std::nothrow) CMpeg4GuardedSeekTarget();
        if (!pMovieTarget)
            return E_OUTOFMEMORY;
    }
    static_cast<CMpeg4GuardedSeekTarget*>(pMovieTarget)->SetMovie(movie);
    pMovie = movie;
    SetTarget(pMovieTarget);
    return S_OK;
}

HRESULT CMpeg4SplitSeeking::SetTarget(CMpeg4SeekTarget* target)
{
    CAutoLock lock(pLock);
    pTarget = target;
    if (target) {
        rtCurrent = 0;
        rtStopPosition = target->GetStop();
    }
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::GetCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = dwCapabilities;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::CheckCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    return (*pCapabilities & ~dwCapabilities) ? S_FALSE : S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::IsFormatSupported(const GUID* pFormat)
{
    if (!pFormat)
        return E_POINTER;
    return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CMpeg4SplitSeeking::QueryPreferredFormat(GUID* pFormat)
{
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::GetTimeFormat(GUID* pFormat)
{
    return QueryPreferredFormat(pFormat);
}

STDMETHODIMP CMpeg4SplitSeeking::IsUsingTimeFormat(const GUID* pFormat)
{
    return IsFormatSupported(pFormat);
}

STDMETHODIMP CMpeg4SplitSeeking::SetTimeFormat(const GUID* pFormat)
{
    if (!pFormat)
        return E_POINTER;
    return IsMediaTime(pFormat) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CMpeg4SplitSeeking::GetDuration(LONGLONG* pDuration)
{
    if (!pDuration)
        return E_POINTER;
    CAutoLock lock(pLock);
    if (CMpeg4SeekTarget* target = pTarget)
        *pDuration = target->GetStop();
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::GetStopPosition(LONGLONG* pStop)
{
    if (!pStop)
        return E_POINTER;
    CAutoLock lock(pLock);
    if (pTarget)
        *pStop = rtStopPosition;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::GetCurrentPosition(LONGLONG* /*pCurrent*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CMpeg4SplitSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                   const GUID* pSourceFormat)
{
    if (!pTarget)
        return E_POINTER;
    if ((pTargetFormat && !IsMediaTime(pTargetFormat)) || (pSourceFormat && !IsMediaTime(pSourceFormat)))
        return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                              DWORD dwStopFlags)
{
    const DWORD currentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if (dwStopFlags) {
        if (!pStop)
            return E_POINTER;
        if (dwStopFlags & ~(DWORD)AM_SEEKING_PositioningBitsMask)
            return E_INVALIDARG;
    }
    if (dwCurrentFlags) {
        if (!pCurrent)
            return E_POINTER;
        if (currentBits != AM_SEEKING_AbsolutePositioning && currentBits != AM_SEEKING_RelativePositioning)
            return E_INVALIDARG;
    }

    CAutoLock lock(pLock);
    REFERENCE_TIME current = rtCurrent;
    if (currentBits == AM_SEEKING_AbsolutePositioning)
        current = *pCurrent;
    else if (currentBits == AM_SEEKING_RelativePositioning)
        current = SaturatingAdd(rtCurrent, *pCurrent);

    REFERENCE_TIME stop = rtStopPosition;
    if (stopBits == AM_SEEKING_AbsolutePositioning)
        stop = *pStop;
    else if (stopBits == AM_SEEKING_RelativePositioning)
        stop = SaturatingAdd(rtStopPosition, *pStop);
    else if (stopBits == AM_SEEKING_IncrementalPositioning)
        stop = SaturatingAdd(*pStop, current);

    HRESULT hr = S_OK;
    if (stopBits) {
        rtStopPosition = stop;
        hr = ApplyPosition();
    }
    if (currentBits) {
        rtCurrent = current;
        hr = ApplyPosition();
    }
    return hr;
}

STDMETHODIMP CMpeg4SplitSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    // No lock: a downstream filter may ask from the worker thread while a seek holds
    // the lock and waits for that thread.
    if (!pCurrent)
        return E_POINTER;
    CMpeg4SeekTarget* target = pTarget;
    REFERENCE_TIME current = 0, stop = 0;
    const bool bRead = target && target->ReadPositions(&current, &stop);
    if (bRead)
        *pCurrent = current;
    if (!pStop)
        return E_POINTER;
    if (bRead)
        *pStop = stop;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    if (!pEarliest || !pLatest)
        return E_POINTER;
    *pEarliest = 0;
    CAutoLock lock(pLock);
    if (CMpeg4SeekTarget* target = pTarget)
        *pLatest = target->GetStop();
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::SetRate(double rate)
{
    // Time stamps are divided by the rate: zero, negative or non-finite rates would
    // stamp nonsense, so they are refused and the rate in force stays.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return E_INVALIDARG;
    CAutoLock lock(pLock);
    dRate = rate;
    return ApplyPosition();
}

STDMETHODIMP CMpeg4SplitSeeking::GetRate(double* pdRate)
{
    if (!pdRate)
        return E_POINTER;
    CAutoLock lock(pLock);
    *pdRate = dRate;
    return S_OK;
}

STDMETHODIMP CMpeg4SplitSeeking::GetPreroll(LONGLONG* pllPreroll)
{
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

HRESULT CMpeg4SplitSeeking::ApplyPosition()
{
    CAutoLock lock(pLock);
    if (CMpeg4SeekTarget* target = pTarget)
        target->SeekStreams(rtCurrent, rtStopPosition, dRate);
    return S_OK;
}
