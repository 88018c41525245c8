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
    static OvrinIOManager manager(ETransportType_TCP, {}, {}, legacy::scannerFactory());
    return manager;
}

/** Sends a query and waits for its reply; true on a reply. */
template <typename R> bool ask(Dispatcher& dispatcher, Request::RequestType type, R& reply, int deadlineMs)
{
    Request request;
    request.set_requesttype(type);
    request.set_deviceindex(0);
    MessageHandler<R> handler(dispatcher, &reply, Fence::always);
    return sendAndWait(dispatcher, request, handler, deadlineMs) == kReplied;
}

bool timeoutsOn(const PluginSettings& settings)
{
    const auto text = juce::String(settings.getText("Timeout", "true")).trim();
    return text.isEmpty() || text.equalsIgnoreCase("true") || text.getIntValue() != 0;
}
} // namespace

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
    dispatcher->setMessageLimit(v1::defaultMessageLimit);

    ProtocolInfo protocol;
    if (ask(*dispatcher, Request::RequestType_kGetProtocolInfo, protocol, 1000))
    {
        if (protocol.has_messagelimit())
        {
            bool adjusted = false;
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
        LOG4CPLUS_WARN(log, "Error retrieveing Protocol information");
    }

    LOG4CPLUS_DEBUG(log, "Querying Unit...");
    Unit unit;
    if (!ask(*dispatcher, Request::RequestType_kGetUnit, unit, 2000))
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Unit information");
        return nullptr;
    }
    LOG4CPLUS_DEBUG(log, "Got device unit info:\n" << unit.DebugString());
    if (const auto problem = unitProblem(unit))
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Unit information: " << *problem);
        return nullptr;
    }

    TopologyInfo topology;
    if (!ask(*dispatcher, Request::RequestType_kGetTopologyInfo, topology, 2000))
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Topology information");
        return nullptr;
    }
    LOG4CPLUS_DEBUG(log, "Got device topology info:\n" << topology.DebugString());

    StimulusInfo stimulus;
    if (!ask(*dispatcher, Request::RequestType_kGetStimulusInfo, stimulus, 2000))
    {
        LOG4CPLUS_ERROR(log, "Error retrieveing Stimulus information");
        return nullptr;
    }
    LOG4CPLUS_DEBUG(log, "Got device stimulus info:\n" << stimulus.DebugString());

    auto device = std::make_unique<v1::DeviceImpl>(*dispatcher, std::move(unit), std::move(topology),
                                                   std::move(stimulus), name, settings);
    return std::make_unique<v1::LocalDeviceSession>(std::move(dispatcher), std::move(device));
}

} // namespace ovrinio
