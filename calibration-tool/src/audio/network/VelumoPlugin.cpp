/*
 * Finds processors by a timed plug-and-play search and turns the answers into connected devices.
 * discover lets a temporary handler fill an answer list and destroys the handler before it reads
 * the list. scanForDevices drops the old entries, then hands the answers to connectProcessors with
 * a deadline that covers both search and connecting. The pointers given out by enumDevices belong
 * to the entries and end with the next scan or with the plug-in.
 */
#include "audio/network/VelumoPlugin.h"

#include "ipc/TcpConnection.h"
#include "utils/logging/PeerText.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** Collects the answers of one discovery by the rules of AnswerList. The list is written on the
    receiving thread and read by the caller after the client is gone. */
class PnpReplyHandler : public ovrin::pnp::client::PlugAndPlayClient
{
public:
    PnpReplyHandler(const juce::String& replyName, const ovrin::pnp::DiscoveryOptions& discoveryOptions,
                    ovrin::pnp::AnswerList& resultList)
        // The handler's connection is a virtual base: the most derived class names it.
        : ovrin::ipc::EventHandlerConnectionBase(this),
          PlugAndPlayClient(replyName, discoveryOptions, Registration::deferred), results(resultList)
    {
        // Registration is deferred to this point, when the base classes and the results reference
        // are set up, since an answer may arrive as soon as receiving starts.
        attach();
        startReceiving();
    }

    ~PnpReplyHandler() override
    {
        // Ended here rather than left to the base class, whose destructor runs when this class's
        // onEvent can no longer be reached.
        stopReceiving();
        detach();
    }

    void onEvent(const ovrin::pnp::PlugAndPlayDevice& answer) override
    {
        const auto sender = ovrin::pnp::parseDottedAddress(currentSenderAddress());
        if (!sender)
            return;
        // This loop only logs. The whole answer still goes to add, together with the sender's
        // address.
        for (const auto& endpoint : answer.endpoints)
            if (endpoint.address != *sender)
                LOG4CPLUS_WARN(logger(), "Plug and play: '" << quotePeerText(answer.name) << "' from "
                                                            << currentSenderAddress()
                                                            << " names an endpoint at another host ("
                                                            << ovrin::pnp::toDottedText(endpoint.address)
                                                            << "); ignored");
        using Outcome = ovrin::pnp::AnswerList::Outcome;
        switch (results.add(answer, *sender))
        {
        case Outcome::added:
        case Outcome::duplicate:
            break;
        case Outcome::senderFull:
            LOG4CPLUS_WARN(logger(), "Plug and play: more than "
                                         << options.answerLimits.maxPerSender << " processors answered from "
                                         << currentSenderAddress() << "; '" << quotePeerText(answer.name)
                                         << "' ignored");
            break;
        case Outcome::listFull:
            LOG4CPLUS_WARN(logger(), "Plug and play: more than " << options.answerLimits.maxDevices
                                                                 << " further processors answered; '"
                                                                 << quotePeerText(answer.name)
                                                                 << "' ignored");
            break;
        case Outcome::tooManySenders:
            LOG4CPLUS_WARN(logger(), "Plug and play: more than "
                                         << options.answerLimits.maxSenders << " hosts answered; '"
                                         << quotePeerText(answer.name) << "' from " << currentSenderAddress()
                                         << " ignored");
            break;
        }
    }

private:
    ovrin::pnp::AnswerList& results;
};
} // namespace

VelumoPlugin::VelumoPlugin(ovrin::pnp::DiscoveryOptions discoveryOptions, ProcessorScanLimits scanLimits)
    : options(std::move(discoveryOptions)), limits(std::move(scanLimits))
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
    // The device goes first because it keeps a plain pointer to the connection.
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
    ovrin::pnp::AnswerList found(options.answerLimits);
    {
        // The block ends the client, and with it the receiving, before found is read. The client
        // holds a reference to found, which must therefore be declared outside.
        PnpReplyHandler client("VelumoPlugin", options, found);
        client.sendQuery(durationMs);
    }
    return found.records();
}

bool VelumoPlugin::scanForDevices()
{
    // Taken before the search, so the search uses up part of the scan time: with 8000 ms for the
    // scan and 3000 ms for the search, about 5000 ms would be left for connecting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.scanTimeMs);
    // Device pointers handed out earlier end here, even if the search then finds nothing.
    clearDevices();
    entries = connectProcessors(discover(options, limits.searchTimeMs), limits, deadline);
    return true;
}

bool VelumoPlugin::enumDevices(unsigned int index, velumo_io::Device** device) const
{
    // An index past the end returns false and leaves *device untouched, so a caller can count up
    // from 0 until false.
    if (device == nullptr || index >= entries.size())
        return false;
    *device = entries[index].device.get();
    return true;
}
