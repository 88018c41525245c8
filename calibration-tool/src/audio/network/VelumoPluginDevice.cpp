/*
 * Presents one network processor as a velumo_io device by turning device calls into requests on a
 * TCP connection and waiting for the replies. exchange runs one request at a time under
 * requestLock: readyFor first brings the connection into order, then sendAndWait sends the request
 * and waits. After a reconnect, the host's selection and the last accepted mapping are sent again
 * before other requests. command turns an outcome into a result code and an error text. queryCaps
 * must have succeeded before the getters can report the processor's own values.
 */
#include "audio/network/VelumoPluginDevice.h"

#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "ipc/EventHandler.h"
#include "ipc/TcpConnection.h"

#include <velumo_io/DeviceCapabilities.h>
#include <velumo_io/TextBuffer.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <type_traits>

namespace
{
/** The processor devices that exist, so that the registry's hook can tell them from other devices
    without looking into objects of other plug-ins. */
std::mutex liveDevicesLock;
std::set<const VelumoPluginDevice*> liveDevices;

juce::String noAnswerText(const char* what, int timeoutMs)
{
    return juce::String("The processor did not answer ") + what + " within " + juce::String(timeoutMs) +
           " ms";
}
} // namespace

// The connection is borrowed and must outlive the device. It may be null: replies then stays
// empty, and exchange returns notSent before it uses either.
VelumoPluginDevice::VelumoPluginDevice(ovrin::ipc::TcpConnection* processorConnection,
                                       Timeouts deviceTimeouts)
    : connection(processorConnection), timeouts(deviceTimeouts),
      replies(processorConnection != nullptr ? std::make_unique<ProcessorReplies>(*processorConnection)
                                             : nullptr)
{
    const std::lock_guard lock(liveDevicesLock);
    liveDevices.insert(this);
}

VelumoPluginDevice::~VelumoPluginDevice()
{
    // Waits for a running onHostSelection to finish. The members are destroyed only after this
    // body, so the selection being sent still finds a whole object.
    const std::lock_guard lock(liveDevicesLock);
    liveDevices.erase(this);
}

void VelumoPluginDevice::onHostSelection(velumo_io::Device* device, bool selected)
{
    // Held while sending, so the device cannot go in the meantime.
    const std::lock_guard lock(liveDevicesLock);
    // The cast only yields an address to look up, and the call below goes through the stored
    // pointer, so a foreign device is not dereferenced. A match relies on the velumo_io::Device
    // part lying at the very start of the object.
    const auto found =
        liveDevices.find(static_cast<const VelumoPluginDevice*>(static_cast<const void*>(device)));
    if (found != liveDevices.end())
        (*found)->sendSelection(selected);
}

void VelumoPluginDevice::sendSelection(bool selected) const
{
    // Takes sessionLock and not requestLock, so a selection need not wait for the reply to a
    // running request. The value is stored before the send and whatever its result, which lets
    // restoreSession repeat the latest choice on a new connection.
    const std::lock_guard lock(sessionLock);
    hostSelection = selected;
    sendHostSelection(connection, selected);
}

void sendHostSelection(ovrin::ipc::TcpConnection* connection, bool selected)
{
    if (connection != nullptr)
        connection->sendEvent(velumo::HostSelection{selected});
}

// Called with requestLock held. Outcome::answered means here that the request may now be sent; any
// other outcome is passed on to the caller in place of sending it.
VelumoPluginDevice::Outcome VelumoPluginDevice::readyFor(const ExpectedReply& expected,
                                                         bool requestIsMapping) const
{
    const bool connected = connection->isConnected();
    // Noted once while the connection is up, as the target for connecting again. Without a noted
    // host no new connection is tried.
    if (connected && peerHost.isEmpty())
    {
        peerHost = connection->name();
        peerPort = connection->peerPort();
    }
    // The plain case: the connection is up and no late reply could pass for the expected one. A
    // mapping still owed goes first, unless the request is itself a mapping and would replace it.
    if (connected && !sendAbandoned && !replies->mayBeMistaken(expected))
        return mappingOwed && !requestIsMapping ? restoreMapping() : Outcome::answered;
    // A connection the processor closed stays closed; one given up here, or one whose replies could
    // be mistaken, is made again.
    if ((!connected && !sendAbandoned) || peerHost.isEmpty())
        return Outcome::notSent;
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(),
                   "Processor: connecting again to " << peerHost << ":" << peerPort);
    if (!connection->connectToSocket(peerHost, peerPort, timeouts.reconnectMs))
        return Outcome::notSent;
    // Replies still outstanding belonged to the old connection, so they no longer stand in the way
    // of this request.
    sendAbandoned = false;
    replies->forgetLateReplies();
    return restoreSession(!requestIsMapping);
}

// Brings a new connection to the state of the old one, first the selection, then the mapping.
// withMapping is false when the waiting request is a mapping itself, since the old one would be
// replaced at once.
VelumoPluginDevice::Outcome VelumoPluginDevice::restoreSession(bool withMapping) const
{
    {
        // Keeps the selection from changing between the test and the send. The block ends before
        // the mapping is sent, so sendSelection is not held up while its reply is awaited.
        const std::lock_guard lock(sessionLock);
        if (hostSelection && !connection->sendEvent(velumo::HostSelection{*hostSelection}))
        {
            // Makes readyFor connect again at the next request instead of using a connection
            // without the selection.
            sendAbandoned = true;
            return Outcome::sessionNotRestored;
        }
    }
    // Set even if the mapping is not sent now: should the waiting mapping request be refused or go
    // unanswered, the old mapping is still owed and precedes the next request of another kind.
    mappingOwed = acceptedMapping.has_value();
    return withMapping ? restoreMapping() : Outcome::answered;
}

// Needs requestLock held by the caller. It uses sendAndWait because exchange would take that lock
// a second time and enter readyFor again.
VelumoPluginDevice::Outcome VelumoPluginDevice::restoreMapping() const
{
    if (!acceptedMapping)
    {
        mappingOwed = false;
        return Outcome::answered;
    }
    velumo::ChannelMapping mapping;
    mapping.channels = *acceptedMapping;
    velumo::CmdReply reply;
    const auto outcome = sendAndWait(mapping, reply, {ExpectedReply::Kind::command}, timeouts.commandMs);
    if (outcome == Outcome::answered && reply.value)
    {
        mappingOwed = false;
        return Outcome::answered;
    }
    if (outcome == Outcome::answered)
    {
        // The connection is sound, but the processor no longer takes the mapping: it is no part of
        // the session any more.
        acceptedMapping.reset();
        mappingOwed = false;
        LOG4CPLUS_WARN(
            log4cplus::Logger::getRoot(),
            "Processor: the channel mapping was refused on the new connection; it is not sent again");
        // The request that met the refusal is not sent, but with the debt cleared the next one
        // goes out without a mapping.
        return Outcome::sessionNotRestored;
    }
    // Made again before the next request, which tries once more.
    sendAbandoned = true;
    LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                   "Processor: the channel mapping was not taken again on the new connection");
    return Outcome::sessionNotRestored;
}

// Covers the whole course of a request, from reconnecting to the reply, so that one reply at a
// time is awaited. reply is written only when the outcome is answered; otherwise it keeps the
// caller's defaults.
template <typename Reply, typename Request>
VelumoPluginDevice::Outcome
VelumoPluginDevice::exchange(const Request& request, Reply& reply, const ExpectedReply& expected,
                             int timeoutMs, const ovrin::ipc::TcpConnection::SendLimits& sendLimits) const
{
    if (connection == nullptr)
        return Outcome::notSent;
    const std::lock_guard lock(requestLock);
    // Tested once the lock is obtained: a stimulus that waited behind another request while a stop
    // came in ends here, before anything is connected or sent.
    if (sendLimits.shouldGiveUp && sendLimits.shouldGiveUp())
        return Outcome::sendFailed;
    if (const auto ready = readyFor(expected, std::is_same_v<Request, velumo::ChannelMapping>);
        ready != Outcome::answered)
        return ready;
    const auto outcome = sendAndWait(request, reply, expected, timeoutMs, sendLimits);
    // A plain if would not compile for requests such as StopStimuli, which have no channels
    // member.
    if constexpr (std::is_same_v<Request, velumo::ChannelMapping>)
    {
        // Only a mapping the processor took is given again on a later connection; this connection
        // holds it now.
        if (outcome == Outcome::answered && reply.value)
        {
            acceptedMapping = request.channels;
            mappingOwed = false;
        }
    }
    return outcome;
}

// Sends one request on the connection as it stands, without reconnecting. The caller holds
// requestLock, and the expected kind must fit Reply, because std::get throws if the variant holds
// another type.
template <typename Reply, typename Request>
VelumoPluginDevice::Outcome
VelumoPluginDevice::sendAndWait(const Request& request, Reply& reply, const ExpectedReply& expected,
                                int timeoutMs, const ovrin::ipc::TcpConnection::SendLimits& sendLimits) const
{
    // Announced before the send, since a quick reply may arrive before sendEvent returns.
    replies->expect(expected);
    if (!connection->sendEvent(request, sendLimits))
    {
        replies->cancel();
        // A failed send that left the connection up allows it to be used again; if the connection
        // is gone, this mark lets readyFor make a new one.
        sendAbandoned = !connection->isConnected();
        return Outcome::sendFailed;
    }
    // A timeout does not close the connection here. Before the next request, readyFor asks whether
    // the late reply could be mistaken for the new one and reconnects if so.
    const auto answer = replies->waitForReply(timeoutMs);
    if (!answer)
        return Outcome::noAnswer;
    reply = std::get<Reply>(*answer);
    return Outcome::answered;
}

// value counts only for an answered request: true is success, false a refusal by the processor.
// Success leaves the last error text as it was.
velumo_io::EResult VelumoPluginDevice::command(const char* what, Outcome outcome, bool value,
                                               int timeoutMs) const
{
    switch (outcome)
    {
    case Outcome::answered:
        if (value)
            return velumo_io::Result_kOk;
        setLastError(juce::String("The processor refused ") + what);
        return velumo_io::Result_kFailed;
    case Outcome::notSent:
        setLastError(juce::String("The processor is not connected; ") + what + " was not sent");
        return velumo_io::Result_kFailed;
    case Outcome::sendFailed:
        setLastError(juce::String("The processor did not take ") + what + "; the connection was closed");
        return velumo_io::Result_kFailed;
    case Outcome::sessionNotRestored:
        setLastError(juce::String("The processor did not take the session again on a new connection; ") +
                     what + " was not sent");
        return velumo_io::Result_kFailed;
    case Outcome::noAnswer:
        break;
    }
    setLastError(noAnswerText(what, timeoutMs));
    return velumo_io::Result_kFailed;
}

void VelumoPluginDevice::setLastError(const juce::String& text) const
{
    lastError.set(text.toStdString());
}

bool VelumoPluginDevice::queryCaps(int timeoutMs)
{
    // Filled locally, so a failed query leaves the earlier capabilities and name in place.
    velumo::QueryCapsReply reply;
    if (exchange(velumo::QueryCaps{}, reply, {ExpectedReply::Kind::caps}, timeoutMs) != Outcome::answered)
    {
        setLastError(noAnswerText("the capabilities query", timeoutMs));
        return false;
    }
    caps = reply;
    // name() returns a pointer into this string, so a pointer obtained earlier may no longer hold
    // after another successful query.
    nameText = caps.name.toStdString();
    return true;
}

int VelumoPluginDevice::sendTimeoutMs(std::size_t frameBytes) const
{
    // The base time plus the time the frame takes at the assumed rate: with a base of 2000 ms and
    // 1000000 bytes per second, 1920000 bytes would get 2000 + 1920 = 3920 ms. The 64-bit sum is
    // capped before it becomes an int, and the lower bound of 1 prevents a division by zero.
    const auto ms = std::int64_t(timeouts.sendBaseMs) +
                    std::int64_t(frameBytes) * 1000 / std::max(1, timeouts.sendBytesPerSecond);
    return int(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

int VelumoPluginDevice::getDiscardedReplyCount() const
{
    return replies != nullptr ? replies->getDiscardedCount() : 0;
}

std::vector<std::int32_t> VelumoPluginDevice::getChannelMap() const
{
    // exchange holds this lock until its reply or timeout, so the call may wait that long. The map
    // is the one last given to start, whether or not the processor took it.
    const std::lock_guard lock(requestLock);
    return channelMap;
}

const char* VelumoPluginDevice::name() const
{
    return nameText.c_str();
}

unsigned int VelumoPluginDevice::getCapabilities() const
{
    return velumo_io::Capability_kHostStimulus | velumo_io::Capability_kMasterVolume;
}

velumo_io::EResult VelumoPluginDevice::getInputChannelName(unsigned int, char*, unsigned int) const
{
    return velumo_io::Result_kNotImplemented;
}

unsigned int VelumoPluginDevice::maxNoOfOutputChannels() const
{
    // A negative count from the processor becomes 0; converted directly, it would turn into a huge
    // unsigned number.
    return unsigned(juce::jmax(0, caps.outputChannels));
}

velumo_io::EResult VelumoPluginDevice::getOutputChannelName(unsigned int, char*, unsigned int) const
{
    return velumo_io::Result_kNotImplemented;
}

bool VelumoPluginDevice::enumerateSamplerates(unsigned int index, unsigned int* rate) const
{
    // The processor has a single rate, so only index 0 exists. It yields 0 if the reported rate
    // was not positive.
    if (index != 0 || rate == nullptr)
        return false;
    *rate = unsigned(juce::jmax(0, caps.sampleRate));
    return true;
}

unsigned int VelumoPluginDevice::defaultSamplerate() const
{
    return unsigned(juce::jmax(0, caps.sampleRate));
}

// Starting consists of sending the channel mapping; the first parameter and the callback are not
// used. A null list with a count of 0 is allowed and sends an empty mapping.
velumo_io::EResult VelumoPluginDevice::start(unsigned int, const int* channels, unsigned int count,
                                             velumo_io::ICaptureCallback*)
{
    if (channels == nullptr && count != 0)
        return velumo_io::Result_kParameterNull;
    velumo::ChannelMapping mapping;
    mapping.channels.assign(channels, channels + count);
    {
        // Released before exchange, which takes the same lock itself. channelMap records what was
        // asked for, while acceptedMapping changes only once the processor agrees.
        const std::lock_guard lock(requestLock);
        channelMap = mapping.channels;
    }
    velumo::CmdReply reply;
    const auto outcome = exchange(mapping, reply, {ExpectedReply::Kind::command}, timeouts.commandMs);
    return command("the channel mapping", outcome, reply.value, timeouts.commandMs);
}

velumo_io::EResult VelumoPluginDevice::playSamples(const float* samples, unsigned int count,
                                                   const unsigned int* channels, unsigned int channelCount)
{
    // A stop asked for from now on gives this stimulus up, also while it waits for an earlier request.
    const auto stopsBefore = stopRequests.load();
    if (samples == nullptr || (channels == nullptr && channelCount != 0))
        return velumo_io::Result_kParameterNull;
    // The frame must stay below the connection's body bound; 2^24 samples is over five minutes at 48 kHz.
    if (count == 0 || count > (1u << 24))
    {
        setLastError("The stimulus length " + juce::String(count) + " is not supported");
        return velumo_io::Result_kFailed;
    }
    velumo::PlayStimuli play;
    play.samples = samples;
    play.numSamples = std::int32_t(count);
    play.channels.assign(channels, channels + channelCount);
    // Header, counts, samples, flag, channel list.
    const auto frameBytes = 8u + 8u + 8u + 4u * std::size_t(count) + 1u + 4u + 4u * std::size_t(channelCount);
    // The time allowed grows with the frame: 48000 samples for two channels make 24 + 192000 + 1 +
    // 4 + 8 = 192037 bytes.
    ovrin::ipc::TcpConnection::SendLimits limits;
    limits.totalTimeoutMs = sendTimeoutMs(frameBytes);
    // Compares a count instead of testing a flag, so nothing needs resetting and earlier stops do
    // not matter: if the count was 3 on entry, one stop makes it 4 and the send gives up.
    limits.shouldGiveUp = [this, stopsBefore]
    {
        return stopRequests.load() != stopsBefore;
    };
    velumo::CmdReply reply;
    const auto outcome = exchange(play, reply, {ExpectedReply::Kind::command}, timeouts.commandMs, limits);
    // A stop and a failed send both arrive as sendFailed, and only the counter tells them apart.
    // This test must come first, or a stop would be reported as a processor that did not take the
    // stimulus.
    if (outcome == Outcome::sendFailed && stopRequests.load() != stopsBefore)
    {
        setLastError("The stimulus was stopped before it was sent");
        return velumo_io::Result_kFailed;
    }
    if (outcome == Outcome::sendFailed)
    {
        setLastError("The processor did not take the stimulus within " + juce::String(limits.totalTimeoutMs) +
                     " ms; the connection was closed");
        return velumo_io::Result_kFailed;
    }
    return command("the stimulus", outcome, reply.value, timeouts.commandMs);
}

velumo_io::EResult VelumoPluginDevice::playStimulus(const float* samples, unsigned int count,
                                                    const unsigned int* channels, unsigned int channelCount,
                                                    velumo_io::IStimulusCallback*)
{
    // Copying the channel list can throw; the exception becomes a result code here instead of
    // reaching the caller.
    try
    {
        return playSamples(samples, count, channels, channelCount);
    }
    catch (const std::bad_alloc&)
    {
        setLastError("Out of memory error");
        return velumo_io::Result_kOutOfMemory;
    }
}

// Builds the samples at the rate the processor reported and sends them through playSamples like a
// host stimulus. The rate must be known, so queryCaps has to come first.
velumo_io::EResult VelumoPluginDevice::playStimulus(EStimulus kind, const unsigned int* channels,
                                                    unsigned int channelCount, velumo_io::IStimulusCallback*)
{
    const int rate = caps.sampleRate;
    if (rate <= 0)
    {
        setLastError("The processor reported no sample rate");
        return velumo_io::Result_kFailed;
    }
    try
    {
        if (kind == kNoise)
        {
            // One second of noise whose density favours small values.
            std::vector<float> noise(static_cast<std::size_t>(rate));
            auto& random = juce::Random::getSystemRandom();
            for (auto& sample : noise)
            {
                // u lies from -1 up to, but not including, 1. The root keeps its sign and is
                // halved, so u = -0.25 gives -0.25 and u = 0.81 gives 0.45; no sample exceeds 0.5
                // in size.
                const float u = random.nextFloat() * 2.0f - 1.0f;
                sample = 0.5f * (u < 0.0f ? -1.0f : (u > 0.0f ? 1.0f : 0.0f)) * std::sqrt(std::abs(u));
            }
            return playSamples(noise.data(), unsigned(noise.size()), channels, channelCount);
        }
        if (kind == kSubwooferLevelCal)
        {
            // sweep.items has to be released by hand on each way out: after a failed generation,
            // after a failed copy and after a successful one.
            ovrintoolbox::Vector<float> sweep;
            if (ovrintoolbox::generateLogSweep(&sweep, rate / 2, 0, rate, 10.0, 200.0, 10.0) != 0)
            {
                otb_free(sweep.items);
                setLastError("generateLogSweep failed");
                return velumo_io::Result_kOutOfMemory;
            }
            std::vector<float> samples;
            try
            {
                samples.assign(sweep.items, sweep.items + sweep.size);
            }
            catch (...)
            {
                otb_free(sweep.items);
                // Passed on to the outer handler, which reports the lack of memory.
                throw;
            }
            // The copy is complete, so the toolbox buffer can go before the send, which may take
            // long.
            otb_free(sweep.items);
            for (auto& sample : samples)
                sample *= 0.5f;
            return playSamples(samples.data(), unsigned(samples.size()), channels, channelCount);
        }
    }
    catch (const std::bad_alloc&)
    {
        setLastError("Out of memory error");
        return velumo_io::Result_kOutOfMemory;
    }
    setLastError("The processor plays only host stimuli, noise and the sub-woofer level sweep");
    return velumo_io::Result_kFailed;
}

void VelumoPluginDevice::stopStimulus()
{
    // First, so that a stimulus being sent gives up instead of holding the stop back.
    ++stopRequests;
    // exchange still has to obtain requestLock. A stimulus already sent in full keeps it until its
    // reply or timeout, and the stop follows only then.
    velumo::CmdReply reply;
    const auto outcome =
        exchange(velumo::StopStimuli{}, reply, {ExpectedReply::Kind::command}, timeouts.queryMs);
    // Called for the error text alone, as this method has no result to return.
    command("the stimulus stop", outcome, reply.value, timeouts.queryMs);
}

// Asks the processor at each call and may wait for a running request first. False means either
// that nothing is playing or that the query failed; only a failure sets the last error.
bool VelumoPluginDevice::isStimulusPlaying() const
{
    velumo::CmdReply reply;
    const auto outcome =
        exchange(velumo::QueryStimuliPlaying{}, reply, {ExpectedReply::Kind::command}, timeouts.queryMs);
    if (outcome == Outcome::answered)
        return reply.value;
    command("the stimulus query", outcome, false, timeouts.queryMs);
    return false;
}

velumo_io::EResult VelumoPluginDevice::queryStimulus(EStimulus, unsigned int, char*, unsigned int)
{
    return velumo_io::Result_kNotImplemented;
}

unsigned int VelumoPluginDevice::getNumberOfSlots() const
{
    return unsigned(juce::jmax(0, caps.slots));
}

// The four methods that load filter sets return this result without contacting the processor or
// setting an error text, even if it reported slots.
velumo_io::EResult VelumoPluginDevice::loadFilterSetFromPath(unsigned int, const char*)
{
    return velumo_io::Result_kNotImplemented;
}

velumo_io::EResult VelumoPluginDevice::loadFilterSetFromXML(unsigned int, const char*, unsigned int)
{
    return velumo_io::Result_kNotImplemented;
}

float VelumoPluginDevice::getChannelMaxAttenuation() const
{
    return caps.maxChannelAttenuation;
}

bool VelumoPluginDevice::setChannelAttenuation(unsigned int channel, float attenuation)
{
    velumo::CmdReply reply;
    // The attenuation goes out as given; a refusal by the processor comes back as false with an
    // error text.
    const auto outcome = exchange(velumo::ChannelAttenuation{std::int32_t(channel), attenuation}, reply,
                                  {ExpectedReply::Kind::command}, timeouts.queryMs);
    return command("the channel attenuation", outcome, reply.value, timeouts.queryMs) ==
           velumo_io::Result_kOk;
}

float VelumoPluginDevice::getChannelAttenuation(unsigned int channel) const
{
    velumo::ChannelAttenuation reply;
    // The expectation names the output as well as the kind, because a ChannelAttenuation reply
    // states which output it belongs to.
    const auto outcome =
        exchange(velumo::QueryChannelAttenuation{std::int32_t(channel)}, reply,
                 {ExpectedReply::Kind::attenuation, std::int32_t(channel)}, timeouts.queryMs);
    if (outcome == Outcome::answered)
        return reply.attenuation;
    command("the channel attenuation query", outcome, false, timeouts.queryMs);
    // Stands for a failed query, while a processor may also report 0 dB; the error text is set
    // only for the failure.
    return 0.0f;
}

velumo_io::EResult VelumoPluginDevice::getChannelName(EConfiguration, unsigned int, char*, unsigned int) const
{
    return velumo_io::Result_kNotImplemented;
}

velumo_io::EResult VelumoPluginDevice::getDeviceSettingsPanel(void*)
{
    return velumo_io::Result_kNotImplemented;
}

// Describes the filter resources for the FIIR topology, in any letter case, without asking the
// processor. The taps grow with the rate: 48000 gives exactly 1000, while 44100 gives 918 after
// the integer division and 920 after rounding up.
velumo_io::EResult VelumoPluginDevice::getTopologyInformation(const char* topology, unsigned int rate,
                                                              char* buffer, unsigned int size) const
{
    if (topology == nullptr || buffer == nullptr)
        return velumo_io::Result_kParameterNull;
    if (!juce::String::fromUTF8(topology).equalsIgnoreCase("FIIR"))
        return velumo_io::Result_kTopologyNotSupported;
    // The next multiple of 4 at or above rate * 1000 / 48000.
    const auto taps = unsigned(((std::uint64_t(rate) * 1000u / 48000u) + 3u) & ~std::uint64_t(3));
    // snprintf returns the length of the full text without its zero byte, so a result equal to
    // size already means that the text was cut.
    const int needed = std::snprintf(buffer, size, "NbrOfFIRTaps=%u;NbrOfIIRSections=%u", taps, 30u);
    if (needed < 0 || unsigned(needed) >= size)
        return velumo_io::Result_kBufferTooSmall;
    return velumo_io::Result_kOk;
}

velumo_io::EResult VelumoPluginDevice::getLastErrorMessage(char* buffer, unsigned int size) const
{
    // Does not take requestLock, so the call need not wait for a running request to end.
    return lastError.handOver(buffer, size, velumo_io::Result_kNoErrors);
}

velumo_io::EResult VelumoPluginDevice::loadFilterSetFromPathWithProgress(unsigned int, const char*,
                                                                         velumo_io::IProgressCallback*)
{
    return velumo_io::Result_kNotImplemented;
}

velumo_io::EResult VelumoPluginDevice::loadFilterSetFromXMLWithProgress(unsigned int, const char*,
                                                                        unsigned int,
                                                                        velumo_io::IProgressCallback*)
{
    return velumo_io::Result_kNotImplemented;
}

velumo_io::EResult VelumoPluginDevice::getSerialNumber(char*, unsigned int) const
{
    return velumo_io::Result_kNotImplemented;
}
