// Seeking over the movie object: the adapter through which CMpeg4SplitSeeking reads
// the movie's duration and position and asks it to seek.
#include "delivery/Mpeg4SplitSeeking.h"

#include <atomic>
#include <new>

#include "movie/Mpeg4SplitMovie.h"

namespace {

// Made once per seeking object and kept, so that a reader without the lock never
// meets an adapter that has been freed.
class CMpeg4MovieSeekTarget : public CMpeg4SeekTarget
{
public:
    void SetMovie(CMpeg4SplitMovie* movie) { pMovie = movie; }

    REFERENCE_TIME GetStop() override
    {
        CMpeg4SplitMovie* movie = pMovie;
        return movie ? movie->GetStop() : 0;
    }
    REFERENCE_TIME GetCurrent() override
    {
        CMpeg4SplitMovie* movie = pMovie;
        return movie ? movie->GetCurrent() : 0;
    }
    HRESULT SeekStreams(REFERENCE_TIME rtNewStart, REFERENCE_TIME rtNewStop, double dRate) override
    {
        CMpeg4SplitMovie* movie = pMovie;
        return movie ? movie->SeekStreams(rtNewStart, rtNewStop, dRate) : S_OK;
    }

private:
    std::atomic<CMpeg4SplitMovie*> pMovie{nullptr};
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
