// Media type records: published layouts and GUIDs, CMediaType defaults,
// copies, comparison and ownership of format blocks and pUnk references.
#include <gtest/gtest.h>

#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

namespace {

TEST(Layout, PublishedFieldOffsets)
{
    // The sizes are asserted where the records are declared; these are the
    // offsets a wrong field order or packing would move.
    EXPECT_EQ(offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadLayer), 18u);
    EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadFlags), 30u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, wID), 18u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize), 24u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biCompression), 16u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, rcTarget), 16u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), 56u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, bmiHeader) + offsetof(BITMAPINFOHEADER, biCompression), 88u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, lSampleSize), 40u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, cbFormat), 72u);
}

TEST(Guids, PublishedValues)
{
    struct Case {
        const GUID* guid;
        const char* text;
    } cases[] = {
        {&MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
        {&MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
        {&MEDIATYPE_Text, "{73747874-0000-0010-8000-00AA00389B71}"},
        {&MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"},
        {&MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"},
        {&MEDIASUBTYPE_MPEG1Audio, "{E436EB87-524F-11CE-9F53-0020AF0BA770}"},
        {&MEDIASUBTYPE_MPEG1Payload, "{E436EB81-524F-11CE-9F53-0020AF0BA770}"},
        {&MEDIASUBTYPE_MPEG1AudioPayload, "{00000050-0000-0010-8000-00AA00389B71}"},
        {&MEDIASUBTYPE_MP3, "{00000055-0000-0010-8000-00AA00389B71}"},
        {&MEDIASUBTYPE_H264, "{34363248-0000-0010-8000-00AA00389B71}"},
        {&FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"},
        {&FORMAT_VideoInfo2, "{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}"},
        {&TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"},
        {&TIME_FORMAT_FRAME, "{7B785570-8C82-11CF-BC0C-00AA00AC74F6}"},
        {&IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"},
        {&IID_IMediaPosition, "{56A868B2-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IAsyncReader, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
        {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GuidToString(*c.guid), c.text);
}

TEST(CMediaType, FreshTypeDefaults)
{
    CMediaType mt;
    EXPECT_EQ(mt.majortype, GUID_NULL);
    EXPECT_EQ(mt.subtype, GUID_NULL);
    EXPECT_EQ(mt.formattype, GUID_NULL);
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_FALSE(mt.IsValid());
    mt.SetType(&MEDIATYPE_Audio);
    EXPECT_TRUE(mt.IsValid());
}

TEST(CMediaType, SampleSize)
{
    CMediaType mt;
    mt.SetSampleSize(4096);
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.lSampleSize, 4096u);
    EXPECT_EQ(mt.GetSampleSize(), 4096u);
    mt.SetSampleSize(0);
    EXPECT_EQ(mt.bFixedSizeSamples, FALSE);
    EXPECT_EQ(mt.lSampleSize, 4096u) << "a size of 0 only marks the samples variable";
    EXPECT_EQ(mt.GetSampleSize(), 0u);
}

CMediaType WaveType(DWORD rate)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wfx = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    EXPECT_TRUE(mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx));
    return mt;
}

TEST(CMediaType, CopiesOwnTheirFormatBlock)
{
    CMediaType a = WaveType(44100);
    CMediaType b(a);
    ASSERT_NE(b.Format(), nullptr);
    EXPECT_NE(b.Format(), a.Format());
    EXPECT_TRUE(a == b);

    CMediaType c;
    c = a;
    EXPECT_NE(c.Format(), a.Format());
    CMediaType& self = c;
    c = self; // self-assignment keeps the block
    ASSERT_NE(c.Format(), nullptr);
    EXPECT_TRUE(c == a);

    // One byte of the format differs: not equal, though the GUIDs are.
    reinterpret_cast<WAVEFORMATEX*>(b.Format())->nSamplesPerSec = 48000;
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(b.MatchesPartial(&a) == FALSE);

    // Assigning from a plain record copies too.
    AM_MEDIA_TYPE* pmt = CreateMediaType(&a);
    ASSERT_NE(pmt, nullptr);
    EXPECT_NE(pmt->pbFormat, a.pbFormat);
    CMediaType d(*pmt);
    DeleteMediaType(pmt);
    EXPECT_TRUE(d == a);
}

TEST(CMediaType, FormatBufferOperations)
{
    CMediaType mt;
    BYTE* p = mt.AllocFormatBuffer(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mt.FormatLength(), 8u);
    std::memcpy(p, "abcdefgh", 8);
    EXPECT_EQ(mt.AllocFormatBuffer(8), p) << "same length keeps the block";

    BYTE* q = mt.ReallocFormatBuffer(12);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(mt.FormatLength(), 12u);
    EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0) << "leading bytes kept";
    q = mt.ReallocFormatBuffer(3);
    EXPECT_EQ(std::memcmp(q, "abc", 3), 0);

    // A format copied from inside the type's own block.
    EXPECT_TRUE(mt.SetFormat(mt.Format() + 1, 2));
    EXPECT_EQ(std::memcmp(mt.Format(), "bc", 2), 0);

    mt.ResetFormatBuffer();
    EXPECT_EQ(mt.Format(), nullptr);
    EXPECT_EQ(mt.FormatLength(), 0u);
    EXPECT_FALSE(mt.SetFormat(nullptr, 4));
    EXPECT_EQ(mt.AllocFormatBuffer(0), nullptr);
}

TEST(CMediaType, MatchesPartial)
{
    CMediaType full = WaveType(44100);
    struct Case {
        const GUID* major;
        const GUID* sub;
        const GUID* format;
        BOOL expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, TRUE},
        {&MEDIATYPE_Audio, nullptr, nullptr, TRUE},
        {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, &FORMAT_WaveFormatEx, TRUE},
        {&MEDIATYPE_Video, nullptr, nullptr, FALSE},
        {nullptr, &MEDIASUBTYPE_MP3, nullptr, FALSE},
        {nullptr, nullptr, &FORMAT_VideoInfo2, FALSE},
    };
    for (const Case& c : cases) {
        CMediaType partial;
        partial.SetType(c.major);
        partial.SetSubtype(c.sub);
        partial.SetFormatType(c.format);
        EXPECT_EQ(full.MatchesPartial(&partial), c.expected);
    }
    CMediaType same = WaveType(44100), other = WaveType(22050);
    EXPECT_TRUE(full.MatchesPartial(&same));
    EXPECT_FALSE(full.MatchesPartial(&other));
}

// A counted IUnknown to watch the pUnk reference of copies.
struct CountedUnknown : public IUnknown {
    ULONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST(MediaTypeHelpers, CopyAndFreeBalanceReferences)
{
    CountedUnknown unk;
    {
        CMediaType a = WaveType(8000);
        a.pUnk = &unk;
        unk.AddRef(); // a's own reference
        {
            CMediaType b(a);
            EXPECT_EQ(unk.refs, 3u);
        }
        EXPECT_EQ(unk.refs, 2u);
        AM_MEDIA_TYPE plain;
        ASSERT_EQ(CopyMediaType(&plain, &a), S_OK);
        EXPECT_EQ(unk.refs, 3u);
        FreeMediaType(plain);
        EXPECT_EQ(plain.pbFormat, nullptr);
        EXPECT_EQ(plain.cbFormat, 0u);
        EXPECT_EQ(plain.pUnk, nullptr);
        FreeMediaType(plain); // twice is harmless
        EXPECT_EQ(unk.refs, 2u);
    }
    EXPECT_EQ(unk.refs, 1u);

    // A length with no block is copied as no format rather than read.
    AM_MEDIA_TYPE odd{};
    odd.cbFormat = 100;
    AM_MEDIA_TYPE out;
    ASSERT_EQ(CopyMediaType(&out, &odd), S_OK);
    EXPECT_EQ(out.cbFormat, 0u);
    EXPECT_EQ(out.pbFormat, nullptr);
    EXPECT_EQ(CopyMediaType(nullptr, &odd), E_POINTER);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
    DeleteMediaType(nullptr);
}

} // namespace
