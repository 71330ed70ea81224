// Subtitle pins through the module: a subtitle track gets its pin only when the host
// asks for text pins, offers the UTF-8 subtitle type with the track's language and
// name, and delivers every cue as text with its times; an empty sample only ends the
// cue before it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/ByteProvider.h"
#include "host/Session.h"
#include "host/Sinks.h"

using namespace host;

namespace {

std::string DataPath(const std::string& name)
{
    return std::string(MP4SPLIT_SOURCE_DIR) + "/" + name;
}

struct Cue {
    int pin;
    REFERENCE_TIME start, stop;
    std::string text;
};

class CueCollector : public SinkListener {
public:
    HRESULT OnSample(int pin, const SampleView& s) override
    {
        cues.push_back({pin, s.start, s.stop, std::string(reinterpret_cast<const char*>(s.data), s.size)});
        return S_OK;
    }
    std::vector<Cue> cues;
};

// Opens the movie with or without text pins.
bool Open(Session* session, const std::string& file, bool textPins)
{
    std::string why;
    EXPECT_EQ(session->CreateSplitter(&why), S_OK) << why;
    EXPECT_EQ(session->SetTextPins(textPins), S_OK);
    HRESULT hr = session->ConnectSource(OpenFileProvider(DataPath(file), &why), SourceOptions{}, &why);
    EXPECT_EQ(hr, S_OK) << why;
    return SUCCEEDED(hr);
}

} // namespace

TEST(SubtitlePins, OnlyWhenAskedWithTheSubtitleType)
{
    for (const char* file : {"tests/data/tx3g_plain.mp4", "tests/data/tx3g_frag.mp4"}) {
        SCOPED_TRACE(file);
        Session plain;
        ASSERT_TRUE(Open(&plain, file, false));
        ASSERT_EQ(plain.Pins().size(), 1u);
        EXPECT_EQ(plain.Tracks()[1].reason, "text tracks get no pin");
        EXPECT_EQ(plain.Tracks()[1].kind, "subtitle");
        plain.Close();

        Session session;
        ASSERT_TRUE(Open(&session, file, true));
        ASSERT_EQ(session.Pins().size(), 2u);
        const OutputPin& pin = session.Pins()[1];
        EXPECT_EQ(pin.name, "Timed Text Output");
        ASSERT_EQ(pin.types.size(), 1u);
        const MediaTypeInfo& t = pin.types[0];
        EXPECT_EQ(t.majortype, MEDIATYPE_Subtitle);
        EXPECT_EQ(t.subtype, MEDIASUBTYPE_UTF8);
        EXPECT_EQ(t.formattype, FORMAT_SubtitleInfo);
        ASSERT_EQ(t.format.size(), sizeof(SUBTITLEINFO));
        SUBTITLEINFO info;
        std::memcpy(&info, t.format.data(), sizeof(info));
        EXPECT_EQ(info.dwOffset, sizeof(SUBTITLEINFO));
        EXPECT_STREQ(info.IsoLang, "eng");
        EXPECT_EQ(std::u16string(info.TrackName), u"English subs");
        session.Close();
    }
}

TEST(SubtitlePins, EveryCueArrivesAsTextWithItsTimes)
{
    // The plain movie fills the gaps between cues with empty samples, which end the
    // cue before them; the fragmented one has none, each cue lasting to the next.
    struct Case {
        const char* file;
        std::vector<Cue> cues;
    } cases[] = {
        {"tests/data/tx3g_plain.mp4",
         {{1, 5000000, 12000000, "Hello <i>world</i>"},
          {1, 15000000, 22500000, "Second line\ntwo rows"},
          {1, 23000000, 29000000, "<b>Bold</b> caf\xC3\xA9 <u>under</u>"},
          {1, 29000000, 30000000, "last"}}},
        {"tests/data/tx3g_frag.mp4",
         {{1, 5000000, 15000000, "Hello <i>world</i>"},
          {1, 15000000, 23000000, "Second line\ntwo rows"},
          {1, 23000000, 29000000, "<b>Bold</b> caf\xC3\xA9 <u>under</u>"},
          {1, 29000000, 30000000, "last"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Session session;
        ASSERT_TRUE(Open(&session, c.file, true));
        CueCollector cues;
        std::string why;
        ComPtr<SinkFilter> sink = SinkFilter::Create("Cues", &cues, SinkOptions{});
        const std::vector<int> textPin = {1};
        ASSERT_EQ(session.AttachSink(sink.get(), &why, &textPin), S_OK) << why;
        PlayOptions play;
        play.timeoutMs = 60000; // a guard against a hang, not a timing check
        Completion completion;
        ASSERT_EQ(session.Play(play, &completion, &why), S_OK) << why;
        ASSERT_EQ(cues.cues.size(), c.cues.size());
        for (size_t i = 0; i < c.cues.size(); i++) {
            EXPECT_EQ(cues.cues[i].start, c.cues[i].start) << i;
            EXPECT_EQ(cues.cues[i].stop, c.cues[i].stop) << i;
            EXPECT_EQ(cues.cues[i].text, c.cues[i].text) << i;
        }
        session.Close();
    }
}
