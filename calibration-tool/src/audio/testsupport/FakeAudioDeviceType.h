#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velumo::test
{

class FakeAudioDevice;

/**
    What a fake device is and does, shared by every device object of that name (a capture input that
    is reopened gets a new device object with the same script). Scripted behaviour may change while
    a device streams; the device reads it at the start of every block.
*/
struct FakeDeviceScript
{
    /** Fills n samples of one input channel (the device's channel index) from sample position
        firstSample (counted from the stream's start). Runs on the device thread; must not allocate. */
    using InputSource = std::function<void(int channel, std::int64_t firstSample, float* dest, int n)>;
    /** Receives every block the callback wrote to the active outputs. Runs on the device thread. */
    using OutputSink = std::function<void(const float* const* outputs, int numOutputs, int n)>;

    juce::String name;
    juce::StringArray inputChannelNames;
    juce::StringArray outputChannelNames;
    juce::Array<double> sampleRates{44100.0, 48000.0};
    juce::Array<int> bufferSizes = defaultBufferSizes();
    /** When not empty, open fails with this text. */
    juce::String openError;
    bool controlPanel = false;
    int outputLatency = 0;

    /** Block sizes the device delivers in turn, cycling; empty: the opened buffer size. */
    std::vector<int> blockSizes;
    InputSource input;
    OutputSink output;

    /** 256, 512, 960, 1024 and 1920 frames. Built out of line: gcc, inlining the list into every
        script's constructor, takes the list's array for uninitialised. */
    static juce::Array<int> defaultBufferSizes();
};

/**
    A juce::AudioIODeviceType whose devices are scripted: channels, rates, buffer sizes, open errors,
    the input samples, the block sizes and the moment the stream stops. Its devices call their
    callback from a thread of their own, either block by block on request (pumpBlocks) or freely.
    The type must outlive the devices it creates.
*/
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType(const juce::String& typeName = "Fake");
    ~FakeAudioDeviceType() override;

    /** Adds a device (or replaces the script of one with that name); listed after the next scan.
        Returns the shared script. */
    std::shared_ptr<FakeDeviceScript> addDevice(FakeDeviceScript script);
    std::shared_ptr<FakeDeviceScript> getScript(const juce::String& name) const;

    /** The newest living device object created for that name, or null. */
    FakeAudioDevice* findDevice(const juce::String& name) const;

    /** Waits until a living device of that name streams; null after timeoutMs. */
    FakeAudioDevice* waitForPlayingDevice(const juce::String& name, int timeoutMs = 5000) const;

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    friend class FakeAudioDevice;
    void forget(FakeAudioDevice* device);

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<FakeDeviceScript>> scripts;
    juce::StringArray inputNames, outputNames;
    std::vector<FakeAudioDevice*> living;
};

/** A device of FakeAudioDeviceType. */
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice(FakeAudioDeviceType& type, std::shared_ptr<FakeDeviceScript> script, bool asInput,
                    bool asOutput);
    ~FakeAudioDevice() override;

    /** Runs n blocks on the device thread and returns once they ran (or the stream stopped). Returns
        the number of blocks that ran. */
    int pumpBlocks(int n);

    /** Runs blocks one after the other, paced at real time when realTime is set, for as long as the
        stream runs and again whenever it is restarted (a real device's clock does not wait to be
        told twice). */
    void runFreely(bool realTime);
    bool isRunningFreely() const;

    /** The stream ends by itself before the next block, as when a device is unplugged: the callback
        gets audioDeviceError with the text, then audioDeviceStopped, on the device thread. */
    void failBeforeNextBlock(const juce::String& error);

    /** Adds to the count of lost blocks the device reports. */
    void addXRuns(int count) { xruns += count; }

    /** Samples delivered since the stream started. */
    std::int64_t getSamplesDelivered() const { return samplesDelivered.load(); }
    bool isInputDevice() const { return asInput; }

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override { return 0; }
    bool hasControlPanel() const override;
    bool showControlPanel() override { return true; }
    int getXRunCount() const noexcept override { return xruns.load(); }

private:
    void run();
    bool runOneBlock(int blockIndex);
    void endStream(std::unique_lock<std::mutex>& lock);

    FakeAudioDeviceType& type;
    const std::shared_ptr<FakeDeviceScript> script;
    const bool asInput, asOutput;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    juce::BigInteger activeInputs, activeOutputs;
    double rate = 0.0;
    int bufferSize = 0;
    juce::String lastError;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::thread thread;
    bool threadShouldExit = false;
    bool freeRunning = false;
    bool realTimePace = false;
    int blocksRequested = 0;
    int blocksRun = 0;
    juce::String pendingFailure;
    std::atomic<int> xruns{0};
    std::atomic<std::int64_t> samplesDelivered{0};

    // Block buffers, sized when the device opens or the block sizes change.
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

/** An input source that plays the samples of one vector on every channel from position 0, then
    silence. The vector must outlive the stream. */
FakeDeviceScript::InputSource playSamples(const std::vector<float>* samples);

} // namespace velumo::test
