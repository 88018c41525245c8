/*
 * Renders a complete recording for one listening position. The played signals are convolved with
 * the room's responses and summed to one capsule signal, which then runs sample by sample through
 * a capture chain made afresh for each call. The free render() first finds the channels that carry
 * signal, so that responses are requested for those alone.
 */
#include "simroom/OfflineRenderer.h"

#include "FftConvolution.h"
#include "RenderSetup.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace simroom
{

struct OfflineRenderer::Setup : RenderSetup
{
    using RenderSetup::RenderSetup;
};

OfflineRenderer::OfflineRenderer(const SimulatedRoom& room, int renderPosition, double rate)
    : setup(std::make_unique<Setup>(room, renderPosition, rate)), position(renderPosition), sampleRate(rate)
{
}

// Defined here because destroying the setup needs the complete Setup type.
OfflineRenderer::~OfflineRenderer() = default;
OfflineRenderer::OfflineRenderer(OfflineRenderer&&) noexcept = default;
OfflineRenderer& OfflineRenderer::operator=(OfflineRenderer&&) noexcept = default;

int OfflineRenderer::getNumChannels() const
{
    return static_cast<int>(setup->responses.size());
}

std::vector<float> OfflineRenderer::render(const std::vector<std::vector<float>>& played,
                                           int tailSamples) const
{
    if (played.size() > setup->responses.size())
        throw std::invalid_argument("more played signals than output channels");
    if (tailSamples < 0)
        throw std::invalid_argument("the tail must not be negative");

    // The longest signal sets the length of the recording.
    std::size_t playedLength = 0;
    for (const auto& signal : played)
        playedLength = std::max(playedLength, signal.size());
    const std::size_t totalPlayed = playedLength + static_cast<std::size_t>(tailSamples);
    // The capture clock's last samples look a little past the end, where the room still rings.
    const auto capsule =
        convolveAndSum(played, setup->responses, totalPlayed + ClockDriftResampler::kLookAhead + 2);

    CaptureChain chain = setup->makeCaptureChain();
    // Rounds a part sample up: 48004.8 gives 48005. Subtracting 1e-9 keeps a whole product that
    // rounding nudged upwards from gaining a sample.
    const auto converted =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(totalPlayed) * chain.getClockRatio() - 1e-9));
    chain.setConversionLimit(converted);

    std::vector<float> recording;
    recording.reserve(static_cast<std::size_t>(converted) + 2);
    float out[2];
    // The converted count ends the loop, not the input length. Zeros follow once the capsule
    // signal runs out, and a count of zero returns an empty recording.
    for (std::size_t i = 0; chain.getConvertedCount() < converted; ++i)
    {
        const float sample = i < capsule.size() ? static_cast<float>(capsule[i]) : 0.0f;
        const int produced = chain.push(sample, out);
        recording.insert(recording.end(), out, out + produced);
    }
    return recording;
}

OfflineRenderer::OfflineRenderer(const SimulatedRoom& room, int renderPosition, double rate,
                                 const std::vector<int>& channels)
    : setup(std::make_unique<Setup>(room, renderPosition, rate, channels)), position(renderPosition),
      sampleRate(rate)
{
}

std::vector<float> render(const SimulatedRoom& room, const std::vector<std::vector<float>>& played,
                          int position, double sampleRate, int tailSamples)
{
    // Checked before any responses are requested.
    if (static_cast<int>(played.size()) > room.getNumChannels())
        throw std::invalid_argument("more played signals than output channels");
    // Indices refer to positions in played, so silent channels keep their place and the others
    // stay matched to their loudspeakers.
    std::vector<int> playing;
    for (std::size_t c = 0; c < played.size(); ++c)
        if (std::any_of(played[c].begin(), played[c].end(), [](float v) { return v != 0.0f; }))
            playing.push_back(static_cast<int>(c));
    // An empty list would request every channel's response, so channel 0 alone stands in.
    if (playing.empty())
        playing.push_back(0); // the room still needs a response to know its channels
    return OfflineRenderer(room, position, sampleRate, playing).render(played, tailSamples);
}

} // namespace simroom
