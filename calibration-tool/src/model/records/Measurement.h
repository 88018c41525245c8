#pragma once

#include "dsp/toolbox/ToolboxTypes.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/records/CaptureData.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>

namespace ovrin
{
/** One loudspeaker channel of one measurement position. Owned by its MultiChannelMeasurement; the
    vectors' items are owned by the record and freed with it. */
struct ChannelMeasurement
{
    ChannelMeasurement() = default;
    ~ChannelMeasurement();
    ChannelMeasurement(const ChannelMeasurement&) = delete;
    ChannelMeasurement& operator=(const ChannelMeasurement&) = delete;

    ovrintoolbox::Vector<float> impresp;
    /** dB, fftLength / 2 + 1 values from 0 Hz to half the rate. */
    ovrintoolbox::Vector<float> spectrum;
    float gain = 1.0f;
    int32_t delay = 0;
    uint32_t sr = 0;
    ovrintoolbox::Vector<float> qvimpresp;
    ovrintoolbox::Vector<float> qvspectrum;
    /** The toolbox error code of the channel's processing, 0 on success; not saved. */
    int32_t error = 0;
};

/** One measurement position: the stimulus that was played, the recording and one record per
    processed channel. Reference counted; filled on workers before it is stored in the document. */
class MultiChannelMeasurement : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MultiChannelMeasurement>;

    /** The sweep that was played: frequencies in Hz, lengths in samples. All zero when new. */
    struct SStimulusParameters
    {
        double start = 0.0;
        double end = 0.0;
        double fadeOutWinStartHzFromEnd = 0.0;
        uint32_t length = 0;
        uint32_t silence = 0;
        uint32_t iterations = 0;
        /** Carried through the project file only. */
        uint32_t totalNbrOfSweeps = 0;
        double rampStartFreq = 0.0;
        double rampEndFreq = 0.0;
        double rampFinalAmplitude = 0.0;
    };

    /** An empty measurement (what a project load fills). */
    MultiChannelMeasurement() = default;
    MultiChannelMeasurement(uint32_t channelCount, bool async);
    ~MultiChannelMeasurement() override;

    /** Stores the record for the channel under the measurement's lock and takes ownership of it;
        an earlier record of that channel is deleted. */
    void setChannel(uint32_t channel, ChannelMeasurement* record);

    /** Fills Stimulus from the device's stimulus parameters, or from the settings when the list is
        empty. False when a required key is missing (the fields read so far stay set). */
    bool setStimulusParameters(const juce::StringPairArray& parameters, uint32_t sampleRate);

    /** The generated stimulus of the run; not saved. */
    ovrintoolbox::OwnedVector sweep;
    /** The recording of the run; not saved. */
    CaptureData::Ptr capture;
    ovrintoolbox::Vector<float> waveform;
    std::map<uint32_t, std::unique_ptr<ChannelMeasurement>> channels;
    uint32_t nbrOfChannels = 0;
    bool isAsync = false;
    SStimulusParameters Stimulus;
    /** Guards channels during setChannel. */
    juce::CriticalSection lock;

private:
    JUCE_DECLARE_NON_COPYABLE(MultiChannelMeasurement)
};
} // namespace ovrin
