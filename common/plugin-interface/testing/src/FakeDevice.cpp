/*
 * Plays an audio device in memory, following a script that a test supplies and may change while
 * the device is in use. Device operations first pass through enter, which logs the call, may hold
 * it and may throw; many then return a scripted result if there is one, and otherwise act on the
 * state. The script and the state are guarded by mutex_, holds by holdMutex_, and capture delivery
 * by captureMutex_, which is taken before mutex_. Refusals made through fail leave a text that
 * getLastErrorMessage hands out. Tests drive the callbacks themselves through deliverCapture and
 * completeStimulus.
 */
#include <velumo_io/testing/FakeDevice.h>

#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/IProgressCallback.h>
#include <velumo_io/IStimulusCallback.h>
#include <velumo_io/TextBuffer.h>

#include <algorithm>
#include <stdexcept>

namespace velumo_io::testing
{
namespace
{
// Logs only whether a pointer was given, because an address would differ from run to run and could
// not be compared.
std::string pointerText(const void* pointer)
{
    return pointer == nullptr ? "null" : "set";
}

// Separates values with blanks, since CallRecord::toString puts commas between arguments: {0, 2}
// becomes [0 2]. A null list reads "null", an empty one "[]".
template <typename T> std::string listText(const T* values, unsigned int count)
{
    if (values == nullptr)
        return "null";
    std::string text = "[";
    for (unsigned int i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ' ';
        text += std::to_string(values[i]);
    }
    text += ']';
    return text;
}

// std::to_string writes six decimals, so 0.5 is logged as 0.500000; expected log texts must use
// that form.
std::string numberText(float value)
{
    return std::to_string(value);
}
} // namespace

// The log name is copied before the script is moved from, and it stays the same when updateScript
// later changes the scripted name. Without a log from the caller the device makes its own.
FakeDevice::FakeDevice(FakeDeviceScript script, std::shared_ptr<CallLog> log)
    : log_(log ? std::move(log) : std::make_shared<CallLog>()), objectName_(script.name),
      script_(std::move(script))
{
    slots_.resize(script_.numberOfSlots);
    // Scripted sets beyond numberOfSlots are ignored, and slots without scripted sets start empty.
    for (std::size_t slot = 0; slot < slots_.size() && slot < script_.filterSets.size(); ++slot)
        for (const FakeFilterSetScript& set : script_.filterSets[slot])
            slots_[slot].push_back(std::make_unique<FakeFilterSet>(set));
    attenuations_.assign(script_.outputChannelNames.size(), 0.0f);
}

FakeDevice::~FakeDevice()
{
    releaseHeld();
}

// Affects calls that reach waitWhileHeld from now on; one that has already passed it runs through.
void FakeDevice::holdCallsOf(const std::string& operation)
{
    const std::lock_guard lock(holdMutex_);
    heldOperations_.insert(operation);
}

void FakeDevice::releaseHeld()
{
    {
        const std::lock_guard lock(holdMutex_);
        heldOperations_.clear();
    }
    // Notifies after the lock is given up, so that woken threads can take it at once. All are
    // woken because they may wait for different operations.
    holdReleased_.notify_all();
}

// Lets a test wait until a call has really arrived at the hold before it goes on. After
// releaseHeld the number falls as the threads wake, not at once.
std::size_t FakeDevice::heldCalls() const
{
    const std::lock_guard lock(holdMutex_);
    return heldCalls_;
}

void FakeDevice::waitWhileHeld(const char* operation) const
{
    std::unique_lock lock(holdMutex_);
    if (heldOperations_.count(operation) == 0)
        return;
    ++heldCalls_;
    // The wait gives up holdMutex_, and mutex_ is not taken here, so other operations keep working
    // while this one is held. The condition is checked again after each wake-up, so an operation
    // held anew in the meantime stays blocked.
    holdReleased_.wait(lock, [&] { return heldOperations_.count(operation) == 0; });
    --heldCalls_;
}

void FakeDevice::enter(const char* operation, std::initializer_list<std::string> arguments) const
{
    // Logged before the hold and before a scripted throw, so held and failing calls show up in the
    // log too.
    log_->record(CallRecord{objectName_, operation, arguments});
    waitWhileHeld(operation);
    bool throws = false;
    bool nonStandard = false;
    std::string text;
    {
        // The script is read after the hold, so a test can change whether a held call throws
        // before it releases it.
        const std::lock_guard lock(mutex_);
        throws = script_.throwingOperations.count(operation) != 0;
        nonStandard = script_.throwsNonStandardObjects;
        text = script_.thrownText.empty() ? std::string("FakeDevice: scripted failure in ") + operation
                                          : script_.thrownText;
    }
    // Throws a plain std::string, which a handler for std::exception does not catch; this
    // exercises the caller's catch-all path.
    if (throws && nonStandard)
        throw text;
    if (throws)
        throw std::runtime_error(text);
}

// Locks mutex_ itself, so operations ask before they take that lock. A scripted answer replaces
// the operation's own work: a scripted Result_kOk for "start" reports success but leaves the
// device not streaming, and a scripted error sets no error text.
std::optional<EResult> FakeDevice::scriptedResult(const char* operation) const
{
    const std::lock_guard lock(mutex_);
    const auto found = script_.scriptedResults.find(operation);
    if (found == script_.scriptedResults.end())
        return std::nullopt;
    return found->second;
}

// Caller holds mutex_.
EResult FakeDevice::fail(EResult result, std::string message) const
{
    // The text lives in the script, so a test can read it through script() and preset or clear it
    // through updateScript. Later successful operations leave it in place.
    script_.lastError = std::move(message);
    return result;
}

// Caller holds mutex_.
bool FakeDevice::channelsInRange(const unsigned int* channels, unsigned int count) const
{
    // A null list with count 0 is an empty range and passes. Callers must refuse null with a
    // larger count first, because the entries are read here.
    const auto outputs = script_.outputChannelNames.size();
    return std::all_of(channels, channels + count,
                       [outputs](unsigned int channel) { return channel < outputs; });
}

const char* FakeDevice::name() const
{
    enter("name", {});
    const std::lock_guard lock(mutex_);
    // Points into the script's own string, so it must not be used after updateScript changes the
    // name or the device is gone.
    return script_.name.c_str();
}

unsigned int FakeDevice::getCapabilities() const
{
    enter("getCapabilities", {});
    const std::lock_guard lock(mutex_);
    return script_.capabilities;
}

unsigned int FakeDevice::maxNoOfInputChannels() const
{
    enter("maxNoOfInputChannels", {});
    const std::lock_guard lock(mutex_);
    return static_cast<unsigned int>(script_.inputChannelNames.size());
}

// Serves both directions; the operation name selects the log entry and the scripted result.
EResult FakeDevice::channelName(const char* operation, bool output, unsigned int channel, char* buffer,
                                unsigned int size) const
{
    enter(operation, {std::to_string(channel), pointerText(buffer), std::to_string(size)});
    if (const auto scripted = scriptedResult(operation))
        return *scripted;
    const std::lock_guard lock(mutex_);
    const auto& names = output ? script_.outputChannelNames : script_.inputChannelNames;
    // The index is checked before hasOutputChannelNames, so an output that does not exist gets
    // Result_kIndexOutOfRange even on a device without output names.
    if (channel >= names.size())
        return fail(Result_kIndexOutOfRange, std::string(output ? "Output" : "Input") + " channel " +
                                                 std::to_string(channel) + " does not exist");
    if (output && !script_.hasOutputChannelNames)
        return Result_kNotImplemented;
    return copyToBuffer(names[channel], buffer, size);
}

EResult FakeDevice::getInputChannelName(unsigned int channel, char* buffer, unsigned int size) const
{
    return channelName("getInputChannelName", false, channel, buffer, size);
}

unsigned int FakeDevice::maxNoOfOutputChannels() const
{
    enter("maxNoOfOutputChannels", {});
    const std::lock_guard lock(mutex_);
    return static_cast<unsigned int>(script_.outputChannelNames.size());
}

EResult FakeDevice::getOutputChannelName(unsigned int channel, char* buffer, unsigned int size) const
{
    return channelName("getOutputChannelName", true, channel, buffer, size);
}

// Meant to be called with index 0, 1, 2 and so on until it returns false. A scripted Result_kOk
// returns true without writing the rate.
bool FakeDevice::enumerateSamplerates(unsigned int index, unsigned int* rate) const
{
    enter("enumerateSamplerates", {std::to_string(index), pointerText(rate)});
    if (const auto scripted = scriptedResult("enumerateSamplerates"))
        return *scripted == Result_kOk;
    const std::lock_guard lock(mutex_);
    if (rate == nullptr || index >= script_.sampleRates.size())
        return false;
    *rate = script_.sampleRates[index];
    return true;
}

unsigned int FakeDevice::defaultSamplerate() const
{
    enter("defaultSamplerate", {});
    const std::lock_guard lock(mutex_);
    return script_.defaultSamplerate;
}

// Checks the rate, then the count, then the list. With two outputs, three channels give
// Result_kNoOfChannelsNotSupported, while the list {0, 2} gives Result_kIndexOutOfRange because
// only 0 and 1 exist. A start while already streaming is accepted and replaces the earlier setup.
EResult FakeDevice::start(unsigned int rate, const int* channels, unsigned int count,
                          ICaptureCallback* capture)
{
    enter("start",
          {std::to_string(rate), listText(channels, count), std::to_string(count), pointerText(capture)});
    if (const auto scripted = scriptedResult("start"))
        return *scripted;
    const std::lock_guard lock(mutex_);
    const auto& rates = script_.sampleRates;
    if (std::find(rates.begin(), rates.end(), rate) == rates.end())
        return fail(Result_kSamplerateNotSupported,
                    "Sample rate " + std::to_string(rate) + " Hz is not supported");
    const auto outputs = script_.outputChannelNames.size();
    if (count > outputs)
        return fail(Result_kNoOfChannelsNotSupported,
                    "The device has only " + std::to_string(outputs) + " outputs");
    // From here on a null list can only come with count 0, which makes the ranges below empty.
    if (channels == nullptr && count > 0)
        return Result_kParameterNull;
    if (!std::all_of(channels, channels + count,
                     [outputs](int channel)
                     { return channel >= 0 && static_cast<std::size_t>(channel) < outputs; }))
        return fail(Result_kIndexOutOfRange, "A channel of the mapping does not exist");

    streaming_ = true;
    streamingRate_ = rate;
    streamingChannels_.assign(channels, channels + count);
    capture_ = capture;
    // Reset for each start, so captureStarted goes out again and a callback that ended the
    // previous capture does not block this one.
    captureStartedSent_ = false;
    captureDropped_ = false;
    return Result_kOk;
}

bool FakeDevice::stop()
{
    enter("stop", {});
    if (const auto scripted = scriptedResult("stop"))
        return *scripted == Result_kOk;
    // Waits for a deliverCapture on another thread to finish, so its callback is not in use any
    // more when stop returns. The order, captureMutex_ before mutex_, is the same as in
    // deliverCapture; reversing it here could deadlock.
    const std::lock_guard captureLock(captureMutex_);
    const std::lock_guard lock(mutex_);
    streaming_ = false;
    capture_ = nullptr;
    // A playing stimulus ends with the stream, and stop sends its callback nothing.
    stimulusPlaying_ = false;
    stimulusCallback_ = nullptr;
    return true;
}

EResult FakeDevice::playStimulus(const float* samples, unsigned int count, const unsigned int* channels,
                                 unsigned int channelCount, IStimulusCallback* callback)
{
    enter("playStimulus", {"samples", std::to_string(count), listText(channels, channelCount),
                           std::to_string(channelCount), pointerText(callback)});
    if (const auto scripted = scriptedResult("playStimulus"))
        return *scripted;
    const std::lock_guard lock(mutex_);
    if ((script_.capabilities & Capability_kHostStimulus) == 0)
        return Result_kNotImplemented;
    // The message names the first reason that applies: an empty stimulus on a stopped device is
    // reported as empty, not as not streaming.
    if (count == 0 || !streaming_ || stimulusPlaying_)
        return fail(Result_kFailed, count == 0    ? "The stimulus is empty"
                                    : !streaming_ ? "The device is not streaming"
                                                  : "A stimulus is already playing");
    if (samples == nullptr || (channels == nullptr && channelCount > 0))
        return Result_kParameterNull;
    if (!channelsInRange(channels, channelCount))
        return fail(Result_kIndexOutOfRange, "A stimulus channel does not exist");

    // Samples and channels are copied, so the caller's arrays are not needed after the return and
    // tests can inspect them later.
    stimulusSamples_.assign(samples, samples + count);
    stimulusChannels_.assign(channels, channels + channelCount);
    stimulusCallback_ = callback;
    // No clock runs; the stimulus counts as playing until completeStimulus, stopStimulus or stop.
    stimulusPlaying_ = true;
    return Result_kOk;
}

// Shares the operation name "playStimulus" with the overload for samples, so holds, throws and
// scripted results apply to both. In the log the first argument tells them apart: "samples" or
// "kind" with its number.
EResult FakeDevice::playStimulus(EStimulus kind, const unsigned int* channels, unsigned int channelCount,
                                 IStimulusCallback* callback)
{
    enter("playStimulus", {"kind " + std::to_string(kind), listText(channels, channelCount),
                           std::to_string(channelCount), pointerText(callback)});
    if (const auto scripted = scriptedResult("playStimulus"))
        return *scripted;
    const std::lock_guard lock(mutex_);
    // Depends on the scripted set of kinds, not on Capability_kHostStimulus, which governs only
    // the overload for samples.
    if (script_.playableStimuli.count(kind) == 0)
        return Result_kNotImplemented;
    if (!streaming_ || stimulusPlaying_)
        return fail(Result_kFailed,
                    !streaming_ ? "The device is not streaming" : "A stimulus is already playing");
    if (channels == nullptr && channelCount > 0)
        return Result_kParameterNull;
    if (!channelsInRange(channels, channelCount))
        return fail(Result_kIndexOutOfRange, "A stimulus channel does not exist");

    // Emptied so that lastStimulusSamples does not return the samples of an earlier stimulus.
    stimulusSamples_.clear();
    stimulusChannels_.assign(channels, channels + channelCount);
    stimulusCallback_ = callback;
    stimulusPlaying_ = true;
    return Result_kOk;
}

// Forgets the callback without calling it. It is harmless when nothing is playing.
void FakeDevice::stopStimulus()
{
    enter("stopStimulus", {});
    const std::lock_guard lock(mutex_);
    stimulusPlaying_ = false;
    stimulusCallback_ = nullptr;
}

bool FakeDevice::isStimulusPlaying() const
{
    enter("isStimulusPlaying", {});
    const std::lock_guard lock(mutex_);
    return stimulusPlaying_;
}

EResult FakeDevice::queryStimulus(EStimulus kind, unsigned int rate, char* buffer, unsigned int size)
{
    enter("queryStimulus",
          {std::to_string(kind), std::to_string(rate), pointerText(buffer), std::to_string(size)});
    if (const auto scripted = scriptedResult("queryStimulus"))
        return *scripted;
    const std::lock_guard lock(mutex_);
    // Looks up the kind first and the rate second: an unknown kind is Result_kNotImplemented
    // without an error text, a known kind at an unlisted rate is Result_kSamplerateNotSupported
    // with one.
    const auto byKind = script_.stimulusTexts.find(kind);
    if (byKind == script_.stimulusTexts.end())
        return Result_kNotImplemented;
    const auto byRate = byKind->second.find(rate);
    if (byRate == byKind->second.end())
        return fail(Result_kSamplerateNotSupported, "No stimulus at " + std::to_string(rate) + " Hz");
    return copyToBuffer(byRate->second, buffer, size);
}

double FakeDevice::queryStimulusLatency() const
{
    enter("queryStimulusLatency", {});
    const std::lock_guard lock(mutex_);
    return script_.stimulusLatencyMs;
}

unsigned int FakeDevice::getNumberOfSlots() const
{
    enter("getNumberOfSlots", {});
    const std::lock_guard lock(mutex_);
    return static_cast<unsigned int>(slots_.size());
}

bool FakeDevice::setActiveSlot(unsigned int slot)
{
    enter("setActiveSlot", {std::to_string(slot)});
    if (const auto scripted = scriptedResult("setActiveSlot"))
        return *scripted == Result_kOk;
    const std::lock_guard lock(mutex_);
    if (slot >= slots_.size())
        return false;
    // Written into the script, so script() shows the current slot. A refused slot leaves the
    // previous one active.
    script_.activeSlot = slot;
    return true;
}

unsigned int FakeDevice::getActiveSlot() const
{
    enter("getActiveSlot", {});
    const std::lock_guard lock(mutex_);
    return script_.activeSlot;
}

// The device keeps ownership of the set it hands out. Sets are held by pointer, so the address
// stays good when others are added or removed, until the set itself is discarded.
bool FakeDevice::enumFilterSets(unsigned int slot, unsigned int index, FilterSet** set) const
{
    enter("enumFilterSets", {std::to_string(slot), std::to_string(index), pointerText(set)});
    const std::lock_guard lock(mutex_);
    if (set == nullptr || slot >= slots_.size() || index >= slots_[slot].size())
        return false;
    *set = slots_[slot][index].get();
    return true;
}

// Does not open the path; it is only logged, and success has to be scripted.
EResult FakeDevice::loadFilterSetFromPath(unsigned int slot, const char* path)
{
    enter("loadFilterSetFromPath", {std::to_string(slot), path != nullptr ? path : "null"});
    return scriptedResult("loadFilterSetFromPath").value_or(Result_kNotImplemented);
}

EResult FakeDevice::loadFilterSetFromXML(unsigned int slot, const char* xml, unsigned int length)
{
    enter("loadFilterSetFromXML", {std::to_string(slot), pointerText(xml), std::to_string(length)});
    return loadXml(slot, xml, length, nullptr);
}

// Does the work for both XML loads in three steps: check under the lock, report progress without
// it, then add the set under the lock again. Whether a progress callback is given decides which
// scripted result is used, so the variant with progress, when called with null, takes the script
// of the plain one.
EResult FakeDevice::loadXml(unsigned int slot, const char* xml, unsigned int length,
                            IProgressCallback* progress)
{
    if (const auto scripted =
            scriptedResult(progress ? "loadFilterSetFromXMLWithProgress" : "loadFilterSetFromXML"))
        return *scripted;
    FakeFilterSetScript loaded;
    {
        const std::lock_guard lock(mutex_);
        if (xml == nullptr)
            return Result_kParameterNull;
        if (slot >= slots_.size())
            return fail(Result_kIndexOutOfRange, "Filter slot " + std::to_string(slot) + " does not exist");
        // Kept before the content is judged, so lastLoadedXml also shows a text that is then
        // refused. The given length counts, not a terminator.
        lastLoadedXml_.assign(xml, length);
        // The XML is not really parsed: it passes if its first non-blank character is '<'. The set
        // that gets loaded is the scripted one, whatever the text describes.
        const auto firstMark = lastLoadedXml_.find_first_not_of(" \t\r\n");
        if (firstMark == std::string::npos || lastLoadedXml_[firstMark] != '<')
            return fail(Result_kParsingFailed, "The filter set could not be parsed");
        // A copy, so a script change during the progress callbacks does not alter the set being
        // loaded. Its channels are compared only with sets in the same slot; another slot may use
        // the same channel.
        loaded = script_.loadedFilterSet;
        for (const auto& held : slots_[slot])
            for (const unsigned int channel : held->channels())
                for (const FakeFilterScript& filter : loaded.filters)
                    if (filter.channel == channel)
                        return fail(Result_kChannelOverlap,
                                    "Channel " + std::to_string(channel) + " is in use");
    }

    // Progress goes out without the lock: the host's handler may call back into the device.
    if (progress != nullptr)
    {
        constexpr const char* kTitle = "#Downloading filter set";
        // Once a callback answers false, the remaining ones are skipped and nothing is added. This
        // holds even for the last step at 1.0.
        bool goOn = progress->message(kTitle, -1);
        for (const float fraction : {0.0f, 0.5f, 1.0f})
            goOn = goOn && progress->progress(fraction);
        if (!goOn)
        {
            const std::lock_guard lock(mutex_);
            return fail(Result_kFailed, "The download was cancelled");
        }
    }
    const std::lock_guard lock(mutex_);
    // The slot index checked earlier is still valid, because slots_ keeps the size it got in the
    // constructor.
    slots_[slot].push_back(std::make_unique<FakeFilterSet>(loaded));
    return Result_kOk;
}

bool FakeDevice::discardFilterSet(FilterSet* set)
{
    enter("discardFilterSet", {pointerText(set)});
    return discard(set, nullptr);
}

// Works for both discard operations, with the scripted result chosen by whether a progress
// callback is given, as in loadXml.
bool FakeDevice::discard(FilterSet* set, IProgressCallback* progress)
{
    if (const auto scripted = scriptedResult(progress ? "discardFilterSetWithProgress" : "discardFilterSet"))
        return *scripted == Result_kOk;
    {
        const std::lock_guard lock(mutex_);
        // Only compares addresses and never follows the pointer, so a set that was already
        // discarded or belongs to another device can be refused without touching it.
        const bool held =
            std::any_of(slots_.begin(), slots_.end(),
                        [set](const auto& sets) {
                            return std::any_of(sets.begin(), sets.end(),
                                               [set](const auto& owned) { return owned.get() == set; });
                        });
        if (set == nullptr || !held)
            return false;
    }
    // Called without the lock, as in loadXml. A false answer cancels, and the set stays in its
    // slot.
    if (progress != nullptr && !(progress->message("#Discarding filter set", -1) && progress->progress(1.0f)))
        return false;
    const std::lock_guard lock(mutex_);
    // Destroys the set, so pointers to it from enumFilterSets end here.
    for (auto& sets : slots_)
        std::erase_if(sets, [set](const auto& owned) { return owned.get() == set; });
    return true;
}

void FakeDevice::setFilteringEnabled(bool enabled)
{
    enter("setFilteringEnabled", {enabled ? "true" : "false"});
    const std::lock_guard lock(mutex_);
    script_.filteringEnabled = enabled;
}

bool FakeDevice::getFilteringEnabled()
{
    enter("getFilteringEnabled", {});
    const std::lock_guard lock(mutex_);
    return script_.filteringEnabled;
}

bool FakeDevice::setMasterVolume(float volume)
{
    enter("setMasterVolume", {numberText(volume)});
    if (const auto scripted = scriptedResult("setMasterVolume"))
        return *scripted == Result_kOk;
    const std::lock_guard lock(mutex_);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if ((script_.capabilities & Capability_kMasterVolume) == 0 || !(volume >= 0.0f && volume <= 1.0f))
        return false;
    script_.masterVolume = volume;
    return true;
}

float FakeDevice::getMasterVolume(char* buffer, unsigned int size) const
{
    enter("getMasterVolume", {pointerText(buffer), std::to_string(size)});
    const std::lock_guard lock(mutex_);
    // A device without the capability answers -1, which is outside the valid range 0 to 1, and
    // leaves the buffer alone.
    if ((script_.capabilities & Capability_kMasterVolume) == 0)
        return -1.0f;
    // The copy's result is dropped: the volume is returned even when its text does not fit.
    copyToBuffer(script_.masterVolumeText, buffer, size);
    return script_.masterVolume;
}

float FakeDevice::getChannelMaxAttenuation() const
{
    enter("getChannelMaxAttenuation", {});
    const std::lock_guard lock(mutex_);
    return script_.maxAttenuation;
}

bool FakeDevice::setChannelAttenuation(unsigned int channel, float attenuation)
{
    enter("setChannelAttenuation", {std::to_string(channel), numberText(attenuation)});
    if (const auto scripted = scriptedResult("setChannelAttenuation"))
        return *scripted == Result_kOk;
    const std::lock_guard lock(mutex_);
    // The limit is the scripted maximum, so with maxAttenuation 20 the value 20 is accepted and
    // 20.5 is not. NaN is refused as in setMasterVolume.
    if (channel >= attenuations_.size() || !(attenuation >= 0.0f && attenuation <= script_.maxAttenuation))
        return false;
    attenuations_[channel] = attenuation;
    return true;
}

float FakeDevice::getChannelAttenuation(unsigned int channel) const
{
    enter("getChannelAttenuation", {std::to_string(channel)});
    const std::lock_guard lock(mutex_);
    // An unknown channel reads 0, the same as a channel without attenuation, so the value does not
    // tell whether the channel exists.
    return channel < attenuations_.size() ? attenuations_[channel] : 0.0f;
}

EResult FakeDevice::getChannelName(EConfiguration configuration, unsigned int channel, char* buffer,
                                   unsigned int size) const
{
    enter("getChannelName", {std::to_string(configuration), std::to_string(channel), pointerText(buffer),
                             std::to_string(size)});
    // Does not consult the scripted results, so an entry for "getChannelName" has no effect here.
    return Result_kNotImplemented;
}

EResult FakeDevice::getDeviceSettingsPanel(void* parent)
{
    enter("getDeviceSettingsPanel", {pointerText(parent)});
    if (const auto scripted = scriptedResult("getDeviceSettingsPanel"))
        return *scripted;
    const std::lock_guard lock(mutex_);
    if ((script_.capabilities & Capability_kSettingsPanel) == 0)
        return Result_kNotImplemented;
    // Opens no window; the flag only lets isSettingsPanelOpen answer. A second call while open
    // succeeds as well.
    settingsPanelOpen_ = true;
    return Result_kOk;
}

EResult FakeDevice::disposeOfSettingsPanel()
{
    enter("disposeOfSettingsPanel", {});
    const std::lock_guard lock(mutex_);
    if ((script_.capabilities & Capability_kSettingsPanel) == 0)
        return Result_kNotImplemented;
    settingsPanelOpen_ = false;
    return Result_kOk;
}

EResult FakeDevice::getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                           unsigned int size) const
{
    enter("getTopologyInformation", {topology != nullptr ? topology : "null", std::to_string(rate),
                                     pointerText(buffer), std::to_string(size)});
    if (const auto scripted = scriptedResult("getTopologyInformation"))
        return *scripted;
    // Must come before the lookup, which builds a string from the topology name. A null buffer is
    // thus reported even for an unknown topology, and the stored error text stays as it was.
    if (topology == nullptr || buffer == nullptr)
        return Result_kParameterNull;
    const std::lock_guard lock(mutex_);
    const auto byName = script_.topologies.find(topology);
    if (byName == script_.topologies.end())
        return fail(Result_kTopologyNotSupported, std::string("Unknown topology ") + topology);
    const auto byRate = byName->second.find(rate);
    if (byRate == byName->second.end())
        return fail(Result_kSamplerateNotSupported,
                    std::string(topology) + " is not available at " + std::to_string(rate) + " Hz");
    return copyToBuffer(byRate->second, buffer, size);
}

EResult FakeDevice::getLastErrorMessage(char* buffer, unsigned int size) const
{
    enter("getLastErrorMessage", {pointerText(buffer), std::to_string(size)});
    if (const auto scripted = scriptedResult("getLastErrorMessage"))
        return *scripted;
    const std::lock_guard lock(mutex_);
    // A device scripted to keep no error text says so before the buffer is looked at, so even a
    // null buffer gets Result_kNotImplemented.
    if (!script_.keepsErrorText)
        return Result_kNotImplemented;
    if (buffer == nullptr)
        return Result_kParameterNull;
    if (!script_.lastError)
        return Result_kNoErrors;
    const EResult result = copyToBuffer(*script_.lastError, buffer, size);
    // Cleared only after a complete copy: a caller that got Result_kBufferTooSmall can ask again
    // with a larger buffer and still receive the text.
    if (script_.clearErrorOnRead && result == Result_kOk)
        script_.lastError.reset();
    return result;
}

bool FakeDevice::isConnected() const
{
    enter("isConnected", {});
    const std::lock_guard lock(mutex_);
    return script_.connected;
}

EResult FakeDevice::loadFilterSetFromPathWithProgress(unsigned int slot, const char* path,
                                                      IProgressCallback* progress)
{
    enter("loadFilterSetFromPathWithProgress",
          {std::to_string(slot), path != nullptr ? path : "null", pointerText(progress)});
    // Progress is never reported here; as with the plain path load, only a scripted result can
    // change the answer.
    return scriptedResult("loadFilterSetFromPathWithProgress").value_or(Result_kNotImplemented);
}

EResult FakeDevice::loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml, unsigned int length,
                                                     IProgressCallback* progress)
{
    enter("loadFilterSetFromXMLWithProgress",
          {std::to_string(slot), pointerText(xml), std::to_string(length), pointerText(progress)});
    return loadXml(slot, xml, length, progress);
}

bool FakeDevice::discardFilterSetWithProgress(FilterSet* set, IProgressCallback* progress)
{
    enter("discardFilterSetWithProgress", {pointerText(set), pointerText(progress)});
    return discard(set, progress);
}

EResult FakeDevice::getSerialNumber(char* buffer, unsigned int size) const
{
    enter("getSerialNumber", {pointerText(buffer), std::to_string(size)});
    if (const auto scripted = scriptedResult("getSerialNumber"))
        return *scripted;
    const std::lock_guard lock(mutex_);
    // Checked before the serial number, so a null buffer does not overwrite the last error text.
    if (buffer == nullptr)
        return Result_kParameterNull;
    if (!script_.serialNumber)
        return fail(Result_kFailed, "The unit has no serial number");
    return copyToBuffer(*script_.serialNumber, buffer, size);
}

// A snapshot that includes what operations have changed since, such as the active slot, the master
// volume and the last error.
FakeDeviceScript FakeDevice::script() const
{
    const std::lock_guard lock(mutex_);
    return script_;
}

void FakeDevice::updateScript(const std::function<void(FakeDeviceScript&)>& change)
{
    const std::lock_guard lock(mutex_);
    // Runs with mutex_ held, so operations see either the old script or the finished change, never
    // a part of it.
    change(script_);
    // Existing attenuations are kept. Going from two outputs to four adds two at 0, and going back
    // drops them. The slots are not rebuilt, so changes to numberOfSlots or filterSets do not
    // show.
    attenuations_.resize(script_.outputChannelNames.size(), 0.0f);
}

// Like the other queries for tests below, this skips enter, so it adds nothing to the log and
// cannot be held or made to throw.
bool FakeDevice::isStreaming() const
{
    const std::lock_guard lock(mutex_);
    return streaming_;
}

// Keeps the rate of the last successful start after stop, as streamingChannels keeps its channels.
unsigned int FakeDevice::streamingRate() const
{
    const std::lock_guard lock(mutex_);
    return streamingRate_;
}

std::vector<int> FakeDevice::streamingChannels() const
{
    const std::lock_guard lock(mutex_);
    return streamingChannels_;
}

std::vector<float> FakeDevice::lastStimulusSamples() const
{
    const std::lock_guard lock(mutex_);
    return stimulusSamples_;
}

std::vector<unsigned int> FakeDevice::lastStimulusChannels() const
{
    const std::lock_guard lock(mutex_);
    return stimulusChannels_;
}

std::string FakeDevice::lastLoadedXml() const
{
    const std::lock_guard lock(mutex_);
    return lastLoadedXml_;
}

bool FakeDevice::isSettingsPanelOpen() const
{
    const std::lock_guard lock(mutex_);
    return settingsPanelOpen_;
}

bool FakeDevice::deliverCapture(const float* samples, unsigned int count)
{
    // Held through the callbacks, so blocks arrive one at a time and stop cannot return in the
    // middle of one.
    const std::lock_guard captureLock(captureMutex_);
    ICaptureCallback* callback = nullptr;
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        if (!streaming_ || capture_ == nullptr || captureDropped_ ||
            (script_.capabilities & Capability_kCapture) == 0)
            return false;
        // The pointer is copied out so that mutex_ is free during the callbacks, which may then
        // query the device.
        callback = capture_;
        first = !captureStartedSent_;
        captureStartedSent_ = true;
    }
    if (first)
        callback->captureStarted(count);
    const bool stopAsked = callback->captureData(samples, count);
    // A true answer ends delivery but not the stream: isStreaming stays true, and later blocks
    // return false until the next start. The block that brought the answer still counts as
    // delivered.
    if (stopAsked)
    {
        const std::lock_guard lock(mutex_);
        captureDropped_ = true;
    }
    return true;
}

// Ends the playing stimulus on the test's demand. For channels {0, 1} the callback gets started 0,
// finished 0, started 1, finished 1, then completed. Without a callback the stimulus still ends
// and the result is true.
bool FakeDevice::completeStimulus()
{
    IStimulusCallback* callback = nullptr;
    std::vector<unsigned int> channels;
    {
        const std::lock_guard lock(mutex_);
        if (!stimulusPlaying_)
            return false;
        callback = stimulusCallback_;
        channels = stimulusChannels_;
    }
    if (callback != nullptr)
    {
        for (const unsigned int channel : channels)
        {
            callback->stimulusStarted(channel);
            callback->stimulusFinished(channel);
        }
    }
    {
        const std::lock_guard lock(mutex_);
        // Cleared before stimulusCompleted goes out, so the handler can start the next stimulus at
        // once. Clearing afterwards would make playStimulus refuse it as already playing. During
        // the calls for single channels the stimulus still counts as playing.
        stimulusPlaying_ = false;
        stimulusCallback_ = nullptr;
    }
    if (callback != nullptr)
        callback->stimulusCompleted();
    return true;
}

} // namespace velumo_io::testing
