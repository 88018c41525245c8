/*
 * Lists the capture inputs, opens one and turns its blocks into a DC-free mono signal that feeds a
 * level meter, a history ring and, during a capture, a juce::AudioFormatWriter. Samples come from
 * a juce input device or, for input -2, from the playback device through captureData. Control
 * threads queue start, stop and settings events in controlFifo under producerLock; the audio path
 * drains them before it processes a block. A finished writer returns through returnFifo and is
 * deleted on captureThread. setParameters must choose an input first; audio-thread state in rt is
 * set from outside while no stream calls back.
 */
#include "audio/capture/CaptureManager.h"

#include "audio/AudioManager.h"
#include "audio/events/CaptureEvents.h"
#include "audio/local/JackMessages.h"
#include "audio/volume/MixerSystem.h"
#include "audio/volume/VolumeControl.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "ipc/ThreadPriority.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/text/RegexMatch.h"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

using ovrin::transport::kCaptureNonRealtime;
using ovrin::transport::kCaptureRealtime;

namespace
{
// Guards the function in deviceTypeFactory, so that it cannot be replaced while a constructor is
// calling it.
std::mutex factoryLock;

CaptureManager::DeviceTypeList defaultDeviceTypes()
{
    CaptureManager::DeviceTypeList types;
    routeJackMessagesToTheLog(); // not on the terminal where no JACK server runs
    // JUCE returns null for a backend the build does not contain, so the list may hold fewer than
    // two types, or none.
    for (auto* type : {juce::AudioIODeviceType::createAudioIODeviceType_ALSA(),
                       juce::AudioIODeviceType::createAudioIODeviceType_JACK()})
        if (type != nullptr)
            types.emplace_back(type);
    return types;
}

std::function<CaptureManager::DeviceTypeList()>& deviceTypeFactory()
{
    static std::function<CaptureManager::DeviceTypeList()> factory = defaultDeviceTypes;
    return factory;
}

// Not owned. Null makes openLocalInput use the createVolumeControl overload without a mixer; a new
// value counts from the next input that is opened.
std::atomic<ovrin::audio::MixerSystem*> mixerOverride{nullptr};

/** The manager the static event handlers serve; set while one exists. */
std::atomic<CaptureManager*> activeManager{nullptr};
} // namespace

/** The audio thread's handler of start, stop and settings events (transport 4). */
class CRTEventHandler : public ovrin::CEventHandler<CStartCaptureEvent, kCaptureRealtime>,
                        public ovrin::CEventHandler<CStopCaptureEvent, kCaptureRealtime>,
                        public ovrin::CEventHandler<CCaptureSettingsEvent, kCaptureRealtime>
{
public:
    void handle(const CStartCaptureEvent& event) override
    {
        // The handlers run on whichever thread drains controlFifo: normally the audio thread, but
        // settleWithoutStream drains it on the control thread. The acquire load pairs with the
        // constructor's release store, so the manager's buffers are visible once the pointer is.
        if (auto* manager = activeManager.load(std::memory_order_acquire))
        {
            LOG4CPLUS_TRACE(manager->logger, "CStartCaptureEvent event handled, frames = " << event.frames);
            manager->onStart(event.writer, event.frames, event.preRollFrames, event.headFrames);
        }
    }

    void handle(const CStopCaptureEvent&) override
    {
        if (auto* manager = activeManager.load(std::memory_order_acquire))
        {
            LOG4CPLUS_TRACE(manager->logger, "CStopCaptureEvent event handled");
            manager->handBackWriter();
        }
    }

    void handle(const CCaptureSettingsEvent& event) override
    {
        if (auto* manager = activeManager.load(std::memory_order_acquire))
            manager->onSettings(event.channelMask, event.inputGain);
    }
};

/** CaptureThread's handler of writers handed back (transport 5): deletes them. */
class CNonRTEventHandler : public ovrin::CEventHandler<CStartCaptureEvent, kCaptureNonRealtime>
{
public:
    void handle(const CStartCaptureEvent& event) override
    {
        LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(),
                        "NonRT CStartCaptureEvent event handled, deleting writer = " << event.writer);
        // Deleting a juce writer finishes its output stream and may wait for the disk, which the
        // audio thread cannot afford; that is why writers travel here.
        delete event.writer;
    }
};

namespace
{
/** The two handlers live from the first capture manager until process exit. */
void createEventHandlers()
{
    // Function statics are built once, so a second manager reuses these handlers, and
    // activeManager decides which manager they serve.
    static CRTEventHandler realtimeHandler;
    static CNonRTEventHandler nonRealtimeHandler;
}
} // namespace

void CaptureManager::setDeviceTypeFactory(std::function<DeviceTypeList()> factory)
{
    const std::lock_guard<std::mutex> lock(factoryLock);
    // An empty function puts defaultDeviceTypes back. A manager that already exists keeps the
    // types it was built with.
    deviceTypeFactory() = factory ? std::move(factory) : defaultDeviceTypes;
}

void CaptureManager::setMixerSystem(ovrin::audio::MixerSystem* mixer)
{
    mixerOverride.store(mixer);
}

CaptureManager::CaptureManager()
    : sumCapture(SettingsManager::userSettings().getBoolValue(settingkeys::sumCapture, false)),
      logger(log4cplus::Logger::getRoot())
{
    createEventHandlers();
    {
        // The lock stays held during the factory call, so a factory must not call
        // setDeviceTypeFactory itself.
        const std::lock_guard<std::mutex> lock(factoryLock);
        deviceTypes = deviceTypeFactory()();
    }
    allocateBlockBuffers(kMonoBufferSize);
    // Published after the device types and block buffers exist, because a handler may use the
    // manager as soon as it sees the pointer.
    activeManager.store(this, std::memory_order_release);
    captureThread.addTimeSliceClient(this);
    captureThread.startThread(ovrin::ipc::toThreadPriority(6));
}

CaptureManager::~CaptureManager()
{
    // The order matters. Closing the input ends the callbacks that push writers; stopping the
    // thread leaves returnFifo with one consumer for the drain. activeManager is cleared after
    // that, because closeInput settles queued starts through the handlers, which drop events when
    // the pointer is null.
    closeInput();
    captureThread.stopThread(1000);
    captureThread.removeTimeSliceClient(this);
    returnFifo.drain(kCaptureNonRealtime); // writers handed back and not yet deleted
    activeManager.store(nullptr, std::memory_order_release);
    inputChanged.disconnect_all_slots();
}

void CaptureManager::setDeviceTypes(DeviceTypeList types)
{
    // The open device goes before the type that created it, and the list is emptied because its
    // entries name devices of the old types.
    setParameters(-1, 0, 0.0);
    setCaptureDevices({});
    deviceTypes = std::move(types);
}

void CaptureManager::scanCaptureDevices()
{
    // Collected apart and swapped in at the end, so getCaptureDevices gives the previous list
    // while the scan runs.
    std::vector<SCaptureDevice> found;
    for (auto& type : deviceTypes)
    {
        type->scanForDevices();
        for (const auto& name : type->getDeviceNames(true))
        {
            SCaptureDevice device;
            // The qualified name is "type:name", for example "ALSA:USB Mic"; deviceTypeOf and
            // deviceNameOf take it apart again.
            device.name = type->getTypeName() + ":" + name;
            if (std::unique_ptr<juce::AudioIODevice> probe{type->createDevice({}, name)})
            {
                for (double rate : probe->getAvailableSampleRates())
                    device.sampleRates.push_back(static_cast<std::uint32_t>(rate));
                device.numInputChannels = probe->getInputChannelNames().size();
            }
            else
            {
                // A device that cannot be created stays in the list without rates or channels;
                // openLocalInput refuses it by this flag. rebuildCaptureDevices leaves such a
                // device out instead.
                device.available = false;
            }
            found.push_back(std::move(device));
        }
    }
    setCaptureDevices(std::move(found));
}

void CaptureManager::rebuildCaptureDevices(const std::vector<std::uint32_t>& standardRates)
{
    // Unlike scanCaptureDevices this empties the list first, so during the scan each index is out
    // of range and getNumInputChannels answers 0 for it.
    setCaptureDevices({});
    std::vector<SCaptureDevice> found;
    for (auto& type : deviceTypes)
    {
        type->scanForDevices();
        for (const auto& name : type->getDeviceNames(true))
        {
            const std::unique_ptr<juce::AudioIODevice> probe{type->createDevice({}, name)};
            if (probe == nullptr)
                continue;
            const auto rates = probe->getAvailableSampleRates();
            const int inputs = probe->getInputChannelNames().size();
            const bool standardRate =
                std::any_of(standardRates.begin(), standardRates.end(),
                            [&](std::uint32_t rate) { return rates.contains(double(rate)); });
            // An entry needs at least one input and one of the given rates. A device with 2 inputs
            // that runs at 8000 Hz alone is skipped when standardRates holds 44100 and 48000.
            if (inputs < 1 || !standardRate)
                continue;
            SCaptureDevice device;
            device.name = type->getTypeName() + ":" + name;
            for (double rate : rates)
                device.sampleRates.push_back(static_cast<std::uint32_t>(rate));
            device.numInputChannels = inputs;
            found.push_back(std::move(device));
        }
    }
    setCaptureDevices(std::move(found));
}

juce::String CaptureManager::deviceTypeOf(const juce::String& qualifiedName)
{
    // Cuts at the first colon, so "ALSA:hw:1" gives "ALSA" and deviceNameOf gives "hw:1". Without
    // a colon the whole text comes back.
    return qualifiedName.upToFirstOccurrenceOf(":", false, false);
}

juce::String CaptureManager::deviceNameOf(const juce::String& qualifiedName)
{
    // Without a colon this is empty, so findInput looks for one before it relies on the result.
    return qualifiedName.fromFirstOccurrenceOf(":", false, false);
}

std::vector<CaptureManager::SCaptureDevice> CaptureManager::getCaptureDevices() const
{
    const std::lock_guard<std::mutex> lock(captureDevicesLock);
    return captureDevices;
}

void CaptureManager::setCaptureDevices(std::vector<SCaptureDevice> devices)
{
    const std::lock_guard<std::mutex> lock(captureDevicesLock);
    captureDevices = std::move(devices);
}

// Input selection ---------------------------------------------------------------------------------

void CaptureManager::closeInput()
{
    volumeControl.reset();
    if (inputDevice != nullptr)
    {
        // Stop and close may take long and run outside deviceLock. The lock covers the reset, so
        // that a reader on another thread, such as isInputRunning or getInputError, does not use a
        // device that is being destroyed.
        inputDevice->stop();
        inputDevice->close();
        const std::lock_guard<std::mutex> lock(deviceLock);
        inputDevice.reset();
    }
    rtDevice = nullptr;

    // A playback device may be inside captureData: shut the door and wait until it has left.
    throughPlaybackDevice.store(false);
    // The callback sets inPlaybackCallback before it reads throughPlaybackDevice, and this side
    // writes and reads them the other way round. With sequentially consistent atomics either the
    // callback finds the door shut or this loop sees it inside and waits.
    while (inPlaybackCallback.load())
        std::this_thread::yield();
    settleWithoutStream();
}

void CaptureManager::settleWithoutStream()
{
    // No stream calls back now. Requests still queued for the old stream are settled here, and a
    // capture the old stream held ends with it.
    controlFifo.drain(kCaptureRealtime);
    // The drain has to come first: a queued start makes onStart store its writer here, where this
    // exchange finds and deletes it. A queued stop sends the writer to returnFifo instead.
    delete writer.exchange(nullptr);
    for (auto*& pending : rt.pendingReturns)
    {
        delete pending;
        pending = nullptr;
    }
}

void CaptureManager::takeBackCapture()
{
    LOG4CPLUS_WARN(logger, "stopCapture: the input delivers no samples, its capture is taken back");
    if (throughPlaybackDevice.load())
    {
        // The playback device keeps its stream: its blocks are shut out while the capture is settled,
        // then let in again, so that the level meter follows it when it delivers again.
        throughPlaybackDevice.store(false);
        while (inPlaybackCallback.load())
            std::this_thread::yield();
        // stopCapture holds producerLock around this, so no start can be queued between the drain
        // and the reopening of the door.
        settleWithoutStream();
        throughPlaybackDevice.store(true);
        return;
    }
    // A stopped device calls back no more; the next start opens it anew.
    if (inputDevice != nullptr)
        inputDevice->stop();
    settleWithoutStream();
}

bool CaptureManager::runsAsRequested(std::int32_t input, std::int32_t numChannels, double rate) const
{
    // Input -2 gives false here, so the playback path is set up anew on each request.
    if (input < 0 || input != currentInput.load() || inputDevice == nullptr || !inputDevice->isPlaying())
        return false;
    // openedChannels is the count that was asked for at the last open, not the count the device
    // made active; comparing with the latter would reopen a device that grants fewer channels on
    // each request.
    if (numChannels != openedChannels || inputDevice->getCurrentSampleRate() != rate)
        return false;
    if (hasLostInputChannels())
        return false;
    // The same index may mean another device after a rescan. If index 1 was "ALSA:A" when opened
    // and is "ALSA:B" now, the names differ and the input is reopened.
    const std::lock_guard<std::mutex> lock(captureDevicesLock);
    return static_cast<std::size_t>(input) < captureDevices.size() &&
           captureDevices[static_cast<std::size_t>(input)].name == openedDevice;
}

bool CaptureManager::setParameters(std::int32_t input, std::int32_t numChannels, double rate)
{
    const std::lock_guard<std::mutex> producers(producerLock);
    // The pages ask again for the input they use whenever the project changes. Reopening an input
    // that runs as asked would only drop what it captures and cost the calling thread the device's
    // open and close (a JACK input opens and closes clients of the server, several of its periods).
    if (runsAsRequested(input, numChannels, rate))
        return true;
    closeInput();
    // Stored before the open is tried. When openLocalInput fails, currentInput already holds the
    // new index while inputDevice is null, so isInputRunning answers false.
    const std::int32_t oldInput = currentInput.exchange(input);

    if (input == -1)
    {
        // The slots run with producerLock held, so a slot must not call setParameters,
        // startCapture, setInputGain or setChannelMask on this thread.
        if (oldInput != -1)
            inputChanged();
        return true;
    }

    // No stream calls back now: the audio-thread state may be set directly.
    const auto historyLength = static_cast<int>(juce::nextPowerOfTwo(std::max(1, static_cast<int>(rate))));
    // The length is a power of two, so that positions can be wrapped with a bit mask: 48000 Hz
    // gives 65536 samples, about 1.37 seconds, and a rate of 0 gives 1.
    history.setSize(1, historyLength);
    historyClipped.assign(static_cast<std::size_t>(historyLength), 0);
    startFromRest();
    rt.channelMask = channelMask.load();
    rt.inputGain = inputGain.load();
    // rt has just received the current mask and gain directly, so nothing is left to send.
    settingsPending = false;

    if (input == -2)
    {
        sampleRate.store(static_cast<std::int32_t>(rate));
        numInputChannels.store(static_cast<unsigned int>(std::max(0, numChannels)));
        allocateBlockBuffers(kMonoBufferSize);
        rt.throughPlaybackDevice = true;
        // Opened last: from here captureData may run on the device's thread and use the history,
        // the buffers and rt.
        throughPlaybackDevice.store(true);
    }
    else
    {
        rt.throughPlaybackDevice = false;
        // A failed open returns without inputChanged, and the previous input is already closed.
        if (!openLocalInput(input, numChannels, rate))
            return false;
    }

    if (oldInput != input)
        inputChanged();
    return true;
}

bool CaptureManager::openLocalInput(std::int32_t input, std::int32_t numChannels, double rate)
{
    const auto devices = getCaptureDevices();
    if (input < 0 || static_cast<std::size_t>(input) >= devices.size())
    {
        LOG4CPLUS_ERROR(logger, "Error setParameters: no capture device " << input);
        return false;
    }
    const auto& chosen = devices[static_cast<std::size_t>(input)];
    if (!chosen.available)
    {
        LOG4CPLUS_ERROR(logger, "Error setParameters: " << chosen.name << " is in use elsewhere");
        return false;
    }
    const auto typeName = deviceTypeOf(chosen.name);
    const auto deviceName = deviceNameOf(chosen.name);
    juce::AudioIODeviceType* type = nullptr;
    for (auto& candidate : deviceTypes)
        if (candidate->getTypeName() == typeName)
            type = candidate.get();

    std::unique_ptr<juce::AudioIODevice> device;
    if (type != nullptr)
    {
        // JUCE expects a scan before createDevice, and the devices may have changed since the list
        // was made.
        type->scanForDevices();
        device.reset(type->createDevice({}, deviceName));
    }
    if (device == nullptr)
    {
        LOG4CPLUS_ERROR(logger,
                        "Error setParameters: no device " << deviceName << " of the type " << typeName);
        return false;
    }

    juce::BigInteger channels;
    // Requests the first numChannels channels: 2 sets bits 0 and 1, and a negative count sets
    // none. The buffer asked for below lasts 20 ms, 960 samples at 48000 Hz.
    channels.setRange(0, std::max(0, numChannels), true);
    const auto error = device->open(channels, {}, rate, static_cast<int>(0.02 * rate));
    if (error.isNotEmpty())
    {
        LOG4CPLUS_ERROR(logger, "Error setParameters: " << error);
        return false;
    }

    // Kept after a successful open only, so that startCapture and reopenInput can repeat the last
    // working request.
    openedChannels = numChannels;
    openedDevice = chosen.name;
    // What the input receives from now (a JACK input: the ports its open connected); on another
    // thread the device may be changing it meanwhile, and it is not kept.
    openedActiveChannels = juce::MessageManager::existsAndIsCurrentThread() ? device->getActiveInputChannels()
                                                                            : juce::BigInteger();
    // Set before start, because the callbacks read this pointer without a lock. closeInput clears
    // it after the device has stopped.
    rtDevice = device.get();
    {
        const std::lock_guard<std::mutex> lock(deviceLock);
        inputDevice = std::move(device);
    }
    inputDevice->start(this); // calls audioDeviceAboutToStart first, on this thread

    auto* mixer = mixerOverride.load();
    auto control = mixer != nullptr ? ovrin::audio::createVolumeControl(*mixer, deviceName, true)
                                    : ovrin::audio::createVolumeControl(deviceName, true);
    // An invalid control is dropped, and volumeControl stays null, as closeInput reset it.
    if (control->isValid())
        volumeControl = std::move(control);

    sampleRate.store(static_cast<std::int32_t>(rate));
    return true;
}

void CaptureManager::allocateBlockBuffers(int blockSize)
{
    // Both buffers have the same length, since processPiece uses one index for both. Allocation
    // happens here, before blocks arrive, to keep it out of the audio callback.
    const auto size = static_cast<std::size_t>(std::max(kMonoBufferSize, blockSize));
    monoBuffer.assign(size, 0.0f);
    clippedBuffer.assign(size, 0);
}

int CaptureManager::getNumInputChannels(std::int32_t input) const
{
    if (input == -2)
    {
        // The plug-in is asked without captureDevicesLock, so a slow device does not hold up
        // readers of the list.
        const auto current = AudioManager::getInstance()->getCurrentDevice();
        if (current.device == nullptr)
            return 0;
        return static_cast<int>(guardedPluginCall("maxNoOfInputChannels", current.name, 0u,
                                                  [&] { return current.device->maxNoOfInputChannels(); }));
    }
    const std::lock_guard<std::mutex> lock(captureDevicesLock);
    if (input < 0 || static_cast<std::size_t>(input) >= captureDevices.size())
        return 0;
    return std::max(0, captureDevices[static_cast<std::size_t>(input)].numInputChannels);
}

int CaptureManager::getOfferedChannelCount(std::int32_t input) const
{
    const int channels = getNumInputChannels(input);
    // A playback device that can capture but reports no channels still delivers one signal, so it
    // is offered as one channel.
    return channels == 0 && capturesThroughPlaybackDevice(input) ? 1 : channels;
}

std::uint32_t CaptureManager::channelMaskOnInput(std::uint32_t projectMask, int channels)
{
    if (channels <= 0)
        return projectMask;
    // The lowest project channel the input has wins. Mask 6 on four channels gives 2; mask 4 on
    // two channels finds no bit and gives 1. With no channels the mask has already been returned
    // unchanged.
    for (int channel = 0; channel < std::min(channels, 32); ++channel)
        if (((projectMask >> channel) & 1u) != 0)
            return 1u << channel;
    return 1u;
}

bool CaptureManager::capturesThroughPlaybackDevice(std::int32_t input)
{
    if (input != -2)
        return false;
    const auto current = AudioManager::getInstance()->getCurrentDevice();
    if (current.device == nullptr)
        return false;
    // A stored value of -1 means that the device itself has to be asked; a guarded call that fails
    // counts as no capability.
    const auto capabilities = current.capabilities != -1
                                  ? static_cast<unsigned int>(current.capabilities)
                                  : guardedPluginCall("getCapabilities", current.name, 0u,
                                                      [&] { return current.device->getCapabilities(); });
    return (capabilities & velumo_io::Capability_kCapture) != 0;
}

juce::String CaptureManager::getCurrentInputName(bool qualified) const
{
    const auto input = currentInput.load();
    if (input == -1)
        return {};
    if (input == -2)
    {
        const auto current = AudioManager::getInstance()->getCurrentDevice();
        if (current.device == nullptr)
            return "VelumoIODevice";
        return qualified ? current.type + ":" + current.name : current.name;
    }
    const std::lock_guard<std::mutex> lock(captureDevicesLock);
    if (input < 0 || static_cast<std::size_t>(input) >= captureDevices.size())
        return {};
    const auto& name = captureDevices[static_cast<std::size_t>(input)].name;
    return qualified ? name : deviceNameOf(name);
}

std::vector<std::int32_t> CaptureManager::getAvailableDevices()
{
    return getAvailableDevices(FeatureHolder::get(featurekey::preferredInputPattern, "").toString());
}

std::vector<std::int32_t> CaptureManager::getAvailableDevices(const juce::String& pattern)
{
    // Written as a side effect of listing: it is reset first, so a pattern without a match leaves
    // -1.
    defaultInput = -1;
    const auto rates = AudioManager::getSystemSamplerates();
    const auto devices = getCaptureDevices();

    std::vector<std::int32_t> available;
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        const auto& device = devices[i];
        if (pattern.isNotEmpty())
        {
            try
            {
                // When several names match, the last one wins.
                if (matchesRegex(deviceNameOf(device.name), pattern))
                    defaultInput = static_cast<std::int32_t>(i);
            }
            catch (const std::exception& e)
            {
                LOG4CPLUS_ERROR(logger, "Preferred input pattern cannot be used: " << e.what());
            }
        }
        const bool standardRate =
            std::any_of(rates.begin(), rates.end(),
                        [&](std::uint32_t rate)
                        {
                            return std::find(device.sampleRates.begin(), device.sampleRates.end(), rate) !=
                                   device.sampleRates.end();
                        });
        // These are indices into the capture device list, as setParameters expects, not positions
        // in the result: if devices 0 and 2 of three have a standard rate, the result is {0, 2}.
        if (standardRate)
            available.push_back(static_cast<std::int32_t>(i));
    }
    return available;
}

juce::String CaptureManager::getProjectInputName() const
{
    // The playback device is named with its type because findInput recognises it by "type:name"; a
    // local input is stored under its device name alone.
    return getCurrentInputName(currentInput.load() == -2);
}

std::int32_t CaptureManager::findInput(const std::vector<SCaptureDevice>& devices, const juce::String& name)
{
    const auto byDeviceName = [&](const juce::String& wanted) -> std::int32_t
    {
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (deviceNameOf(devices[i].name).equalsIgnoreCase(wanted))
                return static_cast<std::int32_t>(i);
        return -1;
    };
    // The search goes from exact to loose: the qualified name, the bare device name, the current
    // playback device, then the name without its type. A stored "ALSA:USB Mic" thus finds
    // "JACK:USB Mic" when no ALSA entry matches. The list comparisons ignore case, the playback
    // device's does not, and -1 means not found.
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name.equalsIgnoreCase(name))
            return static_cast<std::int32_t>(i);
    if (const auto found = byDeviceName(name); found != -1)
        return found;
    const auto current = AudioManager::getInstance()->getCurrentDevice();
    if (current.device != nullptr && current.type + ":" + current.name == name)
        return -2;
    // Older projects stored the device type with the name; the same microphone may be reached
    // through another type here.
    return name.containsChar(':') ? byDeviceName(deviceNameOf(name)) : -1;
}

void CaptureManager::setInputGain(float gain)
{
    const std::lock_guard<std::mutex> producers(producerLock);
    inputGain.store(gain);
    pushSettingsLocked();
}

void CaptureManager::setChannelMask(std::uint32_t mask)
{
    // producerLock keeps the stored value and its event together, so two callers cannot queue
    // their settings in the wrong order.
    const std::lock_guard<std::mutex> producers(producerLock);
    channelMask.store(mask);
    pushSettingsLocked();
}

void CaptureManager::pushSettingsLocked()
{
    if (!isInputRunning())
    {
        // No stream: the next setParameters takes the values over.
        settingsPending = false;
        rt.channelMask = channelMask.load();
        rt.inputGain = inputGain.load();
        return;
    }
    CCaptureSettingsEvent event;
    event.channelMask = channelMask.load();
    event.inputGain = inputGain.load();
    // A full queue loses nothing: the atomics hold the newest values, and startCapture sends them
    // again before it queues the start, so that the take begins with the right channel and gain.
    settingsPending = !controlFifo.push(event);
}

// Capture control ---------------------------------------------------------------------------------

bool CaptureManager::isInputRunning() const
{
    const auto input = currentInput.load();
    // The playback path counts as running whether or not blocks arrive; isStreamStalled detects
    // silence during a capture.
    if (input == -2)
        return true;
    const std::lock_guard<std::mutex> lock(deviceLock);
    return input >= 0 && inputDevice != nullptr && inputDevice->isPlaying();
}

bool CaptureManager::hasLostInputChannels() const
{
    // openedActiveChannels has no lock and is filled on the message thread, so other threads get
    // false instead of a comparison.
    if (!juce::MessageManager::existsAndIsCurrentThread() || currentInput.load() < 0)
        return false;
    const std::lock_guard<std::mutex> lock(deviceLock);
    if (inputDevice == nullptr || !inputDevice->isPlaying())
        return false;
    const auto active = inputDevice->getActiveInputChannels();
    // Looks for channels that were active at the open and are gone: opened with 0 and 1, now only
    // 0, gives true. A channel gained since does not count, and an empty set has highest bit -1,
    // so the loop does not run.
    for (int channel = 0; channel <= openedActiveChannels.getHighestBit(); ++channel)
        if (openedActiveChannels[channel] && !active[channel])
            return true;
    return false;
}

bool CaptureManager::reopenInput()
{
    const auto input = currentInput.load();
    if (input < 0)
        return false;
    // As a restart of the stream: the channel count of the last open.
    const auto channels = openedChannels > 0 ? openedChannels : getNumInputChannels(input);
    // setParameters returns at once when the input still runs as asked, so in that case nothing is
    // reopened.
    return setParameters(input, channels, sampleRate.load());
}

bool CaptureManager::captureActive() const
{
    // A capture runs while the audio thread holds a writer or a start request waits for it.
    return writer.load() != nullptr || queuedStarts.load() > 0;
}

bool CaptureManager::isCapturing() const
{
    return isInputRunning() && captureActive();
}

bool CaptureManager::isStreamStalled() const
{
    if (!captureActive())
        return false;
    // The last activity first: a block arriving meanwhile only makes the idle time shorter.
    const auto last = lastActivityMs.load();
    // Unsigned subtraction survives the wrap of the millisecond counter: last 0xFFFFFFF0 and now
    // 0x10 give 32 ms. If a block stored a newer time after the counter was read, the signed
    // result is negative and does not count as a stall.
    const auto idle = static_cast<std::int32_t>(juce::Time::getMillisecondCounter() - last);
    return idle > static_cast<std::int32_t>(kStallLimitMs);
}

juce::String CaptureManager::getInputError() const
{
    const std::lock_guard<std::mutex> lock(deviceLock);
    return inputDevice != nullptr ? inputDevice->getLastError() : juce::String();
}

bool CaptureManager::startCapture(juce::AudioFormatWriter* newWriter, std::int32_t frames,
                                  std::int32_t preRollFrames, std::int32_t headFrames)
{
    // Ownership of newWriter passes to the manager when this returns true; on false the caller
    // still has it. A capture that is under way is ended first.
    if (writer.load() != nullptr)
        stopCapture();

    if (!isInputRunning())
    {
        LOG4CPLUS_INFO(logger, "startCapture: Restarting stream!");
        // The channel count of the last open, not what a stopped device left behind.
        const auto input = currentInput.load();
        const auto channels = openedChannels > 0 ? openedChannels : getNumInputChannels(input);
        if (input == -1 || !setParameters(input, channels, sampleRate.load()) || !isInputRunning())
        {
            LOG4CPLUS_ERROR(logger, "startCapture: Restarting stream failed!");
            return false;
        }
    }

    const std::lock_guard<std::mutex> producers(producerLock);
    // Settings that found the queue full go in ahead of the start, so they apply from the first
    // recorded sample.
    if (settingsPending)
        pushSettingsLocked();
    CStartCaptureEvent event;
    event.writer = newWriter;
    event.frames = frames;
    event.preRollFrames = preRollFrames;
    event.headFrames = headFrames;
    // Starts the stall clock at the request. Otherwise a long idle time before it would make
    // isStreamStalled true at once.
    lastActivityMs.store(juce::Time::getMillisecondCounter());
    capturedFrames.store(0); // no stream writes it now: no writer is held
    // Counted before the push, because the audio thread may handle the event and decrement the
    // count before push returns. A failed push takes the count back.
    queuedStarts.fetch_add(1);
    if (controlFifo.push(event))
        return true;
    queuedStarts.fetch_sub(1);
    return false;
}

bool CaptureManager::stopCapture()
{
    // Returns true when nothing was being captured or the stream handed the writer back, false
    // when the capture had to be taken away from it.
    if (!captureActive())
        return true;
    if (isInputRunning() && !isStreamStalled())
    {
        {
            const std::lock_guard<std::mutex> producers(producerLock);
            controlFifo.push(CStopCaptureEvent{});
        }
        // Checks up to 100 times with 20 ms between, so it waits about 2 seconds (99 sleeps, 1980
        // ms). It leaves early when the stream stops. If the stop event did not fit into the
        // queue, this wait runs out and the code below settles the capture.
        for (int check = 0; check < 100; ++check)
        {
            if (!captureActive())
                return true;
            if (!isInputRunning())
                break;
            if (check < 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The stream did not hand the writer back: it stopped or delivers nothing. No writer may stay
    // behind, or a stream that delivers again later would write into a recording long gone.
    const std::lock_guard<std::mutex> producers(producerLock);
    // Asked again under producerLock, as the stream may have handed the writer back since the last
    // check.
    if (!captureActive())
        return true;
    if (isInputRunning())
        takeBackCapture();
    else
        delete writer.exchange(nullptr); // no audio thread can hold the writer now
    return false;
}

// velumo_io::ICaptureCallback ---------------------------------------------------------------------

int CaptureManager::captureChannel()
{
    // Gives the lowest mask bit the input has: mask 6 on four channels gives channel 1. Without a
    // matching bit, or without channels, it is channel 0.
    const auto mask = channelMask.load();
    const auto count = std::min(32, getNumInputChannels(currentInput.load()));
    for (int i = 0; i < count; ++i)
        if ((mask >> i) & 1u)
            return static_cast<int>(i);
    return 0;
}

void CaptureManager::captureStarted(unsigned int)
{
    // The playback device opens a new stream: it begins from rest. Only while the playback path is
    // open, as captureData.
    inPlaybackCallback.store(true);
    if (throughPlaybackDevice.load())
        startFromRest();
    inPlaybackCallback.store(false);
}

bool CaptureManager::captureData(const float* samples, unsigned int count)
{
    // setParameters may be reconfiguring: enter only while the playback path is open.
    inPlaybackCallback.store(true);
    if (throughPlaybackDevice.load())
    {
        // The device delivers a single signal, so this replaces the count that setParameters
        // stored.
        numInputChannels.store(1, std::memory_order_relaxed);
        const float* channels[] = {samples};
        // Drained before the block is processed, so a start queued until now already records this
        // block.
        controlFifo.drain(kCaptureRealtime);
        processBlock(channels, 1, static_cast<int>(count));
    }
    inPlaybackCallback.store(false);
    return false;
}

// juce::TimeSliceClient ---------------------------------------------------------------------------

int CaptureManager::useTimeSlice()
{
    // Zero asks the thread to call again at once, since more writers may be waiting; otherwise it
    // looks again after 100 ms.
    return returnFifo.drain(kCaptureNonRealtime) ? 0 : 100;
}

// juce::AudioIODeviceCallback ---------------------------------------------------------------------

void CaptureManager::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // No block runs before this returns: the new stream begins from rest.
    startFromRest();
    allocateBlockBuffers(device->getCurrentBufferSizeSamples());
    // Replaced with what the device really activated, which may be fewer channels than were
    // requested.
    numInputChannels.store(
        static_cast<unsigned int>(device->getActiveInputChannels().countNumberOfSetBits()));
}

void CaptureManager::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                      float* const*, int, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext&)
{
    controlFifo.drain(kCaptureRealtime);
    processBlock(inputs, numInputs, numSamples);
}

void CaptureManager::audioDeviceStopped()
{
    numInputChannels.store(0);
}

// The audio thread --------------------------------------------------------------------------------

void CaptureManager::onStart(juce::AudioFormatWriter* newWriter, std::int32_t frames,
                             std::int32_t preRollFrames, std::int32_t headFrames)
{
    // A start while a writer is still held (its stop could not be queued): that writer goes back first.
    if (writer.load(std::memory_order_relaxed) != nullptr)
        handBackWriter();
    // handBackWriter leaves the writer in place when returnFifo is full. The old one is then
    // parked in a free slot, from which retryPendingReturns sends it in a later block.
    if (auto* old = writer.load(std::memory_order_relaxed))
        for (auto*& slot : rt.pendingReturns)
            if (slot == nullptr)
            {
                slot = old;
                break;
            }

    const auto historyLength = static_cast<std::int32_t>(history.getNumSamples());
    rt.framesLeft = frames;
    // frames includes the pre-roll, so the pre-roll can exceed neither it nor the ring: frames
    // 1000 with a pre-roll of 5000 gives 1000. Negative values become 0.
    rt.preRollLeft = std::clamp(preRollFrames, 0, std::min(std::max(frames, 0), historyLength));
    // The device's xrun count does not restart with a capture, so processBlock subtracts this
    // base. The playback path has no juce device and uses 0.
    rt.xrunBase = rtDevice != nullptr ? rtDevice->getXRunCount() : 0;
    capturedFrames.store(0);
    overflowCount.store(0);
    rt.inputClips = {};
    rt.uncountedLeft = std::max(headFrames, 0);
    inputClipped.store(0);
    longestInputClippedRun.store(0);
    // Stored after the counters it depends on, and with release order, so a thread that acquires
    // the pointer finds them reset.
    writer.store(newWriter, std::memory_order_release);
    queuedStarts.fetch_sub(1);
}

void CaptureManager::startFromRest()
{
    // What an earlier stream left in the DC blocker would start the next recording with a decaying
    // step, and its samples in the history would be that recording's pre-roll.
    rt.dcState = 0.0;
    history.clear();
    std::fill(historyClipped.begin(), historyClipped.end(), std::uint8_t{0});
    // The position counts up without being wrapped here; readers and writers mask it with the ring
    // length.
    rt.historyPos = 0;
}

void CaptureManager::onSettings(std::uint32_t mask, float gain)
{
    rt.channelMask = mask;
    rt.inputGain = gain;
}

void CaptureManager::handBackWriter()
{
    // The start event serves as the parcel for the way back; its handler uses the writer alone. A
    // stop without a capture sends null, and deleting null does nothing.
    CStartCaptureEvent event;
    event.writer = writer.load(std::memory_order_relaxed);
    // The writer is released only once the queue has taken it. After a finished take whose push
    // failed, processPiece tries again with the next piece.
    if (returnFifo.push(event))
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        writer.store(nullptr, std::memory_order_release);
    }
}

void CaptureManager::retryPendingReturns()
{
    for (auto*& pending : rt.pendingReturns)
        if (pending != nullptr)
        {
            CStartCaptureEvent event;
            event.writer = pending;
            // A full queue ends the attempt; this slot and the ones after it keep their writers
            // for the next block.
            if (!returnFifo.push(event))
                return;
            pending = nullptr;
        }
}

void CaptureManager::processBlock(const float* const* inputs, int numInputs, int numSamples)
{
    // Stored first for each block, including an empty one; isStreamStalled and thereby stopCapture
    // rely on it.
    lastActivityMs.store(juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    retryPendingReturns();
    if (rtDevice != nullptr && writer.load(std::memory_order_relaxed) != nullptr)
        overflowCount.store(static_cast<std::uint32_t>(std::max(0, rtDevice->getXRunCount() - rt.xrunBase)),
                            std::memory_order_relaxed);

    // Blocks longer than the mono buffer are processed in pieces.
    const int pieceLength = static_cast<int>(monoBuffer.size());
    int offset = 0;
    do
    {
        // With a buffer of 1024 samples a block of 2500 is handled as 1024, 1024 and 452. The do
        // loop also runs once for an empty block, so queued work such as handing back a finished
        // writer still happens.
        const int count = std::min(pieceLength, numSamples - offset);
        processPiece(inputs, numInputs, offset, count);
        offset += count;
    } while (offset < numSamples);
}

void CaptureManager::processPiece(const float* const* inputs, int numInputs, int offset, int count)
{
    float* mono = monoBuffer.data();
    const float gain = rt.inputGain;
    // Must run on the raw inputs before mixing. It fills clippedBuffer with one mark per sample,
    // at the same index as the mono sample.
    markClipped(inputs, numInputs, offset, count);

    // Mix to mono.
    if (rt.throughPlaybackDevice)
    {
        for (int k = 0; k < count; ++k)
            mono[k] = inputs[0][offset + k] * gain;
    }
    else
    {
        // The chosen channels are added, not averaged. Null channel pointers and mask bits beyond
        // the inputs are skipped.
        std::fill(mono, mono + count, 0.0f);
        const int channels = std::min(numInputs, 32);
        const std::uint32_t mask = mixedChannels(numInputs);
        for (int i = 0; i < channels; ++i)
            if (((mask >> i) & 1u) != 0 && inputs[i] != nullptr)
                for (int k = 0; k < count; ++k)
                    mono[k] += inputs[i][offset + k] * gain;
    }

    // DC blocker: y[k] = x[k] - x[k-1] + c y[k-1], the same coefficient at every rate.
    double state = rt.dcState;
    // state carries c times the last output minus the last input. Taking c as 0.5 for
    // illustration, a constant input of 1 gives 1, 0.5, 0.25 and so on towards 0. rt.dcState
    // carries it across pieces, so there is no step at their borders.
    for (int k = 0; k < count; ++k)
    {
        const double x = mono[k];
        const double y = x + state;
        state = kDcCoefficient * y - x;
        mono[k] = static_cast<float>(y);
    }
    rt.dcState = state;

    // Level for the meter.
    const float peak = ovrintoolbox::peakAbs(mono, static_cast<unsigned>(count));
    // Each piece moves the level a tenth of the way to its peak, which is capped at 1: from 0, two
    // full-scale pieces give 0.1 and then 0.19.
    level.store(0.9f * level.load(std::memory_order_relaxed) + (1.0f - 0.9f) * std::min(peak, 1.0f),
                std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);

    // The measurement's writer: first the history before the capture started, then the new samples.
    if (auto* target = writer.load(std::memory_order_relaxed))
    {
        const auto historyLength = static_cast<std::uint32_t>(history.getNumSamples());
        const float* ring = history.getReadPointer(0);
        // The ring does not yet contain this piece, since it is appended at the end of the method;
        // otherwise these samples would be written twice.
        while (rt.preRollLeft > 0 && historyLength > 0)
        {
            // The loop splits at the ring's end. With length 8, position 10 and 5 samples to go,
            // start is 5 and the piece is 3; then 2 remain, start is 0 and the piece is 2.
            const std::uint32_t start =
                (rt.historyPos - static_cast<std::uint32_t>(rt.preRollLeft)) & (historyLength - 1);
            const auto piece = static_cast<std::int32_t>(
                std::min<std::uint32_t>(static_cast<std::uint32_t>(rt.preRollLeft), historyLength - start));
            writeToWriter(target, ring + start, piece);
            countClipped(historyClipped.data() + start, piece);
            rt.preRollLeft -= piece;
            rt.framesLeft -= piece;
        }
        // framesLeft is raised to 0 before the cast, as a negative value would turn into a huge
        // unsigned one. With 300 frames left and a piece of 512 the writer gets 300; the history
        // still gets all 512.
        const auto take = static_cast<std::int32_t>(std::min(
            static_cast<std::uint32_t>(std::max(rt.framesLeft, 0)), static_cast<std::uint32_t>(count)));
        if (take > 0)
        {
            countClipped(clippedBuffer.data(), take);
            writeToWriter(target, mono, take);
            rt.framesLeft -= take;
            // Counts new samples without the pre-roll. A separate load and store are enough
            // because the audio thread is the one writer while a capture runs.
            capturedFrames.store(capturedFrames.load(std::memory_order_relaxed) +
                                     static_cast<std::uint32_t>(take),
                                 std::memory_order_relaxed);
        }
        // A capture of 0 frames also ends here, in its first piece and with nothing written.
        if (rt.framesLeft <= 0)
            handBackWriter();
    }

    // History ring of the newest mono samples.
    const auto historyLength = static_cast<std::uint32_t>(history.getNumSamples());
    if (count > 0 && historyLength > 0)
    {
        float* ring = history.getWritePointer(0); // marks the buffer as not clear
        int done = 0;
        // A piece longer than the ring keeps only its newest samples.
        if (static_cast<std::uint32_t>(count) > historyLength)
        {
            // With a ring of 8 and a piece of 20 the position moves on by 12 and copying starts at
            // sample 12, so the last 8 remain.
            rt.historyPos += static_cast<std::uint32_t>(count) - historyLength;
            done = count - static_cast<int>(historyLength);
        }
        while (done < count)
        {
            // Five samples at position 6 of a ring of 8 are copied as 2 and then 3. The unsigned
            // position may overflow, because the power-of-two length divides its range.
            const std::uint32_t position = rt.historyPos & (historyLength - 1);
            const int piece = static_cast<int>(
                std::min<std::uint32_t>(static_cast<std::uint32_t>(count - done), historyLength - position));
            std::copy(mono + done, mono + done + piece, ring + position);
            std::copy(clippedBuffer.data() + done, clippedBuffer.data() + done + piece,
                      historyClipped.data() + position);
            rt.historyPos += static_cast<std::uint32_t>(piece);
            done += piece;
        }
    }
}

std::uint32_t CaptureManager::mixedChannels(int numInputs) const
{
    if (rt.throughPlaybackDevice)
        return 1u;
    const int channels = std::min(numInputs, 32);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case; two inputs give mask 3.
    // The mix and the clip marks both use this mask, so they look at the same channels.
    return sumCapture ? (channels >= 32 ? ~0u : (1u << channels) - 1u) : rt.channelMask;
}

void CaptureManager::markClipped(const float* const* inputs, int numInputs, int offset, int count)
{
    // On the converter's samples: a software gain below unity would bring a clipped sample below
    // full scale, and the recording would look clean; one above unity would make a clean one look
    // clipped.
    const int channels = std::min(numInputs, 32);
    const std::uint32_t mask = mixedChannels(numInputs);
    for (int k = 0; k < count; ++k)
    {
        // One clipped channel in the mix is enough to mark the sample; channels outside the mix do
        // not count.
        bool clipped = false;
        for (int i = 0; i < channels && !clipped; ++i)
            clipped = ((mask >> i) & 1u) != 0 && inputs[i] != nullptr &&
                      ovrintoolbox::ClipCount::isClipped(inputs[i][offset + k]);
        clippedBuffer[static_cast<std::size_t>(k)] = clipped ? 1 : 0;
    }
}

void CaptureManager::countClipped(const std::uint8_t* clipped, int count)
{
    // The take's head, which the caller cuts, is not the take's.
    const int uncounted = std::min(count, rt.uncountedLeft);
    // The uncounted head may span several calls: with 700 left, a call of 512 counts nothing and
    // leaves 188, and the next skips 188. Pre-roll samples pass through here too and use it up
    // first.
    rt.uncountedLeft -= uncounted;
    for (int k = uncounted; k < count; ++k)
        rt.inputClips.add(clipped[k] != 0);
    inputClipped.store(rt.inputClips.clipped, std::memory_order_relaxed);
    longestInputClippedRun.store(rt.inputClips.longestRun, std::memory_order_relaxed);
}

ovrintoolbox::ClipCount CaptureManager::getInputClipping() const
{
    // The two values are read separately, so they are sure to belong together only when no capture
    // is updating them.
    ovrintoolbox::ClipCount count;
    count.clipped = inputClipped.load();
    count.longestRun = longestInputClippedRun.load();
    return count;
}

void CaptureManager::writeToWriter(juce::AudioFormatWriter* target, const float* samples, int count)
{
    // JUCE takes a null-terminated list of channel pointers typed as int, and a floating-point
    // writer reads them as floats. The samples are passed unconverted, so target has to be a
    // floating-point writer.
    const float* channels[] = {samples, nullptr};
    target->write(reinterpret_cast<const int**>(channels), count);
}
