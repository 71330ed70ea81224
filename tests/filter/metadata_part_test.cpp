// The movie's chapters and tags through the interfaces players ask for them:
// IAMExtendedSeeking's markers and IAMMediaContent's texts, on the splitter's identity.
#include <gtest/gtest.h>

#include "container/Mpeg4Metadata.h"
#include "filter/IMpeg4SplitMetadata.h"
#include "platform/dshow/MediaContent.h"
#include "tests/filter/FilterFakes.h"
#include "tests/support/SourceFiles.h"

using namespace filtertest;

namespace {

std::wstring Take(BSTR s)
{
    std::wstring w(s ? s : L"", SysStringLen(s));
    SysFreeString(s);
    return w;
}

} // namespace

TEST(SplitterMetadata, ChaptersAreMarkersAndTagsAreMediaContent)
{
    SplitterRig rig;
    std::vector<uint8_t> file = ReadSourceFile("tests/data/meta_chapters_tags.mp4");
    ASSERT_EQ(rig.ConnectInput(std::vector<BYTE>(file.begin(), file.end())), S_OK);
    IUnknown* splitter = rig.splitter->GetNonDelegatingUnknown();

    IAMExtendedSeeking* seeking = nullptr;
    ASSERT_EQ(splitter->QueryInterface(IID_IAMExtendedSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    IUnknown* identity = nullptr;
    ASSERT_EQ(seeking->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, splitter);
    identity->Release();
    LONG caps = 0, count = 0, current = -1;
    EXPECT_EQ(seeking->get_ExSeekCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, AM_EXSEEK_CANSEEK | AM_EXSEEK_MARKERSEEK);
    EXPECT_EQ(seeking->get_MarkerCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(seeking->get_CurrentMarker(&current), S_OK);
    EXPECT_EQ(current, 1);
    const std::pair<double, std::wstring> expected[] = {{0, L"Intro"}, {1, L"Middle part"}, {2, L"Ende \u2013 fin"}};
    for (LONG i = 1; i <= 3; i++) {
        double t = -1;
        BSTR name = nullptr;
        EXPECT_EQ(seeking->GetMarkerTime(i, &t), S_OK);
        EXPECT_DOUBLE_EQ(t, expected[i - 1].first);
        EXPECT_EQ(seeking->GetMarkerName(i, &name), S_OK);
        EXPECT_EQ(Take(name), expected[i - 1].second);
    }
    double t = 0;
    BSTR name = nullptr;
    EXPECT_EQ(seeking->GetMarkerTime(0, &t), E_INVALIDARG);
    EXPECT_EQ(seeking->GetMarkerName(4, &name), E_INVALIDARG);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(seeking->put_PlaybackSpeed(2.0), E_INVALIDARG);
    seeking->Release();

    IAMMediaContent* content = nullptr;
    ASSERT_EQ(splitter->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&content)), S_OK);
    struct Text {
        HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR*);
        HRESULT hr;
        std::wstring value;
    } texts[] = {
        {&IAMMediaContent::get_Title, S_OK, L"My Movie"},
        {&IAMMediaContent::get_AuthorName, S_OK, L"Some Artist"},
        {&IAMMediaContent::get_Copyright, S_OK, L"(c) Us"},
        {&IAMMediaContent::get_Description, S_OK, L"A short description"},
        {&IAMMediaContent::get_Rating, E_NOTIMPL, L""},
        {&IAMMediaContent::get_MoreInfoText, E_NOTIMPL, L""},
    };
    for (const Text& x : texts) {
        BSTR s = nullptr;
        EXPECT_EQ((content->*x.get)(&s), x.hr);
        EXPECT_EQ(Take(s), x.value);
    }
    content->Release();

    IMpeg4SplitMetadata* report = nullptr;
    ASSERT_EQ(splitter->QueryInterface(IID_IMpeg4SplitMetadata, reinterpret_cast<void**>(&report)), S_OK);
    const Mpeg4Metadata* meta = nullptr;
    EXPECT_EQ(report->GetMetadata(&meta), S_OK);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->Find("track"), "3/12");
    report->Release();
}

TEST(SplitterMetadata, WithoutAMovieThereIsNothing)
{
    SplitterRig rig;
    IUnknown* splitter = rig.splitter->GetNonDelegatingUnknown();
    IAMExtendedSeeking* seeking = nullptr;
    ASSERT_EQ(splitter->QueryInterface(IID_IAMExtendedSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONG count = -1;
    EXPECT_EQ(seeking->get_MarkerCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    seeking->Release();
    IAMMediaContent* content = nullptr;
    ASSERT_EQ(splitter->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&content)), S_OK);
    BSTR s = nullptr;
    EXPECT_EQ(content->get_Title(&s), VFW_E_NOT_FOUND);
    EXPECT_EQ(s, nullptr);
    content->Release();
}
