#include "audio/network/VelumoPlugin.h"

#include "ipc/TcpConnection.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** Collects the answers of one discovery. Only endpoints at the sender's own address are kept, a
    record equal to one already kept is dropped, and at most options.maxDevices are kept. The list is
    written on the receiving thread and read by the caller after the client is gone. */
class PnpReplyHandler : public ovrin::pnp::client::PlugAndPlayClient
{
public:
    PnpReplyHandler(const juce::String& replyName, const ovrin::pnp::DiscoveryOptions& discoveryOptions,
                    std::vector<ovrin::pnp::PlugAndPlayDevice>& resultList)
        // The handler's connection is a virtual base: the most derived class names it.
        : ovrin::ipc::EventHandlerConnectionBase(this),
          PlugAndPlayClient(replyName, discoveryOptions, Registration::deferred), results(resultList)
    {
        attach();
        startReceiving();
    }

    ~PnpReplyHandler() override
    {
        stopReceiving();
        detach();
    }

    void onEvent(const ovrin::pnp::PlugAndPlayDevice& answer) override
    {
        const auto sender = ovrin::pnp::parseDottedAddress(currentSenderAddress());
        if (!sender)
            return;
        for (const auto& endpoint : answer.endpoints)
            if (endpoint.address != *sender)
                LOG4CPLUS_WARN(logger(), "Plug and play: '"
                                             << answer.name << "' from " << currentSenderAddress()
                                             << " names an endpoint at another host ("
                                             << ovrin::pnp::toDottedText(endpoint.address) << "); ignored");
        const auto before = results.size();
        if (!ovrin::pnp::addAnswer(results, answer, *sender,
                                   std::size_t(juce::jmax(0, options.maxDevices))) &&
            before >= std::size_t(juce::jmax(0, options.maxDevices)))
            LOG4CPLUS_WARN(logger(), "Plug and play: more than " << options.maxDevices
                                                                 << " processors answered; '" << answer.name
                                                                 << "' ignored");
    }

private:
    std::vector<ovrin::pnp::PlugAndPlayDevice>& results;
};
} // namespace

VelumoPlugin::VelumoPlugin(ovrin::pnp::DiscoveryOptions discoveryOptions)
    : options(std::move(discoveryOptions))
{
}

VelumoPlugin::~VelumoPlugin()
{
    clearDevices();
}

const char* VelumoPlugin::manufacturer() const
{
    return "Velumo";
}

const char* VelumoPlugin::version() const
{
    return "VelumoCalibrationTool";
}

void VelumoPlugin::clearDevices()
{
    for (auto& entry : entries)
    {
        entry.device.reset();
        entry.connection.reset();
    }
    entries.clear();
}

std::vector<ovrin::pnp::PlugAndPlayDevice> VelumoPlugin::discover(const ovrin::pnp::DiscoveryOptions& options,
                                                                  int durationMs)
{
    std::vector<ovrin::pnp::PlugAndPlayDevice> found;
    {
        PnpReplyHandler client("VelumoPlugin", options, found);
        client.sendQuery(durationMs);
    }
    return found;
}

bool VelumoPlugin::scanForDevices()
{
    clearDevices();
    for (const auto& answer : discover(options))
    {
        auto connection = std::make_unique<ovrin::ipc::TcpConnection>(connectionThreadPriority);
        bool connected = false;
        for (const auto& endpoint : answer.endpoints)
        {
            if (connection->connectToSocket(ovrin::pnp::toDottedText(endpoint.address), endpoint.port,
                                            connectTimeoutMs))
            {
                connected = true;
                break;
            }
        }
        if (!connected)
        {
            LOG4CPLUS_INFO(logger(), "Processor '" << answer.name << "' cannot be reached; left out");
            continue;
        }
        auto device = std::make_unique<VelumoPluginDevice>(connection.get());
        if (!device->queryCaps())
        {
            LOG4CPLUS_WARN(logger(), "Processor '" << answer.name << "' did not say what it is within "
                                                   << VelumoPluginDevice::queryTimeoutMs << " ms; left out");
            continue;
        }
        entries.push_back({std::move(connection), std::move(device)});
    }
    return true;
}

bool VelumoPlugin::enumDevices(unsigned int index, velumo_io::Device** device) const
{
    if (device == nullptr || index >= entries.size())
        return false;
    *device = entries[index].device.get();
    return true;
}
