/*
 * Writes a project's FIIR filters as an XML tree, with one Channel element per channel that has
 * filters and one Coefficients element per usable filter and rate. The overload taking a document
 * settles the rate list, takes a snapshot and passes both to the overload that builds the tree.
 * Each output rate is mapped to the rate its filter was designed at, so one stored filter can
 * serve several rates. Along the way the crossover frequency is read off the smoothed response,
 * and each filter's gain and delay are estimated from its FIR taps.
 */
#include "model/FilterSetXml.h"

#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "utils/app/AppConstants.h"
#include "utils/audio/StandardSampleRates.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

namespace ovrin
{
namespace
{

// Transform length of the gain and delay estimate. The bin ranges below are counted in it, so
// changing it means recomputing them; the level range is centred on bin 16384, a quarter of the
// rate.
constexpr int estimateLength = 65536;
constexpr int levelFirstBin = 15565; // 0.2375 of the rate
constexpr int levelLastBin = 17203;  // 0.2625 of the rate
constexpr int sumFirstBin = 13004;   // 0.198 of the rate
constexpr int sumLastBin = 20643;    // 0.315 of the rate
constexpr int delaySearchRadius = 10;
// Trial positions stop here, so a filter whose largest tap lies more than delaySearchRadius beyond
// it gets no trial at all.
constexpr int delaySearchLastTap = estimateLength / 2;
constexpr uint32_t estimateMinTaps = 5;
constexpr uint32_t estimateMaxTaps = 2000000;

constexpr float crossoverDropDb = 3.0f;
constexpr float smoothingOctaves = 0.5f;

/** Formats value like printf with the given conversion, in the "C" locale whatever the process uses. */
juce::String formatChars(double value, std::chars_format format, int precision)
{
    // The fixed format is used for a float gain, which needs at most 47 characters with six
    // decimals: sign, 39 digits, point and decimals.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format, precision);
    return juce::String(buffer, static_cast<size_t>(result.ptr - buffer));
}

juce::String formatFloatList(const float* values, size_t count)
{
    // Nine significant digits are enough to read the same float back. Each value is followed by a
    // space, so 1 and 0.5 become "[1 0.5 ]" and an empty list becomes "[]".
    juce::String text("[");
    // The longest value, such as -1.23456789e-38, takes 15 characters and its space; the two extra
    // bytes are the brackets.
    text.preallocateBytes(count * 16 + 2);
    char buffer[32];
    for (size_t i = 0; i < count; ++i)
    {
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(values[i]),
                                          std::chars_format::general, 9);
        *result.ptr = ' ';
        text += juce::String(buffer, static_cast<size_t>(result.ptr + 1 - buffer));
    }
    return text + "]";
}

/** The crossover frequency in Hz found on the smoothed corrected response s of n bins spaced binHz
    apart, walking from the target's first breakpoint down (or, for a sub-woofer, from its last one
    up) until the response is 3 dB below the breakpoint's level; -1 when the walk reaches the target's
    limit or the end of the array first. */
int findCrossover(const std::vector<float>& s, double binHz, const ovrintoolbox::targetParamS& target,
                  bool subwoofer)
{
    const auto& points = target.tgtBreakPoints;
    if (points.empty() || s.empty() || !(binHz > 0.0))
        return -1;
    const auto last = static_cast<int64_t>(s.size()) - 1;
    const auto& start = subwoofer ? points.back() : points.front();
    // Nearest bin, halves to the even one; a breakpoint outside the array starts at its end.
    const double startBin = std::nearbyint(static_cast<double>(start.freq) / binHz);
    int64_t i = std::isfinite(startBin) ? static_cast<int64_t>(std::clamp(startBin, 0.0, double(last))) : 0;

    const double lowLimit = std::trunc(static_cast<double>(target.lowLimitHz));
    const double highLimit = std::trunc(static_cast<double>(target.highLimitHz));
    for (; i >= 0 && i <= last; i += subwoofer ? 1 : -1)
    {
        const double frequency = static_cast<double>(i) * binHz;
        // The limit is tested before the level, so a bin lying on the limit is not reported even
        // if it is 3 dB down. With a low limit of 20.7 Hz, cut to 20, the downward walk gives up
        // at the first bin at or below 20 Hz.
        if (subwoofer ? frequency >= highLimit : frequency <= lowLimit)
            return -1;
        if (start.gain - s[static_cast<size_t>(i)] >= crossoverDropDb)
            return static_cast<int>(std::lround(frequency));
    }
    return -1;
}

/** The smoothed copy of a spectrum in dB; zeros when smoothing fails. */
std::vector<float> smoothedSpectrum(const ovrintoolbox::Vector<float>& spectrum)
{
    // An empty result makes findCrossover return -1, so no crossover is written.
    if (spectrum.items == nullptr || spectrum.size <= 0)
        return {};
    std::vector<float> input(spectrum.items, spectrum.items + spectrum.size);
    std::vector<float> smoothed(input.size(), 0.0f);
    float* out = smoothed.data();
    if (ovrintoolbox::octMagnSmooth(input.data(), spectrum.size, &out, smoothingOctaves) != ovrintoolbox::OK)
        std::fill(smoothed.begin(), smoothed.end(), 0.0f);
    return smoothed;
}

/** One "Coefficients" element of topology "FIIR" for filter at exported rate and design rate. */
std::unique_ptr<juce::XmlElement> coefficientSet(const FiirFilterState& filter, uint32_t rate, int minPhase,
                                                 uint32_t designRate)
{
    auto set = std::make_unique<juce::XmlElement>("Coefficients");
    set->setAttribute("Topology", "FIIR");
    set->setAttribute("Fs", juce::String(rate));
    set->setAttribute("MinPhase", juce::String(minPhase));

    // Without a taps pointer the stored length is ignored and the list is written empty.
    const uint32_t taps = filter.taps[0] != nullptr ? filter.firLength : 0;
    juce::String extra;
    // A filter written for a multiple of its design rate carries the ratio instead of an estimate:
    // exported at 192000 from a 96000 design it says "SubSampled=2;". Otherwise the text looks
    // like "Gain=0.500000;Delay=12".
    if (rate != designRate && (designRate == 96000 || designRate == 88200))
    {
        extra = "SubSampled=" + juce::String(rate / designRate) + ";";
    }
    else
    {
        const auto estimate = estimateFilterGainDelay(filter.taps[0], taps);
        extra = "Gain=" + formatChars(estimate.gain, std::chars_format::fixed, 6) +
                ";Delay=" + juce::String(estimate.delay);
    }
    set->createNewChildElement("Extra")->addTextElement(extra);

    auto* fir = set->createNewChildElement("FIR");
    fir->setAttribute("NbrOfTaps", juce::String(taps));
    fir->createNewChildElement("taps")->addTextElement(formatFloatList(filter.taps[0], taps));

    auto* iir = set->createNewChildElement("IIR");
    const uint32_t sections = filter.sections != nullptr ? filter.sectionCount : 0;
    // Sections lie fiirSectionFloats apart in one array, but only the first four floats of each
    // are written.
    for (uint32_t s = 0; s < sections; ++s)
        iir->createNewChildElement("section")->addTextElement(
            formatFloatList(filter.sections + s * fiirSectionFloats, 4));
    iir->setAttribute("NbrOfSections", juce::String(sections));
    return set;
}

// A record counts only while its magic is the in-use mark; others are left out of the file just
// like null ones.
bool isUsable(const FiirFilterState* filter)
{
    return filter != nullptr && filter->magic == fiirMagicInUse;
}

juce::String rootElementName()
{
    // The configured name is used only when it is a valid XML name, since the root element could
    // not be written otherwise.
    const auto name = FeatureHolder::get(featurekey::filterSetRootElement, "Ovrin").toString();
    return juce::XmlElement::isValidXmlName(name) ? name : juce::String("Ovrin");
}
} // namespace

// Halves the rate until it is at most 96000: 192000 and 384000 give 96000, 176400 gives 88200, and
// 44100 stays. Both the lookup of stored filters and the "SubSampled" ratio depend on this
// mapping.
uint32_t filterDesignRate(uint32_t rate)
{
    while (rate > 96000)
        rate /= 2;
    return rate;
}

juce::String formatFilterNumberList(const float* values, size_t count)
{
    // A null pointer counts as an empty list, whatever count says.
    return formatFloatList(values, values != nullptr ? count : 0);
}

juce::String formatGeneralNumber(double value)
{
    // Six significant digits without trailing zeros: -3.25 stays "-3.25" and 1234567 becomes
    // "1.23457e+06".
    return formatChars(value, std::chars_format::general, 6);
}

// Not a plain getter: with the feature on, it first replaces the document's own list by the
// standard rates.
std::vector<uint32_t> getFilterSampleRates(OvrinDocument& document)
{
    if (static_cast<bool>(FeatureHolder::get(featurekey::useFullStandardRateList, false)))
        document.filterSampleRates = utility::standardSampleRates(); // marks modified when it differs
    return document.filterSampleRates;
}

// Estimates the gain as the mean magnitude around a quarter of the rate, then finds sign and
// position by trial. A pulse of that size is added to and subtracted from each tap near the
// largest one, and the trial with the greatest summed magnitude wins, because a pulse matching the
// filter adds up in phase. A lone tap of -0.5 at index 12 gives level 0.5; subtracting at 12
// doubles every bin, so the result is gain -0.5 and delay 12. Unusable input or a failed
// allocation returns the default result.
FilterGainDelay estimateFilterGainDelay(const float* taps, uint32_t count)
{
    FilterGainDelay result;
    if (taps == nullptr || count < estimateMinTaps || count > estimateMaxTaps)
        return result;

    const ovrintoolbox::RealFft fft(estimateLength);
    ovrintoolbox::RealBuffer time(estimateLength);
    ovrintoolbox::ComplexBuffer spectrum(estimateLength / 2 + 1);
    if (!fft.valid() || !time || !spectrum)
        return result;

    // Shorter filters are padded with zeros to the transform length, and taps beyond 65536 are
    // ignored, also in the peak search below.
    const int copied = static_cast<int>(std::min<uint32_t>(count, estimateLength));
    std::fill(time.get(), time.get() + estimateLength, 0.0f);
    std::copy(taps, taps + copied, time.get());
    fft.forward(time.get(), spectrum.get());

    double level = 0.0;
    for (int k = levelFirstBin; k <= levelLastBin; ++k)
        level += std::abs(std::complex<double>(spectrum[static_cast<size_t>(k)]));
    const double a = level / static_cast<double>(levelLastBin - levelFirstBin + 1);

    int peak = 0;
    // The strict comparison keeps the first of several equally large taps.
    for (int i = 1; i < copied; ++i)
        if (std::abs(taps[i]) > std::abs(taps[peak]))
            peak = i;

    // Adding a to tap i adds a * exp(-2 pi j k i / N) to bin k: the transform of each trial follows
    // from the one above without transforming again. All trials advance together bin by bin, each
    // rotating its term by one complex multiplication (in double, so 7640 steps stay far below float
    // resolution); the trials are independent, so the inner loop vectorises.
    constexpr int maxTrials = 2 * delaySearchRadius + 1;
    const int firstTrial = std::max(peak - delaySearchRadius, 0);
    // The window is cut at both ends: a peak at tap 3 tries taps 0 to 13, which is 14 trials. A
    // peak too far beyond the last allowed tap makes the difference negative, which becomes zero
    // trials.
    const int trials = std::max(0, std::min(peak + delaySearchRadius, delaySearchLastTap) - firstTrial + 1);
    double wRe[maxTrials] = {}, wIm[maxTrials] = {}, stepRe[maxTrials] = {}, stepIm[maxTrials] = {};
    double plus[maxTrials] = {}, minus[maxTrials] = {};
    for (int t = 0; t < trials; ++t)
    {
        const int i = firstTrial + t;
        const double stepAngle = -2.0 * std::numbers::pi * static_cast<double>(i) / estimateLength;
        stepRe[t] = std::cos(stepAngle);
        stepIm[t] = std::sin(stepAngle);
        // The phase is reduced to one turn in integers before it becomes an angle, which keeps the
        // start value accurate: for tap 12, 156048 becomes 24976.
        const auto firstPhase = static_cast<int64_t>(sumFirstBin) * i % estimateLength;
        const double firstAngle = -2.0 * std::numbers::pi * static_cast<double>(firstPhase) / estimateLength;
        wRe[t] = a * std::cos(firstAngle);
        wIm[t] = a * std::sin(firstAngle);
    }
    for (int k = sumFirstBin; k <= sumLastBin; ++k)
    {
        const double xRe = spectrum[static_cast<size_t>(k)].real();
        const double xIm = spectrum[static_cast<size_t>(k)].imag();
        // Runs over the full array for a fixed loop length. Slots beyond trials hold a zero pulse,
        // and their sums are not read afterwards.
        for (int t = 0; t < maxTrials; ++t)
        {
            const double pr = xRe + wRe[t], pi = xIm + wIm[t];
            const double mr = xRe - wRe[t], mi = xIm - wIm[t];
            plus[t] += std::sqrt(pr * pr + pi * pi);
            minus[t] += std::sqrt(mr * mr + mi * mi);
            // Kept aside because the next line still needs the old real part.
            const double nextRe = wRe[t] * stepRe[t] - wIm[t] * stepIm[t];
            wIm[t] = wRe[t] * stepIm[t] + wIm[t] * stepRe[t];
            wRe[t] = nextRe;
        }
    }

    // Both signs compete for one best value, and a later trial must exceed it, so the earliest
    // wins a tie. If no trial beats zero, as with all-zero taps or no trials, sign stays 0: the
    // gain is then 0 and the delay is the peak's index.
    double best = 0.0;
    int sign = 0;
    uint32_t delay = static_cast<uint32_t>(peak);
    for (int t = 0; t < trials; ++t)
    {
        if (plus[t] > best && plus[t] > minus[t])
        {
            sign = 1;
            delay = static_cast<uint32_t>(firstTrial + t);
            best = plus[t];
        }
        else if (minus[t] > best)
        {
            sign = -1;
            delay = static_cast<uint32_t>(firstTrial + t);
            best = minus[t];
        }
    }
    result.gain = static_cast<float>(sign * a);
    result.delay = delay;
    return result;
}

std::unique_ptr<juce::XmlElement> createFilterXml(OvrinDocument& document, const juce::String& topology,
                                                  int firstChannelNumber)
{
    juce::ignoreUnused(topology); // the writer knows one topology, "FIIR"
    // Fetched before the snapshot because this call may change the document, and the snapshot
    // should already include that.
    const auto rates = getFilterSampleRates(document);
    return createFilterXml(document.takeSnapshot(), rates, firstChannelNumber);
}

// Builds the tree from the snapshot alone, without going back to the document. ChannelCount gives
// all channels, while a channel with no filter record gets no Channel element. The caller owns the
// returned tree.
std::unique_ptr<juce::XmlElement> createFilterXml(const ProjectSnapshot& project,
                                                  const std::vector<uint32_t>& rates, int firstChannelNumber)
{
    auto root = std::make_unique<juce::XmlElement>(rootElementName());
    root->setAttribute("xmlns", filterSetNamespace);
    auto* mera = root->createNewChildElement("Mera");
    // Read once, so that the date and time written for an unstamped project belong to the same
    // moment.
    const auto now = juce::Time::getCurrentTime();
    const bool stamped = project.filterCreationDate.isNotEmpty();
    mera->setAttribute("ChannelCount", juce::String(project.channels));
    mera->setAttribute("CreationDate", stamped ? project.filterCreationDate : now.formatted("%d-%m-%Y"));
    mera->setAttribute("CreationTime", stamped ? project.filterCreationTime : now.formatted("%H:%M:%S"));
    mera->setAttribute("FileName", project.title + ".filter");
    mera->setAttribute("NumberRepresentation", "FloatingPoint");
    mera->setAttribute("ProjectName", project.title);
    mera->setAttribute("Technology", "Velumo");
    mera->setAttribute("Creator", appconstants::productIdentifier);
    mera->setAttribute("CreatorVersion", appconstants::productVersion);

    // A channel without its information record is taken to be on the output of its own index.
    const auto infoOf = [&project](uint32_t channel)
    {
        const auto found = project.chinfomap.find(channel);
        if (found != project.chinfomap.end())
            return found->second;
        TargetInfo info;
        info.output = channel;
        return info;
    };

    // Taken over all channels, including those without filters, so that the numbering below does
    // not shift when a channel has none.
    int64_t lowestOutput = 666;
    for (uint32_t c = 0; c < project.channels; ++c)
        lowestOutput = std::min<int64_t>(lowestOutput, infoOf(c).output);

    // The snapshot shares the records, whose contents jobs change in place under the document's
    // lock: read them under it.
    std::optional<juce::ScopedLock> recordLock;
    // Held in an optional declared outside the condition, so the lock lasts until the function
    // returns. A snapshot without a lock is read directly.
    if (project.recordLock != nullptr)
        recordLock.emplace(*project.recordLock);
    for (uint32_t c = 0; c < project.channels; ++c)
    {
        const auto filtersEntry = project.chfilters.find(c);
        if (filtersEntry == project.chfilters.end() || filtersEntry->second == nullptr)
            continue;
        const ChannelFilters& filters = *filtersEntry->second;
        const TargetInfo info = infoOf(c);
        const auto dataEntry = project.chdata.find(c);
        const ChannelData* data = dataEntry != project.chdata.end() ? dataEntry->second.get() : nullptr;

        auto* channel = mera->createNewChildElement("Channel");
        channel->setAttribute("Name", juce::String::fromUTF8(info.name.c_str()));
        // With -1 the number is the output plus one, so outputs 2 and 3 become 3 and 4. Otherwise
        // numbering starts from the lowest output: with firstChannelNumber 0 the same outputs
        // become 1 and 2.
        const int64_t number = firstChannelNumber == -1
                                   ? int64_t{info.output} + 1
                                   : int64_t{info.output} + firstChannelNumber + 1 - lowestOutput;
        channel->setAttribute("Number", juce::String(number));
        // The corrections are written as 0 when the channel has no data or the project sets
        // gainDelayInFilter.
        const bool withCorrections = data != nullptr && !project.gainDelayInFilter;
        channel->setAttribute("GaindB", formatGeneralNumber(withCorrections ? data->gainCorrection_dB : 0.0));
        channel->setAttribute("Delayms",
                              formatGeneralNumber(withCorrections ? data->delayCorrection_ms : 0.0));
        channel->setAttribute("Subwoofer", info.isSubwoofer ? "1" : "0");

        if (data != nullptr)
        {
            const auto target = project.chtargets.find(c);
            const auto smoothed = smoothedSpectrum(data->avgQVSpectrum);
            // The spectrum's values run from 0 Hz to half the playback rate.
            const double binHz = project.srPlay > 0 && smoothed.size() > 1
                                     ? project.srPlay / 2.0 / static_cast<double>(smoothed.size() - 1)
                                     : 1.0;
            if (target != project.chtargets.end())
                if (const int crossover = findCrossover(smoothed, binHz, target->second, info.isSubwoofer);
                    crossover >= 0)
                    channel->setAttribute("xoverFreq", juce::String(crossover));
        }

        // Starts at 0, so a channel whose spectra peak at -4 dB is still written with 0.
        float maxGain = 0.0f;
        for (const uint32_t rate : rates)
        {
            // Rates sharing a design rate each get their own element from the same record,
            // differing in "Fs" and in the extra text.
            const uint32_t designRate = filterDesignRate(rate);
            const auto perRate = filters.filters.find(designRate);
            if (perRate == filters.filters.end() || perRate->second == nullptr)
                continue;
            const FiltersForSampleRate& record = *perRate->second;
            // Mixed phase is written before minimum phase, marked 0 and 1. release() is needed
            // because the channel element takes ownership of its child.
            if (isUsable(record.mixedPhaseFIIR))
                channel->addChildElement(
                    coefficientSet(*record.mixedPhaseFIIR, rate, 0, designRate).release());
            if (isUsable(record.minPhaseFIIR))
                channel->addChildElement(coefficientSet(*record.minPhaseFIIR, rate, 1, designRate).release());
            // The maximum gain comes from the mixed-phase spectrum alone, and counts even when
            // that record's filter was not written.
            const auto& spectrum = record.mixedPhaseFIIRSpectrum;
            if (spectrum.items != nullptr && spectrum.size > 0)
                maxGain =
                    std::max(maxGain, *std::max_element(spectrum.items, spectrum.items + spectrum.size));
        }
        channel->setAttribute("MaxFilterGaindB", formatGeneralNumber(maxGain));
    }
    return root;
}
} // namespace ovrin
