/*
 * Sends discovery queries over UDP and takes the answers on a thread of its own. Each query names
 * the local address and port for replies, and goes out through a short-lived socket separate from
 * the one that listens. An incoming datagram passes through processData, which notes its sender
 * before the base class dispatches it. The handler must be attached before receiving starts, and
 * receiving must stop before the object is taken apart.
 */
#include "audio/network/PlugAndPlayClient.h"

#include "ipc/ThreadPriority.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ovrin::pnp::client
{
namespace
{
/** The answers are small: one datagram's worth is plenty. */
constexpr std::uint32_t maxAnswerBodySize = 65536;
constexpr int receiveThreadPriority = 3;

bool isLoopback(const juce::IPAddress& address)
{
    // The whole 127.x.x.x range is loopback, not just 127.0.0.1.
    return !address.isIPv6 && address.address[0] == 127;
}
} // namespace

PlugAndPlayClient::PlugAndPlayClient(const juce::String& name, DiscoveryOptions discoveryOptions,
                                     Registration registration)
    : ovrin::ipc::EventHandlerConnectionBase(this),
      // Bound here; receiving starts once the client is complete (the thread calls virtual functions).
      ovrin::ipc::UdpConnection(discoveryOptions.replyPort, -1, {}, maxAnswerBodySize),
      ovrin::ipc::EventHandler<PlugAndPlayDevice>(this, Registration::deferred),
      options(std::move(discoveryOptions)), replyName(name)
{
    if (getBoundPort() <= 0)
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Plug and play: cannot listen on UDP port "
                                                          << options.replyPort
                                                          << ", no processor will be found");
    if (registration == Registration::now)
    {
        // Attached first, so that no answer arrives before there is a handler for it.
        attach();
        startReceiving();
    }
}

PlugAndPlayClient::~PlugAndPlayClient()
{
    // The timer callback sends queries using this object's members, so it has to stop before they
    // are destroyed.
    stopTimer();
    // The receiving thread ends before the handler goes, so no answer reaches a half-destroyed client.
    stopReceiving();
}

void PlugAndPlayClient::startReceiving()
{
    // Without a bound port there is nothing to receive; the second check makes a repeated call
    // harmless.
    if (getBoundPort() > 0 && !isThreadRunning())
        startThread(ovrin::ipc::toThreadPriority(receiveThreadPriority));
}

void PlugAndPlayClient::stopReceiving()
{
    signalThreadShouldExit();
    stopThread(1000);
}

bool PlugAndPlayClient::processData(const std::uint8_t* data, int size, const juce::String& sender,
                                    int senderPort)
{
    // Must be set before the base class dispatches, because onEvent reads it during that call.
    senderAddress = sender;
    return UdpConnection::processData(data, size, sender, senderPort);
}

// At least one pass is always sent. A duration of 1200 sleeps 500, 500 and 200 ms, with a further
// pass after each sleep.
void PlugAndPlayClient::sendQuery(int durationMs)
{
    juce::Array<juce::IPAddress> usedDestinations;
    for (;;)
    {
        sendQueryPass(usedDestinations);
        if (durationMs <= 0)
            return;
        const int step = juce::jmin(durationMs, 500);
        juce::Thread::sleep(step);
        durationMs -= step;
    }
}

void PlugAndPlayClient::sendQueryPass(juce::Array<juce::IPAddress>& usedDestinations)
{
    auto interfaces = options.interfaces;
    if (interfaces.isEmpty())
        juce::IPAddress::findAllAddresses(interfaces, false);
    const bool broadcast = options.destination == juce::IPAddress::broadcast();
    const int replyPort = getBoundPort();

    juce::Array<juce::IPAddress> seen;
    for (const auto& local : interfaces)
    {
        // An address listed twice is handled once per pass.
        if (local.isIPv6 || seen.contains(local))
            continue;
        seen.add(local);
        if (broadcast && isLoopback(local))
            continue;
        if (usedDestinations.contains(options.destination))
            continue;
        usedDestinations.add(options.destination);

        QueryPlugAndPlay query;
        query.replyName = replyName;
        Endpoint reply;
        for (int i = 0; i < 4; ++i)
            reply.address[std::size_t(i)] = local.address[i];
        // The bound port comes first because options.replyPort may be 0, where the system picks
        // the port.
        reply.port = replyPort > 0 ? replyPort : options.replyPort;
        query.endpoints.push_back(reply);

        ovrin::ipc::UdpConnection sender(0, -1, broadcast ? juce::String() : local.toString());
        if (sender.sendEventTo(query, options.destination.toString(), options.queryPort))
            ++queriesSent;
        else
            LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                           "Plug and play: query from " << local.toString() << " could not be sent");
    }
}

} // namespace ovrin::pnp::client
