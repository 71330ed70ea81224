// The movie object: the open modes and forms, the track list with its pins and
// media types, page sizing, the MUTA form's made-up track, and the hub calls
// (Deliver, seeking, rewinding).
#include "tests/description/MovieFixtures.h"
#include "container/Mpeg4SampleEntries.h"

#include "container/config/Mpeg4Config.h"
#include "tests/support/BoxWriter.h"

#include <gtest/gtest.h>

using namespace boxes;

namespace {

std::vector<uint8_t> MutaFile(size_t dataBytes)
{
    std::vector<uint8_t> file = {'M', 'U', 'T', 'A'};
    for (size_t i = 0; i < dataBytes; i++)
        file.push_back((uint8_t)(i * 7));
    return file;
}

// A record for GetTrackBufferSize: sizes only, plus the fields that decide prefix
// and growth.
struct SizedRecord
{
    TrackData t;
    std::vector<DWORD> sizes;
    explicit SizedRecord(std::vector<DWORD> s) : sizes(std::move(s))
    {
        memset(&t, 0, sizeof(t));
        t.lpdwSampleSize = sizes.data();
        t.dwSampleCount = (DWORD)sizes.size();
    }
};

TrackSpec PcmTrack()
{
    TrackSpec t;
    t.handler = "soun";
    t.trackId = 1;
    t.timeScale = 8000;
    t.sampleEntry = audioEntry("twos", 0, {}, 2, 16, 8000);
    t.samples = std::vector<Bytes>(8, Bytes(4, 0x11));
    t.samplesPerChunk = 8;
    return t;
}

// An MPEG-1 Layer II track: MPEG audio, but no Layer III header, so it gets no pin.
TrackSpec LayerTwoTrack(uint32_t trackId)
{
    TrackSpec t;
    t.handler = "soun";
    t.trackId = trackId;
    t.timeScale = 44100;
    Bytes esds = fullBox("esds", 0, 0, cat({be8(0x03), be8(21), be16(3), be8(0),
                                            be8(0x04), be8(13), be8(0x6B), be8(0x15), be24(0), be32(0), be32(0),
                                            be8(0x06), be8(1), be8(2)}));
    t.sampleEntry = audioEntry("mp4a", 0, {esds});
    t.samples = {cat({Bytes{0xFF, 0xFD, 0x90, 0x64}, zeros(100)})};
    return t;
}

} // namespace

TEST(Movie, OpenRefusals)
{
    struct Case
    {
        const char* name;
        DWORD mode;
        GUID subtype;
        HRESULT hr;
    } cases[] = {
        {"mode 5", 5, FourccSubtype("m4s "), MK_E_INVALIDEXTENSION},
        {"mode 2", 2, FourccSubtype("m4s "), MK_E_INVALIDEXTENSION},
        {"mode 0, other subtype", 0, MEDIASUBTYPE_WAVE, MK_E_INVALIDEXTENSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedMovie o = OpenMovie(ReadTestFile("h264_aac.mp4"), c.mode, c.subtype);
        EXPECT_EQ(o.hr, c.hr);
        EXPECT_EQ(o.source->readCount(), 0u); // refused before anything is read
        EXPECT_EQ(o.movie->GetStreamCount(), 0u);
        EXPECT_TRUE(o.pins->pins.empty());
    }

    CMpeg4SplitMovie movie(nullptr);
    Mpeg4Status error;
    CMediaType mt;
    EXPECT_EQ(movie.Open(nullptr, &mt, &error, 1000), E_FAIL);
    EXPECT_STREQ(error, "pMpeg4SplitReader = NULL");

    OpenedMovie empty = OpenMovie({}, 1000);
    EXPECT_EQ(empty.hr, E_FAIL);
    EXPECT_EQ(empty.error, "file length=0");
}

TEST(Movie, H264AndAacGetPinsInTrackOrder)
{
    OpenedMovie o = OpenMovie(ReadTestFile("h264_aac.mp4"));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    ASSERT_EQ(o.movie->GetStreamCount(), 2u);
    ASSERT_NE(o.movie->GetTrackArray(), nullptr);
    ASSERT_EQ(o.pins->pins.size(), 2u);
    EXPECT_EQ(o.pins->pins[0]->name, L"H.264 Video Output");
    EXPECT_EQ(o.pins->pins[1]->name, L"MPEG-4 Audio Output");
    EXPECT_EQ(o.pins->streams[0], o.movie->GetStream(0));
    EXPECT_EQ(o.pins->streams[1], o.movie->GetStream(1));
    EXPECT_EQ(o.movie->GetStream(2), nullptr);

    CMpeg4SplitStream* video = o.movie->GetStream(0);
    CMpeg4SplitStream* audio = o.movie->GetStream(1);
    EXPECT_EQ(video->dwVideo, 1u);
    EXPECT_EQ(audio->dwVideo, 0u);
    EXPECT_EQ(video->dwPrefixOnStart, 1u);
    EXPECT_EQ(audio->dwStreamIndex, 1u);
    EXPECT_EQ(audio->pReader, o.source.get());
    // The movie lasts as long as its longest stream.
    EXPECT_EQ(o.movie->GetStop(), std::max(video->rtDuration, audio->rtDuration));
    EXPECT_GT(o.movie->GetStop(), 5000000); // the audio runs a little past the video
    EXPECT_EQ(o.movie->GetStart(), 0);

    // One page size for all: the largest sample with its prefix, in 4096 steps.
    DWORD cb = o.movie->GetBufferSize();
    EXPECT_EQ(cb % 4096, 0u);
    for (int i = 0; i < 2; i++) {
        const TrackData& t = o.movie->GetStream(i)->Track;
        EXPECT_EQ(o.pins->pins[i]->bufferSize, cb);
        EXPECT_EQ(o.movie->GetStream(i)->dwMaxSampleSize, cb);
        for (DWORD s = 0; s < t.dwSampleCount; s++)
            EXPECT_LE(t.lpdwSampleSize[s] + o.movie->GetStream(i)->dwFormatBoxSize, cb);
    }

    // The prefixes the streams carry, as the movie keeps them for each track:
    // parameter sets in start-code form, the esds box.
    for (DWORD i = 0; i < 2; i++) {
        const Mpeg4TrackFormat* f = o.movie->GetTrackFormat(i);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->lpFormatBox, o.movie->GetStream(i)->lpFormatBox);
        EXPECT_EQ(f->dwFormatBoxSize, o.movie->GetStream(i)->dwFormatBoxSize);
    }
    EXPECT_EQ(o.movie->GetTrackFormat(2), nullptr);
    ASSERT_GE(video->dwFormatBoxSize, 5u);
    EXPECT_EQ(std::vector<BYTE>(video->lpFormatBox, video->lpFormatBox + 5), (std::vector<BYTE>{0, 0, 0, 1, 0x67}));
    ASSERT_EQ(audio->dwFormatBoxSize, audio->Track.dwEsdsSize);
    EXPECT_EQ(memcmp(audio->lpFormatBox + 4, "esds", 4), 0);
}

TEST(Movie, Mp4FormChoices)
{
    // Any subtype in modes 1000 and 1001; MPEG-1 audio in mode 0 is parsed as MP4 too.
    for (DWORD mode : {1000u, 1001u}) {
        OpenedMovie o = OpenMovie(ReadTestFile("h264_aac.mp4"), mode, MEDIASUBTYPE_WAVE);
        EXPECT_EQ(o.hr, S_OK) << o.error;
        EXPECT_EQ(o.pins->pins.size(), 2u);
    }
    OpenedMovie asMp4 = OpenMovie(ReadTestFile("h264_aac.mp4"), 0, MEDIASUBTYPE_MPEG1Audio);
    EXPECT_EQ(asMp4.hr, S_OK);

    // Not an MP4: the parser's text, an empty parser and no streams.
    OpenedMovie notMp4 = OpenMovie(MutaFile(5000), 0, MEDIASUBTYPE_MPEG1Audio);
    EXPECT_EQ(notMp4.hr, E_FAIL);
    EXPECT_FALSE(notMp4.error.empty());
    EXPECT_EQ(notMp4.movie->GetStreamCount(), 0u);
    EXPECT_EQ(notMp4.movie->GetStream(0), nullptr);
    EXPECT_TRUE(notMp4.pins->pins.empty());
}

TEST(Movie, TracksWithoutTypesGetStreamsButNoPins)
{
    // A PCM track, a timed-text track and an MPEG-1 Layer II track: three streams,
    // one pin; the refused track's text does not outlive the open.
    TrackSpec text;
    text.handler = "text";
    text.trackId = 2;
    text.sampleEntry = textEntry({box("ftab", {be16(1), be16(1), be8(5), boxes::text("Serif")})});
    text.samples = {Bytes(6, 0)};
    TrackSpec layer2 = LayerTwoTrack(3);
    MovieSpec m;
    m.tracks = {PcmTrack(), text, layer2};
    OpenedMovie o = OpenMovie(buildMovie(m));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(o.movie->GetStreamCount(), 3u);
    ASSERT_EQ(o.pins->pins.size(), 1u);
    EXPECT_EQ(o.pins->pins[0]->name, L"PCM Audio Output");
    EXPECT_EQ(o.pins->streams[0], o.movie->GetStream(0));
    EXPECT_EQ(o.movie->GetStream(1)->GetOutput(), nullptr);
    EXPECT_EQ(o.movie->GetStream(2)->GetOutput(), nullptr);
    EXPECT_EQ(o.movie->GetStream(2)->Track.dwObjectType, 0x6Bu); // the stream has its record
    EXPECT_EQ(o.error, "");
    // PCM pages hold a unit of 2400 samples of 4 bytes.
    EXPECT_EQ(o.movie->GetBufferSize(), 9600u);
    ASSERT_EQ(o.pins->pins[0]->types.size(), 1u);
    EXPECT_EQ(o.pins->pins[0]->types[0].lSampleSize, 9600u);
}

TEST(Movie, OnlyLayerTwoAudioOpensWithoutPins)
{
    TrackSpec layer2 = LayerTwoTrack(1);
    MovieSpec m;
    m.tracks = {layer2};
    OpenedMovie o = OpenMovie(buildMovie(m));
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.movie->GetStreamCount(), 1u);
    EXPECT_TRUE(o.pins->pins.empty());
    EXPECT_EQ(o.movie->GetStop(), 0);
}

TEST(Movie, TrackBufferSize)
{
    CMpeg4SplitMovie movie(nullptr);
    movie.llFileLength = 1 << 30;

    SizedRecord plain({100, 5000, 20});
    plain.t.dwCodecFormatLength = 3;
    EXPECT_EQ(movie.GetTrackBufferSize(&plain.t), 8192u);

    SizedRecord pcm({4, 4, 4});
    Mpeg4SetCodec(&pcm.t, MPEG4_CODEC_PCM);
    EXPECT_EQ(movie.GetTrackBufferSize(&pcm.t), 9600u);
    // Wider PCM samples make wider units.
    SizedRecord widePcm({8, 8});
    Mpeg4SetCodec(&widePcm.t, MPEG4_CODEC_PCM);
    EXPECT_EQ(movie.GetTrackBufferSize(&widePcm.t), 20480u);

    SizedRecord none({});
    EXPECT_EQ(movie.GetTrackBufferSize(&none.t), 0u);
    TrackData noTable;
    memset(&noTable, 0, sizeof(noTable));
    EXPECT_EQ(movie.GetTrackBufferSize(&noTable), 0u);

    // MPEG-4 audio puts the whole esds box in front of its samples.
    SizedRecord aac({4090});
    aac.t.dwObjectType = 0x40;
    Mpeg4SetCodec(&aac.t, MPEG4_CODEC_AAC);
    aac.t.dwEsdsSize = 54;
    aac.t.dwCodecFormatLength = 3;
    EXPECT_EQ(movie.GetTrackBufferSize(&aac.t), 8192u);

    // 2-byte NAL lengths grow by 2 bytes per unit of at least 3 bytes: 3000 bytes can
    // become 5000, plus the parameter sets (at most twice the avcC record).
    SizedRecord avc({3000});
    Mpeg4SetCodec(&avc.t, MPEG4_CODEC_H264);
    avc.t.dwAvcNalLengthSize = 2;
    avc.t.dwAvcCSize = 40;
    avc.t.dwCodecFormatLength = 40;
    EXPECT_EQ(movie.GetTrackBufferSize(&avc.t), 8192u);
    avc.t.dwAvcNalLengthSize = 4;
    EXPECT_EQ(movie.GetTrackBufferSize(&avc.t), 4096u);
    SizedRecord hevc({4095});
    Mpeg4SetCodec(&hevc.t, MPEG4_CODEC_HEVC);
    hevc.t.dwHevcNalLengthSize = 1; // units of 2 bytes grow to 5
    EXPECT_EQ(movie.GetTrackBufferSize(&hevc.t), 12288u);

    // A size larger than the file cannot be read and does not size the pages; very
    // large samples are held to the largest page.
    movie.llFileLength = 100000;
    SizedRecord bogus({2000, 0xFFFFFFFFu});
    EXPECT_EQ(movie.GetTrackBufferSize(&bogus.t), 4096u);
    movie.llFileLength = 1LL << 40;
    SizedRecord huge({0xF0000000u});
    EXPECT_EQ(movie.GetTrackBufferSize(&huge.t), (DWORD)MPEG4_MAX_BUFFER_SIZE);
}

TEST(Movie, MutaForm)
{
    OpenedMovie o = OpenMovie(MutaFile(10000), 0, FourccSubtype("MUTA"));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(o.movie->llFileLength, 10000);
    // Pages hold one whole made-up sample.
    EXPECT_EQ(o.movie->GetBufferSize(), 4096u);
    // The made-up record is the track list of this form.
    ASSERT_EQ(o.movie->GetStreamCount(), 1u);
    ASSERT_NE(o.movie->GetTrackArray(), nullptr);
    const TrackData* record = *o.movie->GetTrackArray();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->dwStreamType, 5u);
    EXPECT_EQ(record->dwSampleCount, 3u);
    ASSERT_EQ(o.pins->pins.size(), 1u);
    RecordingOutput& pin = *o.pins->pins[0];
    EXPECT_EQ(pin.name, L"Audio Output");
    EXPECT_EQ(pin.bufferSize, 4096u);
    ASSERT_EQ(pin.types.size(), 1u);
    const CMediaType& mt = pin.types[0];
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    EXPECT_FALSE(mt.bFixedSizeSamples);
    WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(mt);
    EXPECT_EQ(w.wFormatTag, 1u);
    EXPECT_EQ(w.nChannels, 2u);
    EXPECT_EQ(w.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(w.nBlockAlign, 4u);
    EXPECT_EQ(w.wBitsPerSample, 16u);

    CMpeg4SplitStream* s = o.movie->GetStream(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dwMaxSampleSize, 4096u);
    EXPECT_EQ(s->dwPrefixOnStart, 0u);
    EXPECT_EQ(s->dwVideo, 0u);
    const TrackData& t = s->Track;
    EXPECT_EQ(t.dwStreamType, 5u);
    EXPECT_EQ(t.dwTimeScale, 10000000u);
    ASSERT_EQ(t.dwSampleCount, 3u);
    EXPECT_EQ(std::vector<DWORD>(t.lpdwSampleSize, t.lpdwSampleSize + 3), (std::vector<DWORD>{4096, 4096, 1808}));
    ASSERT_EQ(t.dwChunkCount, 3u);
    EXPECT_EQ(std::vector<DWORD>(t.lpdwChunkOffset, t.lpdwChunkOffset + 3), (std::vector<DWORD>{4, 4100, 8196}));
    EXPECT_EQ(t.dwDuration, 566893u);
    EXPECT_EQ(o.movie->GetStop(), 566893);
    // The time table the stream needs: sample i starts at its byte offset's time,
    // the end entry is the duration.
    EXPECT_EQ(std::vector<DWORD>(t.lpdwSampleTime, t.lpdwSampleTime + 4),
              (std::vector<DWORD>{0, 232199, 464399, 566893}));
    EXPECT_EQ(s->GetCursor().qwCurFilePos, 4u);

    // Every byte of the stream is delivered: no sample is too large for its page.
    ASSERT_EQ(s->StartSegment(0, o.movie->GetStop(), 1.0), S_OK);
    std::vector<DWORD> fetched;
    std::vector<ULONGLONG> positions;
    SampleRequest request = {};
    for (int guard = 0; guard < 10; guard++) {
        ULONGLONG position = 0;
        DWORD size = 0;
        const BYTE* prefix = nullptr;
        DWORD prefixSize = 0;
        HRESULT hr = s->GetNextSample(o.movie->GetStop(), &request, &position, &size, &prefix, &prefixSize);
        if (hr == E_FAIL)
            break;
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(prefix, nullptr);
        fetched.push_back(size);
        positions.push_back(position);
    }
    EXPECT_EQ(fetched, (std::vector<DWORD>{4096, 4096, 1808}));
    EXPECT_EQ(positions, (std::vector<ULONGLONG>{4, 4100, 8196}));
}

TEST(Movie, MutaFormEdges)
{
    OpenedMovie wrongTag = OpenMovie({'R', 'I', 'F', 'F', 1, 2, 3, 4}, 0, FourccSubtype("MUTA"));
    EXPECT_EQ(wrongTag.hr, E_FAIL);
    EXPECT_EQ(wrongTag.error, "could not find FOURCC");
    OpenedMovie shortFile = OpenMovie({'M', 'U'}, 0, FourccSubtype("MUTA"));
    EXPECT_EQ(shortFile.hr, E_FAIL);
    EXPECT_EQ(shortFile.error, "could not find FOURCC");

    // The tag alone: a pin with an empty track that ends at once.
    OpenedMovie tagOnly = OpenMovie(MutaFile(0), 0, FourccSubtype("MUTA"));
    ASSERT_EQ(tagOnly.hr, S_OK) << tagOnly.error;
    ASSERT_EQ(tagOnly.pins->pins.size(), 1u);
    CMpeg4SplitStream* s = tagOnly.movie->GetStream(0);
    EXPECT_EQ(s->Track.dwSampleCount, 0u);
    EXPECT_EQ(tagOnly.movie->GetStop(), 0);
    s->StartSegment(0, 0, 1.0);
    SampleRequest request = {};
    ULONGLONG position = 0;
    DWORD size = 0;
    const BYTE* prefix = nullptr;
    DWORD prefixSize = 0;
    EXPECT_EQ(s->GetNextSample(0, &request, &position, &size, &prefix, &prefixSize), E_FAIL);

    // 100,000,000 bytes last longer than 32 bits of 100 ns: the track is timed in
    // 4-byte frames instead, and the movie still knows its whole duration.
    std::vector<uint8_t> head = MutaFile(60);
    OpenedMovie longer;
    longer.source = std::make_unique<MemoryByteSource>(head);
    longer.source->setReportedLength(100000004);
    longer.pins = std::make_unique<RecordingPins>();
    longer.movie = std::make_unique<CMpeg4SplitMovie>(nullptr);
    longer.movie->SetPinFactory(longer.pins.get());
    CMediaType mt;
    GUID muta = FourccSubtype("MUTA");
    mt.SetSubtype(&muta);
    Mpeg4Status error;
    ASSERT_EQ(longer.movie->Open(longer.source.get(), &mt, &error, 0), S_OK) << error;
    const TrackData& t = longer.movie->GetStream(0)->Track;
    EXPECT_EQ(t.dwTimeScale, 44100u);
    EXPECT_EQ(t.dwDuration, 25000000u);
    EXPECT_EQ(t.dwSampleCount, 24415u);
    EXPECT_EQ(t.lpdwSampleTime[1], 1024u);
    EXPECT_EQ(t.lpdwSampleTime[t.dwSampleCount], 25000000u);
    EXPECT_EQ(t.lpdwChunkOffset[t.dwSampleCount - 1], 4u + 4096u * 24414u);
    EXPECT_EQ(longer.movie->GetStop(), (REFERENCE_TIME)(25000000.0 * 10000000.0 / 44100.0));
}

TEST(Movie, DeliverHandsBytesToTheNamedStream)
{
    OpenedMovie o = OpenMovie(ReadTestFile("h264_aac.mp4"));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    o.pins->pins[1]->connected = FALSE; // delivered all the same
    BYTE bytes[5] = {1, 2, 3, 4, 5};
    SampleRequest request = {100, 200, 1, 1};
    o.movie->GetStream(1)->rtDue = 777;
    LONG used = 0;
    EXPECT_EQ(o.movie->Deliver(&request, bytes, 5, &used), S_OK);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(o.movie->GetCurrent(), 777);
    ASSERT_EQ(o.pins->pins[1]->deliveries.size(), 1u);
    EXPECT_EQ(o.pins->pins[1]->deliveries[0].bytes, std::vector<uint8_t>(bytes, bytes + 5));
    EXPECT_EQ(o.pins->pins[1]->deliveries[0].start, 100);
    EXPECT_TRUE(o.pins->pins[0]->deliveries.empty());

    // No stream 2: nothing is delivered, the bytes still count as taken, the
    // movie's time stays.
    request.dwStreamIndex = 2;
    used = 0;
    EXPECT_EQ(o.movie->Deliver(&request, bytes, 5, &used), S_FALSE);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(o.movie->GetCurrent(), 777);
    EXPECT_EQ(o.pins->pins[0]->deliveries.size() + o.pins->pins[1]->deliveries.size(), 1u);
}

TEST(Movie, SeekRewindAndReset)
{
    OpenedMovie o = OpenMovie(ReadTestFile("h264_aac.mp4"));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(o.movie->ResetStreams(), S_OK);
    int segments = o.pins->pins[0]->segments;
    EXPECT_GE(segments, 1);

    // Without a splitter there is no puller: the streams are repositioned at once.
    EXPECT_EQ(o.movie->SeekStreams(2000000, 5000000, 1.0), S_OK);
    EXPECT_EQ(o.movie->GetStart(), 2000000);
    EXPECT_EQ(o.pins->pins[0]->segments, segments + 1);
    EXPECT_EQ(o.pins->pins[1]->segments, segments + 1);

    o.movie->rtCurrent = 4000000;
    EXPECT_EQ(o.movie->RewindStreams(), S_OK);
    EXPECT_EQ(o.movie->GetCurrent(), 2000000);
    EXPECT_EQ(o.pins->pins[0]->segments, segments + 2);
}

TEST(Movie, RealFilesAgainstWhatFfprobeReports)
{
    struct Expect
    {
        const char* file;
        const wchar_t* pin;
        std::vector<GUID> subtypes;
        LONG width, height;       // video
        DWORD aspectX, aspectY;   // video
        REFERENCE_TIME frameTime; // video
        DWORD rate, channels;     // audio
    };
    const GUID mp4s = FourccSubtype("MP4S");
    const Expect cases[] = {
        {"h264_aac.mp4", L"H.264 Video Output", {MEDIASUBTYPE_AVC_PRIVATE, FourccSubtype("H264")},
         176, 144, 176, 144, 1000000, 0, 0},
        {"hevc_176x144.mp4", L"H.265 Video Output", {FourccSubtype("HEVC"), GUID_NULL}, 176, 144, 176, 144,
         1000000, 0, 0},
        {"h263.3gp", L"H.263 Video Output", {FourccSubtype("M263")}, 176, 144, 176, 144, 1000000, 0, 0},
        // ffprobe: sample aspect 12:11, display aspect 4:3.
        {"mpeg4_part2.mp4", L"MPEG-4 Video Output", {mp4s}, 176, 144, 4, 3, 1000000, 0, 0},
        {"mp3_128k_44100.mp4", L"MPEG-1,2 Audio Output",
         {MEDIASUBTYPE_MPEG1Audio, MEDIASUBTYPE_MPEG1AudioPayload, MEDIASUBTYPE_MPEG1Payload, MEDIASUBTYPE_MP3},
         0, 0, 0, 0, 0, 44100, 2},
        {"pcm_twos.mov", L"PCM Audio Output", {MEDIASUBTYPE_PCM}, 0, 0, 0, 0, 0, 48000, 2},
        {"pcm_sowt.mov", L"PCM Audio Output", {MEDIASUBTYPE_PCM}, 0, 0, 0, 0, 0, 48000, 2},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.file);
        OpenedMovie o = OpenMovie(ReadTestFile(e.file));
        ASSERT_EQ(o.hr, S_OK) << o.error;
        ASSERT_GE(o.pins->pins.size(), 1u);
        RecordingOutput& pin = *o.pins->pins[0];
        EXPECT_EQ(pin.name, e.pin);
        ASSERT_EQ(pin.types.size(), e.subtypes.size());
        for (size_t i = 0; i < e.subtypes.size(); i++)
            EXPECT_EQ(pin.types[i].subtype, e.subtypes[i]) << i;
        const CMediaType& mt = pin.types[0];
        if (e.width) {
            ASSERT_EQ(mt.cbFormat, 112u);
            VIDEOINFOHEADER2 v = FormatAs<VIDEOINFOHEADER2>(mt);
            EXPECT_EQ(v.bmiHeader.biWidth, e.width);
            EXPECT_EQ(v.bmiHeader.biHeight, e.height);
            EXPECT_EQ(v.dwPictAspectRatioX, e.aspectX);
            EXPECT_EQ(v.dwPictAspectRatioY, e.aspectY);
            EXPECT_EQ(v.AvgTimePerFrame, e.frameTime);
        } else {
            WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(mt);
            EXPECT_EQ(w.nSamplesPerSec, e.rate);
            EXPECT_EQ(w.nChannels, e.channels);
        }
    }

    // The MPEG-4 Visual prefix is the VOL header inside the track's own esds content.
    OpenedMovie m4v = OpenMovie(ReadTestFile("mpeg4_part2.mp4"));
    ASSERT_EQ(m4v.hr, S_OK);
    const TrackData& t = m4v.movie->GetStream(0)->Track;
    const BYTE* vol = m4v.movie->GetStream(0)->lpFormatBox;
    const DWORD cbVol = m4v.movie->GetStream(0)->dwFormatBoxSize;
    ASSERT_NE(vol, nullptr);
    EXPECT_GE(vol, t.lpCodecFormat);
    EXPECT_LE(vol + cbVol, t.lpCodecFormat + t.dwCodecFormatLength);
    EXPECT_EQ(std::vector<BYTE>(vol, vol + 3), (std::vector<BYTE>{0, 0, 1}));
    EXPECT_LT(vol[3], 0x30);

    // The MP3 header of the first sample (FF FB 90 64): 128 kbit/s joint stereo.
    OpenedMovie mp3 = OpenMovie(ReadTestFile("mp3_128k_44100.mp4"));
    MPEG1WAVEFORMAT m = FormatAs<MPEG1WAVEFORMAT>(mp3.pins->pins[0]->types[0]);
    EXPECT_EQ(m.dwHeadBitrate, 128000u);
    EXPECT_EQ(m.fwHeadMode, ACM_MPEG_JOINTSTEREO);
    EXPECT_EQ(m.wfx.nAvgBytesPerSec, 16000u);
}
