// The first-generation device factory: connect, read protocol, unit, topology and stimulus
// information, and make the device.
#include "DeviceExchange.h"
#include "DeviceFactories.h"
#include "DeviceImpl.h"

#include "LegacyScanner.h"
#include "log/PluginLog.h"
#include "tcp/ConnectionManagers.h"
#include "tcp/DeviceChecks.h"

#include <log4cplus/loggingmacros.h>

namespace ovrinio
{
namespace
{
/** The transport manager of the whole library: made on first use, gone when the library unloads. */
OvrinIOManager& transportManager()
{
    // A function-local static is initialised once even when two threads connect first at the same
    // time, and later connections share it.
    static OvrinIOManager manager(ETransportType_TCP, {}, {}, legacy::scannerFactory());
    return manager;
}

/** How one opening query ended: the handler state (-1: not sent), the device's refusal text and
    the frames dropped for a bad checksum while it waited. */
struct Answer
{
    // Stays at -1 when the request does not go out, which cause() tells apart from the handler
    // states.
    std::int32_t state = -1;
    juce::String refusal;
    std::uint64_t droppedFrames = 0;
    int limitMs = 0;

    bool replied() const noexcept { return state == kReplied; }

    /** What went wrong, for the log line of a failed query. */
    std::string cause() const
    {
        switch (state)
        {
        case -1:
            return "the request could not be sent (connection lost)";
        case kRefused:
            return refusal.isEmpty() ? std::string("the device refused the request")
                                     : "the device refused the request: " + refusal.toStdString();
        case kAcknowledged:
            return "the device acknowledged the request instead of answering it";
        case kConnectionLost:
            return "the connection was lost";
        // What is left after the named states is a wait that ran out, so the text about the time
        // limit follows.
        default:
            break;
        }
        // With a limit of 2000 and 3 dropped frames the text reads "no answer within 2000 ms (3
        // frames with a bad checksum were dropped)".
        auto text = "no answer within " + std::to_string(limitMs) + " ms";
        if (droppedFrames > 0)
            text += " (" + std::to_string(droppedFrames) + " frames with a bad checksum were dropped)";
        return text;
    }
};

/** Sends a query and waits for its reply. */
template <typename R> Answer ask(Dispatcher& dispatcher, Request::RequestType type, R& reply, int deadlineMs)
{
    Request request;
    request.set_requesttype(type);
    request.set_deviceindex(0);
    Answer answer;
    // With timeouts off the deadline passed in is not the one that ends the wait, so the log text
    // takes the limit for untimed answers instead.
    answer.limitMs = dispatcher.usesTimeouts() ? deadlineMs : dispatcher.settings().untimedAnswerLimitMs;
    // The dispatcher's counter runs on across queries, so the difference is taken: 5 before and 7
    // after gives 2 for this query.
    const auto droppedBefore = dispatcher.droppedFrames();
    // Made before the request is sent, so that a quick answer already finds its handler. It writes
    // into the caller's reply, which must outlive it.
    MessageHandler<R> handler(dispatcher, &reply, Fence::always);
    answer.state = sendAndWait(dispatcher, request, handler, deadlineMs);
    // The refusal text belongs to the handler and is copied out before the handler goes.
    if (answer.state == kRefused)
        answer.refusal = handler.getErrorMessage();
    answer.droppedFrames = dispatcher.droppedFrames() - droppedBefore;
    return answer;
}

// An empty value counts as on, as does "true" in any case or a number other than 0, such as "1".
// "false", "no" and "0" all have the integer value 0 and turn timeouts off.
bool timeoutsOn(const PluginSettings& settings)
{
    const auto text = juce::String(settings.getText("Timeout", "true")).trim();
    return text.isEmpty() || text.equalsIgnoreCase("true") || text.getIntValue() != 0;
}
} // namespace

// Returns null when the connection, the unit, the topology or the stimulus information cannot be
// had. Failed protocol information is merely logged, because the default message limit is enough
// to go on with. On an early return the local dispatcher is destroyed, and the connection handed
// to it goes along.
std::unique_ptr<DeviceSession> v1::createDevice(const std::string& host, unsigned int port,
                                                const std::string& name, const PluginSettings& settings)
{
    auto log = pluginLogger();
    const auto address = host + ":" + std::to_string(port);
    LOG4CPLUS_DEBUG(log, "Connecting to device @ '" << address << "'...");
    auto connection = transportManager().createDeviceConnection(juce::String("TCP:") + juce::String(address));
    if (connection == nullptr)
    {
        LOG4CPLUS_WARN(log, "Connection to device @ '" << address << "' failed");
        return nullptr;
    }

    LOG4CPLUS_DEBUG(log, "Connected! Querying ProtocolInfo...");
    auto dispatcher = std::make_unique<Dispatcher>(std::move(connection), timeoutsOn(settings));
    // Set before the first query, since the limit the device announces is not known until that
    // query is answered.
    dispatcher->setMessageLimit(v1::defaultMessageLimit);

    ProtocolInfo protocol;
    if (const auto answer = ask(*dispatcher, Request::RequestType_kGetProtocolInfo, protocol, 1000);
        answer.replied())
    {
        if (protocol.has_messagelimit())
        {
            bool adjusted = false;
            // The announced value comes from the device and is brought into range before use;
            // adjusted tells whether a warning is due.
            const auto limit = v1::boundedMessageLimit(protocol.messagelimit(), adjusted);
            if (adjusted)
                LOG4CPLUS_WARN(log, "The device's message limit of " << protocol.messagelimit()
                                                                     << " bytes is out of range; using "
                                                                     << limit);
            dispatcher->setMessageLimit(limit);
        }
        LOG4CPLUS_DEBUG(log, "Got device protocol info:\n" << protocol.DebugString());
    }
    else
    {
        LOG4CPLUS_WARN(log, "Error retrieveing Protocol information: " << answer.cause());
    }

    LOG4CPLUS_DEBUG(log, "Querying Unit...");
    Unit unit;
    if (const auto answer = ask(*dispatcher, Request::RequestType_kGetUnit, unit, 2000); !answer.replied())
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Unit information: " << answer.cause());
        return nullptr;
    }
    LOG4CPLUS_DEBUG(log, "Got device unit info:\n" << unit.DebugString());
    // An answer that arrived intact can still describe a unit that cannot be used, so its content
    // is checked before anything is built on it.
    if (const auto problem = unitProblem(unit))
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Unit information: " << *problem);
        return nullptr;
    }
    // Cuts are no reason to give up: each is logged and the device is made from the unit that
    // remains.
    for (const auto& cut : capToProtocolLimits(unit))
        LOG4CPLUS_WARN(log, cut);

    TopologyInfo topology;
    if (const auto answer = ask(*dispatcher, Request::RequestType_kGetTopologyInfo, topology, 2000);
        !answer.replied())
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Topology information: " << answer.cause());
        return nullptr;
    }
    LOG4CPLUS_DEBUG(log, "Got device topology info:\n" << topology.DebugString());

    StimulusInfo stimulus;
    if (const auto answer = ask(*dispatcher, Request::RequestType_kGetStimulusInfo, stimulus, 2000);
        !answer.replied())
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Stimulus information: " << answer.cause());
        return nullptr;
    }
    LOG4CPLUS_DEBUG(log, "Got device stimulus info:\n" << stimulus.DebugString());

    // The device gets a reference to the dispatcher. The dispatcher lives on the heap, so moving
    // its pointer into the session below leaves that reference valid.
    auto device = std::make_unique<v1::DeviceImpl>(*dispatcher, std::move(unit), std::move(topology),
                                                   std::move(stimulus), name, settings);
    return std::make_unique<v1::LocalDeviceSession>(std::move(dispatcher), std::move(device));
}

} // namespace ovrinio
