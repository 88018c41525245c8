#pragma once

#include "utils/singleton/OvrinSingleton.h"

#include <juce_core/juce_core.h>
#include <velumo_io/ICaptureCallback.h>

#include <cstdint>
#include <mutex>
#include <vector>

/**
    Capture of the measurement microphone. So far it holds the chosen input and the list of capture
    devices; opening inputs and capturing come with the capture support.

    It is also the capture callback of a playback device that captures itself (input -2).
*/
class CaptureManager : public Ovrin::Singleton<CaptureManager>, public velumo_io::ICaptureCallback
{
public:
    /** One recording device that can serve as capture input. */
    struct SCaptureDevice
    {
        juce::String name;                      ///< qualified name: device type + ":" + device name
        std::vector<std::uint32_t> sampleRates; ///< the rates it can record at, ascending
        int numInputChannels = 0;               ///< its input channels
        bool available = true;                  ///< false: in use elsewhere, it cannot be opened
    };

    ~CaptureManager() override;

    /** Chooses the capture input (-1: none, -2: the playback device, 0 or more: a capture device) with
        its channel count and sample rate. Returns false when the input cannot be opened. */
    bool setParameters(std::int32_t input, std::int32_t numChannels, double sampleRate);

    /** Ends a running capture; does nothing when none runs. */
    void stopCapture();

    /** The capture devices, in list order (the input indexes 0 and up). Any thread. */
    std::vector<SCaptureDevice> getCaptureDevices() const;
    /** Replaces the capture device list (device discovery; tests). */
    void setCaptureDevices(std::vector<SCaptureDevice> devices);

    /** Number of input channels of capture device input; 0 for an index that is not in the list. */
    int getNumInputChannels(std::int32_t input) const;

    /** The qualified name of the current input; empty when there is none. A capture device's name is
        taken by setParameters; the playback device's is set by whoever chooses it as input. */
    juce::String getCurrentInputName() const;
    void setCurrentInputName(const juce::String& name);

    /** The current input: -1 none, -2 the playback device, 0 or more a capture device. */
    std::int32_t currentInput = -1;

    /** Rate of the last successful setParameters, in Hz; 0 until then. */
    std::int32_t sampleRate = 0;

    /** Input channels recorded, one bit per channel. */
    std::uint32_t channelMask = 0;

    // ICaptureCallback: nothing is recorded yet.
    int captureChannel() override { return -1; }
    void captureStarted(unsigned int) override {}
    bool captureData(const float*, unsigned int) override { return false; }

private:
    friend class Ovrin::Singleton<CaptureManager>;
    CaptureManager();

    mutable std::mutex lock;
    std::vector<SCaptureDevice> captureDevices;
    juce::String currentInputName;
};
