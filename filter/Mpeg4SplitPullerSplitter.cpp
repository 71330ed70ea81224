// The puller made over the splitter: its callbacks go to CMpeg4Splitter (kept apart
// so that a puller with other callbacks needs no filter).
#include "delivery/Mpeg4SplitPuller.h"

#include <new>

#include "filter/Mpeg4Splitter.h"

namespace {

class CMpeg4SplitterCallbacks : public CMpeg4PullerCallbacks
{
public:
    explicit CMpeg4SplitterCallbacks(CMpeg4Splitter* splitter) : pSplitter(splitter) {}

    BOOL IsOutputConnected() override { return pSplitter->IsOutputConnected(); }
    CMpeg4SplitStream* GetStream(DWORD i) override { return pSplitter->GetStream(i); }
    HRESULT ProcessSample(IMediaSample* pSample, const SampleRequest* pRequest) override
    {
        return pSplitter->ProcessSample(pSample, pRequest);
    }
    BOOL DeliversWindows() override { return TRUE; }
    HRESULT ProcessWindow(BYTE* pData, LONG cbData, const SampleRequest* pRequest) override
    {
        return pSplitter->ProcessWindow(pData, cbData, pRequest);
    }
    HRESULT BeginFlush() override { return pSplitter->BeginFlush(); }
    HRESULT EndFlush() override { return pSplitter->EndFlush(); }
    HRESULT EndOfStream() override { return pSplitter->EndOfStream(); }
    void StreamingError(HRESULT hr) override { pSplitter->StreamingError(hr); }

private:
    CMpeg4Splitter* pSplitter;
};

}  // namespace

CMpeg4SplitPuller::CMpeg4SplitPuller(CMpeg4Splitter* splitter, HRESULT* /*phr*/)
    : CMpeg4SplitPuller(splitter ? new (std::nothrow) CMpeg4SplitterCallbacks(splitter) : nullptr)
{
    pSplitter = splitter;
    pOwnCallbacks = pCallbacks;
}
