#include "simroom/ImageSourceModel.h"

#include "Fftw.h"
#include "WindowedSinc.h"
#include "simroom/DeterministicRandom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace simroom
{
namespace
{
constexpr int kModalBands = 3;             // 62.5, 125 and 250 Hz: image sources all the way
constexpr double kMixingTime = 0.080;      // where the higher bands turn into the diffuse tail
constexpr double kMixingCrossfade = 0.010; // width of that hand-over
constexpr int kKernelHalfWidth = 16;       // taps on each side of a fractional delay
constexpr double kKaiserBeta = 8.0;
constexpr double kMinimumDistance = 0.1;  // a receiver never sits inside the source
constexpr double kBandFilterReach = 0.25; // seconds of padding against circular wrap of the band filters
constexpr double kEndFadeSeconds = 0.02;

/** Adds gains[s] times a unit impulse delayed by `delay` samples to each of the signals, as a
    Kaiser-windowed sinc (a whole-sample delay is a single tap); taps outside a signal are left out. */
void addFractionalDelay(double delay, const double* gains, std::vector<double>* signals, int numSignals)
{
    const long whole = static_cast<long>(std::floor(delay));
    double taps[2 * kKernelHalfWidth];
    for (int k = 0; k < 2 * kKernelHalfWidth; ++k)
    {
        const double x = static_cast<double>(whole - kKernelHalfWidth + 1 + k) - delay;
        taps[k] = kaiserWindowedSinc(x, kKernelHalfWidth, kKaiserBeta);
    }
    for (int s = 0; s < numSignals; ++s)
    {
        auto& out = signals[s];
        for (int k = 0; k < 2 * kKernelHalfWidth; ++k)
        {
            const long index = whole - kKernelHalfWidth + 1 + k;
            if (index >= 0 && index < static_cast<long>(out.size()))
                out[static_cast<std::size_t>(index)] += gains[s] * taps[k];
        }
    }
}

/** The mirror images of source and walls along one axis, with the log amplitude per band that
    their reflections cost. */
struct AxisImage
{
    double offset; // image coordinate minus receiver coordinate
    BandValues logGain;
};

std::vector<AxisImage> imagesAlongAxis(double roomSize, double source, double receiver,
                                       const BandValues& lowerWall, const BandValues& upperWall, double reach)
{
    BandValues logLower{}, logUpper{};
    for (int b = 0; b < kNumBands; ++b)
    {
        logLower[b] = 0.5 * std::log(1.0 - lowerWall[b]); // amplitude reflection = sqrt(1 - absorption)
        logUpper[b] = 0.5 * std::log(1.0 - upperWall[b]);
    }
    const int maxOrder = static_cast<int>(std::ceil(reach / (2.0 * roomSize))) + 1;
    std::vector<AxisImage> images;
    for (int n = -maxOrder; n <= maxOrder; ++n)
    {
        for (int q = 0; q <= 1; ++q)
        {
            AxisImage image;
            image.offset = (1 - 2 * q) * source + 2.0 * n * roomSize - receiver;
            const int lowerHits = std::abs(n - q);
            const int upperHits = std::abs(n);
            for (int b = 0; b < kNumBands; ++b)
                image.logGain[b] = lowerHits * logLower[b] + upperHits * logUpper[b];
            if (std::abs(image.offset) <= reach)
                images.push_back(image);
        }
    }
    std::sort(images.begin(), images.end(),
              [](const AxisImage& a, const AxisImage& b) { return std::abs(a.offset) < std::abs(b.offset); });
    return images;
}

/** 1 for reflections before the hand-over to the diffuse tail, 0 after, raised cosine between. */
double earlyWeight(double time)
{
    const double start = kMixingTime - kMixingCrossfade / 2.0;
    if (time <= start)
        return 1.0;
    if (time >= start + kMixingCrossfade)
        return 0.0;
    return 0.5 * (1.0 + std::cos(std::numbers::pi * (time - start) / kMixingCrossfade));
}

/** Purely specular paths decay too slowly in a shoebox: those running parallel to the floor meet
    only the walls and keep their energy far longer than in a furnished room, where scattering
    mixes them with the rest. So a late image is weakened by the mean number of reflections of a
    path of its length (S / 4V per metre, Eyring's mean free path) at the mean absorption: the
    decay becomes Eyring's, while the images' timing keeps the room's modes. The loss is tabulated
    over the path length, since a million images would otherwise spend most of their time in exp. */
class LateReflectionLoss
{
public:
    LateReflectionLoss(const ShoeboxRoom& room, double reach)
    {
        BandValues weighted{};
        for (int s = 0; s < kNumSurfaces; ++s)
            for (int b = 0; b < kNumBands; ++b)
                weighted[b] += room.surfaceAreaOf(static_cast<Surface>(s)) *
                               room.absorption[static_cast<std::size_t>(s)][b];
        const double reflectionsPerMetre = room.surfaceArea() / (4.0 * room.volume());
        std::array<double, kModalBands> logGainPerMetre{};
        for (int b = 0; b < kModalBands; ++b)
            logGainPerMetre[b] =
                reflectionsPerMetre * 0.5 * std::log(1.0 - weighted[b] / room.surfaceArea()) -
                0.5 * room.airAttenuationPerMetre[b];
        table.resize(static_cast<std::size_t>(reach / kStep) + 2);
        for (std::size_t i = 0; i < table.size(); ++i)
            for (int b = 0; b < kModalBands; ++b)
                table[i][b] = std::exp(logGainPerMetre[b] * kStep * static_cast<double>(i));
    }

    /** Amplitudes of an image at distance r (within the reach) in the modal bands. */
    void gainsAt(double r, double* gains) const
    {
        const double position = r / kStep;
        const auto i = std::min(static_cast<std::size_t>(position), table.size() - 2);
        const double fraction = position - static_cast<double>(i);
        for (int b = 0; b < kModalBands; ++b)
            gains[b] = (table[i][b] + fraction * (table[i + 1][b] - table[i][b])) / r;
    }

private:
    static constexpr double kStep = 0.01; // metres; the loss changes by well under 0.1 % per step
    std::vector<std::array<double, kModalBands>> table;
};

void addImageSources(const ShoeboxRoom& room, Vec3 source, Vec3 receiver, double sampleRate, double duration,
                     std::vector<double>* bandSignals)
{
    const double reach = kSpeedOfSound * duration;
    const auto& a = room.absorption;
    auto index = [](Surface s)
    {
        return static_cast<std::size_t>(s);
    };
    const auto xs = imagesAlongAxis(room.size.x, source.x, receiver.x, a[index(Surface::LeftWall)],
                                    a[index(Surface::RightWall)], reach);
    const auto ys = imagesAlongAxis(room.size.y, source.y, receiver.y, a[index(Surface::FrontWall)],
                                    a[index(Surface::BackWall)], reach);
    const auto zs = imagesAlongAxis(room.size.z, source.z, receiver.z, a[index(Surface::Floor)],
                                    a[index(Surface::Ceiling)], reach);
    const LateReflectionLoss lateLoss(room, reach);
    const double reachSquared = reach * reach;
    const auto length = static_cast<long>(bandSignals[0].size());
    BandValues gains{};

    for (const auto& ix : xs)
    {
        const double x2 = ix.offset * ix.offset;
        if (x2 > reachSquared)
            break;
        for (const auto& iy : ys)
        {
            const double xy2 = x2 + iy.offset * iy.offset;
            if (xy2 > reachSquared)
                break;
            for (const auto& iz : zs)
            {
                const double r2 = xy2 + iz.offset * iz.offset;
                if (r2 > reachSquared)
                    break;
                const double r = std::max(std::sqrt(r2), kMinimumDistance);
                const double time = r / kSpeedOfSound;
                const double delay = time * sampleRate;
                const double early = earlyWeight(time);
                if (early > 0.0)
                {
                    for (int b = 0; b < kNumBands; ++b)
                    {
                        const double logGain = ix.logGain[b] + iy.logGain[b] + iz.logGain[b] -
                                               0.5 * room.airAttenuationPerMetre[b] * r;
                        gains[b] = std::exp(logGain) / r * (b < kModalBands ? 1.0 : early);
                    }
                    addFractionalDelay(delay, gains.data(), bandSignals, kNumBands);
                    continue;
                }
                // Late reflections only feed the modal bands, which the band filters limit to 500 Hz,
                // so linear interpolation is exact enough there. They lose what the average path of
                // their length loses.
                lateLoss.gainsAt(r, gains.data());
                const long whole = static_cast<long>(delay);
                const double fraction = delay - static_cast<double>(whole);
                if (whole + 1 >= length)
                    continue;
                for (int b = 0; b < kModalBands; ++b)
                {
                    bandSignals[b][static_cast<std::size_t>(whole)] += gains[b] * (1.0 - fraction);
                    bandSignals[b][static_cast<std::size_t>(whole + 1)] += gains[b] * fraction;
                }
            }
        }
    }
}

void addDiffuseTail(const ShoeboxRoom& room, double sampleRate, int length, std::uint64_t noiseSeed,
                    std::vector<double>* bandSignals)
{
    // The image sources of a room of volume V arrive with an energy density of 4 pi c / V per second
    // (before absorption) at unit source strength; the tail continues that density.
    const double level = std::sqrt(4.0 * std::numbers::pi * kSpeedOfSound / (room.volume() * sampleRate));
    const BandValues times = room.reverberationTimes();
    BandValues envelope{}, decayPerSample{};
    for (int b = 0; b < kNumBands; ++b)
    {
        envelope[b] = level;
        decayPerSample[b] = std::pow(10.0, -3.0 / (times[b] * sampleRate)); // 60 dB per reverberation time
    }
    DeterministicRandom random(noiseSeed);
    for (int i = 0; i < length; ++i)
    {
        const double noise = random.gaussian();
        const double late = 1.0 - earlyWeight(i / sampleRate);
        for (int b = kModalBands; b < kNumBands; ++b)
        {
            bandSignals[b][static_cast<std::size_t>(i)] += late * envelope[b] * noise;
            envelope[b] *= decayPerSample[b];
        }
    }
}

/** Sums the band signals, each filtered by its band weight (zero phase, in the frequency domain). */
std::vector<double> combineBands(std::vector<double>* bandSignals, double sampleRate, int fftSize, int length)
{
    fft::RealFft<double> fft(fftSize);
    const int bins = fft.getNumBins();
    auto time = fft::allocate<double>(static_cast<std::size_t>(fftSize));
    auto spectrum = fft::allocate<std::complex<double>>(static_cast<std::size_t>(bins));
    auto sum = fft::allocate<std::complex<double>>(static_cast<std::size_t>(bins));
    for (int b = 0; b < kNumBands; ++b)
    {
        std::copy(bandSignals[b].begin(), bandSignals[b].end(), time.get());
        fft.forward(time.get(), spectrum.get());
        for (int k = 0; k < bins; ++k)
            sum[k] += spectrum[k] * bandWeight(b, k * sampleRate / fftSize);
    }
    fft.inverse(sum.get(), time.get());
    std::vector<double> result(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        result[static_cast<std::size_t>(i)] = time[i] / fftSize;
    return result;
}
} // namespace

std::vector<double> computeRoomResponse(const ShoeboxRoom& room, Vec3 source, Vec3 receiver,
                                        double sampleRate, int length, std::uint64_t noiseSeed)
{
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0) || length < 1)
        throw std::invalid_argument(
            "room response needs a sample rate of 8 to 384 kHz and a positive length");
    if (!room.contains(source) || !room.contains(receiver))
        throw std::invalid_argument("source and receiver must lie inside the room");

    const int fftSize = fft::nextPowerOfTwo(static_cast<std::size_t>(length + kBandFilterReach * sampleRate));
    std::vector<std::vector<double>> bands(kNumBands,
                                           std::vector<double>(static_cast<std::size_t>(fftSize), 0.0));
    addImageSources(room, source, receiver, sampleRate, length / sampleRate, bands.data());
    addDiffuseTail(room, sampleRate, length, noiseSeed, bands.data());
    auto response = combineBands(bands.data(), sampleRate, fftSize, length);

    // Nothing arrives before the direct sound: clear what the zero-phase band filters spread there.
    const double directDelay =
        std::max(distanceBetween(source, receiver), kMinimumDistance) / kSpeedOfSound * sampleRate;
    const long firstTap = static_cast<long>(std::floor(directDelay)) - kKernelHalfWidth + 1;
    std::fill(response.begin(), response.begin() + std::clamp<long>(firstTap, 0, length), 0.0);

    const int fade = std::min(length / 4, static_cast<int>(kEndFadeSeconds * sampleRate));
    for (int i = 0; i < fade; ++i)
        response[static_cast<std::size_t>(length - 1 - i)] *=
            0.5 * (1.0 - std::cos(std::numbers::pi * i / fade));
    return response;
}

} // namespace simroom
