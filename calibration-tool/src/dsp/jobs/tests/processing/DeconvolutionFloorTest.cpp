// The deconvolution of a noise-free take whose sweep stops below Nyquist: what the stored spectrum
// holds above the sweep is the processing's own noise, and it must stay far below the band. (With
// the 5 Hz high-pass in single precision it is a plateau some 20 dB below the band at 96 kHz.)
#include "dsp/jobs/RecToImpJob.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/ToolboxVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{
// A 5 s sweep to 20 kHz. The stored response starts 10 ms before its peak; the ringing of the
// sweep's band edge that this cut leaves spreads over the top octaves, at -54 dB re the band at
// 21 kHz with a 300 Hz fade and below -62 dB with a 2 kHz one, which leaves the test its margin.
constexpr int rate = 96000;
constexpr int sweepLength = 5 * rate, silence = rate / 2;
constexpr double sweepStart = 10.0, sweepEnd = 20000.0, fadeOut = 2000.0;
constexpr int arrival = rate / 20;

struct Take
{
    ovrintoolbox::Vector<float> sweep;
    std::vector<float> stretch;

    Take()
    {
        EXPECT_EQ(ovrintoolbox::generateLogSweep(&sweep, sweepLength, 0, rate, sweepStart, sweepEnd, fadeOut),
                  ovrintoolbox::OK);
        // The room is a plain path: the sweep arrives 50 ms late at half amplitude.
        const int maxInterChannelDelay = rate * 240 / 1000;
        stretch.assign(sweepLength + silence - maxInterChannelDelay, 0.0f);
        for (int i = 0; i < sweepLength && i + arrival < static_cast<int>(stretch.size()); ++i)
            stretch[static_cast<size_t>(i + arrival)] = 0.5f * sweep.items[i];
    }
    ~Take() { ovrintoolbox::releaseVector(sweep); }
};

double binHz(const ovrintoolbox::Vector<float>& spectrum, int k)
{
    return static_cast<double>(k) * (rate / 2.0) / (spectrum.size - 1);
}
} // namespace

TEST(Deconvolution, NoiseFreeTakeLeavesNothingAboveTheSweep)
{
    const Take take;
    RecToImpJob::Input in;
    in.channel = 0;
    in.sampleRate = rate;
    in.segment = take.stretch.data();
    in.segmentLength = static_cast<int>(take.stretch.size());
    in.stimulus = take.sweep.items;
    in.stimulusCount = take.sweep.size;
    in.stimulusParameters.start = sweepStart;
    in.stimulusParameters.end = sweepEnd;
    in.stimulusParameters.fadeOutWinStartHzFromEnd = fadeOut;
    in.stimulusParameters.length = sweepLength;
    in.stimulusParameters.silence = silence;
    in.stimulusParameters.iterations = 1;
    std::unique_ptr<ovrin::ChannelMeasurement> record;
    ASSERT_EQ(RecToImpJob::process(in, {}, record), ovrintoolbox::OK);
    const auto& spectrum = record->spectrum;
    ASSERT_GT(spectrum.size, 1000);

    // In-band: the mean level from 100 Hz to 10 kHz (the response is flat there).
    double sum = 0.0;
    int count = 0;
    float above = -1000.0f;
    double worstHz = 0.0;
    for (int k = 0; k < spectrum.size; ++k)
    {
        const double hz = binHz(spectrum, k);
        if (hz >= 100.0 && hz <= 10000.0)
        {
            sum += spectrum.items[k];
            ++count;
        }
        if (hz > 21000.0 && spectrum.items[k] > above)
        {
            above = spectrum.items[k];
            worstHz = hz;
        }
    }
    const double inBand = sum / count;
    std::cout << "[ figures  ] in-band " << inBand << " dB; above 21 kHz at most " << above - inBand
              << " dB re in-band (at " << worstHz << " Hz)\n";
    EXPECT_LT(above - inBand, -60.0);
}
