/*
 * Plays test stimuli on a JUCE audio device and, on ASIO, passes an input channel to a capture
 * callback. start opens the device with a list of output channels, playStimulus prepares samples
 * or noise and sets stimulusState, and the audio callback renders the listed channels one after
 * the other until it stores stateIdle again. That state guards the stimulus fields: the calling
 * thread fills them while it is idle and publishes them with a release store. A stimulus needs a
 * running stream, so start comes before playStimulus.
 */
#include "audio/local/JuceAudioDeviceImpl.h"

#include "audio/volume/VolumeControl.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/IStimulusCallback.h>
#include <velumo_io/TextBuffer.h>

#include <chrono>
#include <cmath>
#include <thread>

using velumo_io::EResult;

namespace
{
constexpr float kNoiseScale = 0.0005011873f; // 10^(-66/20): about -72 dBFS peak

juce::String typeNameOf(const juce::AudioIODevice& device)
{
    return const_cast<juce::AudioIODevice&>(device).getTypeName();
}

EResult copyName(const juce::StringArray& names, unsigned int index, char* buffer, unsigned int size)
{
    if (index >= static_cast<unsigned int>(names.size()))
        return velumo_io::Result_kIndexOutOfRange;
    return velumo_io::copyToBuffer(names[static_cast<int>(index)].toStdString(), buffer, size);
}
} // namespace

// d must not be null, as the initialisers read its name and type. volume may be null; the volume
// is then applied to the samples through masterGain.
JuceAudioDeviceImpl::JuceAudioDeviceImpl(std::unique_ptr<juce::AudioIODevice> d,
                                         std::unique_ptr<ovrin::audio::VolumeControl> volume)
    : device(std::move(d)), volumeControl(std::move(volume)), deviceName(device->getName().toStdString()),
      isAsio(typeNameOf(*device) == "ASIO")
{
    for (double rate : device->getAvailableSampleRates())
        sampleRates.push_back(static_cast<int>(rate));
    // Takes the first rate of at least 44100 in the device's own order: 8000, 44100, 48000 gives
    // 44100. Without one, defaultRate keeps its initial value.
    for (int rate : sampleRates)
        if (rate >= 44100)
        {
            defaultRate = rate;
            break;
        }
    for (auto& gain : channelGains)
        gain.store(1.0f);
    random.setSeedRandomly();
}

// The device calls back into this object, so the stream has to end before the members go.
JuceAudioDeviceImpl::~JuceAudioDeviceImpl()
{
    captureCallback.store(nullptr);
    stop();
}

const char* JuceAudioDeviceImpl::name() const
{
    return deviceName.c_str();
}

unsigned int JuceAudioDeviceImpl::getCapabilities() const
{
    unsigned int capabilities = velumo_io::Capability_kHostStimulus | velumo_io::Capability_kMasterVolume;
    // start applies the same condition before it accepts a capture callback, so the two must
    // change together.
    if (isAsio && maxNoOfInputChannels() > 0)
        capabilities |= velumo_io::Capability_kCapture;
    if (device->hasControlPanel())
        capabilities |= velumo_io::Capability_kSettingsPanel;
    return capabilities;
}

unsigned int JuceAudioDeviceImpl::maxNoOfInputChannels() const
{
    return static_cast<unsigned int>(device->getInputChannelNames().size());
}

EResult JuceAudioDeviceImpl::getInputChannelName(unsigned int channel, char* buffer, unsigned int size) const
{
    return copyName(device->getInputChannelNames(), channel, buffer, size);
}

unsigned int JuceAudioDeviceImpl::maxNoOfOutputChannels() const
{
    // Capped at kMaxChannels, the size of the channel map in the audio callback.
    return static_cast<unsigned int>(std::min(device->getOutputChannelNames().size(), kMaxChannels));
}

EResult JuceAudioDeviceImpl::getOutputChannelName(unsigned int channel, char* buffer, unsigned int size) const
{
    if (channel >= maxNoOfOutputChannels())
        return velumo_io::Result_kIndexOutOfRange;
    return copyName(device->getOutputChannelNames(), channel, buffer, size);
}

bool JuceAudioDeviceImpl::enumerateSamplerates(unsigned int index, unsigned int* rate) const
{
    if (rate == nullptr || index >= sampleRates.size())
        return false;
    *rate = static_cast<unsigned int>(sampleRates[index]);
    return true;
}

unsigned int JuceAudioDeviceImpl::defaultSamplerate() const
{
    return static_cast<unsigned int>(defaultRate);
}

void JuceAudioDeviceImpl::setLastError(const juce::String& text)
{
    const std::lock_guard<std::mutex> lock(errorLock);
    lastError = text;
}

bool JuceAudioDeviceImpl::isStreaming() const
{
    return device->isPlaying();
}

// Ends a running stream, checks the request, then opens and starts the device. Stopping comes
// first, so even a refused request ends the old stream, and no audio callback should be running
// while outputChannels is replaced. count may be 0, and channels may then be null.
EResult JuceAudioDeviceImpl::start(unsigned int rate, const int* channels, unsigned int count,
                                   velumo_io::ICaptureCallback* capture)
{
    try
    {
        stop();
        // The audio thread writes through outputChannels without looking: every entry must name an
        // output that is opened.
        const auto numOutputs = static_cast<int>(maxNoOfOutputChannels());
        if (count > static_cast<unsigned int>(kMaxChannels) || count > static_cast<unsigned int>(numOutputs))
            return velumo_io::Result_kNoOfChannelsNotSupported;
        if (count > 0 && channels == nullptr)
            return velumo_io::Result_kParameterNull;
        for (unsigned int i = 0; i < count; ++i)
            if (channels[i] < 0 || channels[i] >= numOutputs)
                return velumo_io::Result_kIndexOutOfRange;
        if (std::find(sampleRates.begin(), sampleRates.end(), static_cast<int>(rate)) == sampleRates.end())
        {
            setLastError("Sample rate " + juce::String(rate) + " Hz is not supported by " +
                         juce::String(deviceName));
            return velumo_io::Result_kSamplerateNotSupported;
        }
        outputChannels.assign(channels, channels + count);

        juce::BigInteger inputs;
        velumo_io::ICaptureCallback* captureTarget = nullptr;
        if (capture != nullptr && isAsio && maxNoOfInputChannels() > 0)
        {
            // This is the one input that is opened, so it arrives in the audio callback as
            // inputs[0].
            const int channel = capture->captureChannel();
            if (channel >= 0)
                inputs.setBit(channel);
            captureTarget = capture;
        }
        // Every output is opened, not just the listed ones, so that an index into the callback's
        // outputs equals the device's output number.
        juce::BigInteger outputs;
        outputs.setRange(0, numOutputs, true);

        // A block of 40 ms: 1920 samples at 48000 Hz, 1764 at 44100 Hz.
        int bufferSize = static_cast<int>(0.04 * rate);
        if (isAsio)
        {
            int nearest = bufferSize;
            for (int size : device->getAvailableBufferSizes())
                if (nearest == bufferSize || std::abs(size - bufferSize) < std::abs(nearest - bufferSize))
                    nearest = size;
            bufferSize = nearest;
        }

        const auto error = device->open(inputs, outputs, rate, bufferSize);
        if (error.isNotEmpty())
        {
            setLastError(error);
            stop();
            numOutputChannels.store(0);
            return velumo_io::Result_kFailed;
        }
        // Set before device->start, because the audio callbacks may begin at once.
        captureCallback.store(captureTarget);
        device->start(this);
        return velumo_io::Result_kOk;
    }
    catch (const std::exception& e)
    {
        setLastError(e.what());
        return velumo_io::Result_kFailed;
    }
}

// Capture is detached first, so later blocks hand over no data. The stimulus ends second, while
// the audio thread still runs and can answer stopStimulus; the device closes last. An exception
// turns into false.
bool JuceAudioDeviceImpl::stop()
{
    try
    {
        captureCallback.store(nullptr);
        stopStimulus();
        if (device->isOpen())
        {
            device->stop();
            device->close();
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

EResult JuceAudioDeviceImpl::takeStimulusChannels(const unsigned int* channels, unsigned int count)
{
    // Every stimulus channel indexes the channel list given to start: others have no buffer.
    const auto mapped = static_cast<unsigned int>(outputChannels.size());
    // Set by audioDeviceAboutToStart and back to 0 when the device stops. With two listed channels
    // and eight open outputs, channels 0 and 1 pass.
    const auto open = static_cast<unsigned int>(numOutputChannels.load());
    for (unsigned int i = 0; i < count; ++i)
        if (channels[i] >= mapped || channels[i] >= open)
            return velumo_io::Result_kIndexOutOfRange;
    stimulusChannels.assign(channels, channels + count);
    return velumo_io::Result_kOk;
}

// Plays the caller's samples on each listed channel in turn. They are copied, so the buffer may go
// after the call; callback is kept as a pointer and must live until the stimulus ends. A second
// stimulus is refused while one plays.
EResult JuceAudioDeviceImpl::playStimulus(const float* samples, unsigned int count,
                                          const unsigned int* channels, unsigned int channelCount,
                                          velumo_io::IStimulusCallback* callback)
{
    if (channelCount == 0 || channels == nullptr || stimulusState.load() != stateIdle)
        return velumo_io::Result_kFailed;
    if (!isStreaming())
    {
        setLastError("Device is not streaming");
        return velumo_io::Result_kFailed;
    }
    if (samples == nullptr || count == 0 ||
        count > static_cast<unsigned int>(std::numeric_limits<int>::max()))
        return velumo_io::Result_kFailed;
    try
    {
        if (const auto result = takeStimulusChannels(channels, channelCount); result != velumo_io::Result_kOk)
            return result;
        stimulusCallback = callback;
        stimulusSamples.assign(samples, samples + count);
    }
    catch (const std::bad_alloc&)
    {
        setLastError("Out of memory error");
        return velumo_io::Result_kOutOfMemory;
    }
    stimulusLength = static_cast<int>(count);
    stimulusPos = 0;
    stimulusChannelIndex = 0;
    // Publishes the fields above: once the acquire load in renderStimulus sees this state, it sees
    // them too. Stored earlier, it would let the audio thread read a half-filled stimulus.
    stimulusState.store(stateHostBuffer, std::memory_order_release);
    if (callback != nullptr)
        callback->stimulusStarted(stimulusChannels.front());
    return velumo_io::Result_kOk;
}

// Generates the stimulus itself: noise is made sample by sample on the audio thread, while the
// sweep is computed here before the state changes.
EResult JuceAudioDeviceImpl::playStimulus(EStimulus kind, const unsigned int* channels,
                                          unsigned int channelCount, velumo_io::IStimulusCallback* callback)
{
    if (channelCount == 0 || channels == nullptr || stimulusState.load() != stateIdle || !isStreaming())
        return velumo_io::Result_kFailed;
    try
    {
        if (const auto result = takeStimulusChannels(channels, channelCount); result != velumo_io::Result_kOk)
            return result;
        stimulusCallback = callback;
        const int rate = static_cast<int>(device->getCurrentSampleRate());

        if (kind == kNoise)
        {
            // The audio callback uses random, so the new seed is handed over through an atomic.
            // Setting the lowest bit keeps it from being 0, which means no new seed: 6 becomes 7.
            pendingSeed.store(juce::Random::getSystemRandom().nextInt64() | 1);
            stimulusChannelIndex = 0;
            stimulusPos = 0;
            stimulusLength = rate; // one second per channel
            // Set before the state, so the first block that sees the stimulus also finds the fade
            // request.
            fadeIn.store(true);
            stimulusState.store(stateNoise, std::memory_order_release);
            return velumo_io::Result_kOk;
        }
        if (kind == kSubwooferLevelCal)
        {
            stimulusChannelIndex = 0;
            stimulusPos = 0;
            const int length = rate / 2;
            ovrintoolbox::Vector<float> sweep;
            if (ovrintoolbox::generateLogSweep(&sweep, length, 0, rate, 10.0, 200.0, 10.0) != 0)
            {
                // The sweep's buffer is released with otb_free on each way out: here, when the
                // copy throws, and after the copy.
                otb_free(sweep.items);
                setLastError("generateLogSweep failed");
                return velumo_io::Result_kOutOfMemory;
            }
            try
            {
                stimulusSamples.assign(sweep.items, sweep.items + sweep.size);
            }
            catch (const std::bad_alloc&)
            {
                otb_free(sweep.items);
                throw;
            }
            otb_free(sweep.items);
            for (auto& v : stimulusSamples)
                v *= 0.5f;
            stimulusLength = length;
            fadeIn.store(true);
            stimulusState.store(stateLowSweep, std::memory_order_release);
            if (callback != nullptr)
                callback->stimulusStarted(stimulusChannels.front());
            return velumo_io::Result_kOk;
        }
        return velumo_io::Result_kNotImplemented;
    }
    catch (const std::bad_alloc&)
    {
        setLastError("Out of memory error");
        return velumo_io::Result_kOutOfMemory;
    }
}

// Asks the audio thread to stop and waits until it stores stateIdle, for at most 99 sleeps of 50
// ms, about 5 s. Without a running stream nothing would answer, so the state is reset directly. Do
// not call it from a stimulus callback on the audio thread: it would block the thread it waits
// for.
void JuceAudioDeviceImpl::stopStimulus()
{
    if (stimulusState.load() == stateIdle)
        return;
    if (!isStreaming())
    {
        stimulusState.store(stateIdle);
        return;
    }
    stimulusState.store(stateStopRequested);
    for (int i = 0; i < 99 && stimulusState.load() != stateIdle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool JuceAudioDeviceImpl::isStimulusPlaying() const
{
    return stimulusState.load() != stateIdle;
}

EResult JuceAudioDeviceImpl::queryStimulus(EStimulus, unsigned int, char*, unsigned int)
{
    return velumo_io::Result_kNotImplemented;
}

// In milliseconds: 480 samples at 48000 Hz give 10. The result is 0 when the device is closed or
// reports no rate.
double JuceAudioDeviceImpl::queryStimulusLatency() const
{
    if (!device->isOpen())
        return 0.0;
    const double rate = device->getCurrentSampleRate();
    return rate > 0 ? device->getOutputLatencyInSamples() * 1000.0 / rate : 0.0;
}

EResult JuceAudioDeviceImpl::loadFilterSetFromPath(unsigned int, const char*)
{
    return velumo_io::Result_kNotImplemented;
}

EResult JuceAudioDeviceImpl::loadFilterSetFromXML(unsigned int, const char*, unsigned int)
{
    return velumo_io::Result_kNotImplemented;
}

// With a VolumeControl the value goes there and masterGain stays untouched. Otherwise 0 to 1 maps
// to -60 to 0 dB: 0.5 gives -30 dB, a gain of about 0.0316. Volume 0 is a gain of 0.001, not
// silence.
bool JuceAudioDeviceImpl::setMasterVolume(float volume)
{
    if (volumeControl != nullptr)
    {
        volumeControl->setVolume(false, volume);
        return true;
    }
    masterGain.store(std::pow(10.0f, (juce::jlimit(0.0f, 1.0f, volume) - 1.0f) * 60.0f / 20.0f));
    return true;
}

// Reverses the mapping of setMasterVolume: a gain of 0.0316 gives the text "-30.0 dB" and the
// value 0.5. With a VolumeControl the text is left empty.
float JuceAudioDeviceImpl::getMasterVolume(char* buffer, unsigned int size) const
{
    if (volumeControl != nullptr)
    {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return volumeControl->getVolume();
    }
    const float db = 20.0f * std::log10(masterGain.load());
    if (buffer != nullptr)
        velumo_io::copyToBuffer(juce::String(db, 1).toStdString() + " dB", buffer, size);
    return juce::jlimit(0.0f, 1.0f, db / 60.0f + 1.0f);
}

// attenuation is in dB, limited to 0 to 24: 6 gives a gain of about 0.501. channel is a device
// output, not a position in the list given to start, because renderStimulus looks the gain up
// through outputChannels.
bool JuceAudioDeviceImpl::setChannelAttenuation(unsigned int channel, float attenuation)
{
    if (channel >= static_cast<unsigned int>(kMaxChannels))
        return false;
    channelGains[channel].store(std::pow(10.0f, -juce::jlimit(0.0f, 24.0f, attenuation) / 20.0f));
    return true;
}

float JuceAudioDeviceImpl::getChannelAttenuation(unsigned int channel) const
{
    if (channel >= static_cast<unsigned int>(kMaxChannels))
        return 0.0f;
    return -20.0f * std::log10(channelGains[channel].load());
}

EResult JuceAudioDeviceImpl::getChannelName(EConfiguration, unsigned int, char*, unsigned int) const
{
    return velumo_io::Result_kNotImplemented;
}

EResult JuceAudioDeviceImpl::getDeviceSettingsPanel(void*)
{
    if (!device->hasControlPanel())
        return velumo_io::Result_kNotImplemented;
    device->showControlPanel();
    return velumo_io::Result_kOk;
}

EResult JuceAudioDeviceImpl::disposeOfSettingsPanel()
{
    return velumo_io::Result_kOk;
}

// Looks in the user settings first, for an element with this device's name that holds a SampleRate
// element with this rate, and returns that element's text as it is. When there is no such entry,
// it falls back to the computed text at the end.
EResult JuceAudioDeviceImpl::getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                                    unsigned int size) const
{
    if (topology == nullptr || buffer == nullptr)
        return velumo_io::Result_kParameterNull;
    if (!juce::String(topology).equalsIgnoreCase("FIIR"))
        return velumo_io::Result_kTopologyNotSupported;
    try
    {
        const auto text = SettingsManager::userSettings().getValue(settingkeys::topologyInformation);
        if (const auto xml = juce::parseXML(text))
        {
            const juce::XmlElement* first = nullptr;
            for (auto* child : xml->getChildIterator())
                if (child->getTagName().equalsIgnoreCase("Device"))
                {
                    first = child;
                    break;
                }
            for (auto* entry = first; entry != nullptr; entry = entry->getNextElement())
            {
                if (!entry->getStringAttribute("name").equalsIgnoreCase(
                        juce::String::fromUTF8(deviceName.c_str())))
                    continue;
                for (auto* rateElement : entry->getChildIterator())
                    if (rateElement->getTagName().equalsIgnoreCase("SampleRate") &&
                        rateElement->getIntAttribute("value") == static_cast<int>(rate))
                        return velumo_io::copyToBuffer(rateElement->getAllSubText().toStdString(), buffer,
                                                       size);
                break; // the first matching device only
            }
        }
    }
    catch (const std::exception&)
    {
        // a setting that cannot be read counts as absent
    }
    // 1000 taps at 48000 Hz, scaled with the rate and rounded up to a multiple of 4: 44100 gives
    // 918, which leaves 2, so 920. The product is formed in 64 bits so that it cannot overflow.
    unsigned int taps = static_cast<unsigned int>(static_cast<unsigned long long>(rate) * 1000u / 48000u);
    if (taps % 4 != 0)
        taps += 4 - taps % 4;
    const auto text = "NbrOfFIRTaps=" + std::to_string(taps) + ";NbrOfIIRSections=30";
    return velumo_io::copyToBuffer(text, buffer, size);
}

// Reading does not clear the text, so an old error stays until the next setLastError.
EResult JuceAudioDeviceImpl::getLastErrorMessage(char* buffer, unsigned int size) const
{
    if (buffer == nullptr)
        return velumo_io::Result_kParameterNull;
    std::string text;
    {
        const std::lock_guard<std::mutex> lock(errorLock);
        text = lastError.toStdString();
    }
    if (text.empty())
        return velumo_io::Result_kNoErrors;
    return velumo_io::copyToBuffer(text, buffer, size);
}

EResult JuceAudioDeviceImpl::loadFilterSetFromPathWithProgress(unsigned int, const char*,
                                                               velumo_io::IProgressCallback*)
{
    return velumo_io::Result_kNotImplemented;
}

EResult JuceAudioDeviceImpl::loadFilterSetFromXMLWithProgress(unsigned int, const char*, unsigned int,
                                                              velumo_io::IProgressCallback*)
{
    return velumo_io::Result_kNotImplemented;
}

EResult JuceAudioDeviceImpl::getSerialNumber(char*, unsigned int) const
{
    return velumo_io::Result_kNotImplemented;
}

// The audio thread -------------------------------------------------------------------------------------

void JuceAudioDeviceImpl::audioDeviceAboutToStart(juce::AudioIODevice* d)
{
    numOutputChannels.store(d->getActiveOutputChannels().countNumberOfSetBits());
}

void JuceAudioDeviceImpl::audioDeviceStopped()
{
    numOutputChannels.store(0);
}

// Runs for each audio block: fills the outputs with quiet noise, maps host channels to device
// outputs, serves the capture callback, then renders the stimulus. Where no stimulus plays, an
// output thus carries noise within 0.00025 of zero and not leftover buffer content.
void JuceAudioDeviceImpl::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                           float* const* outputs, int numOutputs,
                                                           int numSamples,
                                                           const juce::AudioIODeviceCallbackContext&)
{
    if (const auto seed = pendingSeed.exchange(0); seed != 0)
        random.setSeed(seed);

    for (int channel = 0; channel < numOutputs; ++channel)
        if (float* out = outputs[channel])
            for (int k = 0; k < numSamples; ++k)
                out[k] = (random.nextFloat() - 0.5f) * kNoiseScale;

    // The host's channel i plays on device output outputChannels[i]; outputs the device did not
    // open stay unmapped.
    std::array<float*, kMaxChannels> map{};
    const int numMapped = static_cast<int>(std::min<std::size_t>(outputChannels.size(), kMaxChannels));
    for (int i = 0; i < numMapped; ++i)
    {
        // With outputs 2 and 5 listed and four outputs given, host channel 0 gets outputs[2] and
        // host channel 1 gets null.
        const int output = outputChannels[static_cast<std::size_t>(i)];
        map[static_cast<std::size_t>(i)] = output >= 0 && output < numOutputs ? outputs[output] : nullptr;
    }

    // When captureData returns true the capture is over: the pointer is cleared, and later blocks
    // skip it until start sets a new one.
    if (auto* capture = captureCallback.load())
        if (numInputs > 0 && inputs[0] != nullptr &&
            capture->captureData(inputs[0], static_cast<unsigned>(numSamples)))
            captureCallback.store(nullptr);

    renderStimulus(map.data(), numMapped, numSamples);
    // The next block's ramp begins here. renderStimulus may have returned early, before rampGain
    // reached the target.
    rampGain = masterGain.load();
}

// Writes the stimulus into one block, piece by piece, so that a block can hold the end of one
// channel and the start of the next. With 24000 samples per channel and blocks of 1920, 12 blocks
// cover 23040; the 13th takes the last 960, and the next channel begins at sample 960. Stimulus
// callbacks made here run on the audio thread and must not block.
void JuceAudioDeviceImpl::renderStimulus(float* const* map, int numMapped, int numSamples)
{
    const float target = masterGain.load();
    float step = numSamples > 0 ? (target - rampGain) / static_cast<float>(numSamples) : 0.0f;
    int position = 0;
    while (position < numSamples)
    {
        const int state = stimulusState.load(std::memory_order_acquire);
        if (state == stateIdle)
            return;
        if (fadeIn.exchange(false))
        {
            // A new noise or sweep stimulus fades in from silence over this block.
            rampGain = 0.0f;
            step = (target - rampGain) / static_cast<float>(numSamples);
        }
        if (state == stateStopRequested)
        {
            // A requested stop ends the stimulus without stimulusFinished or stimulusCompleted.
            stimulusState.store(stateIdle);
            return;
        }
        if (state == stateAllDone)
        {
            // Called before the state turns idle, so a playStimulus from within stimulusCompleted
            // is refused.
            if (stimulusCallback != nullptr)
                stimulusCallback->stimulusCompleted();
            stimulusState.store(stateIdle);
            return;
        }

        const unsigned int hostChannel = stimulusChannels[stimulusChannelIndex];
        const int piece = std::min(stimulusLength - stimulusPos, numSamples - position);
        // A channel without a buffer writes nothing, but its time still passes, so the later
        // channels keep their schedule.
        float* out = static_cast<int>(hostChannel) < numMapped ? map[hostChannel] : nullptr;
        if (out != nullptr)
        {
            const int deviceOutput = outputChannels[hostChannel];
            const float channelGain = deviceOutput >= 0 && deviceOutput < kMaxChannels
                                          ? channelGains[static_cast<std::size_t>(deviceOutput)].load()
                                          : 1.0f;
            for (int k = 0; k < piece; ++k)
            {
                // nextFloat lies between 0 and 1, so the angle runs from -pi/2 to pi/2 and the
                // noise from -0.5 to 0.5, with the sine pushing values towards both ends.
                const float value =
                    state == stateNoise
                        ? std::sin((random.nextFloat() - 0.5f) * juce::MathConstants<float>::pi) * 0.5f
                        : stimulusSamples[static_cast<std::size_t>(stimulusPos + k)];
                // Replaces the background noise written earlier in the block; it does not add to
                // it.
                out[position + k] = value * (rampGain + step * static_cast<float>(k)) * channelGain;
            }
        }
        rampGain += step * static_cast<float>(piece);
        stimulusPos += piece;
        position += piece;

        if (stimulusPos >= stimulusLength)
        {
            stimulusPos = 0;
            if (stimulusCallback != nullptr)
                stimulusCallback->stimulusFinished(hostChannel);
            ++stimulusChannelIndex;
            // With samples left in the block, the next pass handles stateAllDone at once;
            // otherwise the next block does.
            if (stimulusChannelIndex >= stimulusChannels.size())
                stimulusState.store(stateAllDone);
            else if (stimulusCallback != nullptr)
                stimulusCallback->stimulusStarted(stimulusChannels[stimulusChannelIndex]);
        }
    }
}
