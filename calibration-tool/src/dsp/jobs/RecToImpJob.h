#pragma once

#include "dsp/jobs/DspJob.h"
#include "dsp/toolbox/ToolboxTypes.h"
#include "model/OvrinDocument.h"
#include "model/records/CaptureData.h"
#include "model/records/Measurement.h"

#include <cstdint>
#include <memory>

/**
    Turns one channel's stretch of a measurement recording into the channel's impulse response,
    level, delay and smoothed power spectrum, by spectral division with the stimulus sweep averaged
    over the sweep periods, and stores them as the channel's ChannelMeasurement.

    Created by TimeDistCorrJob on a worker (one per channel, in its group) and queued at once; runs
    once on a worker. On every path it stores a record for its channel: the results on success, an
    empty record carrying the error code on failure (never a half-filled one).
*/
class RecToImpJob : public DspChannelJob<RecToImpJob>
{
public:
    /** The application settings the job reads (defaults as the settings file's). */
    struct Settings
    {
        double approxPowerSpectrumResolHz = 1.0;
        double maxInterChannelDelayMs = 240.0;
        double smoothResdBOct = static_cast<double>(1.0f / 12.0f);
        double impulseResponseLenMs = 500.0;
        bool dataDump = false;

        /** The values of the user settings. Any thread. */
        static Settings fromUserSettings();
    };

    /** Everything one channel's processing reads; pointers stay valid for the call. */
    struct Input
    {
        std::uint32_t channel = 0;
        /** The playback rate fs, which the recording has after the time-distance correction. */
        int sampleRate = 0;
        /** The channel's stretch: E samples from its start point. */
        const float* segment = nullptr;
        int segmentLength = 0;
        /** The start point less the nominal start of the channel's block, samples at fs. */
        int channelDelay = 0;
        bool isSubwoofer = false;
        /** The channel's attenuation in dB during the measurement (0 for none). */
        float attenuationDb = 0.0f;
        /** The sweep that was played (at least stimulus.length samples) and its parameters. */
        const float* stimulus = nullptr;
        int stimulusCount = 0;
        ovrin::MultiChannelMeasurement::SStimulusParameters stimulusParameters;
    };

    /** Takes ownership of segment's items (otb_alloc block; an empty segment fails the input
        check). Reads the sample rate and the channel's attenuation from document, its own project,
        never from whichever project happens to be current. */
    RecToImpJob(std::uint64_t groupId, std::uint32_t channel, ovrin::OvrinDocument::Ptr document,
                ovrin::MultiChannelMeasurement::Ptr measurement, ovrin::CaptureData::Ptr recording,
                ovrintoolbox::Vector<float> segment, int channelDelay, bool isSubwoofer);
    ~RecToImpJob() override;

    /** Processes the channel and stores its record in the measurement. Worker thread. */
    ovrintoolbox::ERR_CODE runChannel(std::uint32_t channelIndex) override;

    /** The channel's record computed from input: on success impresp, spectrum, gain, delay and sr
        with error 0; on failure an empty record (gain 1, delay 0, sr 0) holding the code, which is
        also the returned code. Pure apart from the optional data dump; any thread but the audio
        thread. */
    static ovrintoolbox::ERR_CODE process(const Input& input, const Settings& settings,
                                          std::unique_ptr<ovrin::ChannelMeasurement>& record);

private:
    const ovrin::OvrinDocument::Ptr document;
    const ovrin::MultiChannelMeasurement::Ptr measurement;
    const ovrin::CaptureData::Ptr recording;
    ovrintoolbox::Vector<float> segment;
    const int channelDelay;
    const bool isSubwoofer;

    JUCE_DECLARE_NON_COPYABLE(RecToImpJob)
};
