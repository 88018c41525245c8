#pragma once

#include "dsp/jobs/DspJob.h"
#include "dsp/jobs/RecToImpJob.h"
#include "dsp/toolbox/ToolboxTypes.h"
#include "model/OvrinDocument.h"
#include "model/records/CaptureData.h"
#include "model/records/Measurement.h"

#include <cstdint>
#include <vector>

/**
    The first job after a measurement has been recorded. Over the whole recording it checks the
    levels, applies the inverse of the measurement microphone's calibration (when the project holds
    one), measures and removes the clock drift between playback and recording (when they ran on
    independent clocks), finds where each channel's response starts, and hands each channel's
    stretch to one RecToImpJob of the same group.

    Constructed by the measurement run in the processing group (progress total: channels + 1) and
    queued on the DspJobManager's pool; runs once on a worker. All or nothing: on any failure the
    recording keeps its samples, nothing is stored in the measurement and no RecToImpJob exists; on
    success the recording holds the corrected samples at the playback rate.
*/
class TimeDistCorrJob : public DspJob<TimeDistCorrJob>
{
public:
    /** The application settings the job reads (defaults as the settings file's). */
    struct Settings
    {
        double maxInterChannelDelayMs = 240.0;
        double maxInitialDelayMs = 1000.0;
        double startPointSafetyMarginMs = 50.0;
        double maxTimeDistFactor = 1.01;
        double minTimeDistFactor = 1.0000001;

        /** The values of the user settings. Any thread. */
        static Settings fromUserSettings();
    };

    /** One channel's share of a corrected recording, as a RecToImpJob gets it. */
    struct ChannelStretch
    {
        std::uint32_t channel = 0;
        /** E samples from the channel's start point, from otb_alloc; the receiver frees them. */
        ovrintoolbox::Vector<float> samples;
        int delay = 0;
        bool isSubwoofer = false;
    };

    /** What the stages read from the project and the measurement. */
    struct Input
    {
        int playbackRate = 0;
        int captureRate = 0;
        /** The project's microphone calibration (frequency Hz, gain dB); empty for none. */
        std::vector<ovrintoolbox::targetBreakPointS> micCalibration;
        std::vector<bool> isSubwoofer;
        std::uint32_t channelCount = 0;
        bool isAsync = false;
        const float* stimulus = nullptr;
        int stimulusCount = 0;
        ovrin::MultiChannelMeasurement::SStimulusParameters stimulusParameters;

        /** Reads document (its own project's rates, calibration and channel flags) and measurement. */
        static Input from(const ovrin::OvrinDocument& document,
                          const ovrin::MultiChannelMeasurement& measurement);

        /** What the deconvolution of a stretch of this measurement reads (no attenuation); the
            stretch keeps its samples. */
        RecToImpJob::Input channelInput(const ChannelStretch& stretch) const;
    };

    TimeDistCorrJob(std::uint64_t groupId, ovrin::OvrinDocument::Ptr document,
                    ovrin::MultiChannelMeasurement::Ptr measurement, ovrin::CaptureData::Ptr recording);

    /** Corrects the recording and queues one RecToImpJob per channel. Worker thread. */
    ovrintoolbox::ERR_CODE run() override;

    /** The stages without the pool: checks and corrects recording (replacing its samples only on
        success) and fills stretches, one per channel in ascending order. On failure returns the
        code with recording and stretches untouched. Any thread but the audio thread. */
    static ovrintoolbox::ERR_CODE process(const Input& input, const Settings& settings,
                                          ovrin::CaptureData& recording,
                                          std::vector<ChannelStretch>& stretches);

    /** The microphone correction filter for a calibration: filterLength taps at rate, the inverse of
        the curve (normalised to 0 dB between 100 Hz and 8 kHz, limited to 18 dB of boost), minimum
        phase. 94, 95 or a kernel's code on failure, with taps untouched. */
    static ovrintoolbox::ERR_CODE
    designMicCalFilter(const std::vector<ovrintoolbox::targetBreakPointS>& points, int rate, int filterLength,
                       std::vector<float>& taps);

    /** The playback clock's rate relative to the recording's (rho), measured from the first sweep
        and the extra sweep of channel 0 after all channels; see process for the codes (124 to 133). */
    static ovrintoolbox::ERR_CODE estimateClockRatio(const Input& input, const Settings& settings,
                                                     const float* recording, int count, double& ratio);

private:
    const ovrin::OvrinDocument::Ptr document;
    const ovrin::MultiChannelMeasurement::Ptr measurement;
    const ovrin::CaptureData::Ptr recording;

    JUCE_DECLARE_NON_COPYABLE(TimeDistCorrJob)
};
