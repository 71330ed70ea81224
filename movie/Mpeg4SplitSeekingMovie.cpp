// Seeking over the movie object: the adapter through which CMpeg4SplitSeeking reads
// the movie's duration and position and asks it to seek.
#include "delivery/Mpeg4SplitSeeking.h"

#include <new>

#include "movie/Mpeg4SplitMovie.h"

namespace {

// Made once per seeking object and kept, so that a reader without the lock never
// meets an adapter that has been freed. GetPositions reads without the seeking
// lock, so the movie's fields are read under a lock of the adapter's own that
// nothing else is taken inside: once SetMovie(nullptr) has returned, no reader is
// still inside the movie and it may be destroyed.
class CMpeg4MovieSeekTarget : public CMpeg4SeekTarget
{
public:
    void SetMovie(CMpeg4SplitMovie* movie)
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
        CMpeg4SplitMovie* movie;
        {
            CAutoLock lock(&csMovie);
            movie = pMovie;
        }
        return movie ? movie->SeekStreams(rtNewStart, rtNewStop, dRate) : S_OK;
    }

private:
    CCritSec csMovie;
    CMpeg4SplitMovie* pMovie = nullptr;
};

}  // namespace

HRESULT CMpeg4SplitSeeking::SetMovie(CMpeg4SplitMovie* movie)
{
    CAutoLock lock(pLock);
    if (!movie) {
        SetTarget(nullptr);
        if (pMovieTarget)
            static_cast<CMpeg4MovieSeekTarget*>(pMovieTarget)->SetMovie(nullptr);
        pMovie = nullptr;
        return S_OK;
    }
    if (!pMovieTarget) {
        pMovieTarget = new (std::nothrow) CMpeg4MovieSeekTarget();
        if (!pMovieTarget)
            return E_OUTOFMEMORY;
    }
    static_cast<CMpeg4MovieSeekTarget*>(pMovieTarget)->SetMovie(movie);
    pMovie = movie;
    SetTarget(pMovieTarget);
    return S_OK;
}
