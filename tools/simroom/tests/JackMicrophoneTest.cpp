// The JACK client mode: through a real jackd (dummy back end) the microphone port carries the
// same samples as the offline render.

#include "TestSupport.h"
#include "simroom/JackMicrophoneClient.h"
#include "simroom/LogSweep.h"
#include "simroom/OfflineRenderer.h"
#include "velumo_test/JackTestServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace simroom
{
namespace
{
constexpr int kRate = 48000;
constexpr int kPeriod = 256;

/** A plain JACK client that records its input port with the frame time of every cycle. */
class Recorder
{
public:
    Recorder(const std::string& server, std::size_t capacity)
        : samples(capacity), frameTimes(capacity / kPeriod + 1)
    {
        jack_status_t status{};
        client = jack_client_open("recorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                  &status, server.c_str());
        if (client == nullptr)
            return;
        port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Recorder::process, this);
        active = port != nullptr && jack_activate(client) == 0;
    }

    ~Recorder()
    {
        if (client != nullptr)
        {
            if (active)
                jack_deactivate(client);
            jack_client_close(client);
        }
    }

    bool isActive() const { return active; }

    struct Cycle
    {
        std::uint32_t frameTime;
        std::size_t offset;
        std::size_t length;
    };

    std::vector<Cycle> cycles() const
    {
        std::vector<Cycle> result;
        const std::size_t n = numCycles.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < n; ++i)
            result.push_back(frameTimes[i]);
        return result;
    }

    const std::vector<float> samples;

private:
    static int process(jack_nframes_t numFrames, void* arg)
    {
        auto* self = static_cast<Recorder*>(arg);
        const std::size_t cycle = self->numCycles.load(std::memory_order_relaxed);
        if (cycle >= self->frameTimes.size() || self->used + numFrames > self->samples.size())
            return 0;
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port, numFrames));
        auto& storage = const_cast<std::vector<float>&>(self->samples);
        std::copy(in, in + numFrames, storage.begin() + static_cast<std::ptrdiff_t>(self->used));
        self->frameTimes[cycle] = {jack_last_frame_time(self->client), self->used, numFrames};
        self->used += numFrames;
        self->numCycles.store(cycle + 1, std::memory_order_release);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool active = false;
    std::vector<Cycle> frameTimes;
    std::size_t used = 0;
    std::atomic<std::size_t> numCycles{0};
};

template <typename Condition> bool waitFor(Condition condition, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/** What one run through the JACK server showed. */
struct RunResult
{
    std::size_t compared = 0;
    double worstDifference = 0.0;
    int lateCycles = 0;
};

/** Plays `played` through the room's JACK client into a recorder and compares what the recorder
    got, frame by frame, with `expected`. The microphone starts at position 0 and, with movedTo, is
    moved there once the client runs. */
RunResult runThroughJack(const std::string& serverName, const SimulatedRoom& room,
                         const std::vector<std::vector<float>>& played, const std::vector<float>& expected,
                         std::optional<int> movedTo = std::nullopt)
{
    RunResult result;
    Recorder recorder(serverName, 4 * kRate);
    EXPECT_TRUE(recorder.isActive());
    if (!recorder.isActive())
        return result;
    BufferPlayer player(played);
    player.start();

    JackMicrophoneOptions options;
    options.clientName = "simroom-mic";
    options.serverName = serverName;
    options.connectTo = {"recorder:in"};
    JackMicrophoneClient microphone(room, 0, player, options);
    EXPECT_EQ(microphone.getSampleRate(), kRate);
    EXPECT_EQ(microphone.getPortName(), "simroom-mic:mic");
    if (movedTo)
    {
        microphone.moveTo(*movedTo);
        EXPECT_EQ(microphone.getPosition(), *movedTo);
    }
    const bool recorded = waitFor(
        [&] { return microphone.getRecordedSampleCount() >= static_cast<std::int64_t>(expected.size()); },
        std::chrono::seconds(20));
    EXPECT_TRUE(recorded);
    const auto firstFrame = microphone.getFirstFrameTime();
    EXPECT_TRUE(firstFrame.has_value());
    if (!recorded || !firstFrame)
        return result;
    EXPECT_TRUE(waitFor(
        [&]
        {
            const auto cycles = recorder.cycles();
            return !cycles.empty() && cycles.back().frameTime - *firstFrame >= expected.size();
        },
        std::chrono::seconds(20)));

    // Line up the recorder's cycles with the microphone's stream by their frame times.
    for (const auto& cycle : recorder.cycles())
    {
        const auto start =
            static_cast<std::int64_t>(cycle.frameTime) - static_cast<std::int64_t>(*firstFrame);
        for (std::size_t i = 0; i < cycle.length; ++i)
        {
            const std::int64_t index = start + static_cast<std::int64_t>(i);
            if (index < 0 || index >= static_cast<std::int64_t>(expected.size()))
                continue;
            const double difference =
                std::abs(recorder.samples[cycle.offset + i] - expected[static_cast<std::size_t>(index)]);
            result.worstDifference = std::max(result.worstDifference, difference);
            ++result.compared;
        }
    }
    // A late cycle shows as a jump in the frame times or as frames the microphone had to skip.
    const auto cycles = recorder.cycles();
    for (std::size_t k = 1; k < cycles.size(); ++k)
        if (cycles[k].frameTime - *firstFrame < expected.size() &&
            cycles[k].frameTime - cycles[k - 1].frameTime != cycles[k - 1].length)
            ++result.lateCycles;
    if (microphone.getSkippedFrames() > 0)
        ++result.lateCycles;
    return result;
}

/** Compares the port with the offline render at `position` of a short sweep on the right channel
    after `silence` seconds, the microphone moved there from position 0 (when not 0) as it starts. */
void expectTheOfflineRender(int position, double silence)
{
    velumo::test::JackTestServer server(kRate, kPeriod);
    if (!server.isRunning())
        GTEST_SKIP() << "no JACK server: " << server.getFailure();

    RoomSettings settings = test::quietSettings(5, SpeakerLayout::Stereo);
    settings.recording.extraLatencySamples = 40;
    const SimulatedRoom room(settings);

    std::vector<std::vector<float>> played(
        2, std::vector<float>(static_cast<std::size_t>(silence * kRate), 0.0f));
    const auto sweep = makeLogSweep(kRate, static_cast<int>(0.3 * kRate), 50.0, 20000.0);
    played[1].insert(played[1].end(), sweep.begin(), sweep.end());
    const auto expected = render(room, played, position, kRate, static_cast<int>(0.2 * kRate));
    const float peak = *std::max_element(expected.begin(), expected.end());
    if (position != 0)
    {
        const auto unmoved = render(room, played, 0, kRate, static_cast<int>(0.2 * kRate));
        double apart = 0.0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            apart = std::max(apart, double(std::abs(expected[i] - unmoved[i])));
        ASSERT_GT(apart, 0.1 * peak) << "the positions must sound different for the comparison to tell";
    }

    // A server that misses its deadlines on a loaded machine skips frames and may hand the recorder
    // stale buffers, which says nothing about the room: a run that differs after late cycles is
    // repeated. A difference without late cycles is a failure.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const RunResult result = runThroughJack(server.getName(), room, played, expected,
                                                position != 0 ? std::optional<int>(position) : std::nullopt);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure())
            return;
        const bool same = result.worstDifference < 1e-5 * peak;
        if (!same && result.lateCycles > 0)
            continue;
        // The recorder may join a few cycles late, but it must see the sweep and its reverberation.
        EXPECT_GT(result.compared, expected.size() - static_cast<std::size_t>(0.15 * kRate));
        EXPECT_TRUE(same) << "worst difference " << result.worstDifference << " at peak " << peak;
        return;
    }
    GTEST_SKIP() << "every run had late cycles: the machine is too busy for a real-time comparison";
}

TEST(JackMicrophoneTest, PortCarriesTheOfflineRender)
{
    expectTheOfflineRender(0, 0.2);
}

// A user carries the microphone between measurements: the port then carries the render at the new
// position (a whole second of silence first, so that the move is over before the sweep plays).
TEST(JackMicrophoneTest, MovedMicrophoneCarriesTheRenderAtItsNewPosition)
{
    expectTheOfflineRender(2, 1.0);
}

TEST(JackMicrophoneTest, MovingToAPositionTheRoomLacksIsRefused)
{
    velumo::test::JackTestServer server(kRate, kPeriod);
    if (!server.isRunning())
        GTEST_SKIP() << "no JACK server: " << server.getFailure();
    const SimulatedRoom room(test::quietSettings(5, SpeakerLayout::Stereo));
    BufferPlayer player({});
    JackMicrophoneOptions options;
    options.serverName = server.getName();
    JackMicrophoneClient microphone(room, 1, player, options);
    EXPECT_THROW(microphone.moveTo(9), std::out_of_range);
    EXPECT_THROW(microphone.moveTo(-1), std::out_of_range);
    EXPECT_EQ(microphone.getPosition(), 1);
}

TEST(JackMicrophoneTest, RefusesToRunWithoutAServer)
{
    const SimulatedRoom room(test::quietSettings(5, SpeakerLayout::Stereo));
    BufferPlayer player({});
    JackMicrophoneOptions options;
    options.serverName = "simroom-no-such-server";
    EXPECT_THROW(JackMicrophoneClient(room, 0, player, options), JackError);
}

} // namespace
} // namespace simroom
