#pragma once

#include <velumo_io/Device.h>
#include <velumo_io/testing/CallLog.h>
#include <velumo_io/testing/FakeFilterSet.h>
#include <velumo_io/testing/FakeScripts.h>

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumo_io::testing
{

/** An in-process Device2 that answers from a FakeDeviceScript and records every call in a CallLog.
    It keeps the state a real device keeps (stream, stimulus, slots, volume, attenuations, error
    text) and follows the interface's rules, so host code can be tested against it; scripted results
    and throwing operations stand in for faulty devices. Thread-safe.

    The test drives the device's own threads through deliverCapture and completeStimulus. */
class FakeDevice final : public Device2
{
public:
    FakeDevice(FakeDeviceScript script, std::shared_ptr<CallLog> log);
    ~FakeDevice() override;

    // Device
    const char* name() const override;
    unsigned int getCapabilities() const override;
    unsigned int maxNoOfInputChannels() const override;
    EResult getInputChannelName(unsigned int channel, char* buffer, unsigned int size) const override;
    unsigned int maxNoOfOutputChannels() const override;
    EResult getOutputChannelName(unsigned int channel, char* buffer, unsigned int size) const override;
    bool enumerateSamplerates(unsigned int index, unsigned int* rate) const override;
    unsigned int defaultSamplerate() const override;
    EResult start(unsigned int rate, const int* channels, unsigned int count,
                  ICaptureCallback* capture) override;
    bool stop() override;
    EResult playStimulus(const float* samples, unsigned int count, const unsigned int* channels,
                         unsigned int channelCount, IStimulusCallback* callback) override;
    EResult playStimulus(EStimulus kind, const unsigned int* channels, unsigned int channelCount,
                         IStimulusCallback* callback) override;
    void stopStimulus() override;
    bool isStimulusPlaying() const override;
    EResult queryStimulus(EStimulus kind, unsigned int rate, char* buffer, unsigned int size) override;
    double queryStimulusLatency() const override;
    unsigned int getNumberOfSlots() const override;
    bool setActiveSlot(unsigned int slot) override;
    unsigned int getActiveSlot() const override;
    bool enumFilterSets(unsigned int slot, unsigned int index, FilterSet** set) const override;
    EResult loadFilterSetFromPath(unsigned int slot, const char* path) override;
    EResult loadFilterSetFromXML(unsigned int slot, const char* xml, unsigned int length) override;
    bool discardFilterSet(FilterSet* set) override;
    void setFilteringEnabled(bool enabled) override;
    bool getFilteringEnabled() override;
    bool setMasterVolume(float volume) override;
    float getMasterVolume(char* buffer, unsigned int size) const override;
    float getChannelMaxAttenuation() const override;
    bool setChannelAttenuation(unsigned int channel, float attenuation) override;
    float getChannelAttenuation(unsigned int channel) const override;
    EResult getChannelName(EConfiguration configuration, unsigned int channel, char* buffer,
                           unsigned int size) const override;
    EResult getDeviceSettingsPanel(void* parent) override;
    EResult disposeOfSettingsPanel() override;
    EResult getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                   unsigned int size) const override;
    EResult getLastErrorMessage(char* buffer, unsigned int size) const override;

    // Device2
    bool isConnected() const override;
    EResult loadFilterSetFromPathWithProgress(unsigned int slot, const char* path,
                                              IProgressCallback* progress) override;
    EResult loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml, unsigned int length,
                                             IProgressCallback* progress) override;
    bool discardFilterSetWithProgress(FilterSet* set, IProgressCallback* progress) override;
    EResult getSerialNumber(char* buffer, unsigned int size) const override;

    // Test controls, callable from any thread.

    /** The current script, including the state the device changed (volume, slot, error text). */
    FakeDeviceScript script() const;
    /** Changes the script under the device's lock. The name text returned earlier stays valid only
        while the name is not changed. Filter sets are taken from the script at construction only. */
    void updateScript(const std::function<void(FakeDeviceScript&)>& change);
    const std::shared_ptr<CallLog>& callLog() const { return log_; }

    bool isStreaming() const;
    unsigned int streamingRate() const;
    std::vector<int> streamingChannels() const;
    /** The samples and channels of the last playStimulus with samples. */
    std::vector<float> lastStimulusSamples() const;
    std::vector<unsigned int> lastStimulusChannels() const;
    /** The last filter-set document handed to loadFilterSetFromXML(WithProgress). */
    std::string lastLoadedXml() const;
    bool isSettingsPanelOpen() const;

    /** Hands one block to the capture callback as the device's audio thread would (captureStarted
        before the first block). Returns false when nothing was delivered: not streaming, no
        capture callback, no capture bit, or the callback asked to stop. The callback must not call
        stop from inside. */
    bool deliverCapture(const float* samples, unsigned int count);

    /** From now on calls of operation wait inside the device, after they were logged, until
        releaseHeld: a device busy with a long transfer, so that a test can act meanwhile. */
    void holdCallsOf(const std::string& operation);
    /** Lets every waiting call go on and holds no operation any more. Also done by the destructor. */
    void releaseHeld();
    /** The number of calls waiting now. */
    std::size_t heldCalls() const;

    /** Plays out the current stimulus as the device's audio thread would: stimulusStarted and
        stimulusFinished for each listed channel, then stimulusCompleted. Returns false when no
        stimulus plays. */
    bool completeStimulus();

private:
    void enter(const char* operation, std::initializer_list<std::string> arguments) const;
    std::optional<EResult> scriptedResult(const char* operation) const;
    EResult fail(EResult result, std::string message) const;
    EResult channelName(const char* operation, bool output, unsigned int channel, char* buffer,
                        unsigned int size) const;
    bool channelsInRange(const unsigned int* channels, unsigned int count) const;
    EResult loadXml(unsigned int slot, const char* xml, unsigned int length, IProgressCallback* progress);
    bool discard(FilterSet* set, IProgressCallback* progress);

    const std::shared_ptr<CallLog> log_;
    const std::string objectName_;

    void waitWhileHeld(const char* operation) const;

    mutable std::mutex mutex_;
    // Calls of held operations wait on holdReleased_ (under holdMutex_) in the caller's thread.
    mutable std::mutex holdMutex_;
    mutable std::condition_variable holdReleased_;
    std::set<std::string> heldOperations_;
    mutable std::size_t heldCalls_ = 0;
    // Held while the capture callback runs, so that stop() never returns while a block is handed over.
    std::mutex captureMutex_;
    mutable FakeDeviceScript script_; // const operations may consume the error text
    std::vector<std::vector<std::unique_ptr<FakeFilterSet>>> slots_;
    std::vector<float> attenuations_;
    bool streaming_ = false;
    unsigned int streamingRate_ = 0;
    std::vector<int> streamingChannels_;
    ICaptureCallback* capture_ = nullptr;
    bool captureStartedSent_ = false;
    bool captureDropped_ = false;
    bool stimulusPlaying_ = false;
    IStimulusCallback* stimulusCallback_ = nullptr;
    std::vector<unsigned int> stimulusChannels_;
    std::vector<float> stimulusSamples_;
    std::string lastLoadedXml_;
    bool settingsPanelOpen_ = false;
};

} // namespace velumo_io::testing
