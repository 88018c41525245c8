#pragma once

#include "dsp/measurement/MeasurementJob.h"
#include "dsp/measurement/tests/MeasurementRig.h"
#include "dsp/measurement/tests/MeasurementTestSupport.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <simroom/SimulatedRoom.h>

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>

namespace measurementtest
{
constexpr double rate = 48000.0;
constexpr int fftLength = 1 << 16;

/** The spectrum of x, zero-padded to fftLength. */
inline std::vector<std::complex<double>> spectrum(const std::vector<double>& x)
{
    std::vector<double> in(fftLength, 0.0);
    std::copy_n(x.begin(), std::min<std::size_t>(x.size(), fftLength), in.begin());
    std::vector<std::complex<double>> out(fftLength / 2 + 1);
    auto* plan = fftw_plan_dft_r2c_1d(fftLength, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                      FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

/** The level in dB of a spectrum around f: power averaged over a sixth of an octave. */
inline double smoothedDb(const std::vector<std::complex<double>>& bins, double f)
{
    const double binHz = rate / fftLength;
    const auto lo = static_cast<std::size_t>(std::floor(f * std::pow(2.0, -1.0 / 12.0) / binHz));
    const auto hi =
        std::min(bins.size() - 1, static_cast<std::size_t>(std::ceil(f * std::pow(2.0, 1.0 / 12.0) / binHz)));
    double power = 0.0;
    for (auto k = lo; k <= hi; ++k)
        power += std::norm(bins[k]);
    return 10.0 * std::log10(power / static_cast<double>(hi - lo + 1));
}

/** The fractional lag d at which sum y[n + d] m[n] peaks, searched within +-3 samples of 0 with the
    band-limited interpolation of the correlation. */
inline double correlationPeakLag(const std::vector<std::complex<double>>& y,
                                 const std::vector<std::complex<double>>& m, double fromHz = 0.0)
{
    const auto firstBin = std::max<std::size_t>(1, static_cast<std::size_t>(fromHz * fftLength / rate));
    const auto correlation = [&](double tau)
    {
        double sum = 0.0;
        for (std::size_t k = firstBin; k + 1 < y.size(); ++k)
            sum += std::real(y[k] * std::conj(m[k]) *
                             std::polar(1.0, 2.0 * juce::MathConstants<double>::pi * static_cast<double>(k) *
                                                 tau / fftLength));
        return sum;
    };
    double best = 0.0;
    double bestValue = -1e300;
    for (double tau = -16.0; tau <= 16.0; tau += 0.25)
        if (const auto v = correlation(tau); v > bestValue)
        {
            bestValue = v;
            best = tau;
        }
    // Golden-section search around the best grid point.
    double a = best - 0.25, b = best + 0.25;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = correlation(c), fd = correlation(d);
    for (int i = 0; i < 40; ++i)
    {
        if (fc > fd)
        {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = correlation(c);
        }
        else
        {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = correlation(d);
        }
    }
    return (a + b) / 2.0;
}

/** What a channel's stored response is compared with. */
struct ChannelFigures
{
    double worstLevelDb = 0.0; ///< largest |measured - true| of the smoothed levels, 30 Hz to 0.9 end
    double worstLevelAtHz = 0.0;
    double alignmentSamples = 0.0; ///< measured lag less the expected one
    double broadbandLevelDb = 0.0; ///< 20 log10 of the stored gain
    bool subwoofer = false;
};

/** A measurement fixture with short sweeps and the comparison of a stored position with the room. */
class MeasurementRig : public MeasurementFixture
{
protected:
    void SetUp() override
    {
        MeasurementFixture::SetUp();
        auto& settings = SettingsManager::userSettings();
        settings.setValue(settingkeys::sweepFramesMs, 2000);
        settings.setValue(settingkeys::silenceFramesMs, 500);
        MeasurementManager::getInstance()->addListener(&listener);
    }

    void TearDown() override
    {
        MeasurementManager::getInstance()->removeListener(&listener);
        MeasurementFixture::TearDown();
    }

    static simroom::RoomSettings roomSettings(double clockErrorPpm)
    {
        simroom::RoomSettings s;
        s.seed = 20;
        s.layout = simroom::SpeakerLayout::Surround51;
        s.numListeningPositions = 1;
        s.recording.clockErrorPpm = clockErrorPpm;
        return s;
    }

    /** Starts a measurement of position 0 and waits until its processing has ended. */
    void measure()
    {
        // The layout's subwoofer, as the system configuration marks it.
        ovrin::OvrinFileManager::getInstance()->getDocument()->setSubwoofer(3, true);
        // The processing goes on to the time-correction designs, which need the device's topology.
        ovrin::OvrinFileManager::getInstance()->getDocument()->setDefaultTopology();
        ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] {
                return listener.has("processingCompleted 0 ok") ||
                       listener.has("processingCompleted 0 failed");
            },
            180000));
    }

    /** Every channel of the stored position against the room's true responses. The stimulus started
        at played sample startPlayed; the capture's first block began at recorded sample startRecorded. */
    std::vector<ChannelFigures> compare(const simroom::SimulatedRoom& room, const RoomPlayback& playback,
                                        double clockErrorPpm, double highestFraction = 0.9)
    {
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        EXPECT_EQ(document->getMeasurementIds(), std::vector<uint32_t>{0});
        ovrin::MultiChannelMeasurement::Ptr m;
        {
            const juce::ScopedLock sl(document->mutex);
            const auto found = document->measurements.find(0);
            if (found != document->measurements.end())
                m = found->second;
        }
        std::vector<ChannelFigures> figures;
        if (m == nullptr)
            return figures;
        EXPECT_EQ(m->capture, nullptr); // the stored position keeps only its results

        const double ratio = 1.0 + clockErrorPpm * 1e-6;
        const double preRoll = rate * 0.25;
        // Where the first sweep starts in the recording, at the playback clock.
        const double start = static_cast<double>(playback.playedAtStart.load()) -
                             (static_cast<double>(playback.recordedAtCaptureStart.load()) - preRoll) / ratio;
        const double endHz = m->Stimulus.end;
        EXPECT_EQ(m->Stimulus.end, rate / 2);

        for (int c = 0; c < room.getNumChannels(); ++c)
        {
            const auto found = m->channels.find(static_cast<uint32_t>(c));
            EXPECT_NE(found, m->channels.end()) << "channel " << c;
            if (found == m->channels.end())
                continue;
            const auto& record = *found->second;
            EXPECT_EQ(record.error, 0) << "channel " << c;
            if (record.impresp.size <= 0)
                continue;

            // The truth: the room's recorded response through the capture path's DC blocker.
            const auto truth =
                velumo::test::dcBlocked(room.getImpulseResponse(c, 0, rate, simroom::ResponseKind::Recorded));
            const double expectedLag = record.delay - start;
            const auto lag0 = static_cast<long>(std::lround(expectedLag));
            std::vector<double> measured(static_cast<std::size_t>(record.impresp.size));
            std::vector<double> aligned(measured.size(), 0.0);
            for (std::size_t n = 0; n < measured.size(); ++n)
            {
                measured[n] = static_cast<double>(record.impresp.items[n]) * record.gain;
                const long t = static_cast<long>(n) + lag0;
                if (t >= 0 && t < static_cast<long>(truth.size()))
                    aligned[n] = truth[static_cast<std::size_t>(t)];
            }
            const auto measuredBins = spectrum(measured);
            const auto trueBins = spectrum(aligned);

            ChannelFigures f;
            f.broadbandLevelDb = 20.0 * std::log10(record.gain);
            f.subwoofer = document->isSubwoofer(static_cast<uint32_t>(c));
            const auto step = std::pow(2.0, 1.0 / 48.0);
            double highest = -1e300;
            for (double hz = 30.0; hz <= highestFraction * endHz; hz *= step)
                highest = std::max(highest, smoothedDb(trueBins, hz));
            for (double hz = 30.0; hz <= highestFraction * endHz; hz *= step)
            {
                if (smoothedDb(trueBins, hz) < highest - 30.0)
                    continue;
                const double difference = smoothedDb(measuredBins, hz) - smoothedDb(trueBins, hz);
                if (std::fabs(difference) > std::fabs(f.worstLevelDb))
                {
                    f.worstLevelDb = difference;
                    f.worstLevelAtHz = hz;
                }
            }
            f.alignmentSamples =
                correlationPeakLag(trueBins, measuredBins) - (expectedLag - static_cast<double>(lag0));
            std::printf("channel %d: worst level difference %+.4f dB at %.0f Hz, alignment %+.4f samples, "
                        "gain %.2f dB, delay %d\n",
                        c, f.worstLevelDb, f.worstLevelAtHz, f.alignmentSamples, f.broadbandLevelDb,
                        record.delay);
            figures.push_back(f);
        }
        return figures;
    }

    static void expectAccurate(const std::vector<ChannelFigures>& figures, int channels)
    {
        ASSERT_EQ(static_cast<int>(figures.size()), channels);
        for (std::size_t c = 0; c < figures.size(); ++c)
        {
            EXPECT_LT(std::fabs(figures[c].worstLevelDb), 0.1)
                << "channel " << c << " at " << figures[c].worstLevelAtHz << " Hz";
            // A subwoofer's response lies below a few hundred hertz, where the sweep's start at 10 Hz
            // shapes the phase of what any measurement can see: its correlation peak moves by some
            // samples (about 13 here), a quarter of a millisecond.
            EXPECT_LT(std::fabs(figures[c].alignmentSamples), figures[c].subwoofer ? 24.0 : 0.1)
                << "channel " << c;
        }
    }
};

} // namespace measurementtest
