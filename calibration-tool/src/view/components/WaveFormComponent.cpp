/*
 * Shows a recording's envelope and, while following, fills the measurement's waveform points as
 * samples arrive. setSource rewinds position and may start the timer; each tick converts the
 * samples between position and the captured count into points, moves position on and repaints the
 * new columns. paint lays down the cached background and then draws one centred bar per column
 * from those points.
 */
#include "view/components/WaveFormComponent.h"

#include "audio/capture/CaptureManager.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "utils/graphics/BlankImage.h"

#include <algorithm>

namespace
{
const juce::Colour kLightGrey(0xFFD3D3D3);
const juce::Colour kLightBlue(0xFFADD8E6);
const juce::Colour kRed(0xFFFF0000);
} // namespace

WaveFormComponent::WaveFormComponent()
    : capturedSamples([] { return static_cast<int64_t>(CaptureManager::getInstance()->getCapturedFrames()); })
{
    setOpaque(true);
}

WaveFormComponent::~WaveFormComponent()
{
    stopTimer();
    source = nullptr;
    background = {};
}

void WaveFormComponent::setSource(
    const juce::ReferenceCountedObjectPtr<ovrin::MultiChannelMeasurement>& newSource, bool follow)
{
    source = newSource;
    if (source != nullptr)
    {
        // Starting from 0 makes the next tick compute the points again from the first sample. With
        // follow false, a timer that is already running goes on.
        position = 0;
        if (follow)
            startTimer(10);
    }
    else
    {
        stopTimer();
    }
    resized();
    repaint();
}

void WaveFormComponent::tick()
{
    if (source == nullptr)
        return;
    const auto capture = source->capture; // held while working
    if (capture == nullptr || capture->samples == nullptr)
        return;
    const int64_t L = capture->count;
    const int64_t N = source->waveform.size;
    if (L <= 0 || N <= 0 || source->waveform.items == nullptr)
        return;
    const auto T = std::clamp<int64_t>(capturedSamples ? capturedSamples() : 0, 0, L);
    // With L = 1000 and N = 300, going from position 0 to T = 500 fills points 0 to 149. Rounding
    // down leaves out a point whose samples are not all captured yet, and the next tick starts at
    // exactly that point.
    const auto first = std::max<int64_t>(0, position * N / L);
    const auto last = std::min(T * N / L, N);
    for (auto i = first; i < last; ++i)
    {
        // Every sample of the point's segment counts, so that no peak (or clipping) goes unseen.
        const auto s = i * L / N;
        // With more points than samples a segment can be empty; its point becomes 0.
        const auto e = (i + 1) * L / N;
        source->waveform.items[i] =
            e > s ? ovrintoolbox::peakAbs(capture->samples + s, static_cast<unsigned>(e - s)) : 0.0f;
    }
    const auto previous = position;
    position = T;
    const int64_t width = getWidth();
    // One column is taken back so that the grey line drawn at the end of the previous repaint is
    // painted over.
    const auto left = std::max<int64_t>(0, width * previous / L - 1);
    const auto right = std::min(width * T / L, width);
    if (right - left > 0 && getHeight() > 0)
        repaint(static_cast<int>(left), 0, static_cast<int>(right - left), getHeight());
}

void WaveFormComponent::paint(juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    if (background.isValid())
        g.drawImage(background, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(), clip.getX(),
                    clip.getY(), clip.getWidth(), clip.getHeight());
    if (source == nullptr)
        return;
    const int64_t N = source->waveform.size;
    const auto width = getWidth();
    const auto height = static_cast<float>(getHeight());
    if (N > 0 && source->waveform.items != nullptr && width > 0)
    {
        for (int x = clip.getX(); x < clip.getRight(); ++x)
        {
            const auto index = std::clamp<int64_t>(static_cast<int64_t>(x) * N / width, 0, N - 1);
            const auto v = source->waveform.items[index];
            g.setColour(v >= 0.99f ? kRed : kLightBlue);
            const auto b = v * height;
            if (b > 0.0f)
                g.fillRect(juce::Rectangle<float>(static_cast<float>(x), (height - b) * 0.5f, 1.0f, b));
        }
    }
    if (isTimerRunning() && getHeight() >= 1)
    {
        g.setColour(kLightGrey);
        // In a repaint requested by tick the clip ends at the newest column, so the line marks how
        // far the capture has come.
        g.fillRect(clip.getRight() - 1, 0, 1, getHeight());
    }
}

void WaveFormComponent::resized()
{
    if (getWidth() <= 0 || getHeight() <= 0)
    {
        background = {};
        return;
    }
    background = createBlankImage(getWidth(), getHeight());
    juce::Graphics g(background);
    g.fillAll(juce::Colours::white);
    g.setColour(kLightGrey);
    g.fillRect(0, getHeight() / 2, getWidth(), 1);
    g.drawRect(background.getBounds(), 1);
}
