#pragma once

#include "audio/events/EventFifo.h"
#include "dsp/toolbox/ClipCount.h"
#include "utils/singleton/OvrinSingleton.h"

#include <boost/signals2/signal.hpp>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <log4cplus/logger.h>
#include <velumo_io/ICaptureCallback.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ovrin::audio
{
class MixerSystem;
class VolumeControl;
} // namespace ovrin::audio

/**
    The process-wide owner of the measurement microphone input.

    It opens the chosen recording input (a local input device of one of its JUCE device types, or
    the current playback device when that device captures: input -2), mixes every block to mono
    (selected channels or all of them, times a gain, through a DC blocker), keeps a smoothed level
    and a history of the mono signal, and while a measurement records writes the mono samples into
    the measurement's writer on the audio thread. Every stream begins from rest (DC blocker and
    history): opening the input, a local device's start and the playback device's captureStarted
    leave nothing of an earlier stream in the next recording.

    The audio thread never waits for another thread: starts, stops and parameter changes reach it
    through a lock-free ring, drained at the start of every block, and finished writers go back
    through a second ring to the time-slice thread "CaptureThread", which deletes them. Everything
    a block needs is allocated before the stream starts.

    Threads: setParameters, startCapture and stopCapture run on non-real-time threads, one at a time
    (the message thread, the measurement thread, the rescan worker); the audio callbacks on the
    device's thread; getters anywhere.
*/
class CaptureManager : public velumo_io::ICaptureCallback,
                       public juce::TimeSliceClient,
                       public Ovrin::Singleton<CaptureManager>,
                       public juce::AudioIODeviceCallback
{
public:
    /** One recording device that can serve as capture input; copied freely. */
    struct SCaptureDevice
    {
        juce::String name;                      ///< qualified name: device type + ":" + device name
        std::vector<std::uint32_t> sampleRates; ///< the rates it can record at, as reported
        int numInputChannels = 0;               ///< its input channels
        bool available = true;                  ///< false: in use elsewhere, it cannot be opened
    };

    /** The device type and the device name of a qualified capture device name ("ALSA:USB Mic"). */
    static juce::String deviceTypeOf(const juce::String& qualifiedName);
    static juce::String deviceNameOf(const juce::String& qualifiedName);

    using DeviceTypeList = std::vector<std::unique_ptr<juce::AudioIODeviceType>>;

    /** The device types a new capture manager creates; by default JUCE's ALSA and JACK types. Tests
        set a factory of fakes before the instance is created. Any thread. */
    static void setDeviceTypeFactory(std::function<DeviceTypeList()> factory);

    /** The mixer whose volume controls the manager opens for local inputs (the system's by default). */
    static void setMixerSystem(ovrin::audio::MixerSystem* mixer);

    ~CaptureManager() override;

    /** Replaces the device types; closes the input first and forgets the capture devices. Non-real-time
        thread. */
    void setDeviceTypes(DeviceTypeList types);

    /** Lists the inputs of every device type into captureDevices (rates and channel counts asked
        from a device of each). Non-real-time thread, input closed or not. */
    void scanCaptureDevices();

    /** The rescan's list of capture devices: every input device of every device type that has at
        least one input channel and records at one of standardRates (exact comparison); each with all
        the rates it reports. A name for which the type creates no device is skipped. Replaces the
        list. Non-real-time thread. */
    void rebuildCaptureDevices(const std::vector<std::uint32_t>& standardRates);

    // Input selection -----------------------------------------------------------------------------

    /** Fired by setParameters when the input index changes. */
    boost::signals2::signal<void()> inputChanged;

    /** Opens an input: -1 none, -2 the current playback device (its samples arrive through
        captureData), 0 or more captureDevices[input] with input channels 0 to numChannels - 1 at
        sampleRate with 20 ms buffers. Closes the previous input first, except when that local input
        already runs as asked (same device, channel count and rate): then it keeps running, and a
        capture in progress goes on. False when the input cannot be opened (logged; no input is open
        then). */
    bool setParameters(std::int32_t input, std::int32_t numChannels, double sampleRate);

    /** The capture devices, in list order (the input indexes 0 and up). Any thread. */
    std::vector<SCaptureDevice> getCaptureDevices() const;
    /** Replaces the capture device list (the rescan job; tests). Any thread. */
    void setCaptureDevices(std::vector<SCaptureDevice> devices);

    /** Input channels of an input: 0 for -1, the current playback device's for -2, else the capture
        device's (0 for an index that is not in the list). */
    int getNumInputChannels(std::int32_t input) const;

    /** True when input is -2 and the current playback device captures (capability 0x1). */
    static bool capturesThroughPlaybackDevice(std::int32_t input);

    /** The recording channels offered for input: its input channels, or one for a playback device
        that captures through its own connection and names none. */
    int getOfferedChannelCount(std::int32_t input) const;

    /** The channel the capture records for a project's channel mask on an input offering channels:
        the project's lowest channel where the input has it, else the input's first channel (a
        project recorded on a channel this input lacks keeps its mask, but records on channel 1).
        An input offering none leaves projectMask as it is. */
    static std::uint32_t channelMaskOnInput(std::uint32_t projectMask, int channels);

    /** The name of the current input: empty for none; a capture device's qualified name (or its
        device name); for -2 the playback device's "type:name" (or its name), "VelumoIODevice" when no
        playback device is current. */
    juce::String getCurrentInputName(bool qualified = true) const;

    /** The name a project stores for the current input: a capture device's own name without its
        device type, so that the project finds its microphone on a machine that reaches it through
        another type; for -2 the playback device's "type:name" as for getCurrentInputName. */
    juce::String getProjectInputName() const;

    /** Indexes of the capture devices that support one of the standard sample rates; also sets
        defaultInput to the last device whose name matches the preferred-input pattern. */
    std::vector<std::int32_t> getAvailableDevices();
    /** The same with the preferred-input pattern given (a regular expression over the whole name;
        empty: none). */
    std::vector<std::int32_t> getAvailableDevices(const juce::String& preferredPattern);

    /** The input a stored name stands for: the first record whose qualified name equals name, else
        the first whose device name (without its type) equals it, ignoring ASCII case; else -2 when
        the current playback device's "type:name" equals it exactly; else, for a name stored with a
        type ("ALSA:USB Mic"), the first record whose device name equals the part after the type;
        else -1. Projects store either form. */
    static std::int32_t findInput(const std::vector<SCaptureDevice>& devices, const juce::String& name);

    /** The software gain applied to every captured sample, and the active input channels of the
        mono mix (bit i: channel i). They reach the audio thread at the start of its next block. */
    void setInputGain(float gain);
    float getInputGain() const { return inputGain.load(); }
    void setChannelMask(std::uint32_t mask);
    std::uint32_t getChannelMask() const { return channelMask.load(); }

    /** The input-scope volume control of the open local input; null when it has none. Valid until the
        next setParameters. */
    ovrin::audio::VolumeControl* getVolumeControl() const { return volumeControl.get(); }

    // Capture control (the measurement run) -----------------------------------------------------------

    /** Starts writing into writer: first preRollFrames samples of history, then incoming samples,
        frames in all. The first headFrames of them (pre-roll first) are the head the caller cuts
        off: their clipping is not counted. Reopens a selected input that is not running. True: the
        writer belongs to the capture manager. False (the input cannot be restarted or the ring is
        full): nothing was queued and the writer stays with the caller. */
    bool startCapture(juce::AudioFormatWriter* writer, std::int32_t frames, std::int32_t preRollFrames,
                      std::int32_t headFrames = 0);

    /** Ends a running capture early and waits up to about 2 s for the writer's hand-back; with the
        input not running deletes the writer at once. A stream that stalled (isStreamStalled) or does
        not hand the writer back within the wait has the capture taken back from it: a local input is
        stopped, the playback device's blocks are shut out until the writer is gone. No writer is
        left behind. Returns false when the capture had to be taken back that way (the stream had
        stopped delivering), true otherwise. */
    bool stopCapture();

    /** The playback device is the input, or the local input device streams. */
    bool isInputRunning() const;

    /** The open local input receives from fewer of its channels than it did when it was opened: the
        source of a channel went away (a JACK client that ended, even one started again since, whose
        new ports nothing connects to the input). It still counts as running but delivers nothing of
        those channels; opening it again connects it to what is there now. A setParameters for the
        input as it runs opens it again then. Message thread (the device changes its active channels
        there); false on other threads. */
    bool hasLostInputChannels() const;

    /** Opens the current local input again with the channels and rate it was opened with, unless it
        runs so and receives from all its channels (setParameters). False when there is none or it
        does not open. */
    bool reopenInput();

    /** isInputRunning and a writer is taking samples, or a start waits for the next block. */
    bool isCapturing() const;

    /** A capture waits for samples and none have come for longer than kStallLimitMs since the last
        block or the capture's start: the stream stopped delivering although its input still counts
        as running (a playback device whose connection broke, a local input whose driver hangs). */
    bool isStreamStalled() const;

    /** How long a capture waits for the next block before isStreamStalled holds. Far above a
        block's length and the jitter of a network stream, and short enough for the user. */
    static constexpr std::uint32_t kStallLimitMs = 3000;

    /** The writer of the running capture, or null. For reading only. */
    juce::AudioFormatWriter* getWriter() const { return writer.load(); }

    /** Incoming samples written since the capture started (pre-roll not counted); 0 from the start
        request on. */
    std::uint32_t getCapturedFrames() const { return capturedFrames.load(); }

    /** The input's clipped samples among those the capture wrote, pre-roll included and its head
        (headFrames of startCapture) not, counted on the converter's samples before the software
        gain (any selected channel at full scale clips the sample). */
    ovrintoolbox::ClipCount getInputClipping() const;

    /** Blocks the input device lost (its overruns) since the capture started. */
    std::uint32_t getOverflowCount() const { return overflowCount.load(); }

    /** Smoothed block peak, 0 to 1, for the level meter. */
    float getLevel() const { return level.load(); }

    /** The last error text of the open local input device; empty when none or no device is open. */
    juce::String getInputError() const;

    /** The open local input device, or null. For reading its state; valid until the next
        setParameters. */
    juce::AudioIODevice* getInputDevice() const { return inputDevice.get(); }

    /** -1: no input, -2: the current playback device, 0 or more: an index into captureDevices.
        Written by setParameters; pages and the project loader may set it before calling it. */
    std::atomic<std::int32_t> currentInput{-1};
    /** The capture device matching the preferred-input pattern; -1 when none. */
    std::int32_t defaultInput = -1;
    /** Rate of the last successful setParameters, truncated to Hz; 0 until then. */
    std::atomic<std::int32_t> sampleRate{0};

    // velumo_io::ICaptureCallback (a capturing playback device, input -2) ------------------------------

    /** The lowest active input channel below the playback device's input count; 0 when none. */
    int captureChannel() override;
    /** The playback device's stream begins: its processing starts from rest, as a local input's
        does when it starts. */
    void captureStarted(unsigned int samplesPerBlock) override;
    /** One block of mono samples from the playback device's thread; processed like a local input's
        block. Never asks the device to stop. */
    bool captureData(const float* samples, unsigned int count) override;

    // juce::TimeSliceClient ------------------------------------------------------------------------

    /** On captureThread: deletes the writers handed back. */
    int useTimeSlice() override;

    // juce::AudioIODeviceCallback (the local input device) ----------------------------------------------

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;

    /** Samples of the mono buffer; larger blocks are processed in pieces of this size. */
    static constexpr int kMonoBufferSize = 8192;

private:
    friend class Ovrin::Singleton<CaptureManager>;
    friend class CRTEventHandler;
    CaptureManager();

    /** Audio-thread state: written only by the audio thread, or while no stream can call back. */
    struct RealtimeState
    {
        std::uint32_t channelMask = 0;
        float inputGain = 1.0f;
        bool throughPlaybackDevice = false;
        std::int32_t framesLeft = 0;
        std::int32_t preRollLeft = 0;
        std::int32_t uncountedLeft = 0; // samples of the take's head still to come
        double dcState = 0.0;
        std::uint32_t historyPos = 0;
        int xrunBase = 0;
        ovrintoolbox::ClipCount inputClips;
        std::array<juce::AudioFormatWriter*, 4> pendingReturns{};
    };

    void closeInput();
    /** Settles the requests still queued and deletes any writer; only while no stream can call back. */
    void settleWithoutStream();
    /** Takes a capture back from a stream that stopped delivering. producerLock held. */
    void takeBackCapture();
    bool captureActive() const;
    bool openLocalInput(std::int32_t input, std::int32_t numChannels, double rate);
    bool runsAsRequested(std::int32_t input, std::int32_t numChannels, double rate) const;
    void allocateBlockBuffers(int blockSize);
    bool pushControl(const void* event, std::size_t size);
    void pushSettingsLocked();

    // Audio thread.
    void processBlock(const float* const* inputs, int numInputs, int numSamples);
    void processPiece(const float* const* inputs, int numInputs, int offset, int count);
    /** The input channels of the mono mix (bit i: channel i of the block). */
    std::uint32_t mixedChannels(int numInputs) const;
    /** Marks in clippedBuffer which of the piece's samples clipped on a mixed channel. */
    void markClipped(const float* const* inputs, int numInputs, int offset, int count);
    /** Counts the marks of samples written to the writer, after the take's head. */
    void countClipped(const std::uint8_t* clipped, int count);
    void writeToWriter(juce::AudioFormatWriter* target, const float* samples, int count);
    void handBackWriter();
    void retryPendingReturns();
    void onStart(juce::AudioFormatWriter* newWriter, std::int32_t frames, std::int32_t preRollFrames,
                 std::int32_t headFrames);
    void onSettings(std::uint32_t mask, float gain);
    /** A new stream begins: the DC blocker at rest and the history silent, so that nothing of an
        earlier stream reaches its recordings. Allocates nothing; the audio thread, or while no stream
        calls back. */
    void startFromRest();

    static constexpr double kDcCoefficient = 0.9993457156679053; // exp(-2 pi 5 / 48000)

    juce::TimeSliceThread captureThread{"CaptureThread"};
    DeviceTypeList deviceTypes;
    mutable std::mutex captureDevicesLock;
    std::vector<SCaptureDevice> captureDevices; // the recording inputs of the last scan, in scan order
    std::unique_ptr<juce::AudioIODevice> inputDevice;
    mutable std::mutex deviceLock; // guards inputDevice against readers on other threads
    std::unique_ptr<ovrin::audio::VolumeControl> volumeControl;
    const bool sumCapture;
    log4cplus::Logger logger;

    // Requested by the non-real-time side; the audio thread gets them through controlFifo.
    std::atomic<float> inputGain{1.0f};
    std::atomic<std::uint32_t> channelMask{0};
    std::mutex producerLock; // serialises the non-real-time producers of controlFifo
    bool settingsPending = false;
    std::int32_t openedChannels = 0;
    juce::String openedDevice;             // the qualified name of the local input opened last
    juce::BigInteger openedActiveChannels; // its active input channels when it opened (message thread)

    EventFifo controlFifo;
    EventFifo returnFifo;

    // Shared with the audio thread.
    std::atomic<juce::AudioFormatWriter*> writer{nullptr};
    std::atomic<int> queuedStarts{0}; // start requests the audio thread has not taken yet
    std::atomic<std::uint32_t> capturedFrames{0};
    std::atomic<std::uint32_t> overflowCount{0};
    std::atomic<int> inputClipped{0};
    std::atomic<int> longestInputClippedRun{0};
    /** juce::Time::getMillisecondCounter of the last block, or of the last capture start if later. */
    std::atomic<std::uint32_t> lastActivityMs{0};
    std::atomic<float> level{0.0f};
    std::atomic<bool> throughPlaybackDevice{false};
    std::atomic<bool> inPlaybackCallback{false};
    std::atomic<unsigned int> numInputChannels{0};

    RealtimeState rt;
    juce::AudioIODevice* rtDevice = nullptr;
    std::vector<float> monoBuffer;
    std::vector<std::uint8_t> clippedBuffer; // 1: the mono buffer's sample clipped on the converter
    juce::AudioBuffer<float> history;
    std::vector<std::uint8_t> historyClipped; // the same marks for the history's samples
};
