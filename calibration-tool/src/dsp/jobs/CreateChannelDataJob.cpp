/*
 * Averages a channel over its measurement positions and then starts the channel's next stage. The
 * spectra are averaged as power from the stored responses, while the time-domain mean uses aligned
 * copies. The result is stored only once every step has succeeded; on an error the channel's old
 * data is removed and the follow-up is not called. The follow-up is shared by all jobs and guarded
 * by a mutex.
 */
#include "dsp/jobs/CreateChannelDataJob.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/TimeAlignment.h"
#include "dsp/jobs/TimeCorrFilterDesignJob.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/SpectrumLength.h"
#include "utils/settings/SettingKeys.h"
#include "utils/text/FloatArrayText.h"

#include <cmath>
#include <mutex>

using namespace ovrintoolbox;

namespace
{
using FollowUp = CreateChannelDataJob::FollowUp;

std::mutex& followUpMutex()
{
    static std::mutex mutex;
    return mutex;
}

FollowUp& followUpFunction()
{
    // The default is created on first use. Each access to this object has to hold followUpMutex,
    // since workers copy it while another thread may replace it.
    static FollowUp followUp =
        [](std::uint64_t group, std::uint32_t channel, const ovrin::OvrinDocument::Ptr& document)
    {
        DspJobManager::getInstance()->addJob(new TimeCorrFilterDesignJob(group, channel, document), true);
    };
    return followUp;
}
} // namespace

CreateChannelDataJob::CreateChannelDataJob(std::uint64_t group, std::uint32_t channelIndex,
                                           ovrin::OvrinDocument::Ptr doc)
    : DspChannelJob<CreateChannelDataJob>(group, "CreateChannelDataJob", channelIndex),
      document(std::move(doc))
{
}

FollowUp CreateChannelDataJob::setFollowUp(FollowUp followUp)
{
    const std::lock_guard<std::mutex> lock(followUpMutex());
    // After the swap the parameter holds the previous function, which is what the caller gets back
    // to restore later.
    std::swap(followUpFunction(), followUp);
    return followUp;
}

ERR_CODE CreateChannelDataJob::runChannel(std::uint32_t channelIndex)
{
    const ERR_CODE code = build(channelIndex);
    if (code != OK)
    {
        // Without this, an average from an earlier run would remain and look like the result of
        // the current measurements.
        document->removeChannelData(channelIndex);
        return code;
    }
    FollowUp followUp;
    {
        // The function is copied under the lock and called after its release, so a follow-up may
        // itself call setFollowUp without blocking on this non-recursive mutex.
        const std::lock_guard<std::mutex> lock(followUpMutex());
        followUp = followUpFunction();
    }
    if (followUp)
        followUp(groupId, channelIndex, document);
    return OK;
}

ERR_CODE CreateChannelDataJob::build(std::uint32_t c)
{
    const ChannelResponses responses(*document, c);
    const int fs = static_cast<int>(document->srPlay.get());
    const bool subwoofer = document->isSubwoofer(c);
    const double averageMs = jobsettings::real(settingkeys::averageImpulseResponseLenMs, 186.0);
    const double smoothing = jobsettings::real(settingkeys::smoothResdBOct, 0.0833333358168602);
    const int n = responses.count();
    const int length = responses.length;

    if (jobsettings::dataDump())
        for (int k = 0; k < n; ++k)
            dumpFloatsToTextFile("impNoTimeAlign_Ch" + juce::String(c) + "_" + juce::String(k),
                                 responses.imps[k], static_cast<size_t>(length));

    // Adding 0.5 rounds to the nearest sample: 186 ms at 48000 Hz gives 8928 samples.
    const int averageLength = static_cast<int>(averageMs / 1000.0 * fs + 0.5);
    const int bins = ovrin::spectrumTransformLength(static_cast<std::uint32_t>(fs)) / 2 + 1;
    // One position without a usable response rejects the whole run instead of averaging fewer. The
    // negated comparison also catches a NaN smoothing value. The last test keeps the response
    // within the transform: 32769 bins, for example, stand for 65536 samples. The limit
    // averageLength <= length is what keeps the summing loop over the aligned copies in bounds.
    if (length < 8 || n < 1 || responses.missing > 0 || !(smoothing <= 2.0) || averageLength > length ||
        averageLength < 1 || bins < 1024 || bins % 2 == 0 || length > 2 * bins - 2)
        return CREATECHANNELDATA_INVALID_INPUT;

    OtbPtr<float> meanSpectrum = makeOtbArray<float>(bins);
    OtbPtr<float> meanResponse = makeOtbArray<float>(averageLength);
    OtbPtr<float> spectrum = makeOtbArray<float>(bins);
    if (!meanSpectrum || !meanResponse || !spectrum)
        return CREATECHANNELDATA_MEM_ALLOC_ERR;
    std::fill(meanSpectrum.get(), meanSpectrum.get() + bins, 0.0f);
    std::fill(meanResponse.get(), meanResponse.get() + averageLength, 0.0f);

    for (int k = 0; k < n; ++k)
    {
        // The pointer is set anew for every position; the one spectrum buffer is overwritten each
        // round and added to the running sum.
        float* out = spectrum.get();
        if (const ERR_CODE code = imp2spectrum(responses.imps[k], length, &out, bins, false, true);
            code != OK)
            return code;
        for (int b = 0; b < bins; ++b)
            meanSpectrum[b] += out[b];
    }
    for (int b = 0; b < bins; ++b)
        meanSpectrum[b] /= static_cast<float>(n);
    // Widths up to 0.005 leave the mean unsmoothed. The smoothing reads and writes the same
    // buffer.
    if (smoothing > 0.005)
    {
        float* out = meanSpectrum.get();
        if (const ERR_CODE code =
                octMagnSmooth(meanSpectrum.get(), bins, &out, static_cast<float>(smoothing));
            code != OK)
            return code;
    }

    // Aligned copies: the alignment never touches what the positions store.
    std::vector<std::vector<float>> aligned;
    if (const ERR_CODE code = responses.alignedCopies(fs, subwoofer, aligned); code != OK)
        return code;
    // The mean is taken after alignment because responses arriving at different times would partly
    // cancel each other.
    for (const auto& response : aligned)
        for (int i = 0; i < averageLength; ++i)
            meanResponse[i] += response[i];
    for (int i = 0; i < averageLength; ++i)
        meanResponse[i] /= static_cast<float>(n);

    // The conversion to dB comes last, since averaging dB values would give another result: powers
    // 1 and 0.01 average to 0.505, about -3 dB, whereas their levels 0 and -20 dB would average to
    // -10. The small offset keeps the logarithm finite and puts an empty bin at -90 dB.
    for (int b = 0; b < bins; ++b)
        meanSpectrum[b] = 10.0f * std::log10(meanSpectrum[b] + 1e-9f);

    // No error return follows from here on, so the buffers can be released into the record without
    // a path that would lose them.
    auto* data = new ovrin::ChannelData();
    adoptVector(data->avgImpResp, meanResponse.release(), averageLength);
    adoptVector(data->avgSpectrum, meanSpectrum.release(), bins);
    document->setChannelData(data, c);
    return OK;
}
