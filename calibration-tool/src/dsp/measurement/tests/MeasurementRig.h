#pragma once

#include "audio/capture/CaptureManager.h"

#include <simroom/PlaybackSource.h>
#include <simroom/StreamingRenderer.h>
#include <velumo_io/testing/FakeDevice.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace measurementtest
{
/**
    The loudspeakers of the simulated room, fed with what the FakeDevice was told to play: once the
    device plays a stimulus and the capture has started, it plays the device's period on the listed
    channels one after the other, and when the whole sequence has been read it drives the device's
    completeStimulus. A stimulusStop of the device ends it early. Every take plays anew.

    All of it runs on the thread that renders the microphone (the player's, or a fake input device's):
    beforeBlock, the renderer's pull and afterBlock for every recorded block, in that order.
*/
class RoomPlayback final : public simroom::PlaybackSource
{
public:
    RoomPlayback(velumo_io::testing::FakeDevice& device, const CaptureManager& capture);

    /** recordedSoFar: recorded samples handed on before this block. */
    void beforeBlock(std::int64_t recordedSoFar);
    void afterBlock();
    void readPlayed(float* const* channels, int numChannels, int numSamples) noexcept override;

    bool isActive() const noexcept { return position.load() >= 0; }
    const CaptureManager& captureManager() const noexcept { return capture; }

    /** Played samples read before the sequence's first sample; -1 until it started. */
    std::atomic<std::int64_t> playedAtStart{-1};
    /** Recorded samples handed on before the block in which the capture took its writer; -1 until then. */
    std::atomic<std::int64_t> recordedAtCaptureStart{-1};
    /** Sequences played to their end. */
    std::atomic<int> completed{0};
    /** Samples of silence before a sequence's first sample, as a device's output path delays it. */
    std::atomic<std::int64_t> outputLatency{0};

private:
    velumo_io::testing::FakeDevice& device;
    const CaptureManager& capture;
    std::vector<float> period;
    std::vector<unsigned int> sequence;
    std::int64_t played = 0;
    std::int64_t lastBlockStart = 0;
    std::int64_t latencyLeft = 0;
    bool writerSeen = false;
    std::atomic<std::int64_t> position{-1};
};

/** The room's loudspeakers as a JACK microphone client reads them: one JACK cycle is one block of the
    rig. */
class JackCyclePlayback final : public simroom::PlaybackSource
{
public:
    explicit JackCyclePlayback(RoomPlayback& roomPlayback) : playback(roomPlayback) {}

    void readPlayed(float* const* channels, int numChannels, int numSamples) noexcept override
    {
        playback.afterBlock(); // the previous cycle has been recorded
        playback.beforeBlock(played);
        playback.readPlayed(channels, numChannels, numSamples);
        played += numSamples;
    }

private:
    RoomPlayback& playback;
    std::int64_t played = 0;
};

/** The playback device's own capture (input -2): a thread that renders the room block by block and
    hands every block to the device's capture callback, as fast as it can while a sequence plays. */
class DeviceCapturePlayer
{
public:
    DeviceCapturePlayer(velumo_io::testing::FakeDevice& device, simroom::StreamingRenderer& renderer,
                        RoomPlayback& playback, int blockSize = 512);
    ~DeviceCapturePlayer();

    std::int64_t getRecorded() const noexcept { return recorded.load(); }

    /** While set, the device delivers nothing during a sequence, as a stalled stream would: the run
        stays in its playing state. */
    std::atomic<bool> stallWhileActive{false};

    /** The device's input converter: the room's microphone signal times this gain, cut at full scale
        (+-1), is what it delivers. */
    std::atomic<float> converterGain{1.0f};
    /** The converter overloads, delivering full scale, in every sample before a capture starts
        (what becomes its pre-roll) ... */
    std::atomic<bool> clipUntilCapture{false};
    /** ... and in the first incoming samples of a capture. */
    std::atomic<int> clippedIncoming{0};
    /** Samples the converter cut at full scale while a sequence played. */
    std::atomic<std::int64_t> converterClipped{0};
    /** The largest magnitude of the room's microphone signal while a sequence played, before the
        converter. */
    std::atomic<float> peakWhileActive{0.0f};

private:
    void run();

    velumo_io::testing::FakeDevice& device;
    simroom::StreamingRenderer& renderer;
    RoomPlayback& playback;
    const int blockSize;
    std::atomic<std::int64_t> recorded{0};
    std::atomic<bool> shouldExit{false};
    std::thread thread;
};

/** A Device2 that forwards every call to a FakeDevice, running a hook before queryStimulusLatency
    (the last device call before a run starts playing) and one before stopStimulus (a run that ends
    early stops the stimulus first). The hooks below let a call fail as a network device's does. */
class HookedDevice final : public velumo_io::Device2
{
public:
    HookedDevice(velumo_io::testing::FakeDevice& fake, std::function<void()> beforeLatencyQuery,
                 std::function<void()> beforeStimulusStop = {})
        : d(fake), hook(std::move(beforeLatencyQuery)), stopHook(std::move(beforeStimulusStop))
    {
    }
    using EResult = velumo_io::EResult;
    const char* name() const override { return d.name(); }
    unsigned int getCapabilities() const override { return d.getCapabilities(); }
    unsigned int maxNoOfInputChannels() const override { return d.maxNoOfInputChannels(); }
    EResult getInputChannelName(unsigned int c, char* b, unsigned int s) const override
    {
        return d.getInputChannelName(c, b, s);
    }
    unsigned int maxNoOfOutputChannels() const override { return d.maxNoOfOutputChannels(); }
    EResult getOutputChannelName(unsigned int c, char* b, unsigned int s) const override
    {
        return d.getOutputChannelName(c, b, s);
    }
    bool enumerateSamplerates(unsigned int i, unsigned int* r) const override
    {
        return d.enumerateSamplerates(i, r);
    }
    unsigned int defaultSamplerate() const override { return d.defaultSamplerate(); }
    EResult start(unsigned int r, const int* c, unsigned int n, velumo_io::ICaptureCallback* cb) override
    {
        return d.start(r, c, n, cb);
    }
    bool stop() override { return d.stop(); }
    EResult playStimulus(const float* s, unsigned int n, const unsigned int* c, unsigned int cn,
                         velumo_io::IStimulusCallback* cb) override
    {
        return d.playStimulus(s, n, c, cn, cb);
    }
    EResult playStimulus(EStimulus k, const unsigned int* c, unsigned int cn,
                         velumo_io::IStimulusCallback* cb) override
    {
        return d.playStimulus(k, c, cn, cb);
    }
    void stopStimulus() override
    {
        if (stopHook)
            stopHook();
        d.stopStimulus();
        if (afterStimulusStop)
            afterStimulusStop();
    }
    bool isStimulusPlaying() const override
    {
        if (stateQueryAnswers && !stateQueryAnswers())
            return false;
        return d.isStimulusPlaying();
    }
    EResult queryStimulus(EStimulus k, unsigned int r, char* b, unsigned int s) override
    {
        return d.queryStimulus(k, r, b, s);
    }
    double queryStimulusLatency() const override
    {
        if (hook)
            hook();
        return d.queryStimulusLatency();
    }
    unsigned int getNumberOfSlots() const override { return d.getNumberOfSlots(); }
    bool setActiveSlot(unsigned int s) override { return d.setActiveSlot(s); }
    unsigned int getActiveSlot() const override { return d.getActiveSlot(); }
    bool enumFilterSets(unsigned int s, unsigned int i, velumo_io::FilterSet** f) const override
    {
        return d.enumFilterSets(s, i, f);
    }
    EResult loadFilterSetFromPath(unsigned int s, const char* p) override
    {
        return d.loadFilterSetFromPath(s, p);
    }
    EResult loadFilterSetFromXML(unsigned int s, const char* x, unsigned int l) override
    {
        return d.loadFilterSetFromXML(s, x, l);
    }
    bool discardFilterSet(velumo_io::FilterSet* f) override { return d.discardFilterSet(f); }
    void setFilteringEnabled(bool e) override
    {
        d.setFilteringEnabled(e);
        if (afterFilteringSwitch)
            afterFilteringSwitch();
    }
    bool getFilteringEnabled() override { return d.getFilteringEnabled(); }
    bool setMasterVolume(float v) override { return d.setMasterVolume(v); }
    float getMasterVolume(char* b, unsigned int s) const override { return d.getMasterVolume(b, s); }
    float getChannelMaxAttenuation() const override { return d.getChannelMaxAttenuation(); }
    bool setChannelAttenuation(unsigned int c, float a) override { return d.setChannelAttenuation(c, a); }
    float getChannelAttenuation(unsigned int c) const override { return d.getChannelAttenuation(c); }
    EResult getChannelName(EConfiguration k, unsigned int c, char* b, unsigned int s) const override
    {
        return d.getChannelName(k, c, b, s);
    }
    EResult getDeviceSettingsPanel(void* p) override { return d.getDeviceSettingsPanel(p); }
    EResult disposeOfSettingsPanel() override { return d.disposeOfSettingsPanel(); }
    EResult getTopologyInformation(const char* t, unsigned int r, char* b, unsigned int s) const override
    {
        return d.getTopologyInformation(t, r, b, s);
    }
    EResult getLastErrorMessage(char* b, unsigned int s) const override
    {
        return d.getLastErrorMessage(b, s);
    }
    bool isConnected() const override { return d.isConnected(); }
    EResult loadFilterSetFromPathWithProgress(unsigned int s, const char* p,
                                              velumo_io::IProgressCallback* cb) override
    {
        return d.loadFilterSetFromPathWithProgress(s, p, cb);
    }
    EResult loadFilterSetFromXMLWithProgress(unsigned int s, const char* x, unsigned int l,
                                             velumo_io::IProgressCallback* cb) override
    {
        return d.loadFilterSetFromXMLWithProgress(s, x, l, cb);
    }
    bool discardFilterSetWithProgress(velumo_io::FilterSet* f, velumo_io::IProgressCallback* cb) override
    {
        return d.discardFilterSetWithProgress(f, cb);
    }
    EResult getSerialNumber(char* b, unsigned int s) const override { return d.getSerialNumber(b, s); }

    /** Run after the forwarded call: a hook that sets the FakeDevice's last error makes it a failure. */
    std::function<void()> afterFilteringSwitch;
    std::function<void()> afterStimulusStop;
    /** Asked before each stimulus-state query; false: the query fails, the answer is false (a
        network device's unanswered query). */
    std::function<bool()> stateQueryAnswers;

private:
    velumo_io::testing::FakeDevice& d;
    std::function<void()> hook;
    std::function<void()> stopHook;
};
} // namespace measurementtest
