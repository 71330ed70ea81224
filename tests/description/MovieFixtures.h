// Shared by the description tests: test data files, a recording stand-in for an
// output pin, a pin factory that hands those to the movie's streams, and readers of
// the format blocks of built media types.
#pragma once

#include "delivery/Mpeg4SplitStream.h"
#include "description/Mpeg4MediaTypes.h"
#include "movie/Mpeg4SplitMovie.h"
#include "tests/support/MemoryByteSource.h"
#include "tests/support/SourceFiles.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadTestFile(const std::string& name)
{
    return ReadSourceFile("tests/data/" + name);
}

// What a stream sends to its pin, recorded.
class RecordingOutput : public CMpeg4StreamOutput
{
public:
    struct Delivery
    {
        std::vector<uint8_t> bytes;
        REFERENCE_TIME start, stop;
    };

    BOOL IsConnected() override { return connected; }
    HRESULT AddMediaType(const CMediaType* pmt) override
    {
        types.emplace_back(*pmt);
        return S_OK;
    }
    HRESULT DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest) override
    {
        deliveries.push_back({std::vector<uint8_t>(pData, pData + cbData), pRequest->rtStart, pRequest->rtStop});
        return S_OK;
    }
    HRESULT DeliverSegment(REFERENCE_TIME, REFERENCE_TIME, double) override
    {
        segments++;
        return S_OK;
    }
    HRESULT ConnectedTo(IPin** ppPin) override
    {
        *ppPin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }

    std::wstring name;
    DWORD bufferSize = 0;
    BOOL connected = TRUE;
    std::vector<CMediaType> types;
    std::vector<Delivery> deliveries;
    int segments = 0;
};

// Makes one RecordingOutput per pin the movie asks for, in the order asked.
class RecordingPins : public CMpeg4MoviePinFactory
{
public:
    HRESULT CreateOutputPin(LPCWSTR pName, CMpeg4SplitStream* pStream, DWORD cbBuffer) override
    {
        auto out = std::make_unique<RecordingOutput>();
        out->name = pName;
        out->bufferSize = cbBuffer;
        pStream->SetOutput(out.get());
        streams.push_back(pStream);
        pins.push_back(std::move(out));
        return S_OK;
    }
    std::vector<std::unique_ptr<RecordingOutput>> pins;
    std::vector<CMpeg4SplitStream*> streams;
};

// A movie opened over bytes in memory with recording pins.
struct OpenedMovie
{
    std::unique_ptr<MemoryByteSource> source;
    std::unique_ptr<RecordingPins> pins;
    std::unique_ptr<CMpeg4SplitMovie> movie;
    HRESULT hr = E_FAIL;
    std::string error;
};

inline GUID FourccSubtype(const char* s)
{
    return FOURCCMap(MAKEFOURCC(s[0], s[1], s[2], s[3]));
}

inline OpenedMovie OpenMovie(std::vector<uint8_t> bytes, DWORD mode = 0, const GUID& subtype = FourccSubtype("m4s "))
{
    OpenedMovie o;
    o.source = std::make_unique<MemoryByteSource>(std::move(bytes));
    o.pins = std::make_unique<RecordingPins>();
    o.movie = std::make_unique<CMpeg4SplitMovie>(nullptr);
    o.movie->SetPinFactory(o.pins.get());
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&subtype);
    Mpeg4Status error;
    o.hr = o.movie->Open(o.source.get(), &mt, &error, mode);
    o.error = error;
    return o;
}

template <class T>
T FormatAs(const CMediaType& mt)
{
    T out;
    memset(&out, 0, sizeof(out));
    if (mt.pbFormat && mt.cbFormat >= sizeof(T))
        memcpy(&out, mt.pbFormat, sizeof(T));
    return out;
}
