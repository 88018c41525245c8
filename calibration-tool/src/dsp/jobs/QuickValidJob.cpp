/*
 * Predicts a channel's corrected sound by sending a unit impulse through its stored mixed-phase
 * FIIR filter and applying the result to the measurements. The impulse response and its spectrum
 * are stored with the filters first, before the measurements are checked. Then the aligned
 * responses are convolved with that impulse response, while the spectra are corrected by adding
 * the filter's spectrum bin by bin. The corrected data stay in local owners until every position
 * has succeeded and are stored together under the document's lock.
 */
#include "dsp/jobs/QuickValidJob.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/OvrinFileManager.h"
#include "model/SpectrumLength.h"
#include "utils/settings/SettingKeys.h"
#include "utils/text/FloatArrayText.h"

#include <algorithm>

using namespace ovrintoolbox;

namespace
{
// Value a filter record must carry before its process function is called.
constexpr std::uint64_t fiirMagic = 0xCAFEBABEu;
}

QuickValidJob::QuickValidJob(std::uint64_t group, std::uint32_t channelIndex, ovrin::OvrinDocument::Ptr doc)
    : DspChannelJob<QuickValidJob>(group, "QuickValidJob", channelIndex), document(std::move(doc))
{
}

// Asks the file manager's current document, not the one this job holds.
int QuickValidJob::getNumberOfFilterDesignRates()
{
    return static_cast<int>(
        ovrin::OvrinFileManager::getInstance()->getDocument()->getFilterDesignRates().size());
}

ERR_CODE QuickValidJob::runChannel(std::uint32_t c)
{
    const int fs = static_cast<int>(document->srPlay.get());
    const bool dump = jobsettings::dataDump();
    const juce::String rateAndChannel = juce::String(fs) + "_Ch" + juce::String(c);
    // May be null. That is rejected only with the other measurement checks further down, so the
    // filter's own response is stored even without channel data.
    const auto data = document->getChannelData(c);
    if (dump && data != nullptr)
        dumpFloatsToTextFile("impAvg" + juce::String(fs) + "_Ch" + juce::String(c), data->avgImpResp.items,
                             static_cast<size_t>(data->avgImpResp.size));

    // Every position with the channel's record; the spectra come with the responses.
    const ChannelResponses responses(*document, c);
    const int positions = responses.count();

    const double averageMs = jobsettings::real(settingkeys::averageImpulseResponseLenMs, 186.0);
    const double smoothing = jobsettings::real(settingkeys::smoothResdBOct, 0.0833333358168602);
    const int transform = ovrin::spectrumTransformLength(static_cast<std::uint32_t>(fs));
    // Length of the corrected responses in samples, rounded to nearest: 186 ms at 44100 Hz gives
    // 8202.6, hence 8203.
    const int corrected = static_cast<int>(fs * (averageMs / 1000.0) + 0.5);
    // One-sided spectrum with both ends included: a transform of 2048 has 1025 bins.
    const int bins = transform / 2 + 1;

    // The filter's impulse response, filtered through the stored object with nobody else using it.
    OtbPtr<float> impulse;
    {
        // The filter keeps state between calls and is shared through the document, so the lock is
        // held for the whole run, not just for the lookup.
        const juce::ScopedLock lock(document->mutex);
        auto& record = document->getChannelFilters(c).forRate(static_cast<std::uint32_t>(fs));
        FIIR_FILTER_tag* filter = record.mixedPhaseFIIR;
        if (filter == nullptr || filter->magic != fiirMagic || transform <= 9)
            return CREATEFIIRIMPULSERESPONSE_INVALID_INPUT;
        impulse = makeOtbArray<float>(transform);
        if (!impulse)
            return CREATEFIIRIMPULSERESPONSE_MEM_ALLOC_ERR;
        std::fill(impulse.get(), impulse.get() + transform, 0.0f);
        impulse[0] = 1.0f;
        // The first reset keeps earlier use of the filter out of the impulse response; the one
        // after the run keeps the impulse's remains out of the next use. The buffer is both input
        // and output.
        fiirReset(filter);
        filter->process(filter, impulse.get(), impulse.get(), static_cast<unsigned>(transform), 0, 1);
        fiirReset(filter);
    }
    float* filterSpectrum = nullptr;
    if (const ERR_CODE code = imp2spectrum(impulse.get(), transform, &filterSpectrum, bins, true, false);
        code != OK)
    {
        // The call may have allocated the block before failing, and no owner holds it yet.
        otb_free(filterSpectrum);
        return code;
    }
    // The document owns both blocks from here; keep a copy of the spectrum for the sums below.
    std::vector<float> filterDb(filterSpectrum, filterSpectrum + bins);
    // The convolutions below need the impulse response after its block has been released to the
    // document, where another thread could replace it.
    std::vector<float> filterImpulse(impulse.get(), impulse.get() + transform);
    {
        const juce::ScopedLock lock(document->mutex);
        document->getChannelFilters(c).setMixedPhaseFIIRResponse(
            static_cast<std::uint32_t>(fs), filterSpectrum, bins, impulse.release(), transform);
    }

    // Starts false without positions. Each spectrum must have exactly as many bins as the
    // filter's, because the two are added index by index.
    bool spectraPresent = positions > 0;
    for (const auto* record : responses.records)
        spectraPresent = spectraPresent && record->spectrum.items != nullptr && record->spectrum.size == bins;
    // The negated comparison also rejects a smoothing value that is not a number. Passing this
    // check guarantees at least one position for the division below, and non-null channel data.
    // Since bins must be odd and at least 1024, 1025 is the smallest count accepted.
    if (responses.length < 8 || positions < 1 || responses.missing > 0 || !(smoothing <= 2.0) ||
        corrected < 8 || bins < 1024 || bins % 2 == 0 || !isSupportedSampleRate(fs) || !spectraPresent ||
        data == nullptr || data->avgSpectrum.items == nullptr || data->avgSpectrum.size != bins)
        return CREATEQUICKVALDATA_INVALID_INPUT;

    // The corrected average is the average of the responses aligned as the channel data aligned them.
    std::vector<std::vector<float>> aligned;
    if (const ERR_CODE code = responses.alignedCopies(fs, document->isSubwoofer(c), aligned); code != OK)
        return code;
    if (dump)
        for (int i = 0; i < positions; ++i)
            dumpFloatsToTextFile("impAfterTimeAlign" + rateAndChannel + "_" + juce::String(i),
                                 aligned[i].data(), static_cast<size_t>(responses.length));

    // Everything is collected here first, so a failure at a later position leaves the previously
    // stored validation untouched.
    std::vector<OtbPtr<float>> correctedResponses, correctedSpectra;
    OtbPtr<float> average = makeOtbArray<float>(corrected);
    OtbPtr<float> averageSpectrum = makeOtbArray<float>(bins);
    if (!average || !averageSpectrum)
        return CREATEQUICKVALDATA_MEM_ALLOC_ERR;
    std::fill(average.get(), average.get() + corrected, 0.0f);
    for (int i = 0; i < positions; ++i)
    {
        auto response = makeOtbArray<float>(corrected);
        auto spectrum = makeOtbArray<float>(bins);
        if (!response || !spectrum)
            return CREATEQUICKVALDATA_MEM_ALLOC_ERR;
        // A response shorter than the corrected length counts as followed by zeros.
        const int available = std::min(corrected, responses.length);
        std::copy(aligned[i].begin(), aligned[i].begin() + available, response.get());
        std::fill(response.get() + available, response.get() + corrected, 0.0f);
        // Filters in place: out points at the block response owns, and the convolution is cut to
        // the corrected length.
        float* out = response.get();
        if (const ERR_CODE code = fftfilt(&out, corrected, filterImpulse.data(), transform, &out, corrected);
            code != OK)
            return code;
        const float* measured = responses.records[i]->spectrum.items;
        // On a dB scale adding stands for multiplying magnitudes: 75 dB measured and -3 dB from
        // the filter give 72 dB.
        for (int b = 0; b < bins; ++b)
            spectrum[b] = measured[b] + filterDb[b];
        for (int k = 0; k < corrected; ++k)
            average[k] += response[k];
        correctedResponses.push_back(std::move(response));
        correctedSpectra.push_back(std::move(spectrum));
    }
    for (int k = 0; k < corrected; ++k)
        average[k] /= static_cast<float>(positions);
    // The filter is the same for every position, so the stored average spectrum is corrected
    // directly instead of being derived from the averaged response.
    for (int b = 0; b < bins; ++b)
        averageSpectrum[b] = data->avgSpectrum.items[b] + filterDb[b];

    // Dumped before the hand-over, because the local owners are null once released.
    if (dump)
    {
        dumpFloatsToTextFile("QuickValidImpRespAvg_Ch" + juce::String(c), average.get(),
                             static_cast<size_t>(corrected));
        for (int i = 0; i < positions; ++i)
            dumpFloatsToTextFile("QuickValidImpResp_" + rateAndChannel + "_" + juce::String(i),
                                 correctedResponses[i].get(), static_cast<size_t>(corrected));
    }
    {
        // One lock covers the averages and all positions, so a reader holding it never finds new
        // averages beside old positions. Each release() passes its block on to adoptVector.
        const juce::ScopedLock lock(document->mutex);
        adoptVector(data->avgQVImpResp, average.release(), corrected);
        adoptVector(data->avgQVSpectrum, averageSpectrum.release(), bins);
        for (int i = 0; i < positions; ++i)
        {
            adoptVector(responses.records[i]->qvimpresp, correctedResponses[i].release(), corrected);
            adoptVector(responses.records[i]->qvspectrum, correctedSpectra[i].release(), bins);
        }
        if (dump)
        {
            auto& filters = document->getChannelFilters(c);
            for (const auto rate : filters.getSampleRates())
            {
                const auto& fir = filters.forRate(rate).timeCorrFIR;
                dumpFloatsToTextFile("TimeCorr_FIR_" + juce::String(rate) + "_Ch" + juce::String(c),
                                     fir.items, static_cast<size_t>(fir.size));
            }
        }
    }
    return OK;
}
