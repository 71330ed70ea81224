// Faults injected while the graph plays, and the control calls that race the worker:
// a reader that fails part way, a sink that refuses samples, a stop while the worker
// waits for a page, seeks in quick succession, start/stop loops, a disconnect while
// paused, and the notification window set and cleared while running. Nothing may
// deadlock, crash or deliver bytes the file does not hold, and when the graph is
// gone the module holds no object any more (so it can be unloaded).
#include "tests/hostile/HostileSupport.h"

#include "filter/IMpeg4Splitter.h"
#include "host/ModuleLoader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace hostile;

namespace {

// A movie long enough that the worker runs out of pages while downstream holds them:
// 250 H.264 pictures and 250 AAC frames, its moov first. Without a sync sample box
// the open reads no sample, so a reader failing in the media data fails the playback.
Bytes LongMovie()
{
    boxes::MovieSpec m = AvcAacSpec(250);
    m.moovFirst = true;
    m.tracks[0].syncSamples.reset();
    return boxes::buildMovie(m);
}

// Holds every sample back while the gate is shut; a shut gate opens by itself
// after a long while so that a fault in the system cannot hang the test run.
class GateListener : public KeepingListener
{
public:
    HRESULT OnSample(int pin, const host::SampleView& s) override
    {
        {
            std::unique_lock<std::mutex> lock(gate_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        }
        return KeepingListener::OnSample(pin, s);
    }
    void Shut()
    {
        std::lock_guard<std::mutex> lock(gate_);
        open_ = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(gate_);
        open_ = true;
        changed_.notify_all();
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(gate_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
    }

private:
    std::mutex gate_;
    std::condition_variable changed_;
    bool open_ = true;
    bool entered_ = false;
};

// A session over the movie with one sink on every pin.
struct Rig
{
    host::Session session;
    host::ComPtr<host::SinkFilter> sink;
    std::string why;

    Rig(const Bytes& file, host::SinkListener* listener, const host::SinkOptions& options = {},
        const host::FaultPlan* faults = nullptr)
    {
        std::unique_ptr<host::ByteProvider> provider = host::MakeMemoryProvider(file, "movie.mp4");
        if (faults)
            provider = host::WithFaults(std::move(provider), *faults);
        EXPECT_EQ(session.Open(std::move(provider), &why), S_OK) << why;
        sink = host::SinkFilter::Create("Sink", listener, options);
        EXPECT_EQ(session.AttachSink(sink.get(), &why), S_OK) << why;
    }
    HRESULT Play(host::Completion* completion = nullptr, const host::PlayOptions& extra = {})
    {
        host::PlayOptions options = extra;
        options.timeoutMs = kPlayGuardMs;
        host::Completion c;
        HRESULT hr = session.Play(options, &c, &why);
        if (completion)
            *completion = c;
        return hr;
    }
    // Waits until the source has served no read for a while: the worker is blocked.
    void WaitWhileReading()
    {
        uint64_t last = session.Source()->Reads();
        for (int quiet = 0, rounds = 0; quiet < 20 && rounds < 3000; rounds++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            uint64_t now = session.Source()->Reads();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }
};

// The samples of the clean playback, per pin: what any run may deliver.
std::map<int, std::set<Bytes>> CleanSamples(const Bytes& file)
{
    GraphRun clean = PlayInGraph(file);
    EXPECT_EQ(clean.play, S_OK) << clean.playError;
    std::map<int, std::set<Bytes>> pins;
    for (const auto& s : clean.samples)
        pins[s.pin].insert(s.bytes);
    return pins;
}

void ExpectOnlyFileSamples(const std::vector<KeepingListener::Sample>& got,
                           const std::map<int, std::set<Bytes>>& clean)
{
    for (const auto& s : got) {
        auto it = clean.find(s.pin);
        ASSERT_NE(it, clean.end());
        EXPECT_TRUE(it->second.count(s.bytes)) << "pin " << s.pin << ": " << s.bytes.size() << " bytes not of the file";
    }
}

// With every graph gone, the module has no live object left.
void ExpectModuleIdle()
{
    EXPECT_EQ(host::FreeUnusedModules(), 0);
}

} // namespace

TEST(InjectedFaults, ReaderFailingPartWayEndsPlaybackWithTheError)
{
    const Bytes file = LongMovie();
    const auto clean = CleanSamples(file);
    const size_t mdat = boxes::findBox(file, "mdat");
    host::FaultPlan plan;
    plan.failFromOffset = (int64_t)(mdat + (file.size() - mdat) / 2);
    plan.failCode = E_ACCESSDENIED;
    for (bool receiveCanBlock : {false, true}) {
        SCOPED_TRACE(receiveCanBlock);
        KeepingListener listener;
        host::SinkOptions options;
        options.receiveCanBlock = receiveCanBlock;
        {
            Rig rig(file, &listener, options, &plan);
            host::Completion c;
            EXPECT_EQ(rig.Play(&c), E_ACCESSDENIED) << rig.why;
            EXPECT_EQ(c.eventCode, EC_ERRORABORT);
        }
        // Delivered on the worker's own thread, the samples before the failure reach
        // the sink before the abort; a queue thread may still hold them when the
        // abort stops the graph, and the stop drops what it holds.
        if (!receiveCanBlock) {
            EXPECT_FALSE(listener.Samples().empty());
        }
        ExpectOnlyFileSamples(listener.Samples(), clean);
    }
    ExpectModuleIdle();
}

// A refused sample is the sink's own failure: the pin's queue keeps the result and
// drops what follows, the worker goes on to the end of the stream, and nothing hangs.
TEST(InjectedFaults, SinkRefusingSamplesStopsItsDeliveriesWithoutAHang)
{
    const Bytes file = LongMovie();
    for (bool receiveCanBlock : {false, true}) {
        SCOPED_TRACE(receiveCanBlock);
        KeepingListener listener;
        host::SinkOptions options;
        options.receiveCanBlock = receiveCanBlock;
        options.refuseAfter = 7;
        options.refuseResult = E_OUTOFMEMORY;
        {
            Rig rig(file, &listener, options);
            EXPECT_NE(rig.Play(), VFW_E_TIMEOUT) << rig.why;
            EXPECT_EQ(rig.sink->Accepted(), 7);
            EXPECT_GE(rig.sink->Refused(), 1);
            // Each pin's queue passes on no more than the refusal that stopped it.
            EXPECT_LE(rig.sink->Refused(), (int64_t)rig.session.Pins().size());
        }
    }
    ExpectModuleIdle();
}

// Downstream holds every page; the worker waits for one when the graph stops.
TEST(InjectedFaults, StopWhileTheWorkerWaitsForAPage)
{
    const Bytes file = LongMovie();
    const auto clean = CleanSamples(file);
    GateListener listener;
    host::SinkOptions options;
    options.receiveCanBlock = true; // the queue's own thread waits in the sink
    {
        Rig rig(file, &listener, options);
        listener.Shut();
        ASSERT_EQ(rig.session.Graph()->Run(), S_OK);
        ASSERT_TRUE(listener.WaitEntered());
        rig.WaitWhileReading();

        std::atomic<bool> stopped{false};
        HRESULT hrStop = E_UNEXPECTED;
        std::thread stopper([&] {
            hrStop = rig.session.Graph()->Stop();
            stopped = true;
        });
        // The sink lets go as a renderer does when it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listener.Open();
        stopper.join();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(hrStop, S_OK);
        ExpectOnlyFileSamples(listener.Samples(), clean);

        // The graph plays again, whole.
        EXPECT_EQ(rig.Play(), S_OK) << rig.why;
    }
    ExpectModuleIdle();
}

TEST(InjectedFaults, ManyRandomSeeksWhilePlaying)
{
    const Bytes file = LongMovie();
    const auto clean = CleanSamples(file);
    std::mt19937 random(7);
    for (bool receiveCanBlock : {false, true}) {
        SCOPED_TRACE(receiveCanBlock);
        KeepingListener listener;
        host::SinkOptions options;
        options.receiveCanBlock = receiveCanBlock;
        {
            Rig rig(file, &listener, options);
            const REFERENCE_TIME duration = rig.session.Duration();
            ASSERT_GT(duration, 0);
            ASSERT_EQ(rig.session.Graph()->Run(), S_OK);
            for (int i = 0; i < 60; i++) {
                REFERENCE_TIME start = (REFERENCE_TIME)(random() % (uint64_t)duration);
                EXPECT_EQ(rig.session.Graph()->SetPositions(start, 0, false), S_OK);
                if (i % 10 == 0)
                    std::this_thread::yield();
            }
            host::Completion c = rig.session.Graph()->WaitForCompletion(kPlayGuardMs);
            EXPECT_EQ(c.hr, S_OK);
            EXPECT_EQ(rig.session.Graph()->Stop(), S_OK);
        }
        ExpectOnlyFileSamples(listener.Samples(), clean);
    }
    ExpectModuleIdle();
}

TEST(InjectedFaults, StartStopLoops)
{
    const Bytes file = LongMovie();
    const auto clean = CleanSamples(file);
    KeepingListener listener;
    {
        Rig rig(file, &listener);
        host::FilterGraph* graph = rig.session.Graph();
        for (int i = 0; i < 40; i++) {
            switch (i % 4) {
            case 0:
                EXPECT_EQ(graph->Run(), S_OK);
                break;
            case 1:
                EXPECT_EQ(graph->Pause(), S_OK);
                break;
            case 2:
                EXPECT_EQ(graph->Pause(), S_OK);
                EXPECT_EQ(graph->Run(), S_OK);
                break;
            default:
                EXPECT_EQ(graph->Run(), S_OK);
                std::this_thread::yield();
                EXPECT_EQ(graph->Pause(), S_OK);
                break;
            }
            EXPECT_EQ(graph->Stop(), S_OK);
        }
        // Still sound: a whole playback afterwards.
        EXPECT_EQ(rig.Play(), S_OK) << rig.why;
    }
    ExpectOnlyFileSamples(listener.Samples(), clean);
    ExpectModuleIdle();
}

TEST(InjectedFaults, DisconnectWhilePaused)
{
    const Bytes file = LongMovie();
    KeepingListener listener;
    {
        Rig rig(file, &listener);
        host::FilterGraph* graph = rig.session.Graph();
        ASSERT_EQ(graph->Pause(), S_OK);
        IPin* source = rig.session.Source()->OutputPin();
        host::ComPtr<IPin> input = host::ConnectedPeer(source);
        ASSERT_TRUE(input);
        // A pin of a filter that is not stopped refuses to let go.
        EXPECT_EQ(input->Disconnect(), VFW_E_NOT_STOPPED);
        EXPECT_EQ(rig.session.Pins()[0].pin->Disconnect(), VFW_E_NOT_STOPPED);
        EXPECT_EQ(rig.session.ConnectionState(), (DWORD)SPLITTER_STATE_RUNNING);
        EXPECT_EQ(rig.session.DisconnectSource(), S_OK);
        EXPECT_EQ(rig.session.ConnectionState(), (DWORD)SPLITTER_STATE_STATIC);
        EXPECT_TRUE(rig.session.Pins().empty());
    }
    ExpectModuleIdle();
}

namespace {

std::atomic<int> g_notifications{0};
std::atomic<int> g_badNotifications{0};

LRESULT CALLBACK NotifyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_SPLITTER_NOTIFY) {
        g_notifications++;
        if (lParam < SPLITTER_STATE_STATIC || lParam > SPLITTER_STATE_RUNNING || wParam == 0)
            g_badNotifications++;
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

} // namespace

TEST(InjectedFaults, NotifyWindowSetAndClearedWhileRunning)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = "HostileNotifyWindow";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "HostileNotifyWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);

    const Bytes file = LongMovie();
    KeepingListener listener;
    {
        Rig rig(file, &listener);
        IMpeg4Splitter* splitter = rig.session.SplitterInterface();
        ASSERT_TRUE(splitter);
        std::atomic<bool> done{false};
        std::thread toggler([&] {
            for (int i = 0; !done; i++)
                splitter->SetNotifyWindow(i % 2 ? nullptr : hwnd);
        });
        for (int i = 0; i < 10; i++) {
            EXPECT_EQ(rig.session.Graph()->Run(), S_OK);
            EXPECT_EQ(rig.session.Graph()->Stop(), S_OK);
        }
        EXPECT_EQ(rig.Play(), S_OK) << rig.why;
        done = true;
        toggler.join();
        splitter->SetNotifyWindow(nullptr);
    }
    EXPECT_EQ(g_badNotifications, 0);
    DestroyWindow(hwnd);
    ExpectModuleIdle();
}
