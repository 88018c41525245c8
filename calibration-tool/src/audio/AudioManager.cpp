/*
 * Holds the loaded plug-ins and the devices they offer, and keeps at most one device current and
 * streaming. The lists, the current device and the host hook are shared under listLock; methods
 * copy what they need under it and call devices after releasing it, through guardedPluginCall.
 * Selecting another device stops the old one, clears the sample rate and announces the change, so
 * a stream starts only once a rate is set and tryStartAudioStream runs. Failed starts are
 * collected per action on the message thread and shown in one box when the outermost StartAttempts
 * ends.
 */
#include "audio/AudioManager.h"

#include "audio/DeviceListName.h"
#include "audio/LostConnectionAdvice.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinDocument.h"
#include "model/OvrinFileManager.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/logging/PeerText.h"
#include "utils/plugins/DeviceLastError.h"
#include "utils/plugins/PluginCall.h"

#include <velumo_io/TextBuffer.h>

#include <algorithm>
#include <cstring>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
/** Text buffers handed to devices: zero-filled, the device told one byte less so that a terminator
    always remains. */
constexpr unsigned int textBufferSize = 1024;

// The parameter is a reference to an array of exactly textBufferSize characters, so a buffer of
// another size does not compile.
juce::String textOf(const char (&buffer)[textBufferSize])
{
    return juce::String::fromUTF8(velumo_io::textFromBuffer(buffer, textBufferSize).c_str());
}

// Two owners count as equal when neither is ordered before the other. Two empty owners are equal
// as well, so entries without a plug-in are told apart by the device address alone.
bool sameDevice(const AudioManager::SDeviceEntry& entry, const velumo_io::Device* device,
                const std::weak_ptr<AudioManager::SPluginEntry>& owner)
{
    // The owner is compared by its control block, which outlives the entry while a weak pointer to it
    // exists: a device object of a later scan at the same address is not taken for the old one.
    return entry.device == device && !owner.owner_before(entry.owner) && !entry.owner.owner_before(owner);
}

/** Removes the first occurrence of marker and `extra` characters after it; returns those characters,
    or nothing when the marker is missing. */
std::optional<juce::String> takeMarker(juce::String& text, const char* marker, int extra)
{
    // With "Left#GRP2", marker "#GRP" and extra 1, the marker is at 4, the value is characters 8
    // to 9, "2", and "Left" remains. With extra 0 the value is an empty string, which still
    // differs from nullopt and so tells the caller that the marker was there. If the text ends
    // early, the value is shorter than extra.
    const int at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const int markerLength = static_cast<int>(std::strlen(marker));
    const auto value = text.substring(at + markerLength, at + markerLength + extra);
    text = text.substring(0, at) + text.substring(at + markerLength + extra);
    return value;
}
} // namespace

// The function-local static is built on the first call and lives until the program ends, so a
// device may keep the pointer for as long as it streams.
DummyCaptureCallback& DummyCaptureCallback::instance()
{
    static DummyCaptureCallback callback;
    return callback;
}

AudioManager::AudioManager() = default;

AudioManager::~AudioManager()
{
    // Devices first: their leases would otherwise keep the plug-ins loaded.
    const std::lock_guard lock(listLock);
    devices.clear();
    plugins.clear();
}

void AudioManager::addPlugin(PluginLease entry)
{
    const std::lock_guard lock(listLock);
    plugins.push_back(std::move(entry));
}

// The copies are leases too: while a caller keeps them, the plug-ins stay loaded and
// arePluginsHeldOutside counts them as held.
std::vector<AudioManager::PluginLease> AudioManager::getPlugins() const
{
    const std::lock_guard lock(listLock);
    return plugins;
}

// The current device is not touched here. It stays current if the new list holds the same device
// with the same owner, at whatever index; otherwise the lookups report none until setCurrentDevice
// is called.
void AudioManager::setDevices(std::vector<SDeviceEntry> newDevices)
{
    std::vector<SDeviceEntry> old;
    {
        const std::lock_guard lock(listLock);
        old.swap(devices);
        devices = std::move(newDevices);
    }
    // The old entries (and perhaps the last leases on their plug-ins) go outside the lock.
}

void AudioManager::unloadPlugins()
{
    std::vector<SDeviceEntry> oldDevices;
    std::vector<PluginLease> oldPlugins;
    {
        const std::lock_guard lock(listLock);
        oldDevices.swap(devices);
        oldPlugins.swap(plugins);
    }
    // Device entries hold leases on their plug-ins, so they go first; otherwise the resets below
    // would not release the last lease and the unloading order would not be the list's.
    oldDevices.clear();
    // In list order; an entry still held elsewhere unloads when its last holder lets go.
    for (auto& entry : oldPlugins)
        entry.reset();
}

// Compares each plug-in's use count with the references this object accounts for: one in the
// plug-in list and one per listed device it owns. A plug-in with two listed devices accounts for
// 3, so a count of 4 means that someone else, such as a caller of getDevice, still has a copy. The
// answer holds only for the moment of the call, since other threads may take or drop copies.
bool AudioManager::arePluginsHeldOutside() const
{
    const std::lock_guard lock(listLock);
    for (const auto& plugin : plugins)
    {
        long heldHere = 1; // the list
        for (const auto& device : devices)
            heldHere += device.owner == plugin ? 1 : 0;
        if (plugin.use_count() > heldHere)
            return true;
    }
    return false;
}

std::size_t AudioManager::getNumDevices() const
{
    const std::lock_guard lock(listLock);
    return devices.size();
}

// Returns a copy, whose owner keeps the plug-in loaded while the caller uses the device, even if
// the list is replaced meanwhile. An index past the end gives a default entry.
AudioManager::SDeviceEntry AudioManager::getDevice(unsigned int index) const
{
    const std::lock_guard lock(listLock);
    return index < devices.size() ? devices[index] : SDeviceEntry{};
}

// The caller must hold listLock. The position is searched for on each call instead of being
// stored, so it stays right when setDevices changes the order; -1 means that no device is current
// or that it is no longer listed.
int AudioManager::indexOfCurrentLocked() const
{
    if (currentDevice == nullptr)
        return -1;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (sameDevice(devices[i], currentDevice, currentOwner))
            return static_cast<int>(i);
    return -1;
}

AudioManager::SDeviceEntry AudioManager::currentEntryLocked() const
{
    const int index = indexOfCurrentLocked();
    return index >= 0 ? devices[static_cast<std::size_t>(index)] : SDeviceEntry{};
}

AudioManager::SDeviceEntry AudioManager::getCurrentDevice() const
{
    const std::lock_guard lock(listLock);
    return currentEntryLocked();
}

int AudioManager::getCurrentIndex() const
{
    const std::lock_guard lock(listLock);
    return indexOfCurrentLocked();
}

// The result has the "type:name" form that findDevices takes as its key. Only the address is
// compared, and an unlisted device gives an empty string.
juce::String AudioManager::getDeviceName(const velumo_io::Device* device) const
{
    const std::lock_guard lock(listLock);
    for (const auto& entry : devices)
        if (entry.device == device)
            return entry.type + ":" + entry.name;
    return {};
}

std::vector<AudioManager::SDeviceEntry> AudioManager::findDevices(const juce::String& key) const
{
    juce::StringArray parts;
    parts.addTokens(key, ":", "");
    // The key must split into exactly two parts at the colon; one with no colon or with two of
    // them finds nothing.
    if (parts.size() != 2)
        return {};

    const std::lock_guard lock(listLock);
    std::vector<SDeviceEntry> found;
    for (const auto& entry : devices)
        if (entry.type == parts[0] && entry.name == parts[1])
            found.push_back(entry);
    // Several devices may share type and name, so all matches are returned, in list order.
    return found;
}

void AudioManager::setHostSelectionHook(HostSelectionHook hook)
{
    const std::lock_guard lock(listLock);
    hostSelectionHook = std::move(hook);
}

// The hook is copied under the lock and called without it, so it may call back into this object.
// With no hook set or a null device nothing happens.
void AudioManager::selectHost(velumo_io::Device* device, bool selected) const
{
    HostSelectionHook hook;
    {
        const std::lock_guard lock(listLock);
        hook = hostSelectionHook;
    }
    if (hook && device != nullptr)
        hook(device, selected);
}

// An index outside the list, such as -1, selects no device. Choosing the index that is already
// current stops nothing and keeps the rate, but tells the host again and makes another start
// attempt. The result is that of tryStartAudioStream, which is also true when there was nothing to
// start.
bool AudioManager::setCurrentDevice(int index)
{
    SDeviceEntry previous, next;
    bool changed = false;
    {
        const std::lock_guard lock(listLock);
        const int currentIndex = indexOfCurrentLocked();
        if (index >= 0 && static_cast<std::size_t>(index) < devices.size())
            next = devices[static_cast<std::size_t>(index)];
        if (index != currentIndex)
        {
            // Has to be read before currentDevice is overwritten below. The copy also holds the
            // owner, so the old plug-in stays loaded until its device has been stopped.
            previous = currentEntryLocked();
            changed = true;
        }
        // Also forgets a device that is no longer listed.
        currentDevice = next.device;
        currentOwner = next.owner;
    }

    if (changed)
    {
        if (previous.device != nullptr)
        {
            guardedPluginCall("stop", previous.name, false, [&] { return previous.device->stop(); });
            selectHost(previous.device, false);
        }
        // Cleared before deviceChanged, so code reacting to the change does not see the old
        // device's rate. While it stays 0, the start attempt at the end returns early.
        sampleRate.store(0);
        deviceChanged();
    }

    selectHost(next.device, true);
    return tryStartAudioStream();
}

// Returns true when the stream runs or when there is nothing to start, that is, with no device or
// a rate of 0. It returns false when the project has no channels, when a channel has no output, or
// when the device refuses; only the last of these is reported to the user.
bool AudioManager::tryStartAudioStream()
{
    const auto entry = getCurrentDevice();
    const auto rate = sampleRate.load();
    if (entry.device == nullptr || rate == 0)
        return true;

    auto* capture = CaptureManager::getInstance();
    velumo_io::ICaptureCallback* callback = nullptr;
    // The capture manager receives the input itself in this one case. Otherwise a device that can
    // capture gets the dummy callback, and one that cannot gets a null callback.
    if (capture->currentInput == -2)
    {
        callback = capture;
    }
    else
    {
        // A value of -1 in the entry means that the capabilities were not recorded there, so the
        // device itself is asked.
        const auto capabilities = entry.capabilities != -1
                                      ? static_cast<unsigned int>(entry.capabilities)
                                      : guardedPluginCall("getCapabilities", entry.name, 0u,
                                                          [&] { return entry.device->getCapabilities(); });
        if ((capabilities & velumo_io::Capability_kCapture) != 0)
            callback = &DummyCaptureCallback::instance();
    }

    // The device outputs of the project's channels, in channel order; every channel needs one.
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    std::vector<int> outputs;
    {
        // Held only while the outputs are copied, so the document is not locked during the
        // device's start. Position in the vector is the project channel: channels 0 and 1 on
        // outputs 4 and 2 give {4, 2}.
        const juce::ScopedLock documentLock(document->mutex);
        const std::uint32_t count = document->channels.raw();
        for (std::uint32_t channel = 0; channel < count; ++channel)
        {
            const auto info = document->chinfomap.find(channel);
            if (info == document->chinfomap.end() || static_cast<int>(info->second.output) == -1)
                return false;
            outputs.push_back(static_cast<int>(info->second.output));
        }
    }
    if (outputs.empty())
        return false;

    // Within one action a start that failed is not made again, and a device that failed for
    // another reason than its parameters (a device that is gone) is not started again at all: it
    // would answer each start with the same error, and the user would get a box for each.
    auto& attempts = startAttempts;
    // The record of attempts is used only on the message thread and inside a StartAttempts scope;
    // a start from elsewhere is always made and reports its own failure.
    const bool withinAction = attempts.depth > 0 && juce::MessageManager::existsAndIsCurrentThread();
    if (withinAction && std::any_of(attempts.failed.begin(), attempts.failed.end(),
                                    [&](const FailedStart& failed)
                                    {
                                        // A device that refused 96000 Hz as unsupported is tried
                                        // again at 48000 Hz or with other outputs, but not with
                                        // the same rate and outputs.
                                        return failed.device == entry.device &&
                                               (!failed.parametersRefused ||
                                                (failed.rate == rate && failed.outputs == outputs));
                                    }))
        return false;

    const auto result =
        guardedPluginCall("start", entry.name, velumo_io::Result_kFailed,
                          [&] {
                              return entry.device->start(rate, outputs.data(),
                                                         static_cast<unsigned int>(outputs.size()), callback);
                          });
    if (result == velumo_io::Result_kOk)
    {
        streamStarted();
        return true;
    }

    const auto error = getLastErrorMessage();
    LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "Starting device '"
                                                     << entry.name.toStdString() << "' at " << rate
                                                     << " Hz failed: " << error.toStdString());
    const auto shownError = lostconnection::withWayOut(error, deviceListName(entry));
    if (withinAction)
    {
        // These three results blame the rate or the channels, so other parameters may still work.
        // Any other result bars the device for the rest of the action.
        const bool parametersRefused = result == velumo_io::Result_kSamplerateNotSupported ||
                                       result == velumo_io::Result_kNoOfChannelsNotSupported ||
                                       result == velumo_io::Result_kIndexOutOfRange;
        attempts.failed.push_back({entry.device, rate, outputs, parametersRefused});
        // Only the first error of an action is kept for the box; later ones are just logged.
        if (attempts.unreportedError.isEmpty())
            attempts.unreportedError = shownError;
        return false;
    }
    showStartFailure(shownError);
    return false;
}

void AudioManager::showStartFailure(const juce::String& error)
{
    if (error.isNotEmpty())
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Device Error",
                                    "Failed to initialize device:\n" + error);
}

// The initializer reads the depth before the body raises it, so only the first of several nested
// scopes becomes outermost. Off the message thread nothing is counted.
AudioManager::StartAttempts::StartAttempts()
    : outermost(juce::MessageManager::existsAndIsCurrentThread() && getInstance()->startAttempts.depth == 0)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        ++getInstance()->startAttempts.depth;
}

// Only the outermost scope clears the record and shows the error. With two nested scopes the depth
// runs 1, 2, 1, 0, and the box comes at 0. A scope must end on the thread it began on, or the
// depth no longer matches.
AudioManager::StartAttempts::~StartAttempts()
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return;
    auto* registry = getInstance();
    auto& state = registry->startAttempts;
    --state.depth;
    if (!outermost)
        return;
    const auto error = state.unreportedError;
    state = {};
    // After the state is cleared: the box's own message loop may run the next action.
    showStartFailure(error);
}

// Hands the pending error to a caller that shows it itself; as it is cleared here, the outermost
// scope then shows no box. The failed starts stay recorded, so they are still not repeated within
// the action.
juce::String AudioManager::StartAttempts::failuresReported()
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return {};
    auto& unreported = getInstance()->startAttempts.unreportedError;
    const auto text = unreported;
    unreported.clear();
    return text;
}

// The device stays selected and the rate is kept, so tryStartAudioStream can start it again. False
// is also the answer when no device is current.
bool AudioManager::stopCurrentDevice()
{
    const auto entry = getCurrentDevice();
    if (entry.device == nullptr)
        return false;
    return guardedPluginCall("stop", entry.name, false, [&] { return entry.device->stop(); });
}

juce::String AudioManager::getLastErrorMessage() const
{
    const auto entry = getCurrentDevice();
    if (entry.device == nullptr)
        return {};

    return quotePeerText(guardedPluginCall("getLastErrorMessage", entry.name, juce::String(),
                                           [&] { return readDeviceLastError(*entry.device); }));
}

std::vector<std::uint32_t> AudioManager::getSamplerates() const
{
    const auto entry = getCurrentDevice();
    std::vector<std::uint32_t> rates;
    if (entry.device == nullptr)
        return rates;

    // The device is asked for index 0, 1, 2 and so on until it answers false. The rates go
    // straight into the outer vector, so the call's own result is not used.
    guardedPluginCall("enumerateSamplerates", entry.name, false,
                      [&]
                      {
                          unsigned int rate = 0;
                          for (unsigned int index = 0; entry.device->enumerateSamplerates(index, &rate);
                               ++index)
                              rates.push_back(rate);
                          return true;
                      });
    return rates;
}

unsigned int AudioManager::getNumOutputChannels() const
{
    const auto entry = getCurrentDevice();
    if (entry.device == nullptr)
        return 0;
    return guardedPluginCall("maxNoOfOutputChannels", entry.name, 0u,
                             [&] { return entry.device->maxNoOfOutputChannels(); });
}

// Channel counts from 0. A device that names its outputs can add markers to the text:
// "Sub#SUB#GRP2#IDX0A" gives the name "Sub", the subwoofer flag, group 2 and index 10. Each marker
// is cut out before the next is looked for, so their order in the text does not matter here.
AudioManager::SChannelInfo AudioManager::getChannelName(const SDeviceEntry& entry, bool customSystem,
                                                        unsigned int channel, int channelCount)
{
    SChannelInfo info;
    if (entry.device == nullptr)
        return info;

    char buffer[textBufferSize] = {};
    const auto result = guardedPluginCall(
        "getOutputChannelName", entry.name, velumo_io::Result_kFailed,
        [&] { return entry.device->getOutputChannelName(channel, buffer, textBufferSize - 1); });

    if (result != velumo_io::Result_kOk)
    {
        // The substitute name counts from 1, so channel 0 becomes "Channel #1"; info.named is not
        // set on this path.
        info.name = "Channel #" + juce::String(channel + 1);
        info.index = static_cast<std::int32_t>(channel);
        // The LFE position of the standard 6- and 8-channel layouts.
        if (!customSystem && (channelCount == 6 || channelCount == 8))
            info.isSubwoofer = channel == 3;
        return info;
    }

    info.named = true;
    info.index = static_cast<std::int32_t>(channel);
    auto text = textOf(buffer);

    if (takeMarker(text, "#SUB", 0))
        info.isSubwoofer = true;
    // The character after the marker is removed even if it is not a digit; the group is then 0, as
    // it is when the text ends at the marker.
    if (const auto group = takeMarker(text, "#GRP", 1))
        info.group =
            group->isNotEmpty() && juce::CharacterFunctions::isDigit((*group)[0]) ? (*group)[0] - '0' : 0;
    // Two hexadecimal digits replace the index set above: "1F" gives 1, then 1 * 16 + 15 = 31.
    // Without this marker the index stays the channel number.
    if (const auto index = takeMarker(text, "#IDX", 2))
    {
        int value = 0;
        for (const auto c : *index)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue(c);
            if (digit >= 0) // characters that are no hexadecimal digits are skipped
                value = value * 16 + digit;
        }
        info.index = value;
    }
    if (takeMarker(text, "#NOEQ", 0))
        info.noEq = true;

    info.name = text;
    return info;
}
