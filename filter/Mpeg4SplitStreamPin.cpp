// Binding a split stream to its real output pin: the stream's view of the pin as an
// adapter, kept apart so that code using streams without pins needs no filter.
#include "delivery/Mpeg4SplitStream.h"

#include <new>

#include "filter/Mpeg4SplitOutputPin.h"

namespace {

class CMpeg4SplitPinOutput : public CMpeg4StreamOutput
{
public:
    explicit CMpeg4SplitPinOutput(CMpeg4SplitOutputPin* pin) : pPin(pin) {}

    BOOL IsConnected() override { return pPin->IsConnected(); }
    HRESULT AddMediaType(const CMediaType* pmt) override { return pPin->AddMediaType(pmt); }
    HRESULT DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest) override
    {
        return pPin->DeliverData(pData, cbData, pRequest);
    }
    HRESULT DeliverSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override
    {
        return pPin->DeliverSegment(tStart, tStop, dRate);
    }
    // The peer as the pin holds it, without IPin::ConnectedTo: that takes the filter
    // lock, and the field hint asks for the peer under a stream lock and, in the
    // end-of-stream rewind, under csStream, which the filter lock must come before
    // (the graph's thread holds it while it waits for csStream, and the two deadlock).
    HRESULT ConnectedTo(IPin** ppPin) override
    {
        if (!ppPin)
            return E_POINTER;
        *ppPin = pPin->GetConnected();
        if (!*ppPin)
            return VFW_E_NOT_CONNECTED;
        (*ppPin)->AddRef();
        return S_OK;
    }

private:
    CMpeg4SplitOutputPin* pPin;
};

}  // namespace

void CMpeg4SplitStream::SetPin(CMpeg4SplitOutputPin* pin)
{
    CAutoLock lock(&csLock);
    delete pPinOutput;
    pPinOutput = pin ? new (std::nothrow) CMpeg4SplitPinOutput(pin) : nullptr;
    pPin = pPinOutput ? pin : nullptr;
    pOutput = pPinOutput;
}
