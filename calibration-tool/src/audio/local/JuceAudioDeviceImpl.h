#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <velumo_io/Device.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin::audio
{
class VolumeControl;
}

/**
    A local sound output as a playback device of the plug-in interface: it streams to the JUCE
    device's outputs, plays the test stimuli itself (a host buffer, noise, or the low-frequency
    sweep), scales them with a master volume and per-channel attenuations, and reports a fixed
    filter topology. Without a stimulus every output carries a very low noise (about -72 dBFS).

    The host calls the device operations from the message thread and from workers; the stimulus
    callbacks run on the audio thread. Nothing throws across the interface.
*/
class JuceAudioDeviceImpl final : public velumo_io::Device2, public juce::AudioIODeviceCallback
{
public:
    /** Most output channels reported, and the size of the channel map. */
    static constexpr int kMaxChannels = 128;

    /** Wraps an output device (owned from now on); volumeControl may be null. */
    JuceAudioDeviceImpl(std::unique_ptr<juce::AudioIODevice> device,
                        std::unique_ptr<ovrin::audio::VolumeControl> volumeControl);
    ~JuceAudioDeviceImpl() override;

    // velumo_io::Device
    const char* name() const override;
    unsigned int getCapabilities() const override;
    unsigned int maxNoOfInputChannels() const override;
    velumo_io::EResult getInputChannelName(unsigned int channel, char* buffer,
                                           unsigned int size) const override;
    unsigned int maxNoOfOutputChannels() const override;
    velumo_io::EResult getOutputChannelName(unsigned int channel, char* buffer,
                                            unsigned int size) const override;
    bool enumerateSamplerates(unsigned int index, unsigned int* rate) const override;
    unsigned int defaultSamplerate() const override;
    velumo_io::EResult start(unsigned int rate, const int* channels, unsigned int count,
                             velumo_io::ICaptureCallback* capture) override;
    bool stop() override;
    velumo_io::EResult playStimulus(const float* samples, unsigned int count, const unsigned int* channels,
                                    unsigned int channelCount,
                                    velumo_io::IStimulusCallback* callback) override;
    velumo_io::EResult playStimulus(EStimulus kind, const unsigned int* channels, unsigned int channelCount,
                                    velumo_io::IStimulusCallback* callback) override;
    void stopStimulus() override;
    bool isStimulusPlaying() const override;
    velumo_io::EResult queryStimulus(EStimulus kind, unsigned int rate, char* buffer,
                                     unsigned int size) override;
    double queryStimulusLatency() const override;
    unsigned int getNumberOfSlots() const override { return 0; }
    bool setActiveSlot(unsigned int) override { return false; }
    unsigned int getActiveSlot() const override { return 0; }
    bool enumFilterSets(unsigned int, unsigned int, velumo_io::FilterSet**) const override { return false; }
    velumo_io::EResult loadFilterSetFromPath(unsigned int, const char*) override;
    velumo_io::EResult loadFilterSetFromXML(unsigned int, const char*, unsigned int) override;
    bool discardFilterSet(velumo_io::FilterSet*) override { return false; }
    void setFilteringEnabled(bool) override {}
    bool getFilteringEnabled() override { return false; }
    bool setMasterVolume(float volume) override;
    float getMasterVolume(char* buffer, unsigned int size) const override;
    float getChannelMaxAttenuation() const override { return 24.0f; }
    bool setChannelAttenuation(unsigned int channel, float attenuation) override;
    float getChannelAttenuation(unsigned int channel) const override;
    velumo_io::EResult getChannelName(EConfiguration, unsigned int, char*, unsigned int) const override;
    velumo_io::EResult getDeviceSettingsPanel(void* parent) override;
    velumo_io::EResult disposeOfSettingsPanel() override;
    velumo_io::EResult getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                              unsigned int size) const override;
    velumo_io::EResult getLastErrorMessage(char* buffer, unsigned int size) const override;

    // velumo_io::Device2
    bool isConnected() const override { return true; }
    velumo_io::EResult loadFilterSetFromPathWithProgress(unsigned int, const char*,
                                                         velumo_io::IProgressCallback*) override;
    velumo_io::EResult loadFilterSetFromXMLWithProgress(unsigned int, const char*, unsigned int,
                                                        velumo_io::IProgressCallback*) override;
    bool discardFilterSetWithProgress(velumo_io::FilterSet*, velumo_io::IProgressCallback*) override
    {
        return false;
    }
    velumo_io::EResult getSerialNumber(char*, unsigned int) const override;

    // juce::AudioIODeviceCallback (the device's audio thread)
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceError(const juce::String&) override {}
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;

private:
    enum StimulusState : int
    {
        stateIdle = 0,
        stateNoise = 2,
        stateLowSweep = 3,
        stateHostBuffer = 4,
        stateStopRequested = 6,
        stateAllDone = 7,
    };

    bool isStreaming() const;
    velumo_io::EResult takeStimulusChannels(const unsigned int* channels, unsigned int count);
    void setLastError(const juce::String& text);
    void renderStimulus(float* const* map, int numMapped, int numSamples);

    const std::unique_ptr<juce::AudioIODevice> device;
    const std::unique_ptr<ovrin::audio::VolumeControl> volumeControl;
    const std::string deviceName;
    const bool isAsio;
    std::vector<int> sampleRates;
    int defaultRate = 0;

    mutable std::mutex errorLock;
    juce::String lastError;

    // Set by start while the stream is stopped; read by the audio thread.
    std::vector<int> outputChannels;
    std::atomic<int> numOutputChannels{0};
    std::atomic<velumo_io::ICaptureCallback*> captureCallback{nullptr};

    // Stimulus: written by the stimulus operations while idle, then handed to the audio thread by
    // the release store of stimulusState.
    std::atomic<int> stimulusState{stateIdle};
    int stimulusLength = 0;
    int stimulusPos = 0;
    unsigned int stimulusChannelIndex = 0;
    std::vector<float> stimulusSamples;
    std::vector<unsigned int> stimulusChannels;
    velumo_io::IStimulusCallback* stimulusCallback = nullptr;

    std::atomic<float> masterGain{1.0f};
    float rampGain = 1.0f;           // audio thread only
    std::atomic<bool> fadeIn{false}; // the next stimulus starts from silence
    std::array<std::atomic<float>, kMaxChannels> channelGains;

    juce::Random random; // audio thread only
    std::atomic<juce::int64> pendingSeed{0};
};
