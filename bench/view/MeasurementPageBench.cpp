// The measurement page: one waveform tick while an 8-channel sequence records at 96 kHz, against the
// peak search over the new samples that it cannot avoid; and the activation of the page after the
// project's channel count changed (rooms rebuilt, page painted), against painting the page alone.

#include "../RatioMeasure.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/WaveFormComponent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
struct Environment
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    Environment() { juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel); }
    ~Environment() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
};

constexpr int rate = 96000;
// Eight channels and channel 0 once more, each a 5 s sweep and 1 s of silence.
constexpr int64_t recordingLength = 9LL * 6 * rate;
constexpr int64_t tickSamples = rate / 100;

void BM_WaveformTickWhileRecording(benchmark::State& state)
{
    Environment environment;
    ovrin::MultiChannelMeasurement::Ptr m = new ovrin::MultiChannelMeasurement();
    m->capture = new ovrin::CaptureData();
    m->capture->count = (int)recordingLength;
    m->capture->samples = static_cast<float*>(otb_alloc((size_t)recordingLength * sizeof(float)));
    for (int64_t i = 0; i < recordingLength; ++i)
        m->capture->samples[i] = 0.5f * std::sin(0.001f * (float)(i % 100000) * (float)(i % 100000) * 1e-3f);
    m->waveform.size = 1024;
    m->waveform.items = static_cast<float*>(otb_alloc(1024 * sizeof(float)));

    WaveFormComponent display;
    display.setBounds(0, 0, 1240, 120);
    int64_t captured = 0;
    display.capturedSamples = [&]
    {
        return captured;
    };
    display.setSource(m, true);
    juce::Image canvas(juce::Image::RGB, 1240, 120, true);

    // The tick and the painting of the columns it changed, as the message thread does every 10 ms.
    const auto tick = [&]
    {
        if (captured + tickSamples > recordingLength)
        {
            captured = 0;
            display.position = 0;
        }
        const auto before = captured;
        captured += tickSamples;
        display.tick();
        juce::Graphics g(canvas);
        const int left = (int)(1240 * before / recordingLength);
        const int right = (int)(1240 * captured / recordingLength) + 1;
        g.reduceClipRegion(left, 0, juce::jmax(1, right - left), 120);
        display.paintEntireComponent(g, false);
    };
    int64_t boundAt = 0;
    const auto bound = [&]
    {
        boundAt = (boundAt + tickSamples) % (recordingLength - tickSamples);
        benchmark::DoNotOptimize(ovrintoolbox::peakAbs(m->capture->samples + boundAt, (unsigned)tickSamples));
    };
    velumo::bench::measureAgainstBound(state, tick, bound);
    display.setSource(nullptr, false);
}
BENCHMARK(BM_WaveformTickWhileRecording)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ActivationAfterAChannelCountChange(benchmark::State& state)
{
    Environment environment;
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->channels = 2u;
    auto page = std::make_unique<MeasurementPageComponent>();
    page->setBounds(0, 0, 1240, 640);
    uint32_t channels = 2;
    const auto activate = [&]
    {
        channels = channels == 2 ? 8 : 2;
        document->channels = channels;
        if (page->getRooms().createRoomWidgets(false))
            page->clearWaveform();
        benchmark::DoNotOptimize(page->createComponentSnapshot(page->getLocalBounds()).getPixelAt(600, 300));
    };
    const auto paintOnly = [&]
    {
        benchmark::DoNotOptimize(page->createComponentSnapshot(page->getLocalBounds()).getPixelAt(600, 300));
    };
    velumo::bench::measureAgainstBound(state, activate, paintOnly);
    page.reset();
}
BENCHMARK(BM_ActivationAfterAChannelCountChange)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
