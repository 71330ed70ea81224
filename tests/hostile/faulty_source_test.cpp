// The movies of tests/data played again over byte sources that misbehave: short
// reads, reads that fail now and then, and a reported length larger than the data.
// What arrives downstream is always what the clean run delivers (never other bytes),
// and whatever cannot be read is reported: the open is refused with a reason, or
// the playback ends with an error, or the samples that did not come are missing.
#include "tests/hostile/HostileSupport.h"

#include <map>

using namespace hostile;

namespace {

const char* const kFiles[] = {
    "samples/sample.mp4",          "tests/data/h264_aac.mp4",         "tests/data/hevc_176x144.mp4",
    "tests/data/hevc_gop10_bframes.mp4", "tests/data/mp3_128k_44100.mp4", "tests/data/mpeg4_part2.mp4",
    "tests/data/h263.3gp",         "tests/data/pcm_twos.mov",         "tests/data/pcm_sowt.mov",
};

Bytes ReadData(const std::string& name)
{
    std::ifstream in(std::string(MP4SPLIT_SOURCE_DIR) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fault
{
    const char* name;
    host::FaultPlan plan;
};

std::vector<Fault> Faults()
{
    std::vector<Fault> f(5);
    f[0].name = "every_3rd_read_short";
    f[0].plan.shortReadEvery = 3;
    f[1].name = "every_17th_read_short";
    f[1].plan.shortReadEvery = 17;
    f[2].name = "every_5th_read_fails";
    f[2].plan.failEvery = 5;
    f[3].name = "every_23rd_read_fails";
    f[3].plan.failEvery = 23;
    f[4].name = "length_1mb_past_the_data";
    f[4].plan.extraLength = 1 << 20;
    return f;
}

// The samples of a run, per pin, in delivery order.
std::map<int, std::vector<Bytes>> ByPin(const GraphRun& run)
{
    std::map<int, std::vector<Bytes>> pins;
    for (const auto& s : run.samples)
        pins[s.pin].push_back(s.bytes);
    return pins;
}

// Every sample of `got` is, in order, one of the clean run's samples of that pin.
void ExpectSubsequence(const std::vector<Bytes>& got, const std::vector<Bytes>& clean, int pin)
{
    size_t at = 0;
    for (size_t i = 0; i < got.size(); i++) {
        while (at < clean.size() && clean[at] != got[i])
            at++;
        ASSERT_LT(at, clean.size()) << "pin " << pin << " sample " << i << " (" << got[i].size()
                                    << " bytes) is not one the file holds there";
        at++;
    }
}

} // namespace

TEST(FaultySource, DeliversOnlyWhatTheFileHoldsAndReportsTheRest)
{
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const Bytes file = ReadData(name);
        ASSERT_FALSE(file.empty());
        GraphRun clean = PlayInGraph(file);
        ASSERT_EQ(clean.open, S_OK) << clean.openError;
        ASSERT_EQ(clean.play, S_OK) << clean.playError;
        const auto cleanPins = ByPin(clean);
        size_t cleanSamples = clean.samples.size();

        for (const Fault& fault : Faults()) {
            SCOPED_TRACE(fault.name);
            GraphRun run = PlayInGraph(file, &fault.plan);
            if (FAILED(run.open)) {
                EXPECT_FALSE(run.openError.empty());
                continue;
            }
            EXPECT_NE(run.play, VFW_E_TIMEOUT) << run.playError;
            for (const auto& [pin, samples] : ByPin(run)) {
                auto it = cleanPins.find(pin);
                ASSERT_NE(it, cleanPins.end()) << "pin " << pin;
                ExpectSubsequence(samples, it->second, pin);
            }
            // Nothing is lost without a word: a run that ends well delivered all.
            if (run.play == S_OK && run.pins == clean.pins) {
                EXPECT_EQ(run.samples.size(), cleanSamples);
            } else if (run.play != S_OK) {
                EXPECT_FALSE(run.playError.empty());
            }
        }
    }
}

// Reads that fail only once the movie is open, while samples are read: the open
// succeeds, every sample delivered before the failure is the file's own, in order,
// and the graph is told why it ends (EC_ERRORABORT with the read's result).
TEST(FaultySource, ReadsFailingWhileSamplesAreReadAbortThePlayback)
{
    const HRESULT kReadFailure = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const Bytes file = ReadData(name);
        ASSERT_FALSE(file.empty());
        GraphRun clean = PlayInGraph(file);
        ASSERT_EQ(clean.play, S_OK) << clean.playError;
        ASSERT_GT(clean.reads, clean.openReads);
        const auto cleanPins = ByPin(clean);

        struct Plan
        {
            const char* name;
            uint32_t fromRead; // the first read that fails
        };
        const Plan plans[] = {
            {"first_read_after_the_open_fails", clean.openReads + 1},
            {"reads_fail_from_half_way_through_the_samples", clean.openReads + (clean.reads - clean.openReads) / 2 + 1},
        };
        for (const Plan& p : plans) {
            SCOPED_TRACE(p.name);
            host::FaultPlan plan;
            plan.failFromRead = p.fromRead;
            plan.failCode = kReadFailure;
            GraphRun run = PlayInGraph(file, &plan);
            ASSERT_EQ(run.open, S_OK) << run.openError;
            EXPECT_EQ(run.play, kReadFailure) << run.playError;
            EXPECT_EQ(run.completion.eventCode, EC_ERRORABORT);
            EXPECT_EQ(run.completion.eventResult, kReadFailure);
            EXPECT_NE(run.playError.find("injected read failure at byte"), std::string::npos) << run.playError;
            // Each pin got the first samples of the clean run, exactly, and not all.
            size_t delivered = 0;
            for (const auto& [pin, samples] : ByPin(run)) {
                const std::vector<Bytes>& all = cleanPins.at(pin);
                ASSERT_LE(samples.size(), all.size()) << "pin " << pin;
                for (size_t i = 0; i < samples.size(); i++)
                    ASSERT_EQ(samples[i], all[i]) << "pin " << pin << " sample " << i;
                delivered += samples.size();
            }
            EXPECT_LT(delivered, clean.samples.size());
        }
    }
}
