// Fuzz target of the media types and of delivery without threads: the input is the
// file. The media types of every audio and video track are built straight from the
// parser's records; then the movie object opens the file as the splitter would and
// every sample of every stream is fetched, converted and delivered into pages of the
// movie's buffer size, once from the start and once after a seek to the middle.
#include "container/Mpeg4SampleEntries.h"
#include "delivery/Mpeg4SplitStream.h"
#include "description/Mpeg4MediaTypes.h"
#include "movie/Mpeg4SplitMovie.h"
#include "fuzz/TrackChecks.h"
#include "tests/support/MemoryByteSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void TouchTypes(const CMediaType* types, DWORD count)
{
    for (DWORD i = 0; i < count; i++)
        fuzzcheck::Touch(types[i].pbFormat, types[i].cbFormat);
}

// GetVideoMediaTypes / GetAudioMediaTypes on every track, the way the movie calls them.
void BuildTypesOfEveryTrack(const std::vector<uint8_t>& bytes)
{
    MemoryByteSource source(bytes);
    CMpeg4Track parser;
    Mpeg4Status error;
    if (FAILED(parser.Open(&source, MPEG4_OPEN_PARSE, &error)))
        return;
    CMpeg4SplitMovie movie(nullptr);
    movie.pReader = &source;
    movie.llFileLength = source.GetLength();
    DWORD buffer = 0;
    for (DWORD i = 0; i < parser.GetTrackCount(); i++) {
        DWORD cb = movie.GetTrackBufferSize(parser.GetTrack(i));
        if (cb > buffer)
            buffer = cb;
    }
    movie.dwBufferSize = buffer;
    for (DWORD i = 0; i < parser.GetTrackCount(); i++) {
        const TrackData* t = parser.GetTrack(i);
        const Mpeg4StreamKind kind = Mpeg4TrackStreamKind(t);
        if (kind != MPEG4_STREAM_VIDEO && kind != MPEG4_STREAM_AUDIO)
            continue;
        CMediaType* types = nullptr;
        DWORD count = 0;
        WCHAR pin[MPEG4_PIN_NAME_SIZE] = {};
        Mpeg4TrackFormat format;
        HRESULT hr = kind == MPEG4_STREAM_VIDEO ? GetVideoMediaTypes(&source, &movie, t, &format, &types, &count, pin, &error)
                                                : GetAudioMediaTypes(&source, &movie, t, &format, &types, &count, pin, &error);
        fuzzcheck::CheckErrorText(error.Text());
        if (hr == MPEG4_TYPES_BUILT)
            TouchTypes(types, count);
        else if (types)
            abort(); // a refusal hands out no array
        delete[] types;
        fuzzcheck::TouchRecord(*t);
        fuzzcheck::TouchFormat(format);
    }
}

// The pins the movie asks for: each stream delivers into a checker.
class CheckingOutput : public CMpeg4StreamOutput
{
public:
    BOOL IsConnected() override { return TRUE; }
    HRESULT AddMediaType(const CMediaType* pmt) override
    {
        TouchTypes(pmt, 1);
        return S_OK;
    }
    HRESULT DeliverData(BYTE* pData, LONG cbData, const SampleRequest*) override
    {
        if (cbData < 0)
            abort();
        fuzzcheck::Touch(pData, (size_t)cbData);
        return S_OK;
    }
    HRESULT DeliverSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    HRESULT ConnectedTo(IPin** ppPin) override
    {
        *ppPin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
};

class CheckingPins : public CMpeg4MoviePinFactory
{
public:
    HRESULT CreateOutputPin(LPCWSTR, CMpeg4SplitStream* pStream, DWORD cbBuffer) override
    {
        outputs.push_back(std::make_unique<CheckingOutput>());
        pStream->SetOutput(outputs.back().get());
        if (cbBuffer > bufferSize)
            bufferSize = cbBuffer;
        return S_OK;
    }
    std::vector<std::unique_ptr<CheckingOutput>> outputs;
    DWORD bufferSize = 0;
};

// One delivery pass in 1 ms slices, as the worker runs it: each sample due is read
// into a page, converted and delivered. A pass that hands out more samples than the
// movie holds loops.
void DeliverPass(CMpeg4SplitMovie& movie, MemoryByteSource& source, REFERENCE_TIME start, REFERENCE_TIME stop)
{
    const DWORD page = movie.GetBufferSize();
    std::vector<BYTE> buffer(page ? page : 1);
    ULONGLONG budget = 16;
    CMpeg4SplitStream* s;
    for (DWORD i = 0; (s = movie.GetStream(i)) != nullptr; i++)
        budget += 2ull * s->Track.dwSampleCount;

    ULONGLONG delivered = 0, slices = 0;
    REFERENCE_TIME t = start;
    for (;;) {
        if (++slices > 4 * budget + 1000) {
            fprintf(stderr, "slices pass without a sample falling due\n");
            abort();
        }
        for (DWORD i = 0; (s = movie.GetStream(i)) != nullptr; i++) {
            SampleRequest request = {};
            ULONGLONG position = 0;
            DWORD size = 0;
            const BYTE* prefix = nullptr;
            DWORD prefixSize = 0;
            HRESULT r = s->GetNextSample(t, &request, &position, &size, &prefix, &prefixSize);
            while (r == S_OK) {
                if (++delivered > budget) {
                    fprintf(stderr, "stream %u delivers without end\n", i);
                    abort();
                }
                request.dwStreamIndex = i;
                if (!prefix)
                    prefixSize = 0;
                if ((ULONGLONG)prefixSize + size <= page) {
                    BYTE* data = buffer.data() + prefixSize;
                    source.Seek((LONGLONG)position);
                    if (source.Read(data, size) == S_OK) {
                        const DWORD capacity = page - prefixSize;
                        int converted = MPEG4_CONVERT_OK;
                        const Mpeg4Delivery delivery = Mpeg4TrackDelivery(&s->Track);
                        if (delivery == MPEG4_DELIVER_AVC_START_CODES)
                            converted = s->ConvertAvcSample(data, &size, capacity);
                        else if (delivery == MPEG4_DELIVER_HEVC_START_CODES)
                            converted = s->ConvertHevcSample(data, &size, capacity);
                        else if (delivery == MPEG4_DELIVER_PCM_FRAMES && !s->Track.dwPcmLittleEndian)
                            converted = s->SwapPcmSample(data, &size);
                        else if (s->dwTextForm)
                            converted = s->ConvertTextSample(data, &size, capacity);
                        if (converted == MPEG4_CONVERT_OK) {
                            if (size > capacity)
                                abort(); // the conversion grew past the page
                            if (prefixSize)
                                memcpy(buffer.data(), prefix, prefixSize);
                            LONG used = 0;
                            movie.Deliver(&request, buffer.data(), (LONG)(size + prefixSize), &used);
                        }
                    }
                }
                if (request.rtStart > t)
                    break;
                prefix = nullptr;
                prefixSize = 0;
                r = s->GetNextSample(request.rtStart, &request, &position, &size, &prefix, &prefixSize);
            }
            // A stream that has no more samples must not fall due any more: the
            // worker would walk its slices to the end of the range waiting for it.
            if (FAILED(r) && s->GetDue(nullptr)) {
                fprintf(stderr, "stream %u has ended but still falls due\n", i);
                abort();
            }
        }
        if (t >= stop)
            break;
        // On to the earliest slice at which a stream has something due.
        REFERENCE_TIME next = 0;
        bool any = false;
        for (DWORD i = 0; (s = movie.GetStream(i)) != nullptr; i++) {
            REFERENCE_TIME due;
            if (s->GetDue(&due) && (!any || due < next)) {
                next = due;
                any = true;
            }
        }
        if (!any || next > stop)
            break;
        REFERENCE_TIME stepped = t + 10000;
        t = next > stepped ? next : stepped;
        if (t > stop)
            t = stop;
    }
}

void DeliverEverySample(const std::vector<uint8_t>& bytes)
{
    MemoryByteSource source(bytes);
    CheckingPins pins;
    CMpeg4SplitMovie movie(nullptr);
    movie.SetPinFactory(&pins);
    const bool muta = bytes.size() >= 4 && memcmp(bytes.data(), "MUTA", 4) == 0;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(muta ? &MEDIASUBTYPE_MUTA : &MEDIASUBTYPE_M4S);
    Mpeg4Status error;
    // Half the inputs open with text pins, so that subtitle cues are converted too.
    movie.dwTextPins = bytes.size() % 2;
    HRESULT hr = movie.Open(&source, &mt, &error, MPEG4_OPEN_MODE_SUBTYPE);
    fuzzcheck::CheckErrorText(error.Text());
    if (FAILED(hr))
        return;
    CMpeg4SplitStream* s;
    for (DWORD i = 0; (s = movie.GetStream(i)) != nullptr; i++) {
        fuzzcheck::TouchRecord(s->Track);
        fuzzcheck::TouchFormat(*s);
    }

    const REFERENCE_TIME start = movie.GetStart(), stop = movie.GetStop();
    movie.ResetStreams();
    DeliverPass(movie, source, start, stop);
    movie.RewindStreams();

    const REFERENCE_TIME middle = start + (stop - start) / 2;
    for (DWORD i = 0; (s = movie.GetStream(i)) != nullptr; i++)
        if (s->SetPosition(middle, stop, 1.0) != S_OK)
            return;
    DeliverPass(movie, source, middle, stop);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    BuildTypesOfEveryTrack(bytes);
    DeliverEverySample(bytes);
    return 0;
}
