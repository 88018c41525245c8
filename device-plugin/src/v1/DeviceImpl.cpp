// The first-generation device: what it keeps from the unit, the request exchange, the answers
// from kept data, the run-time operations and the capture path.
#include "DeviceImpl.h"
#include "DeviceExchange.h"
#include "HostInput.h"

#include "log/PluginLog.h"

#include <velumo_io/TextBuffer.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace ovrinio::v1
{
namespace
{
using velumo_io::EResult;

/** Bytes taken as 8-bit characters (each byte one code point). */
std::string latin1ToUtf8(const std::string& bytes)
{
    // Byte 0xE9 becomes the character U+00E9, which is two bytes in UTF-8. The cast to unsigned
    // char matters where char is signed, since the byte would otherwise turn into a negative
    // number.
    juce::String text;
    for (const auto c : bytes)
        text += juce::juce_wchar(static_cast<unsigned char>(c));
    return text.toStdString();
}

// A unit without devices yields an empty one, so the rest of the class sees zero channels and zero
// slots instead of having to test for it. The static keeps the returned reference valid.
const Unit::Device& firstDevice(const Unit& unit)
{
    static const Unit::Device none;
    return unit.devices_size() > 0 ? unit.devices(0) : none;
}

template <typename T> juce::String debugString(const T& message)
{
    return juce::String::fromUTF8(message.DebugString().c_str());
}

// Highest slot index that loadFilterSetFromXML considers at all, whatever number of slots the unit
// lists.
constexpr int kMaxLoadSlot = 7;
} // namespace

// A value that is too small gives the default, not the smallest limit, while one that is too large
// is cut to the largest. The comparison is made on unsigned values before the cast, so an
// announced 4000000000 is cut to the largest limit and does not turn negative.
std::int32_t boundedMessageLimit(std::uint32_t announced, bool& adjusted)
{
    adjusted = true;
    if (announced < std::uint32_t(smallestMessageLimit))
        return defaultMessageLimit;
    if (announced > std::uint32_t(largestMessageLimit))
        return largestMessageLimit;
    adjusted = false;
    return std::int32_t(announced);
}

DeviceImpl::DeviceImpl(Dispatcher& d, Unit u, TopologyInfo topology, StimulusInfo stimulus,
                       const std::string& discoveryName, const PluginSettings& s)
    : ovrin::ipc::EventHandlerConnectionBase(d.getConnection()), ovrinio::EventHandler<AudioData>(
                                                                     d.getConnection(),
                                                                     Registration::deferred),
      dispatcher(d), unit(std::move(u)), device(firstDevice(unit)), topologyInfo(std::move(topology)),
      stimulusInfo(std::move(stimulus)), settings(s)
{
    // Several stimuli can share a rate. Sorting comes first because unique drops only neighbouring
    // duplicates: 48000, 44100, 48000 ends as 44100, 48000.
    for (const auto& entry : stimulusInfo.stimulusinformation())
        rates.push_back(entry.samplerate());
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());

    const auto ownName = device.name();
    // The three parts are joined with "|". The name found by discovery stands in when the device
    // has none of its own.
    deviceName = latin1ToUtf8(unit.manufacturer()) + "|" + latin1ToUtf8(unit.name()) + "|" +
                 (ownName.empty() ? discoveryName : ownName);
    // The last part is joined without the Latin-1 conversion, so the whole name is checked once
    // more before the host can get it.
    if (!velumo_io::isValidUtf8(deviceName))
        deviceName = juce::String::fromUTF8(deviceName.c_str()).toStdString();

    // Placeholders for the slots the unit reports occupied: one filter per output channel.
    for (int slot = 0; slot < device.filterslots_size(); ++slot)
    {
        const auto& filterSlot = device.filterslots(slot);
        if (!filterSlot.isoccupied())
            continue;
        auto set = std::make_unique<FilterSetsImpl>(filterSlot.name().empty() ? "Filter" : filterSlot.name());
        for (int channel = 0; channel < device.outputchannels_size(); ++channel)
        {
            // The channel's position in the list serves as the filter's channel index, the same
            // index that loadFilterSetFromXML compares for overlaps.
            const auto& output = device.outputchannels(channel);
            set->filters.push_back(std::make_unique<FilterImpl>(
                output.name().c_str(), channel, 0.0f, 0.0f, 0.0f,
                output.type() == Unit::Device::ChannelInfo::Type_kSubWoofer ? 1 : 0, 0.0f));
        }
        // With the placeholder in the table, loading a set for the same channels is refused as an
        // overlap until the host discards it.
        slots[unsigned(slot)].push_back(std::move(set));
    }
    // Registration was deferred in the initialiser list and happens last, because a packet may
    // arrive on another thread as soon as it is done and needs the finished object.
    attach();
}

// Detaching comes before the members are destroyed, since onEvent uses the capture lock and the
// callback pointer.
DeviceImpl::~DeviceImpl()
{
    detach(); // waits for a packet being delivered
}

// ---------------------------------------------------------------------------------------------
// Request exchange

void DeviceImpl::setLastError(const juce::String& text) const
{
    lastError.set(text.toStdString());
}

// The order of the tests matters: an exchange that was not sent has no outcome from the device, so
// it must be sorted out before cancellation and timeout. Not sent with 12 bytes over gives "Volume
// is 12 bytes over the device's message limit"; not sent with 0 bytes over means the connection is
// gone. The device's own refusal text wins over ours.
juce::String DeviceImpl::failureText(const Exchange& exchange, const juce::String& what) const
{
    if (exchange.refused())
    {
        if (exchange.refusal.isNotEmpty())
            return exchange.refusal;
        return what.isEmpty() ? juce::String("Refused by the device") : what + " refused by the device";
    }
    if (exchange.state == kConnectionLost || (!exchange.sent() && exchange.bytesOver <= 0))
        return "Connection lost";
    if (!exchange.sent())
        return (what.isEmpty() ? juce::String("Message") : what) + " is " + juce::String(exchange.bytesOver) +
               " bytes over the device's message limit";
    if (exchange.cancelled())
        return "Cancelled";
    return what.isEmpty() ? juce::String("Timeout") : "Timeout sending " + what;
}

// Leaves out the message name, so the host reads plain "Timeout" where reportFailure would give
// "Timeout sending Volume".
void DeviceImpl::reportUnansweredCommand(const Exchange& exchange) const
{
    setLastError(failureText(exchange));
}

void DeviceImpl::reportFailure(const Exchange& exchange, const char* messageName) const
{
    setLastError(failureText(exchange, messageName));
}

// exchange returns the previous value, so the first failure is logged and the ones that follow on
// the same dead connection stay quiet.
void DeviceImpl::noteConnectionLost(const char* messageName) const
{
    if (!connectionLossLogged.exchange(true))
        LOG4CPLUS_ERROR(pluginLogger(), "Connection to the device lost (" << messageName << " failed)");
}

// ---------------------------------------------------------------------------------------------
// Answers from kept data

unsigned int DeviceImpl::getCapabilities() const
{
    // Filter slots are claimed for any unit; volume and capture depend on the bits it reports.
    unsigned int caps = velumo_io::Capability_kFilterSlots;
    if ((unit.capabilities() & Unit::Caps_kVolume) != 0)
        caps |= velumo_io::Capability_kMasterVolume;
    if ((unit.capabilities() & Unit::Caps_kAudioDataCallback) != 0)
        caps |= velumo_io::Capability_kCapture;
    return caps;
}

EResult DeviceImpl::getInputChannelName(unsigned int, char*, unsigned int) const
{
    return velumo_io::Result_kIndexOutOfRange; // the device has no inputs
}

unsigned int DeviceImpl::maxNoOfOutputChannels() const
{
    return unsigned(device.outputchannels_size());
}

// Properties of the channel travel as tags behind its name. A subwoofer named "Sub" with channel
// index 3 and no equalisation becomes "Sub#SUB#IDX03#NOEQ".
EResult DeviceImpl::getOutputChannelName(unsigned int channel, char* buffer, unsigned int size) const
{
    if (channel >= maxNoOfOutputChannels())
        return velumo_io::Result_kIndexOutOfRange;
    const auto& output = device.outputchannels(int(channel));
    std::string text = output.name();
    if (output.type() == Unit::Device::ChannelInfo::Type_kSubWoofer)
        text += "#SUB";
    // The mask keeps the index to two hex digits, so the tag is six characters and its terminator
    // fits.
    char index[8];
    std::snprintf(index, sizeof index, "#IDX%02x", output.channelindex() & 0xFFu);
    text += index;
    if (output.noeq())
        text += "#NOEQ";
    return velumo_io::copyToBuffer(text, buffer, size);
}

// The host counts up from 0 until false is returned and so gets the rates in ascending order
// without duplicates.
bool DeviceImpl::enumerateSamplerates(unsigned int index, unsigned int* rate) const
{
    if (rate == nullptr || index >= rates.size())
        return false;
    *rate = rates[index];
    return true;
}

// The unit's own default comes first, then the supported rate nearest 48000, then 48000 itself
// when no rate is known. Of 44100 and 96000 it picks 44100, which is 3900 away against 48000. On a
// tie the lower rate stays, because the list ascends and the comparison is strict.
unsigned int DeviceImpl::defaultSamplerate() const
{
    if (device.configurations_size() > 0 && device.configurations(0).has_defaultsamplerate())
        return device.configurations(0).defaultsamplerate();
    if (rates.empty())
        return 48000;
    auto best = rates.front();
    // The rates are widened to signed 64 bits, since an unsigned subtraction would wrap for rates
    // below 48000.
    for (const auto rate : rates)
        if (std::llabs(std::int64_t(rate) - 48000) < std::llabs(std::int64_t(best) - 48000))
            best = rate;
    return best;
}

// The pointer handed out leads into stimulusInfo and must be used before start() replaces that.
bool DeviceImpl::hasStimulus(int kind, unsigned rate, const std::string** information) const
{
    for (const auto& entry : stimulusInfo.stimulusinformation())
        if (int(entry.stimulus()) == kind && entry.samplerate() == rate)
        {
            if (information != nullptr)
                *information = &entry.information();
            return true;
        }
    return false;
}

EResult DeviceImpl::queryStimulus(EStimulus kind, unsigned int rate, char* buffer, unsigned int size)
{
    // A null buffer of size 0 is allowed and asks whether the stimulus exists at this rate; a null
    // buffer with a size is an error.
    if (buffer == nullptr && size != 0)
        return velumo_io::Result_kParameterNull;
    // Looked up without the rate first, so that an unknown stimulus gives a different result from
    // a known one at an unsupported rate.
    const bool known =
        std::any_of(stimulusInfo.stimulusinformation().begin(), stimulusInfo.stimulusinformation().end(),
                    [kind](const auto& entry) { return int(entry.stimulus()) == int(kind); });
    if (!known)
    {
        LOG4CPLUS_ERROR(pluginLogger(), "Stimulus (" << int(kind) << ") not supported ");
        return velumo_io::Result_kFailed;
    }
    const std::string* information = nullptr;
    if (!hasStimulus(int(kind), rate, &information))
        return velumo_io::Result_kSamplerateNotSupported;
    if (buffer == nullptr)
        return velumo_io::Result_kOk;
    return velumo_io::copyToBuffer(*information, buffer, size);
}

double DeviceImpl::queryStimulusLatency() const
{
    return double(stimulusInfo.stimuluslatencymilliseconds());
}

unsigned int DeviceImpl::getNumberOfSlots() const
{
    return unsigned(device.filterslots_size());
}

EResult DeviceImpl::getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                           unsigned int size) const
{
    if (topology == nullptr || buffer == nullptr)
        return velumo_io::Result_kParameterNull;
    bool named = false;
    for (const auto& entry : topologyInfo.topologies())
    {
        if (entry.name() != topology)
            continue;
        // Remembers that the name matched, so that after the loop a wrong rate can be told from an
        // unknown topology.
        named = true;
        if (entry.samplerate() == rate)
            return velumo_io::copyToBuffer(entry.information(), buffer, size);
    }
    if (named)
        return velumo_io::Result_kSamplerateNotSupported;
    if (juce::String::fromUTF8(topology).equalsIgnoreCase("FIIR"))
    {
        // A unit that announces no FIIR entry still takes FIIR filters of this default size.
        char text[64];
        // The number of taps grows with the rate: 48000 gives 1000, and 44100 gives 918 because
        // the integer division drops the rest.
        const int n = std::snprintf(text, sizeof text, "NbrOfFIRTaps=%u;NbrOfIIRSections=%u", rate / 48, 30u);
        // snprintf does not count the terminator, so a length equal to the buffer size is already
        // too long. The text for 48000 has 37 characters and needs a buffer of 38.
        if (n < 0 || unsigned(n) >= size)
        {
            velumo_io::copyToBuffer(std::string(text, std::size_t(std::max(n, 0))), buffer, size);
            return velumo_io::Result_kBufferTooSmall;
        }
        return velumo_io::copyToBuffer(text, buffer, size);
    }
    return velumo_io::Result_kTopologyNotSupported;
}

EResult DeviceImpl::getLastErrorMessage(char* buffer, unsigned int size) const
{
    return lastError.handOver(buffer, size);
}

bool DeviceImpl::isConnected() const
{
    const auto* connection = dispatcher.getConnection();
    return connection != nullptr && connection->isConnected();
}

EResult DeviceImpl::getSerialNumber(char* buffer, unsigned int size) const
{
    // Without a serial number the null buffer is still reported as such, so the host can tell its
    // own mistake from a unit that has no number.
    if (!unit.has_serialnumber())
        return buffer == nullptr ? velumo_io::Result_kParameterNull : velumo_io::Result_kFailed;
    return velumo_io::copyToBuffer(unit.serialnumber(), buffer, size);
}

// ---------------------------------------------------------------------------------------------
// Capture

void DeviceImpl::onEvent(const AudioData& packet)
{
    // Held through the calls into the host. Once dropCapture has returned, no delivery is in
    // progress and later packets find no callback.
    const std::lock_guard guard(captureLock);
    if (capture == nullptr)
        return;
    if (streamStarting)
    {
        // The host hears of the stream once, with the size of the first packet, and gets that
        // packet's data right after.
        streamStarting = false;
        capture->captureStarted(unsigned(packet.data_size()));
    }
    capture->captureData(packet.data().data(), unsigned(packet.data_size()));
    ++packets;
    const auto now = juce::Time::currentTimeMillis();
    // Limits the trace to about one line a second however many packets arrive. start() sets the
    // time to now, so the first packet is logged.
    if (now >= nextPacketLog)
    {
        nextPacketLog = now + 1000;
        LOG4CPLUS_TRACE(pluginLogger(), "Captured " << packets << " packets");
    }
}

void DeviceImpl::dropCapture()
{
    const std::lock_guard guard(captureLock); // waits for a delivery in progress
    capture = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Operations

EResult DeviceImpl::start(unsigned int rate, const int*, unsigned int count,
                          velumo_io::ICaptureCallback* callback)
{
    // The rate must match a listed one exactly, and both checks come before anything is changed or
    // sent.
    if (std::find(rates.begin(), rates.end(), rate) == rates.end())
        return velumo_io::Result_kSamplerateNotSupported;
    if (count > maxNoOfOutputChannels())
        return velumo_io::Result_kNoOfChannelsNotSupported;
    // playStimulus sends this rate along with its message.
    currentRate = rate;
    if ((unit.capabilities() & Unit::Caps_kAudioDataCallback) != 0)
    {
        // The callback is in place before the unit is told to change mode, because packets may
        // arrive before the acknowledgement has been read.
        const std::lock_guard guard(captureLock);
        capture = callback;
        streamStarting = true;
        packets = 0;
        nextPacketLog = juce::Time::currentTimeMillis();
    }
    else
    {
        dropCapture();
    }

    OperationModeInfo mode;
    mode.set_mode(OperationMode_kMeasurement);
    mode.set_samplerate(rate);
    const auto exchange = command(mode, 5000);
    if (!exchange.acknowledged())
    {
        dropCapture(); // a failed start keeps no callback of the host's
        reportUnansweredCommand(exchange);
        return velumo_io::Result_kFailed;
    }
    // The unit may offer other stimuli after the mode change. Its information is read again only
    // when the kept copy has no sweep at this rate.
    if (hasStimulus(Stimulus_kSineLogSweep, rate, nullptr))
        return velumo_io::Result_kOk;

    StimulusInfo fresh;
    const auto reread = query(Request::RequestType_kGetStimulusInfo, fresh, 2000);
    if (!reread.replied())
    {
        LOG4CPLUS_ERROR(pluginLogger(), "Error retrieveing Stimulus information");
        setLastError(failureText(reread));
        // The unit did change mode, but the host is told that the start failed, so its callback
        // must not be called any more.
        dropCapture();
        return velumo_io::Result_kFailed;
    }
    LOG4CPLUS_DEBUG(pluginLogger(), "Got device stimulus info:\n" << fresh.DebugString());
    stimulusInfo = std::move(fresh);
    return velumo_io::Result_kOk;
}

// The callback goes first, so the host gets no more data even when the unit does not answer. The
// result tells whether the unit acknowledged the change of mode.
bool DeviceImpl::stop()
{
    dropCapture();
    OperationModeInfo mode;
    mode.set_mode(OperationMode_kAudition);
    const auto exchange = command(mode, 1000);
    if (exchange.acknowledged())
        return true;
    reportUnansweredCommand(exchange);
    return false;
}

EResult DeviceImpl::playStimulus(const float*, unsigned int, const unsigned int*, unsigned int,
                                 velumo_io::IStimulusCallback*)
{
    return velumo_io::Result_kNotImplemented;
}

EResult DeviceImpl::playStimulus(EStimulus kind, const unsigned int* channels, unsigned int channelCount,
                                 velumo_io::IStimulusCallback*)
{
    // The value is cast to the protocol's enumeration below, so anything outside the known range
    // is turned away first.
    if (int(kind) < 0 || int(kind) > int(Stimulus_kSubwooferLevelCal))
        return velumo_io::Result_kFailed;
    StartStimulus message;
    message.set_deviceindex(0);
    message.set_stimulustype(Stimulus(int(kind)));
    // Without a rate from start() the default rate is sent.
    message.set_samplerate(currentRate.load() != 0 ? currentRate.load() : defaultSamplerate());
    // Bounds how much of the host's array is read: a device with 8 outputs takes at most 16
    // entries. A null array sends an empty channel list.
    const auto n = channels != nullptr ? std::min(channelCount, 2 * maxNoOfOutputChannels()) : 0u;
    for (unsigned i = 0; i < n; ++i)
        message.add_channels(channels[i]);
    {
        // The unit streams its microphone only while a stimulus plays: this one opens a new stream,
        // and the host hears of it before its first packet.
        const std::lock_guard guard(captureLock);
        streamStarting = true;
    }
    const auto exchange = command(message, 2000);
    if (exchange.acknowledged())
        return velumo_io::Result_kOk;
    reportUnansweredCommand(exchange);
    return velumo_io::Result_kFailed;
}

void DeviceImpl::stopStimulus()
{
    StopStimulus message;
    message.set_deviceindex(0);
    if (const auto exchange = command(message, 2000); !exchange.acknowledged())
        reportFailure(exchange, "StopStimulus");
}

// False can also mean that the unit did not answer; the last error then holds the reason.
bool DeviceImpl::isStimulusPlaying() const
{
    StimulusState reply;
    const auto exchange = query(Request::RequestType_kGetStimulusState, reply, 500);
    if (exchange.replied())
        return reply.isplaying();
    reportFailure(exchange, "GetStimulusState");
    return false;
}

bool DeviceImpl::setActiveSlot(unsigned int slot)
{
    if (slot >= getNumberOfSlots())
        return false;
    ActiveFilterSlot message;
    message.set_deviceindex(0);
    message.set_slotindex(slot);
    const auto exchange = command(message, 1000);
    if (exchange.acknowledged())
        return true;
    LOG4CPLUS_ERROR(pluginLogger(), "Error settings active slot");
    reportFailure(exchange, "ActiveFilterSlot");
    return false;
}

// A failed query gives kNoActiveSlot, so it cannot be mistaken for slot 0.
unsigned int DeviceImpl::getActiveSlot() const
{
    ActiveFilterSlot reply;
    const auto exchange = query(Request::RequestType_kGetActiveFilterSlot, reply, 1000);
    if (!exchange.replied())
    {
        reportFailure(exchange, "GetActiveFilterSlot");
        return kNoActiveSlot;
    }
    return reply.slotindex();
}

// The pointer handed out stays valid after the set is discarded, because discarding moves the set
// to retiredSets instead of deleting it.
bool DeviceImpl::enumFilterSets(unsigned int slot, unsigned int index, velumo_io::FilterSet** set) const
{
    if (set == nullptr || slot >= getNumberOfSlots())
        return false;
    const std::lock_guard guard(slotLock);
    // find leaves the table alone when a slot has no entry, where the index operator would add
    // one.
    const auto it = slots.find(slot);
    if (it == slots.end() || index >= it->second.size())
        return false;
    *set = it->second[index].get();
    return true;
}

EResult DeviceImpl::loadFilterSetFromPath(unsigned int, const char*)
{
    return velumo_io::Result_kNotImplemented;
}

EResult DeviceImpl::loadFilterSetFromXML(unsigned int slot, const char* xml, unsigned int length)
{
    // For a unit with 4 slots, slot 5 passes this check and fails the next one with a message for
    // the host, while slot 8 fails here without one.
    if (slot > unsigned(kMaxLoadSlot))
        return velumo_io::Result_kFailed;
    // A set for a slot the unit does not list could never be enumerated or discarded by the host.
    if (slot >= getNumberOfSlots())
    {
        setLastError(juce::String(missingSlotText(slot, getNumberOfSlots())));
        return velumo_io::Result_kFailed;
    }
    if (xml == nullptr)
        return velumo_io::Result_kParameterNull;
    const auto text = hostText(xml, length);
    // The XML is read into a set that is not in the table yet. A parse that fails leaves the slot
    // as it was, and the table is not locked while parsing.
    auto set = std::make_unique<FilterSetsImpl>("");
    try
    {
        if (ovrin::parser::FIIR::ParseXML(text.c_str(), set.get(), "Ovrin") != 0)
        {
            // A set the model refused says why (a rate outside the accepted range).
            if (!set->lastError().empty())
                setLastError(juce::String::fromUTF8(set->lastError().c_str()));
            return velumo_io::Result_kParsingFailed;
        }
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_ERROR(pluginLogger(), "Filter set not read: " << e.what());
        return velumo_io::Result_kParsingFailed;
    }
    // One lock covers the overlap check and the insertion, so two loads at the same time cannot
    // both pass. With channels 0 and 1 taken, a set for 1 and 2 is refused as a whole.
    const std::lock_guard guard(slotLock);
    auto& list = slots[slot];
    for (const auto& existing : list)
        for (const auto& a : existing->filters)
            for (const auto& b : set->filters)
                if (a->getChannelIndex() == b->getChannelIndex())
                    return velumo_io::Result_kChannelOverlap;
    list.push_back(std::move(set));
    return velumo_io::Result_kOk;
}

bool DeviceImpl::discardFilterSet(velumo_io::FilterSet* set)
{
    // Lets one discard run at a time, including its wait for the unit. slotLock guards the table
    // itself and is taken just briefly, so listings go on meanwhile.
    const std::lock_guard changing(slotChangeLock);
    return discardFilterSetInternal(set, false);
}

bool DeviceImpl::discardFilterSetWithProgress(velumo_io::FilterSet* set,
                                              velumo_io::IProgressCallback* progress)
{
    if (progress == nullptr)
        return discardFilterSet(set);
    // The host is asked now and then while the unit is waited for; its answer false ends the wait.
    auto nextPoll = juce::Time::currentTimeMillis();
    // nextPoll is captured by reference and carries over between calls. The host is asked on the
    // first call and then at most every 250 ms; calls in between answer "not cancelled" without
    // troubling it.
    const auto cancelled = [progress, &nextPoll]
    {
        const auto now = juce::Time::currentTimeMillis();
        if (now < nextPoll)
            return false;
        nextPoll = now + 250;
        return !progress->progress(0.0f);
    };
    const std::lock_guard changing(slotChangeLock);
    return discardFilterSetInternal(set, false, cancelled);
}

// Three steps: find the slot under the lock, ask the unit without the lock, then take the set out
// under the lock. If the unit refuses, stays silent or the host cancels, the table is unchanged
// and the set remains listed.
bool DeviceImpl::discardFilterSetInternal(velumo_io::FilterSet* set, bool localOnly,
                                          const std::function<bool()>& cancelled)
{
    if (set == nullptr)
        return false;
    // Where the set is; the table is not held while the unit is asked.
    const auto slotOf = [this, set]() -> std::optional<unsigned>
    {
        for (const auto& [slot, list] : slots)
            if (std::any_of(list.begin(), list.end(), [set](const auto& s) { return s.get() == set; }))
                return slot;
        return std::nullopt;
    };
    std::optional<unsigned> slot;
    {
        const std::lock_guard guard(slotLock);
        slot = slotOf();
    }
    if (!slot)
        return false;
    if (!localOnly)
    {
        RemoveFilter message;
        message.set_deviceindex(0);
        // The message names a slot and no single set, as the unit is asked by slot index.
        message.set_slotindex(*slot);
        if (const auto exchange = command(message, 2000, cancelled); !exchange.acknowledged())
        {
            if (exchange.cancelled())
                setLastError("Discard cancelled");
            else
                reportUnansweredCommand(exchange);
            return false;
        }
    }
    const std::lock_guard guard(slotLock);
    auto& list = slots[*slot];
    // Searched again because the table was unlocked during the exchange and iterators from before
    // may no longer hold.
    const auto it = std::find_if(list.begin(), list.end(), [set](const auto& s) { return s.get() == set; });
    if (it == list.end())
        return false;
    // Not deleted: a listing on another thread may hold the pointer it was handed a moment ago, and
    // the host compares the handles it keeps. Only what the unit was sent goes.
    (*it)->releaseCoefficients();
    // Moving the unique_ptr leaves the set at its address, so pointers the host holds stay good.
    // The emptied entry is erased afterwards.
    retiredSets.push_back(std::move(*it));
    list.erase(it);
    return true;
}

void DeviceImpl::setFilteringEnabled(bool enabled)
{
    FilteringState message;
    message.set_deviceindex(0);
    message.set_isfiltering(enabled);
    if (const auto exchange = command(message, 500); !exchange.acknowledged())
        reportFailure(exchange, "FilteringState");
}

// As with the other yes-or-no queries, false also stands for a unit that did not answer, with the
// reason in the last error.
bool DeviceImpl::getFilteringEnabled()
{
    FilteringState reply;
    const auto exchange = query(Request::RequestType_kGetFilteringState, reply, 500);
    if (exchange.replied())
        return reply.isfiltering();
    reportFailure(exchange, "GetFilteringState");
    return false;
}

bool DeviceImpl::setMasterVolume(float volume)
{
    auto value = volume;
    // Written as a negated comparison because any comparison with NaN is false; NaN thus becomes 0
    // like a negative volume.
    if (!(value >= 0.0f)) // also NaN
        value = 0.0f;
    if (value > 1.0f)
        value = 1.0f;
    // The host is not told of the correction: 1.5 is sent as 1 and the call can still succeed. NaN
    // differs from any number, so it is logged too.
    if (value != volume)
        LOG4CPLUS_WARN(pluginLogger(), "Volume " << volume << " is outside 0 to 1; " << value << " is sent");
    Volume message;
    message.set_deviceindex(0);
    message.set_volume(value);
    const auto exchange = command(message, 500);
    if (exchange.acknowledged())
        return true;
    reportFailure(exchange, "Volume");
    return false;
}

float DeviceImpl::getMasterVolume(char* buffer, unsigned int size) const
{
    Volume reply;
    const auto exchange = query(Request::RequestType_kGetVolume, reply, 500);
    if (!exchange.replied())
    {
        reportFailure(exchange, "GetVolume");
        // A value of its own for failure, since 0 is a proper volume.
        return kUnreadable;
    }
    // The description is optional on both sides; without one, or without a buffer, the host just
    // gets the number.
    if (reply.has_description() && buffer != nullptr)
        velumo_io::copyToBuffer(reply.description(), buffer, size);
    return reply.volume();
}

// A missing, negative or non-finite maximum is read as 0, which setChannelAttenuation takes to
// mean that nothing can be attenuated.
float DeviceImpl::getChannelMaxAttenuation() const
{
    const auto maximum = unit.maxchannelattenuation_db();
    return std::isfinite(maximum) && maximum > 0.0f ? maximum : 0.0f;
}

bool DeviceImpl::setChannelAttenuation(unsigned int channel, float attenuation)
{
    if (channel >= maxNoOfOutputChannels())
        return false;
    const auto maximum = getChannelMaxAttenuation();
    // The unit takes a fraction of its maximum, not decibels. With a maximum of 20 dB, 5 dB is
    // sent as 0.25 and 30 dB is cut to 1. A maximum of 0 sends 0 and avoids the division.
    float fraction = maximum > 0.0f ? attenuation / maximum : 0.0f;
    if (!(fraction >= 0.0f))
        fraction = 0.0f;
    if (fraction > 1.0f)
        fraction = 1.0f;
    if (maximum > 0.0f && fraction * maximum != attenuation)
        LOG4CPLUS_WARN(pluginLogger(), "Attenuation " << attenuation << " dB of channel " << channel
                                                      << " is outside 0 to " << maximum << " dB; "
                                                      << fraction * maximum << " dB is sent");
    ChannelAttenuation message;
    message.set_deviceindex(0);
    message.set_channel(channel);
    message.set_attenuation(fraction);
    const auto exchange = command(message, 500);
    if (exchange.acknowledged())
        return true;
    reportFailure(exchange, "ChannelAttenuation");
    return false;
}

float DeviceImpl::getChannelAttenuation(unsigned int channel) const
{
    ChannelAttenuation reply;
    const auto exchange = query(Request::RequestType_kGetChannelAttenuation, reply, 500, channel);
    if (!exchange.replied())
    {
        reportFailure(exchange, "GetChannelAttenuation");
        return kUnreadable;
    }
    // Turns the fraction back into decibels: 0.25 of a 20 dB maximum reads as 5 dB.
    return reply.attenuation() * getChannelMaxAttenuation();
}

EResult DeviceImpl::getChannelName(EConfiguration, unsigned int, char*, unsigned int) const
{
    return velumo_io::Result_kNotImplemented;
}

EResult DeviceImpl::getDeviceSettingsPanel(void*)
{
    return velumo_io::Result_kNotImplemented;
}

EResult DeviceImpl::disposeOfSettingsPanel()
{
    return velumo_io::Result_kNotImplemented;
}

EResult DeviceImpl::loadFilterSetFromPathWithProgress(unsigned int, const char*,
                                                      velumo_io::IProgressCallback*)
{
    return velumo_io::Result_kNotImplemented;
}

// ---------------------------------------------------------------------------------------------

LocalDeviceSession::LocalDeviceSession(std::unique_ptr<Dispatcher> d, std::unique_ptr<DeviceImpl> device)
    : dispatcherOwned(std::move(d)), deviceImpl(std::move(device))
{
}

// Resetting both by hand fixes the order here, so it does not depend on how the members are
// declared.
LocalDeviceSession::~LocalDeviceSession()
{
    deviceImpl.reset(); // the device first: it is registered on the dispatcher's connection
    dispatcherOwned.reset();
}

} // namespace ovrinio::v1
