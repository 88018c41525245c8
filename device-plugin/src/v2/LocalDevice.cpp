// The second-generation (endpoint) device: a network sound processor reached over gRPC. It reads its
// identity, speakers, gain ranges and stimuli once, at creation, and then calls the device for
// every operation; it keeps no connection state of its own.
#include "DeviceFactories.h"
#include "FIIRSourceImpl.h"
#include "HostInput.h"
#include "PluginSettings.h"
#include "WireValues.h"

#include "EndpointDownload.h"
#include "FilterSetXml.h"
#include "log/PluginLog.h"

#include <client.h>
#include <endpoint_channel.h>

#include <velumo_io/DeviceCapabilities.h>
#include <velumo_io/IProgressCallback.h>
#include <velumo_io/LastErrorText.h>
#include <velumo_io/TextBuffer.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrinio
{
namespace
{
namespace ep = ovi::endpoint;
namespace tag = ovi::client::detail;
using v2::FIIRSourceImpl;
using v2::wireValue;
using velumo_io::EResult;

/** A rate as the device reports it (a float), rounded to whole Hz; 0 for one that is not a rate. */
unsigned roundedRate(float rate)
{
    // Written as a negated test so that NaN, which fails both comparisons, lands in the 0 branch
    // together with zero, negative and infinite rates. float(UINT_MAX) rounds up to 4294967296, so
    // the strict comparison keeps out the first value an unsigned cannot hold.
    if (!(rate > 0.0f && rate < float(UINT_MAX)))
        return 0;
    // Rounding lets a reported 47999.6 match a host's request for 48000. A rate below 0.5 also
    // becomes 0, so callers need just the one test for "no rate".
    return unsigned(std::lround(double(rate)));
}

/** A number as a standard stream writes it by default: six significant digits, general format. */
template <typename T> std::string defaultFormat(T value)
{
    // For example 20000.0f becomes "20000", 0.5f becomes "0.5" and 1234567.0f becomes
    // "1.23457e+06".
    std::ostringstream out;
    // Without the classic locale, a global locale set elsewhere in the process could write a
    // decimal comma or group the digits, and the parameter text would change with it.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// What describe() reads during construction is not changed afterwards, so the getters answer from
// memory. State that does change has two parts: start() and stop() set the rate and channel list
// that playStimulus() relies on, and the filter set lists are changed under slotChangeLock and
// slotLock. Calls to the device run through guarded(), which keeps exceptions from the host and
// leaves their text for getLastErrorMessage(). Filter set handles given to the host belong to this
// object.
class LocalDeviceImpl final : public velumo_io::Device2
{
public:
    LocalDeviceImpl(ovi::client::client endpoint);
    ~LocalDeviceImpl() override = default;

    // The pointer leads into deviceName, which is written only during construction, so it stays
    // valid until the device is destroyed.
    const char* name() const override { return deviceName.c_str(); }
    unsigned int getCapabilities() const override
    {
        // Slots are reported for every device of this kind, even one with a slot count of 0; the
        // capture bit is present only if describe() found microphones.
        return capabilities | velumo_io::Capability_kFilterSlots;
    }
    unsigned int maxNoOfInputChannels() const override { return 0; }
    EResult getInputChannelName(unsigned int, char*, unsigned int) const override
    {
        return velumo_io::Result_kIndexOutOfRange; // the device has no inputs
    }
    unsigned int maxNoOfOutputChannels() const override { return unsigned(outputChannelNames.size()); }
    EResult getOutputChannelName(unsigned int channel, char* buffer, unsigned int size) const override;
    bool enumerateSamplerates(unsigned int index, unsigned int* rate) const override;
    unsigned int defaultSamplerate() const override;
    EResult start(unsigned int rate, const int* channels, unsigned int count,
                  velumo_io::ICaptureCallback* capture) override;
    bool stop() override;
    EResult playStimulus(const float*, unsigned int, const unsigned int*, unsigned int,
                         velumo_io::IStimulusCallback*) override
    {
        return velumo_io::Result_kNotImplemented;
    }
    EResult playStimulus(EStimulus kind, const unsigned int* channels, unsigned int count,
                         velumo_io::IStimulusCallback* callback) override;
    void stopStimulus() override;
    bool isStimulusPlaying() const override;
    EResult queryStimulus(EStimulus kind, unsigned int rate, char* buffer, unsigned int size) override
    {
        // The null last argument says that the caller wants the text and not the device's variant
        // number.
        return queryStimulusInternal(kind, rate, buffer, size, nullptr);
    }
    double queryStimulusLatency() const override { return 0.0; }
    unsigned int getNumberOfSlots() const override
    {
        // The device reports a signed count. A negative one would turn into a huge unsigned number
        // and let every slot index pass the range checks, so it counts as 0 slots.
        return unsigned(std::max(0, deviceInfo.num_filter_slots()));
    }
    bool setActiveSlot(unsigned int slot) override;
    unsigned int getActiveSlot() const override;
    bool enumFilterSets(unsigned int slot, unsigned int index, velumo_io::FilterSet** set) const override;
    EResult loadFilterSetFromPath(unsigned int, const char*) override
    {
        return velumo_io::Result_kNotImplemented;
    }
    EResult loadFilterSetFromXML(unsigned int slot, const char* xml, unsigned int length) override;
    // The empty function means that no progress is reported and the host has no means of breaking
    // off the wait.
    bool discardFilterSet(velumo_io::FilterSet* set) override { return internalDiscardFilterSet(set, {}); }
    // Filtering is the inverse of measurement mode, so this also switches the device's gain and
    // delay. The interface returns nothing here; a failed call shows only in
    // getLastErrorMessage().
    void setFilteringEnabled(bool enabled) override { setMeasurementEnabled(!enabled); }
    bool getFilteringEnabled() override;
    bool setMasterVolume(float volume) override;
    float getMasterVolume(char* buffer, unsigned int size) const override;
    // Attenuation is gain with the sign turned: a lowest stimulus gain of -60 dB reads as a
    // greatest attenuation of 60 dB. The range was read at creation, so no call is made.
    float getChannelMaxAttenuation() const override { return wireValue(float(-stimuliGainInfo.min_value())); }
    bool setChannelAttenuation(unsigned int channel, float attenuation) override;
    float getChannelAttenuation(unsigned int channel) const override;
    EResult getChannelName(EConfiguration, unsigned int, char*, unsigned int) const override
    {
        return velumo_io::Result_kNotImplemented;
    }
    EResult getDeviceSettingsPanel(void*) override { return velumo_io::Result_kNotImplemented; }
    EResult disposeOfSettingsPanel() override { return velumo_io::Result_kNotImplemented; }
    EResult getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                   unsigned int size) const override;
    EResult getLastErrorMessage(char* buffer, unsigned int size) const override
    {
        return lastError.handOver(buffer, size);
    }
    // With no connection state to consult, this says nothing about the network; an unreachable
    // device shows up as the failure of the next operation.
    bool isConnected() const override { return true; }
    EResult loadFilterSetFromPathWithProgress(unsigned int, const char*,
                                              velumo_io::IProgressCallback*) override
    {
        return velumo_io::Result_kNotImplemented;
    }
    EResult loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml, unsigned int length,
                                             velumo_io::IProgressCallback* progress) override;
    bool discardFilterSetWithProgress(velumo_io::FilterSet* set,
                                      velumo_io::IProgressCallback* progress) override;
    EResult getSerialNumber(char* buffer, unsigned int size) const override
    {
        return velumo_io::copyToBuffer(deviceInfo.unique_device_identifier(), buffer, size);
    }

private:
    using FilterSetList = std::vector<std::unique_ptr<FilterSetsImpl>>;

    /** Creation's calls: reads and checks what the device says of itself. */
    void describe();

    /** 0 when the device took the operation mode (gain, delay and filtering all off while
        measuring), 1 when the call failed. */
    EResult setMeasurementEnabled(bool enabled);
    /** Finds the device's variant of a stimulus at a rate and writes its parameter text. */
    EResult queryStimulusInternal(EStimulus kind, unsigned rate, char* buffer, unsigned size, int* variant);
    /** Reads and checks a filter set for a slot without recording it: 0 and the set, or 1 for a
        slot the device lacks, 4 for no text, 8 for text that does not parse, 7 for a set sharing a
        channel with one recorded for the slot. */
    EResult readFilterSet(unsigned slot, const char* xml, unsigned length,
                          std::unique_ptr<FilterSetsImpl>& set);
    /** Empties the slot on the device (a transfer of no filter) and drops every set recorded for
        it; the set must be one of them. */
    bool internalDiscardFilterSet(velumo_io::FilterSet* set, const std::function<void(float)>& progress);
    /** Takes every set out of a slot's list (slotLock held, and slotChangeLock, so no download
        reads them): each set's coefficients go at once; what its handle reads stays. */
    void retire(FilterSetList& list);

    /** Runs an operation that calls the device; a failure leaves its text in lastError and gives
        the failure value. */
    template <typename Result, typename Operation> Result guarded(Result failure, Operation&& operation) const
    {
        // Nothing thrown by the operation gets past this function. It is const, and lastError
        // mutable, so that const queries can leave an error text too.
        try
        {
            // An operation that returns an error code instead of throwing leaves lastError as it
            // was, so a text found there may belong to an earlier failure.
            return operation();
        }
        catch (const std::exception& error)
        {
            lastError.set(error.what());
        }
        catch (...)
        {
            lastError.set("unknown failure");
        }
        return failure;
    }

    ovi::client::client client; // declared first: released after the filter sets
    // Holds only what describe() finds out; getCapabilities() adds the slot bit.
    unsigned capabilities = 0;
    // The rate of the last accepted start(), in Hz, and 0 before the first start and after stop().
    // playStimulus() picks the stimulus variant by it.
    unsigned currentSamplerate = 0;
    ep::DeviceInfo deviceInfo;
    ep::GainInfo speakerGainInfo;
    ep::GainInfo stimuliGainInfo;
    ep::StimuliInfo stimuliInfo;
    // Whole Hz, ascending, without duplicates and without 0; start() accepts only rates found
    // here.
    std::vector<unsigned> samplerates;
    // Manufacturer and device name joined by "|".
    std::string deviceName;
    // The position is the device's speaker index, because describe() asks for the speakers in
    // order from 0.
    std::vector<std::string> outputChannelNames;
    // Device speaker indexes in the order the last start() gave them, empty after stop(). Stimulus
    // channels are positions in this list.
    std::vector<int> activeChannels;
    // Written by guarded() and by the checks that refuse an argument before the device is called.
    mutable velumo_io::LastErrorText lastError;

    /** Guards the lists of filterSets: the host may list sets on one thread while another downloads
        or discards. Held only briefly, never across a call to the device. */
    mutable std::mutex slotLock;
    /** Serialises the operations that change what the device holds (recording, download, discard),
        so that a slot is never changed under a download or a discard in progress. */
    std::mutex slotChangeLock;
    // Recorded sets by slot index, each list in loading order. Where both locks are needed,
    // slotChangeLock is taken first, then slotLock. Entries are emptied but never erased, so an
    // iterator to a slot stays valid after slotLock is released.
    std::map<unsigned, FilterSetList> filterSets;
    /** Sets taken out of filterSets, without their coefficients. The host may still read one it
        listed on another thread, or compare a handle it keeps with those it lists, so each handle
        stays valid, and its address unused by a later set, until the device goes. */
    FilterSetList retiredSets;
};

/** Owns one second-generation device. */
class LocalDeviceSession final : public DeviceSession
{
public:
    // Takes over the device; the pointer from device() is borrowed and ends with the session.
    explicit LocalDeviceSession(std::unique_ptr<LocalDeviceImpl> d) : deviceImpl(std::move(d)) {}
    velumo_io::Device2* device() const override { return deviceImpl.get(); }

private:
    std::unique_ptr<LocalDeviceImpl> deviceImpl;
};

// ---------------------------------------------------------------------------------------------
// Creation and queries

// What a real device has, with room to spare. The device chooses these counts and texts, and
// creation makes one call per speaker and stimulus and keeps every name.
constexpr std::int32_t maxSpeakers = 64;
constexpr int maxStimuli = 64;
constexpr std::size_t maxNameBytes = 256;

/** Refuses a count the device reports outside 0 to `most`. */
void checkCount(std::int64_t count, std::int64_t most, const char* what)
{
    // The count arrives as a 64-bit value, so the caller's 32-bit numbers convert without loss.
    // Both limits are accepted: with a most of 64, 0 and 64 pass while -1 and 65 throw.
    if (count < 0 || count > most)
        throw ovi::client::grpc_exception("the device reports " + std::to_string(count) + " " + what +
                                              "; at most " + std::to_string(most) + " are accepted",
                                          int(grpc::StatusCode::OUT_OF_RANGE));
}

/** Refuses a name longer than maxNameBytes; what names its owner ("the name of speaker 2"). */
const std::string& checkedName(const std::string& name, const std::string& what)
{
    // Counts bytes, not characters, so a name with many non-ASCII letters reaches the limit
    // sooner.
    if (name.size() > maxNameBytes)
        throw ovi::client::grpc_exception(what + " is " + std::to_string(name.size()) +
                                              " bytes long; at most " + std::to_string(maxNameBytes) +
                                              " are accepted",
                                          int(grpc::StatusCode::OUT_OF_RANGE));
    // Hands back the caller's own string, not a copy, so the message holding it must outlive the
    // result. describe() keeps each speaker reply in a local variable for that reason.
    return name;
}

// The device is fully described once this returns. If any step throws, no device comes into being
// and the exception reaches the caller of createDevice().
LocalDeviceImpl::LocalDeviceImpl(ovi::client::client endpoint) : client(std::move(endpoint))
{
    // Creation as a whole has a deadline, so that a device that keeps answering cannot hold the
    // scan: every call ends by then at the latest.
    const auto creationTimeout = client.settings().creation_timeout;
    // A timeout of 0 or less turns the overall limit off.
    const bool bounded = creationTimeout.count() > 0;
    // One point in time shared by all calls, rather than a span for each. A device with 2
    // speakers, 3 sweeps and no microphone takes 10 calls in describe(), whose separate waits
    // could otherwise add up.
    const auto creationDeadline = std::chrono::system_clock::now() + creationTimeout;
    if (bounded)
        client.limit_deadlines(creationDeadline);
    try
    {
        describe();
    }
    catch (const ovi::client::grpc_exception& error)
    {
        // DEADLINE_EXCEEDED alone does not prove that creation as a whole ran out of time, since a
        // single call may end by a shorter limit of its own. Only when the common deadline has
        // passed as well is the error reworded; the code is kept and the first message goes in
        // brackets.
        if (bounded && error.code() == int(grpc::StatusCode::DEADLINE_EXCEEDED) &&
            std::chrono::system_clock::now() >= creationDeadline)
            throw ovi::client::grpc_exception("the device did not describe itself within " +
                                                  std::to_string(creationTimeout.count()) + " ms (" +
                                                  error.what() + ")",
                                              error.code());
        // Other failures, such as a refused count or name, go on unchanged with their own code and
        // text.
        throw;
    }
    // The limit is a fixed point in time, so it must be lifted here; left in place, it would make
    // every later operation fail once that moment had passed.
    client.limit_deadlines(std::nullopt);
}

// The order matters: the first reply holds the speaker and microphone counts that steer the calls
// after it, and the stimulus list must be there before its variants can be asked for. Any failing
// call or check throws and ends creation.
void LocalDeviceImpl::describe()
{
    // Kept whole, since the slot count and the serial number are later answered from it.
    deviceInfo = client.call_ep<ep::DeviceInfo, ep::Void>({});
    deviceName = checkedName(deviceInfo.manufacturer(), "the manufacturer's name") + "|" +
                 checkedName(deviceInfo.name(), "the device's name");
    // Checked only for its length; getSerialNumber() reads it from deviceInfo when asked.
    checkedName(deviceInfo.unique_device_identifier(), "the serial number");

    // Must come before the loop, which makes one call to the device per speaker.
    checkCount(deviceInfo.num_speakers(), maxSpeakers, "speakers");
    for (std::int32_t n = 0; n < deviceInfo.num_speakers(); ++n)
    {
        const auto speaker = client.call_ep_indexed<ep::SpeakerInfo>(n);
        const auto& name = checkedName(speaker.name(), "the name of speaker " + std::to_string(n));
        // The mark is part of the name the host sees: a subwoofer called "Sub 1" is listed as "Sub
        // 1#SUB". The length limit was applied to the name without it.
        outputChannelNames.push_back(speaker.type() == ep::SUBWOOFER_SPEAKER ? name + "#SUB" : name);
    }

    speakerGainInfo = client.call_ep<ep::GainInfo, ep::Void, tag::speaker>({});
    if (deviceInfo.num_mics() > 0)
    {
        // The reply is not kept, but the call has to succeed: if it throws, creation fails before
        // the capture bit is set.
        client.call_ep<ep::GainInfo, ep::Void, tag::mic>({});
        capabilities |= velumo_io::Capability_kCapture;
    }
    // The range that setChannelAttenuation() clamps to and getChannelMaxAttenuation() reports.
    stimuliGainInfo = client.call_ep<ep::GainInfo, ep::Void, tag::stimuli>({});

    // The list is kept, since queryStimulusInternal() searches it for each request; the details of
    // a variant are asked for again there.
    stimuliInfo = client.call_ep<ep::StimuliInfo, ep::Void>({});
    checkCount(stimuliInfo.stimuli_size(), maxStimuli, "stimuli");
    for (const auto& stimulus : stimuliInfo.stimuli())
    {
        // The supported rates are gathered from the noise and sweep variants only; a stimulus of
        // another type adds none and costs no call.
        float rate = 0.0f;
        if (stimulus.type() == ep::PINK_NOISE_STIMULUS)
            rate = client.call_ep_variant<ep::PinkNoiseInfo>(stimulus.variant()).samplerate();
        else if (stimulus.type() == ep::LOG_SWEEP_STIMULUS)
            rate = client.call_ep_variant<ep::LogSweepInfo>(stimulus.variant()).samplerate();
        else
            continue;
        // Leaving out 0 keeps the value free to mean "no rate" in defaultSamplerate() and
        // currentSamplerate.
        if (const auto rounded = roundedRate(rate); rounded != 0)
            samplerates.push_back(rounded);
    }
    // std::unique removes only equal neighbours, so the sort has to come first: 48000, 44100,
    // 48000 becomes 44100, 48000. The ascending order also settles ties in defaultSamplerate().
    std::sort(samplerates.begin(), samplerates.end());
    samplerates.erase(std::unique(samplerates.begin(), samplerates.end()), samplerates.end());

    // Nothing of the reply is used, yet a device that fails this call is refused like one that
    // fails any other call here.
    client.call_ep<ep::StreamingInfo, ep::Void>({});
}

EResult LocalDeviceImpl::getOutputChannelName(unsigned int channel, char* buffer, unsigned int size) const
{
    if (channel >= outputChannelNames.size())
        return velumo_io::Result_kIndexOutOfRange;
    return velumo_io::copyToBuffer(outputChannelNames[channel], buffer, size);
}

bool LocalDeviceImpl::enumerateSamplerates(unsigned int index, unsigned int* rate) const
{
    // The host can count index up from 0 until false comes back; *rate is left untouched then.
    if (rate == nullptr || index >= samplerates.size())
        return false;
    *rate = samplerates[index];
    return true;
}

unsigned int LocalDeviceImpl::defaultSamplerate() const
{
    // No rate at all (a device without sweeps and noise): 0, which no start accepts.
    unsigned best = 0;
    // Starts above any possible distance, so the first rate in the list is always taken.
    long long bestDistance = LLONG_MAX;
    for (const auto rate : samplerates)
    {
        // Signed 64-bit arithmetic is needed: in unsigned int, 44100 - 48000 would wrap to
        // 4294963396 instead of giving a distance of 3900.
        const long long distance = std::llabs((long long)rate - 48000);
        // The strict comparison over an ascending list lets the lower rate win a tie: 44100 and
        // 51900 both lie 3900 away, and 44100 stays. With 44100 and 96000 the distances are 3900
        // and 48000, so 44100 is chosen.
        if (distance < bestDistance)
        {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

EResult LocalDeviceImpl::queryStimulusInternal(EStimulus kind, unsigned rate, char* buffer, unsigned size,
                                               int* variant)
{
    // A null buffer with size 0 is allowed: playStimulus() asks that way for the variant alone.
    if (buffer == nullptr && size != 0)
        return velumo_io::Result_kParameterNull;
    ep::StimuliType type;
    // Both kinds run as a log sweep on the device, so they find the same variant and give the same
    // text.
    if (kind == kSineLogSweep || kind == kSubwooferLevelCal)
        type = ep::LOG_SWEEP_STIMULUS;
    else if (kind == kNoise)
        type = ep::PINK_NOISE_STIMULUS;
    else
        return velumo_io::Result_kNotImplemented;

    return guarded(
        velumo_io::Result_kFailed,
        [&]
        {
            // Separates the two ways of finding nothing: the device has the stimulus but not at
            // this rate, or does not have it at all.
            bool typeFound = false;
            for (const auto& stimulus : stimuliInfo.stimuli())
            {
                if (stimulus.type() != type)
                    continue;
                typeFound = true;
                std::string text;
                if (type == ep::LOG_SWEEP_STIMULUS)
                {
                    const auto info = client.call_ep_variant<ep::LogSweepInfo>(stimulus.variant());
                    // The same type may be offered once per rate, so a mismatch moves on to the
                    // next entry; the first entry with the right rate wins.
                    if (roundedRate(info.samplerate()) != rate)
                        continue;
                    // Key=value pairs joined by semicolons, in a fixed order. Values written with
                    // defaultFormat() lose digits beyond the sixth, while those written with
                    // std::to_string() are exact integers.
                    text = "StartFreq=" + defaultFormat(info.start_freq()) +
                           ";EndFreq=" + defaultFormat(info.end_freq()) +
                           ";Length=" + std::to_string(info.length()) +
                           ";Silence=" + std::to_string(info.silence()) +
                           ";Periods=" + std::to_string(info.num_periods()) +
                           ";FadeOutTailHz=" + defaultFormat(info.fade_out_tail_hz());
                }
                else
                {
                    const auto info = client.call_ep_variant<ep::PinkNoiseInfo>(stimulus.variant());
                    if (roundedRate(info.samplerate()) != rate)
                        continue;
                    text = "Length=" + std::to_string(info.length());
                }
                // Set before the text is copied, so the caller has the variant whatever the copy
                // returns.
                if (variant != nullptr)
                    *variant = stimulus.variant();
                if (buffer == nullptr)
                    return velumo_io::Result_kOk;
                return velumo_io::copyToBuffer(text, buffer, size);
            }
            // For a device with sweeps at 44100 and 48000, a query at 96000 ends here with
            // kSamplerateNotSupported.
            return typeFound ? velumo_io::Result_kSamplerateNotSupported : velumo_io::Result_kNotImplemented;
        });
}

EResult LocalDeviceImpl::getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                                unsigned int size) const
{
    // Unlike queryStimulusInternal(), this refuses a null buffer even when size is 0.
    if (topology == nullptr || buffer == nullptr)
        return velumo_io::Result_kParameterNull;
    return guarded(velumo_io::Result_kFailed,
                   [&]
                   {
                       // The first cell decides for the whole device.
                       const auto cell = client.call_ep<ep::CellInfo, ep::CellIndex>({});
                       // Tested after the call, so an unreachable device gives kFailed even for a
                       // topology name that would have been refused.
                       if (std::strcmp(topology, "FIIR") != 0)
                           return velumo_io::Result_kTopologyNotSupported;
                       // Checked ahead of both loops, because each variant costs a call to the
                       // device.
                       ovrin::topology::checkVariantCount(cell.filter_variants_size(), "the device's cell");
                       if (cell.filter_type() == ep::FIIR_FILTER)
                       {
                           for (const auto entry : cell.filter_variants())
                           {
                               const auto info = client.call_ep_variant<ep::FIIRInfo>(entry);
                               // The first variant at this rate answers. Both sides are whole Hz,
                               // so a reported 47999.6 serves a request for 48000.
                               if (roundedRate(info.samplerate()) == rate)
                                   return velumo_io::copyToBuffer(
                                       "NbrOfFIRTaps=" + std::to_string(info.num_fir_taps()) +
                                           ";NbrOfIIRSections=" + std::to_string(info.num_biquads()),
                                       buffer, size);
                           }
                           return velumo_io::Result_kSamplerateNotSupported;
                       }
                       if (cell.filter_type() == ep::DUAL_RATE_FILTER)
                       {
                           for (const auto entry : cell.filter_variants())
                           {
                               const auto info = client.call_ep_variant<ep::OVFIRInfo>(entry);
                               if (roundedRate(info.samplerate()) != rate)
                                   continue;
                               char text[64];
                               // For this filter type the tap count is worked out from the rate
                               // instead of being read from the device: 48000 gives 1000 taps,
                               // 96000 gives 2000, and 44100 gives 918 because the division drops
                               // the fraction. The section count is fixed at 30.
                               const int n = std::snprintf(
                                   text, sizeof text, "NbrOfFIRTaps=%u;NbrOfIIRSections=%u", rate / 48, 30u);
                               // snprintf returns the length it needed, or a negative number on
                               // error. The longest text is 41 characters, since the greatest
                               // unsigned rate gives 8 digits, so the array has room; a longer
                               // format would need this test.
                               if (n < 0 || std::size_t(n) >= sizeof text)
                               {
                                   velumo_io::copyToBuffer("", buffer, size);
                                   return velumo_io::Result_kBufferTooSmall;
                               }
                               return velumo_io::copyToBuffer(std::string(text, std::size_t(n)), buffer,
                                                              size);
                           }
                           return velumo_io::Result_kSamplerateNotSupported;
                       }
                       // The cell has a filter type that this query has no description for,
                       // whatever the rate.
                       return velumo_io::Result_kTopologyNotSupported;
                   });
}

// ---------------------------------------------------------------------------------------------
// Measurement mode and stimuli

EResult LocalDeviceImpl::setMeasurementEnabled(bool enabled)
{
    // start(), stop() and setFilteringEnabled() all come through here, so the last of them decides
    // the device's mode.
    return guarded(velumo_io::Result_kFailed,
                   [&]
                   {
                       client.call_ep<ep::Void, ep::OperationMode>(
                           [enabled](ep::OperationMode& mode)
                           {
                               mode.set_gain_enabled(!enabled);
                               mode.set_delay_enabled(!enabled);
                               mode.set_filtering_enabled(!enabled);
                               // Measuring and streaming stay off in both directions;
                               // "measurement" here means only that the device's own gain, delay
                               // and filtering are out of the signal path.
                               mode.set_measure_enabled(false);
                               mode.set_streaming_enabled(false);
                           });
                       return velumo_io::Result_kOk;
                   });
}

EResult LocalDeviceImpl::start(unsigned int rate, const int* channels, unsigned int count,
                               velumo_io::ICaptureCallback*)
{
    // The list holds no 0, so a device without any rate refuses every start, including one at the
    // 0 that defaultSamplerate() returns for it.
    if (std::find(samplerates.begin(), samplerates.end(), rate) == samplerates.end())
        return velumo_io::Result_kSamplerateNotSupported;
    if (count > maxNoOfOutputChannels())
        return velumo_io::Result_kNoOfChannelsNotSupported;
    if (channels == nullptr && count != 0)
        return velumo_io::Result_kParameterNull;
    currentSamplerate = rate;
    // Copied, so the host's array is needed only during this call. With count 0 a null pointer is
    // fine, as the range is empty.
    activeChannels.assign(channels, channels + count);
    return setMeasurementEnabled(true);
}

bool LocalDeviceImpl::stop()
{
    // The local state is cleared before the device is called and so is gone even if the call
    // fails. From here on playStimulus() refuses every channel, until the next start().
    activeChannels.clear();
    currentSamplerate = 0;
    return setMeasurementEnabled(false) == velumo_io::Result_kOk;
}

bool LocalDeviceImpl::getFilteringEnabled()
{
    // Asks the device instead of remembering the last setting. False means either off or a failed
    // call; the latter leaves its text in lastError.
    return guarded(false,
                   [&] { return client.call_ep<ep::OperationMode, ep::Void>({}).filtering_enabled(); });
}

EResult LocalDeviceImpl::playStimulus(EStimulus kind, const unsigned int* channels, unsigned int count,
                                      velumo_io::IStimulusCallback*)
{
    if (channels == nullptr && count != 0)
        return velumo_io::Result_kParameterNull;
    int variant = 0;
    // Null buffer and size 0 skip the text. The variant depends on the rate of the last start(),
    // which is why start() has to come first.
    if (const auto found = queryStimulusInternal(kind, currentSamplerate, nullptr, 0, &variant);
        found != velumo_io::Result_kOk)
        return found;
    // The channels of a stimulus are positions in the channel list of the last start.
    for (unsigned i = 0; i < count; ++i)
        if (channels[i] >= activeChannels.size())
        {
            // All channels are checked before anything is sent, so a bad one leaves the device as
            // it was. After a start with speakers 4 and 7, channels 0 and 1 are valid and 2 is
            // refused.
            lastError.set("channel " + std::to_string(channels[i]) + " was not started");
            return velumo_io::Result_kIndexOutOfRange;
        }
    return guarded(velumo_io::Result_kFailed,
                   [&]
                   {
                       // Preparing has to come before starting: this request names the stimulus
                       // and its speakers, and the start request carries neither. If it throws,
                       // the start is not sent.
                       client.call_ep<ep::Void, ep::StimuliPrepare>(
                           [&](ep::StimuliPrepare& request)
                           {
                               request.mutable_stimulus()->set_type(kind == kNoise ? ep::PINK_NOISE_STIMULUS
                                                                                   : ep::LOG_SWEEP_STIMULUS);
                               request.mutable_stimulus()->set_variant(variant);
                               // Turns positions into device speaker indexes: after a start with
                               // speakers 4 and 7, channel 1 adds speaker 7.
                               for (unsigned i = 0; i < count; ++i)
                                   request.add_speaker_idxs(activeChannels[channels[i]]);
                           });
                       client.call_ep<ep::Void, ep::StimuliStart>([](ep::StimuliStart& s)
                                                                  { s.set_start_time(0); });
                       return velumo_io::Result_kOk;
                   });
}

void LocalDeviceImpl::stopStimulus()
{
    // The interface returns nothing here, so the result is dropped and a failure shows only as
    // text in lastError.
    guarded(0,
            [&]
            {
                client.call_ep<ep::Void, ep::Void>({});
                return 0;
            });
}

// Each query is a call to the device. A progress of 0.4 means playing and 1.0 finished; a failed
// call also reads as not playing, so a host polling this does not wait forever on a lost device.
bool LocalDeviceImpl::isStimulusPlaying() const
{
    // A progress that is not a number counts as finished.
    return guarded(false, [&] { return 1.0f > client.call_ep<ep::Progress, ep::Void>({}).progress(); });
}

// ---------------------------------------------------------------------------------------------
// Slots and filter sets

bool LocalDeviceImpl::setActiveSlot(unsigned int slot)
{
    return guarded(false,
                   [&]
                   {
                       client.call_ep<ep::Void, ep::Index>([slot](ep::Index& i)
                                                           { i.set_i(std::int32_t(slot)); });
                       return true;
                   });
}

unsigned int LocalDeviceImpl::getActiveSlot() const
{
    // The 0 given on failure is also a valid slot index, so only the error text tells the two
    // apart.
    return guarded(0u, [&] { return unsigned(client.call_ep<ep::Index, ep::Void>({}).i()); });
}

bool LocalDeviceImpl::enumFilterSets(unsigned int slot, unsigned int index, velumo_io::FilterSet** set) const
{
    // The slot count is fixed after creation, so this test needs no lock.
    if (set == nullptr || slot >= getNumberOfSlots())
        return false;
    const std::lock_guard guard(slotLock);
    // find() rather than operator[], which would add an empty entry and cannot be used in a const
    // method.
    const auto list = filterSets.find(slot);
    if (list == filterSets.end() || index >= list->second.size())
        return false;
    *set = list->second[index].get();
    return true;
}

EResult LocalDeviceImpl::readFilterSet(unsigned slot, const char* xml, unsigned length,
                                       std::unique_ptr<FilterSetsImpl>& set)
{
    // The caller must hold slotChangeLock until it has recorded the set; otherwise another set
    // with the same channel could be recorded between the overlap check and the recording. Nothing
    // here calls the device.
    if (slot >= getNumberOfSlots())
    {
        lastError.set(missingSlotText(slot, getNumberOfSlots()));
        return velumo_io::Result_kFailed;
    }
    if (xml == nullptr)
        return velumo_io::Result_kParameterNull;
    const auto text = hostText(xml, length);
    // Parsed into a set of its own and handed over only at the end, so the caller's pointer stays
    // empty on every failure.
    auto parsed = std::make_unique<FilterSetsImpl>("");
    try
    {
        if (ovrin::parser::FIIR::ParseXML(text.c_str(), parsed.get(), "Ovrin") != 0)
        {
            // A set the model refused says why (a rate outside the accepted range).
            if (!parsed->lastError().empty())
                lastError.set(parsed->lastError());
            return velumo_io::Result_kParsingFailed;
        }
    }
    catch (const std::exception& error)
    {
        // Caught here because callers run this method outside guarded(); an exception from the
        // parser would otherwise reach the host.
        lastError.set(error.what());
        return velumo_io::Result_kParsingFailed;
    }
    const std::lock_guard guard(slotLock);
    // Compares each new filter with each one recorded for the same slot: channels 1 and 2 against
    // 2 and 3 clash on 2. Sets in other slots may use the same channels.
    if (const auto list = filterSets.find(slot); list != filterSets.end())
        for (const auto& recorded : list->second)
            for (const auto& a : recorded->filters)
                for (const auto& b : parsed->filters)
                    if (a->getChannelIndex() == b->getChannelIndex())
                        return velumo_io::Result_kChannelOverlap;
    set = std::move(parsed);
    return velumo_io::Result_kOk;
}

EResult LocalDeviceImpl::loadFilterSetFromXML(unsigned int slot, const char* xml, unsigned int length)
{
    // Held from the check to the recording, so that two loads cannot both pass the overlap check.
    const std::lock_guard changing(slotChangeLock);
    std::unique_ptr<FilterSetsImpl> set;
    const auto result = readFilterSet(slot, xml, length, set);
    if (result == velumo_io::Result_kOk)
    {
        // The set is only recorded on this side; no call to the device is made. A slot can gather
        // several sets this way, as long as their channels differ.
        const std::lock_guard guard(slotLock);
        filterSets[slot].push_back(std::move(set));
    }
    return result;
}

EResult LocalDeviceImpl::loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml,
                                                          unsigned int length,
                                                          velumo_io::IProgressCallback* progress)
{
    // Held for the whole transfer, so other loads and discards wait for it, while enumFilterSets()
    // needs only slotLock and goes on working.
    const std::lock_guard changing(slotChangeLock);
    std::unique_ptr<FilterSetsImpl> set;
    // The overlap check applies even though a finished transfer replaces the whole slot: if the
    // slot holds channels 1 and 2, a set for 2 and 3 is refused, while one for 3 and 4 is loaded
    // and takes the slot over.
    if (const auto result = readFilterSet(slot, xml, length, set); result != velumo_io::Result_kOk)
        return result;

    // The host's answer false ends the transfer at once: the exception stops the download there.
    const auto report = [progress](float fraction, const juce::String& text)
    {
        // Without a callback nobody can interrupt, so the transfer runs on.
        if (progress == nullptr)
            return true;
        if (text.isNotEmpty())
        {
            // A named copy is needed, because the pointer passed on the next line leads into it.
            // The length is in bytes, without the terminator.
            const auto utf8 = text.toStdString();
            progress->message(utf8.c_str(), int(utf8.size()));
        }
        if (!progress->progress(fraction))
            throw std::runtime_error("interrupted");
        return true;
    };
    // A failed outcome and an interruption both end as an exception, and guarded() turns it into
    // false with its text in lastError.
    const bool downloaded = guarded(false,
                                    [&]
                                    {
                                        // Refers to *set without owning it, so the set must stay
                                        // in this function until the download is over; it is moved
                                        // into the list only afterwards.
                                        const FIIRSourceImpl source(*set);
                                        const auto outcome = ovrin::topology::downloadFilterToEndpoint(
                                            client, slot, juce::String::fromUTF8(set->name()),
                                            juce::String::fromUTF8(set->description()), &source, report);
                                        if (outcome.failed())
                                            throw std::runtime_error(outcome.getErrorMessage().toStdString());
                                        return true;
                                    });
    if (!downloaded)
        return velumo_io::Result_kFailed; // the set is not recorded: the slot holds what it held

    // A transfer fills the whole slot: the device now holds this set only.
    const std::lock_guard guard(slotLock);
    auto& list = filterSets[slot];
    // Has to come before the push_back: the other way round, the new set would lose its
    // coefficients and be retired with the old ones. Both locks are held, as retire() requires.
    retire(list);
    list.push_back(std::move(set));
    return velumo_io::Result_kOk;
}

bool LocalDeviceImpl::discardFilterSetWithProgress(velumo_io::FilterSet* set,
                                                   velumo_io::IProgressCallback* progress)
{
    // The host's answer false ends the wait for the device at once (the stream is cancelled); the set
    // stays recorded, as after any failed discard.
    return internalDiscardFilterSet(set,
                                    [progress](float fraction)
                                    {
                                        // Without a callback the discard cannot be cancelled.
                                        // Otherwise the exception passes through the call to
                                        // guarded(), which reports the discard as failed.
                                        if (progress != nullptr && !progress->progress(fraction))
                                            throw std::runtime_error("Discard cancelled");
                                    });
}

bool LocalDeviceImpl::internalDiscardFilterSet(velumo_io::FilterSet* set,
                                               const std::function<void(float)>& progress)
{
    const std::lock_guard changing(slotChangeLock);
    // end() stands for "not found", both as the loop condition and in the test after it.
    auto slot = filterSets.end();
    {
        const std::lock_guard guard(slotLock); // the table is not held while the device is called
        // The handle is only compared by address and never followed, so null, foreign or already
        // discarded handles simply match nothing.
        for (auto entry = filterSets.begin(); entry != filterSets.end() && slot == filterSets.end(); ++entry)
            for (const auto& recorded : entry->second)
                if (set != nullptr && recorded.get() == set)
                    slot = entry;
    }
    // Ends before any call to the device, and leaves no error text.
    if (slot == filterSets.end())
        return false;

    // Reading through the iterator after slotLock is released works because map entries are not
    // erased and slotChangeLock, still held, keeps other operations from changing the lists.
    const auto index = std::int32_t(slot->first);
    const bool cleared = guarded(false,
                                 [&]
                                 {
                                     // The description goes first, with nothing set but the slot
                                     // index; the second call names the slot again and reports
                                     // progress until the device is done. If either throws, the
                                     // sets stay recorded.
                                     client.call_ep<ep::Void, ep::SlotInfo>([index](ep::SlotInfo& info)
                                                                            { info.set_slot_index(index); });
                                     client.call_ep_with_progress<ep::Index>(
                                         [index](ep::Index& i) { i.set_i(index); }, progress);
                                     return true;
                                 });
    if (!cleared)
        return false;
    // The slot is empty on the device, so none of the sets recorded for it is there any more.
    const std::lock_guard guard(slotLock);
    // Takes out every set of the slot, not only the one passed in. The map entry stays behind with
    // an empty list.
    retire(slot->second);
    return true;
}

void LocalDeviceImpl::retire(FilterSetList& list)
{
    for (auto& set : list)
    {
        set->releaseCoefficients();
        // Moving the unique_ptr changes the owner but not the object's address, so handles the
        // host holds keep their value.
        retiredSets.push_back(std::move(set));
    }
    // The moves leave null pointers behind; without this, enumFilterSets() would count them and
    // hand them out.
    list.clear();
}

// ---------------------------------------------------------------------------------------------
// Volume and attenuation

bool LocalDeviceImpl::setMasterVolume(float volume)
{
    // Has to come first: NaN fails both range comparisons below and would go through std::clamp
    // unchanged to the device.
    if (std::isnan(volume))
    {
        lastError.set("the volume is not a number");
        return false;
    }
    // A volume out of range is corrected and logged, not refused.
    if (volume < 0.0f || volume > 1.0f)
    {
        LOG4CPLUS_WARN(pluginLogger(),
                       "Volume " << volume << " is outside 0 to 1; using " << std::clamp(volume, 0.0f, 1.0f));
        volume = std::clamp(volume, 0.0f, 1.0f);
    }
    const double low = speakerGainInfo.min_value();
    // std::clamp needs its lower bound not to exceed the upper one; a reported maximum below the
    // minimum shrinks the range to the single value low.
    const double high = std::max(low, speakerGainInfo.max_value());
    // The volume is linear in dB, not in amplitude: with a range of -60 to 0 dB, 0.5 gives -60 +
    // 0.5 * 60 = -30 dB.
    const double gain = std::clamp(low + double(volume) * (high - low), low, high);
    return guarded(false,
                   [&]
                   {
                       client.call_ep<ep::Void, ep::Gain, tag::speaker>(
                           [gain](ep::Gain& request) { request.set_gain(wireValue(gain)); });
                       return true;
                   });
}

float LocalDeviceImpl::getMasterVolume(char* buffer, unsigned int size) const
{
    // The failure value -1 lies outside the 0 to 1 of a real answer, so the host can tell it
    // apart.
    return guarded(
        -1.0f,
        [&]
        {
            const double gain = wireValue(client.call_ep<ep::Gain, ep::Void, tag::speaker>({}).gain());
            // The text is optional; a null buffer or size 0 still gets the number.
            if (buffer != nullptr && size > 0)
            {
                char text[64];
                const int n = std::snprintf(text, sizeof text, "%.1lf dB", gain);
                // snprintf returns the full length even when it cut the text, so the length is
                // limited to the 63 characters that text can hold.
                velumo_io::copyToBuffer(n > 0 ? std::string(text, std::min(std::size_t(n), sizeof text - 1))
                                              : std::string(),
                                        buffer, size);
            }
            const double low = speakerGainInfo.min_value();
            const double high = speakerGainInfo.max_value();
            // The inverse of setMasterVolume(): -30 dB in a range of -60 to 0 gives 30 / 60 = 0.5.
            const double fraction = (gain - low) / (high - low);
            // A range of zero width with the gain on it gives 0 / 0, which is NaN and counts as
            // full volume. Gains outside the range are clamped to 0 or 1.
            return std::isnan(fraction) ? 1.0f : float(std::clamp(fraction, 0.0, 1.0));
        });
}

bool LocalDeviceImpl::setChannelAttenuation(unsigned int channel, float attenuation)
{
    if (std::isnan(attenuation))
    {
        lastError.set("the attenuation is not a number");
        return false;
    }
    // The device's stimulus gain range, as attenuation: from -max_value to -min_value dB.
    const double low = -std::max(stimuliGainInfo.min_value(), stimuliGainInfo.max_value());
    // With gains from -60 to 0 dB the attenuation runs from 0 to 60 dB. Taking the larger bound
    // for low keeps low at or below high, as std::clamp requires, even if the device reports its
    // bounds the wrong way round.
    const double high = -stimuliGainInfo.min_value();
    double value = attenuation;
    if (value < low || value > high)
    {
        // Clamped before logging, so that the message can name the value really used: 75 dB
        // becomes 60 dB in a range of 0 to 60.
        value = std::clamp(value, low, high);
        LOG4CPLUS_WARN(pluginLogger(), "Attenuation " << attenuation << " dB of channel " << channel
                                                      << " is outside " << low << " to " << high
                                                      << " dB; using " << value << " dB");
    }
    return guarded(false,
                   [&]
                   {
                       client.call_ep<ep::Void, ep::StimuliGain, tag::stimuli>(
                           [&](ep::StimuliGain& request)
                           {
                               // The channel goes to the device as given, unlike the channels of
                               // playStimulus(), which are positions in the list of the last
                               // start().
                               request.set_index(std::int32_t(channel));
                               // Turned back into a gain: an attenuation of 12 dB is sent as -12
                               // dB.
                               request.set_gain(wireValue(-value));
                           });
                       return true;
                   });
}

float LocalDeviceImpl::getChannelAttenuation(unsigned int channel) const
{
    return guarded(-1.0f,
                   [&]
                   {
                       const auto reply =
                           client.call_ep_indexed<ep::StimuliGain, tag::stimuli>(std::int32_t(channel));
                       // The reverse of setChannelAttenuation(): a stimulus gain of -12 dB is
                       // returned as 12. The value comes from the device, so it shows what the
                       // device really uses after any clamping.
                       return wireValue(float(-reply.gain()));
                   });
}

} // namespace

// The order is fixed: the client is built from the settings, then gets its channel, and only then
// is moved into the device, whose constructor already makes calls. If the device cannot be reached
// or is refused, the exception leaves here and no session exists.
std::unique_ptr<DeviceSession> v2::createDevice(const std::string& host, unsigned int port,
                                                const PluginSettings& settings)
{
    ovi::client::client endpoint(ovi::client::read_client_settings(settings, pluginLogger()));
    // The channel, not just a stub: the transfer's progress stream is then read raw, so a malformed
    // progress message fails the call at once.
    endpoint.install_channel(makeEndpointChannel(host, port));
    return std::make_unique<LocalDeviceSession>(std::make_unique<LocalDeviceImpl>(std::move(endpoint)));
}

} // namespace ovrinio
