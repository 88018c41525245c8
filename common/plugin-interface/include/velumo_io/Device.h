#pragma once

#include <velumo_io/DeviceCapabilities.h>
#include <velumo_io/Result.h>

#include <cstdint>

namespace velumo_io
{

class FilterSet;
class ICaptureCallback;
class IProgressCallback;
class IStimulusCallback;

/** A playback device served by a plug-in (interface versions 4 and 5).

    The order of the virtual operations below is the binary interface between separately compiled
    modules: never reorder, insert or remove one. Devices are owned by their plug-in and stay valid
    until its next `scanForDevices` or its release.

    Operations that take `buffer` and `size` write zero-terminated UTF-8 of at most `size` bytes in
    all; a longer text is cut at a character boundary and the result is Result_kBufferTooSmall
    (see TextBuffer.h). No operation lets an exception escape; a failure leaves a last-error text. */
class Device
{
public:
    /** Stimulus kinds a device may generate itself. */
    enum EStimulus : std::int32_t
    {
        kSineLogSweep = 0,
        kNoise = 1,
        kSubwooferLevelCal = 2,
    };

    /** Channel-configuration selector of getChannelName; no device implements that operation. */
    enum EConfiguration : std::int32_t
    {
        kDefaultConfiguration = 0,
    };

    /** Called only by the owning plug-in. */
    virtual ~Device() = default;

    /** Device name: plain, or "type|name" or "type|name|detail". */
    virtual const char* name() const = 0;

    /** DeviceCapabilities bits. */
    virtual unsigned int getCapabilities() const = 0;

    /** Number of capture channels; 0 for a playback-only device. */
    virtual unsigned int maxNoOfInputChannels() const = 0;

    /** Name of a capture channel; Result_kIndexOutOfRange beyond the count. */
    virtual EResult getInputChannelName(unsigned int channel, char* buffer, unsigned int size) const = 0;

    /** Number of playback channels. */
    virtual unsigned int maxNoOfOutputChannels() const = 0;

    /** Name of a playback channel, possibly with channel-name markers ("#SUB", "#GRP", "#IDX",
        "#NOEQ"); Result_kIndexOutOfRange beyond the count; Result_kNotImplemented when the device
        has no names. */
    virtual EResult getOutputChannelName(unsigned int channel, char* buffer, unsigned int size) const = 0;

    /** Stores the index-th supported sample rate in Hz (ascending) and returns true; false beyond the
        last one or when `rate` is null. */
    virtual bool enumerateSamplerates(unsigned int index, unsigned int* rate) const = 0;

    /** The device's preferred rate in Hz. */
    virtual unsigned int defaultSamplerate() const = 0;

    /** Starts streaming at `rate`. `channels` holds `count` device outputs, one per project channel
        in project order. `capture` may be null; a capturing device hands audio to it until stop.
        Result_kSamplerateNotSupported for a rate the device does not enumerate,
        Result_kNoOfChannelsNotSupported when count exceeds maxNoOfOutputChannels. */
    virtual EResult start(unsigned int rate, const int* channels, unsigned int count,
                          ICaptureCallback* capture) = 0;

    /** Stops streaming and capture; the capture callback is not called afterwards. */
    virtual bool stop() = 0;

    /** Plays `count` host-generated samples on the listed outputs (Capability_kHostStimulus; other
        devices answer Result_kNotImplemented). Needs a running stream: Result_kFailed when count is
        0, when not streaming or while a stimulus plays; Result_kIndexOutOfRange for a channel beyond
        the count. `callback` may be null. */
    virtual EResult playStimulus(const float* samples, unsigned int count, const unsigned int* channels,
                                 unsigned int channelCount, IStimulusCallback* callback) = 0;

    /** Plays a stimulus the device generates itself, once per listed channel in order;
        Result_kFailed or Result_kNotImplemented for a kind the device does not have. */
    virtual EResult playStimulus(EStimulus kind, const unsigned int* channels, unsigned int channelCount,
                                 IStimulusCallback* callback) = 0;

    virtual void stopStimulus() = 0;
    virtual bool isStimulusPlaying() const = 0;

    /** The parameters of the device's stimulus of that kind at `rate` as key=value text.
        Result_kParameterNull when buffer is null and size is not 0; Result_kSamplerateNotSupported
        when the device has the kind but not at that rate; Result_kNotImplemented without the kind. */
    virtual EResult queryStimulus(EStimulus kind, unsigned int rate, char* buffer, unsigned int size) = 0;

    /** Output latency of stimulus playback in milliseconds; 0.0 when unknown. */
    virtual double queryStimulusLatency() const = 0;

    /** Number of filter slots; 0: none. */
    virtual unsigned int getNumberOfSlots() const = 0;
    virtual bool setActiveSlot(unsigned int slot) = 0;
    virtual unsigned int getActiveSlot() const = 0;

    /** Stores the index-th filter set of `slot` and returns true; false beyond the last one. The set
        stays owned by the device. */
    virtual bool enumFilterSets(unsigned int slot, unsigned int index, FilterSet** set) const = 0;

    /** Hands the path of a saved filter file to the device for `slot`. */
    virtual EResult loadFilterSetFromPath(unsigned int slot, const char* path) = 0;

    /** Loads a filter-set XML document of `length` bytes of UTF-8 into `slot`.
        Result_kParsingFailed for text that cannot be parsed; Result_kChannelOverlap when its
        channels overlap those of a set already in the slot. */
    virtual EResult loadFilterSetFromXML(unsigned int slot, const char* xml, unsigned int length) = 0;

    /** Removes a set from its slot; the pointer is invalid afterwards. */
    virtual bool discardFilterSet(FilterSet* set) = 0;

    /** Switches the device's filtering (the correction) on or off. */
    virtual void setFilteringEnabled(bool enabled) = 0;
    virtual bool getFilteringEnabled() = 0;

    /** Volume from 0.0 (lowest) to 1.0 (highest). */
    virtual bool setMasterVolume(float volume) = 0;

    /** Current volume on the 0.0 to 1.0 scale, and a display text for it in `buffer`. */
    virtual float getMasterVolume(char* buffer, unsigned int size) const = 0;

    /** Largest attenuation in dB that setChannelAttenuation accepts (positive). */
    virtual float getChannelMaxAttenuation() const = 0;

    /** Attenuation of one output channel in dB; 0 = none, positive = quieter. */
    virtual bool setChannelAttenuation(unsigned int channel, float attenuation) = 0;
    virtual float getChannelAttenuation(unsigned int channel) const = 0;

    /** Channel name within a configuration; devices answer Result_kNotImplemented. */
    virtual EResult getChannelName(EConfiguration configuration, unsigned int channel, char* buffer,
                                   unsigned int size) const = 0;

    /** Shows the device's own settings panel (Capability_kSettingsPanel) inside the host's
        top-level window with the native handle `parent`; Result_kNotImplemented without one. */
    virtual EResult getDeviceSettingsPanel(void* parent) = 0;
    virtual EResult disposeOfSettingsPanel() = 0;

    /** The parameters of the filter topology `topology` at `rate` as key=value text, e.g.
        "NbrOfFIRTaps=1000;NbrOfIIRSections=30" for "FIIR". Result_kParameterNull for a null
        topology or buffer; Result_kTopologyNotSupported for an unknown topology;
        Result_kSamplerateNotSupported when the topology is known but not at that rate. */
    virtual EResult getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                           unsigned int size) const = 0;

    /** Copies the text of the last failure: Result_kOk (the text may be empty),
        Result_kBufferTooSmall, Result_kNoErrors when there is nothing to report,
        Result_kParameterNull for a null buffer, Result_kNotImplemented without error texts. */
    virtual EResult getLastErrorMessage(char* buffer, unsigned int size) const = 0;
};

/** A device of interface version 5: Device plus the operations below. The host calls these only on
    devices of version 5 plug-ins. */
class Device2 : public Device
{
public:
    /** False when the device is known but cannot be reached now. */
    virtual bool isConnected() const = 0;

    /** As loadFilterSetFromPath, reporting progress while it runs. */
    virtual EResult loadFilterSetFromPathWithProgress(unsigned int slot, const char* path,
                                                      IProgressCallback* progress) = 0;

    /** As loadFilterSetFromXML, reporting progress while it runs. */
    virtual EResult loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml, unsigned int length,
                                                     IProgressCallback* progress) = 0;

    /** As discardFilterSet, reporting progress while it runs. */
    virtual bool discardFilterSetWithProgress(FilterSet* set, IProgressCallback* progress) = 0;

    /** The serial number of the device's unit; Result_kFailed when it has none. */
    virtual EResult getSerialNumber(char* buffer, unsigned int size) const = 0;
};

} // namespace velumo_io
