#pragma once

#include "audio/network/PlugAndPlayEvents.h"
#include "ipc/EventHandler.h"
#include "ipc/UdpConnection.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace ovrin::pnp
{

/** Where discovery queries go and answers come back. The defaults are the processors' ports; tests
    and callers with other networks pass their own. */
struct DiscoveryOptions
{
    /** UDP port the processors listen on for queries. */
    int queryPort = 32774;
    /** UDP port the client listens on for answers; 0 lets the system pick one. */
    int replyPort = 32775;
    /** The local addresses to query from, in order; empty: every IPv4 address of the machine. */
    juce::Array<juce::IPAddress> interfaces;
    /** Where queries are sent: the broadcast address (mask zero) by default. Loopback interfaces are
        skipped while broadcasting, since no processor hears a broadcast there. */
    juce::IPAddress destination{255, 255, 255, 255};
    /** Most answers one discovery keeps, of all senders and of one sending host. */
    AnswerList::Limits answerLimits;
};

namespace client
{

/**
    Asks the network's audio processors to announce themselves: sends a QueryPlugAndPlay from each
    local interface (each destination once per call) and receives PlugAndPlayDevice answers on the
    reply port on its thread "UdpServer".

    When the reply port cannot be bound (another program holds it), the client still sends but hears
    nothing; this is logged. Every answer reaches onEvent together with the address it came from
    (senderAddress, valid only inside onEvent).
*/
class PlugAndPlayClient : public ovrin::ipc::UdpConnection,
                          public ovrin::ipc::EventHandler<PlugAndPlayDevice>,
                          public juce::Timer
{
public:
    /** Binds the reply port on every interface and starts receiving. A subclass whose onEvent needs
        its own members passes Registration::deferred and calls attach() and startReceiving() at the
        end of its constructor (and stopReceiving() and detach() first in its destructor); it also
        initialises the virtual base EventHandlerConnectionBase with itself. Any thread. */
    explicit PlugAndPlayClient(const juce::String& replyName, DiscoveryOptions options = {},
                               Registration registration = Registration::now);
    ~PlugAndPlayClient() override;

    /** Sends the query and returns after durationMs (in steps of at most 500 ms), during which answers
        arrive on the receiving thread. 0: send only. Caller's thread. */
    void sendQuery(int durationMs);

    /** One query pass without waiting. */
    virtual void sendQueryOnce() { sendQuery(0); }

    void timerCallback() override { sendQuery(0); }

    /** Receiving thread; does nothing here. */
    void onEvent(const PlugAndPlayDevice&) override {}

    /** Keeps the sender of the datagram being dispatched. Receiving thread. */
    bool processData(const std::uint8_t* data, int size, const juce::String& senderAddress,
                     int senderPort) override;

    /** Number of query datagrams sent so far. */
    int getQueriesSent() const { return queriesSent.load(); }

protected:
    /** Starts the receiving thread "UdpServer" when the reply port is bound. It calls virtual
        functions, so it starts only once the most derived object is complete. */
    void startReceiving();
    /** Stops the receiving thread (at most 1000 ms of waiting); no answer is handled afterwards. */
    void stopReceiving();

    /** The address of the datagram whose answer onEvent is handling. Receiving thread. */
    const juce::String& currentSenderAddress() const { return senderAddress; }
    const DiscoveryOptions options;

private:
    void sendQueryPass(juce::Array<juce::IPAddress>& usedDestinations);

    const juce::String replyName;
    juce::String senderAddress;
    std::atomic<int> queriesSent{0};
};

} // namespace client
} // namespace ovrin::pnp
