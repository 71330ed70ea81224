// The packet log's two line forms, which golden dumps and scripts read: exact text
// for each kind of event, the track a pin stands for, and the CRC of the bytes.
#include "host/Sinks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace host;

TEST(PacketLog, LineForms)
{
    PacketLogger log({3, 5}); // pin 0 carries track 3, pin 1 track 5
    const char text[] = "123456789";
    SampleView sample;
    sample.data = reinterpret_cast<const uint8_t*>(text);
    sample.size = 9;
    sample.hasStart = sample.hasStop = true;
    sample.start = -400000;
    sample.stop = -399999;
    sample.sync = true;
    sample.discontinuity = true;
    log.OnNewSegment(1, 0, 20232199, 1.0);
    ASSERT_EQ(log.OnSample(1, sample), S_OK);
    SampleView untimed;
    log.OnSample(0, untimed);
    log.OnBeginFlush(0);
    log.OnEndFlush(0);
    log.OnEndOfStream(7); // a pin beyond the map stands for itself

    struct Expected {
        std::string text, json;
    } expected[] = {
        {"segment       pin=1 track=5 start=0 stop=20232199 rate=1",
         R"({"event":"segment","pin":1,"track":5,"start":0,"stop":20232199,"rate":1})"},
        {"sample        pin=1 track=5 start=-400000 stop=-399999 size=9 sync=1 disc=1 crc=cbf43926",
         R"({"event":"sample","pin":1,"track":5,"start":-400000,"stop":-399999,"size":9,"sync":true,"discontinuity":true,"crc32":"cbf43926"})"},
        {"sample        pin=0 track=3 start=- stop=- size=0 sync=0 disc=0 crc=00000000",
         R"({"event":"sample","pin":0,"track":3,"start":null,"stop":null,"size":0,"sync":false,"discontinuity":false,"crc32":"00000000"})"},
        {"begin-flush   pin=0 track=3", R"({"event":"begin-flush","pin":0,"track":3})"},
        {"end-flush     pin=0 track=3", R"({"event":"end-flush","pin":0,"track":3})"},
        {"end-of-stream pin=7 track=7", R"({"event":"end-of-stream","pin":7,"track":7})"},
    };
    auto events = log.Events();
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(log.Text(events[i]), expected[i].text);
        EXPECT_EQ(log.Json(events[i]), expected[i].json);
    }
}

// A segment's rate in JSON: six significant digits, a whole rate without a fraction
// (the golden dumps hold "rate":1), null when it is not a number.
TEST(PacketLog, JsonRate)
{
    struct {
        double rate;
        const char* json;
    } cases[] = {{1.0, "1"}, {0.5, "0.5"}, {2.0 / 3, "0.666667"}, {1e-5, "1e-05"}, {std::nan(""), "null"}};
    for (const auto& c : cases) {
        PacketLogger log;
        log.OnNewSegment(0, 0, 10, c.rate);
        auto events = log.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(log.Json(events[0]), std::string(R"({"event":"segment","pin":0,"track":0,"start":0,"stop":10,"rate":)") +
                                           c.json + "}")
            << c.rate;
    }
}
