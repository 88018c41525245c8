// A real audio server: a private jackd with the dummy back end. The local plug-in's first output is
// connected back to the capture input; a click and a log sweep played through the plug-in are
// captured by the capture manager, arrive sample for sample, and the sweep deconvolves to a clean
// impulse where the click says it must be.

#include "audio/capture/CaptureManager.h"
#include "audio/capture/tests/CaptureTestSupport.h"
#include "audio/local/JuceAudioDevicePlugin.h"
#include "audio/testsupport/FakeMixerSystem.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "velumo_test/JackTestServer.h"

#include <velumo_io/IStimulusCallback.h>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <numeric>

namespace velumo::test
{
namespace
{
constexpr int kRate = 48000;
constexpr int kPeriod = 1024;
constexpr int kGap = 4800;

struct CompletionFlag : velumo_io::IStimulusCallback
{
    void stimulusStarted(unsigned int) override {}
    void stimulusFinished(unsigned int) override {}
    void stimulusCompleted() override { completed = true; }
    std::atomic<bool> completed{false};
};

/** Connects the first port matching `from` to the first matching `to`, as jack_connect does. */
bool connectPorts(const std::string& server, const char* from, const char* to)
{
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open("loop-wiring", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (client == nullptr)
        return false;
    const char** sources = jack_get_ports(client, from, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const char** targets = jack_get_ports(client, to, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    const bool connected = sources != nullptr && targets != nullptr && sources[0] != nullptr &&
                           targets[0] != nullptr && jack_connect(client, sources[0], targets[0]) == 0;
    jack_free(sources);
    jack_free(targets);
    jack_client_close(client);
    return connected;
}

std::vector<float> logSweep(int length)
{
    ovrintoolbox::Vector<float> sweep;
    EXPECT_EQ(ovrintoolbox::generateLogSweep(&sweep, length, 0, kRate, 20.0, 20000.0, 0.0), 0);
    std::vector<float> samples(sweep.items, sweep.items + sweep.size);
    otb_free(sweep.items);
    return samples;
}

/** Cross-correlation of the sweep with a signal, lags 0 to n - 1. */
std::vector<float> correlate(const std::vector<float>& sweep, const std::vector<float>& signal, int n)
{
    float* out = nullptr;
    EXPECT_EQ(ovrintoolbox::xcorr(sweep.data(), static_cast<int>(sweep.size()), signal.data(),
                                  static_cast<int>(signal.size()), &out, n),
              0);
    std::vector<float> result(out, out + n);
    otb_free(out);
    return result;
}

/** What is wrong with a recording of the stimulus through the loop; empty when nothing is. */
std::string checkLoop(const std::vector<float>& recording, const std::vector<float>& expected,
                      const std::vector<float>& sweep)
{
    // The click marks where the stimulus begins; the server delays by whole periods.
    const auto click =
        std::find_if(recording.begin(), recording.end(), [](float v) { return std::abs(v) > 0.25f; });
    if (click == recording.end())
        return "no click";
    const auto start = static_cast<std::size_t>(click - recording.begin());
    if (start % kPeriod != 0)
        return "the stimulus starts at " + std::to_string(start) + ", between two periods";
    if (start + expected.size() > recording.size())
        return "the recording ends before the stimulus";

    // Sample for sample, the loop carries the stimulus (through the capture's DC blocker).
    double worst = 0;
    for (std::size_t k = 0; k < expected.size(); ++k)
        worst = std::max(worst, std::abs(double(recording[start + k]) - expected[k]));
    if (worst > 1e-3)
        return "samples differ by up to " + std::to_string(worst);

    // The sweep deconvolves to a clean impulse at the click plus the gap, shaped like the sweep's
    // own response.
    const int lags = ovrintoolbox::nextFftSize(static_cast<int>(sweep.size() + recording.size())) / 2;
    const auto response = correlate(sweep, recording, lags);
    std::vector<float> delayedSweep(2000, 0.0f);
    delayedSweep.insert(delayedSweep.end(), expected.begin() + 1 + kGap, expected.end());
    const auto reference = correlate(sweep, delayedSweep, lags);
    const int peak = ovrintoolbox::argMax(response.data(), lags);
    if (peak != static_cast<int>(start) + 1 + kGap)
        return "the impulse is at " + std::to_string(peak) + ", not " + std::to_string(start + 1 + kGap);
    double dot = 0, energyA = 0, energyB = 0;
    for (int k = -2000; k <= 2000; ++k)
    {
        if (peak + k < 0 || peak + k >= lags)
            continue;
        const double a = response[static_cast<std::size_t>(peak + k)];
        const double b = reference[static_cast<std::size_t>(2000 + k)];
        dot += a * b;
        energyA += a * a;
        energyB += b * b;
    }
    const double similarity = dot / std::sqrt(energyA * energyB);
    if (similarity < 0.999)
        return "the impulse is not clean: similarity " + std::to_string(similarity);
    return {};
}

TEST(JackLoopTest, SweepThroughThePluginIsCapturedAndDeconvolvesToAnImpulse)
{
    JackTestServer server(kRate, kPeriod);
    if (!server.isRunning())
        GTEST_SKIP() << "no JACK server: " << server.getFailure();
    setenv("JACK_DEFAULT_SERVER", server.getName().c_str(), 1); // JUCE opens the default server
    juce::MessageManager::getInstance();                        // the JACK devices post port changes to it

    FakeMixerSystem mixer; // no hardware volume on a JACK server
    JuceAudioDevicePlugin::DeviceTypeList playbackTypes;
    playbackTypes.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    JuceAudioDevicePlugin plugin("Sound cards", std::move(playbackTypes), &mixer);
    ASSERT_TRUE(plugin.scanForDevices());
    velumo_io::Device* found = nullptr;
    ASSERT_TRUE(plugin.enumDevices(0, &found)) << "the server's playback ports are a device";
    auto* playback = static_cast<velumo_io::Device2*>(found);
    EXPECT_STREQ(playback->name(), "system");

    CaptureFixture capture({});
    auto& manager = *capture.manager;
    {
        CaptureManager::DeviceTypeList captureTypes;
        captureTypes.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        manager.setDeviceTypes(std::move(captureTypes));
    }
    manager.scanCaptureDevices();
    const auto input = CaptureManager::findInput(manager.getCaptureDevices(), "JACK:system");
    ASSERT_GE(input, 0);
    manager.setChannelMask(1);
    ASSERT_TRUE(manager.setParameters(input, 1, kRate));

    const int channels[] = {0, 1};
    ASSERT_EQ(playback->start(kRate, channels, 2, nullptr), velumo_io::Result_kOk);
    // The plug-in's client has output ports only, the capture client input ports only.
    ASSERT_TRUE(connectPorts(server.getName(), "^JUCEJack[^:]*:out_1$", "^JUCEJack[^:]*:in_1$"));

    // A click, a gap, a one-second sweep at half scale, and a tail.
    const auto sweep = logSweep(kRate);
    std::vector<float> stimulus(1 + kGap, 0.0f);
    stimulus[0] = 0.5f;
    for (float v : sweep)
        stimulus.push_back(0.5f * v);
    stimulus.resize(stimulus.size() + kGap, 0.0f);

    // A server that misses its deadlines on a loaded machine skips cycles, which says nothing about
    // the capture: a run that differs after overruns is repeated. A difference without overruns is
    // a failure.
    const int frames = static_cast<int>(stimulus.size()) + kRate / 2;
    const auto expected = dcBlocked(stimulus);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        WriterTrace trace(frames);
        ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), frames, 0));
        ASSERT_TRUE(eventually([&] { return manager.getWriter() != nullptr; }, 20000));
        CompletionFlag completion;
        const unsigned play[] = {0};
        ASSERT_EQ(playback->playStimulus(stimulus.data(), static_cast<unsigned>(stimulus.size()), play, 1,
                                         &completion),
                  velumo_io::Result_kOk);
        ASSERT_TRUE(eventually([&] { return completion.completed.load() && trace.deleted.load(); }, 20000));
        const auto overruns = manager.getOverflowCount();
        const auto result = checkLoop(trace.samples, expected, sweep);
        if (result.empty())
            break;
        ASSERT_GT(overruns, 0u) << result;
        ASSERT_LT(attempt, 3) << "every run had overruns; last: " << result;
    }
    playback->stop();
    manager.setParameters(-1, 0, 0);
}

} // namespace
} // namespace velumo::test
