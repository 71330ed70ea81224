// The movie asking a real splitter for its output pins: names, buffer sizes, media
// types and the initial segment arrive on the filter's pins.
#include "tests/description/MovieFixtures.h"

#include "filter/Mpeg4SplitOutputPin.h"
#include "filter/Mpeg4Splitter.h"

#include <gtest/gtest.h>

TEST(MovieSplitter, PinsAreMadeByTheSplitter)
{
    HRESULT hr = S_OK;
    CMpeg4Splitter* splitter = static_cast<CMpeg4Splitter*>(CMpeg4Splitter::CreateInstance(nullptr, &hr));
    ASSERT_NE(splitter, nullptr);
    ASSERT_EQ(hr, S_OK);
    splitter->NonDelegatingAddRef();
    {
        MemoryByteSource source(ReadTestFile("h264_aac.mp4"));
        CMpeg4SplitMovie movie(splitter);
        CMediaType mt;
        GUID m4s = FourccSubtype("m4s ");
        mt.SetSubtype(&m4s);
        Mpeg4Status error;
        ASSERT_EQ(movie.Open(&source, &mt, &error, 0), S_OK) << error;

        ASSERT_EQ(splitter->OutputPins.size(), 2u);
        const wchar_t* names[2] = {L"H.264 Video Output", L"MPEG-4 Audio Output"};
        const size_t types[2] = {2, 2};
        for (int i = 0; i < 2; i++) {
            CMpeg4SplitOutputPin* pin = splitter->OutputPins[i];
            EXPECT_EQ(std::wstring(pin->Name()), names[i]);
            EXPECT_EQ(movie.GetStream(i)->GetPin(), pin->GetStreamOutput());
            EXPECT_EQ(pin->dwBufferSize, movie.GetBufferSize());
            EXPECT_EQ(pin->MediaTypes.size(), types[i]);
            // Open leaves every pin on the whole movie at rate 1.
            EXPECT_EQ(pin->rtSegStart, 0);
            EXPECT_EQ(pin->rtSegStop, movie.GetStop());
            EXPECT_EQ(pin->dSegRate, 1.0);
        }
        EXPECT_EQ(*splitter->OutputPins[0]->MediaTypes[0]->Subtype(), MEDIASUBTYPE_AVC_PRIVATE);
        EXPECT_EQ(*splitter->OutputPins[1]->MediaTypes[1]->Subtype(), MEDIASUBTYPE_AAC_PRIVATE);

        // Without a puller (nothing is connected) a seek repositions at once.
        EXPECT_EQ(movie.SeekStreams(1000000, movie.GetStop(), 1.0), S_OK);
        EXPECT_EQ(movie.GetStart(), 1000000);
        splitter->RemoveOutputPins();
    }
    splitter->NonDelegatingRelease();
}
