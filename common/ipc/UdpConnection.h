#pragma once

#include "Connection.h"
#include "FrameCodec.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace ovrin::ipc
{

/** The message library's UDP transport: frames with a 16-byte prefix (marker pair, length,
    checksum), sent as datagrams of at most 65536 bytes and reassembled on the thread "UdpServer".
    A connection made with a negative priority only sends. */
class UdpConnection : public juce::Thread, public Connection
{
public:
    /** Binds to port (0: a port the system picks; negative: no bind) on bindAddress (empty: any)
        and, when bound and threadPriority >= 0, starts receiving. */
    UdpConnection(int port, int threadPriority, const juce::String& bindAddress = {},
                  std::uint32_t maxBodySize = frame::defaultMaxBodySize);
    ~UdpConnection() override;

    void run() override;
    bool isConnected() const override;
    juce::String name() const override { return {}; }
    int messagePrefixSize() const override { return int(frame::udpPrefixSize); }
    bool sendMessageInt(juce::MemoryOutputStream& frame, const TIpAddressAndPort& destination) override;
    /** Datagram sockets have no raw stream: always throws std::logic_error. */
    int sendDataRaw(const void* data, int numBytes) override;
    using Connection::dispatchMessage;

    /** Feeds one received datagram; true when it completed and dispatched a frame. Receiving thread. */
    virtual bool processData(const std::uint8_t* data, int size, const juce::String& senderAddress,
                             int senderPort);
    /** Reads datagrams until one completes a frame; false when the socket stops. Receiving thread. */
    virtual bool readNextMessageInt();

    /** The bound port, or -1. */
    int getBoundPort() const { return socket->getBoundPort(); }

    /** Sends to host text and port (convenience over the destination form). */
    template <typename T> bool sendEventTo(const T& event, const juce::String& host, int port)
    {
        return sendEvent(event, destinationFor(host, port));
    }

    static TIpAddressAndPort destinationFor(const juce::String& dottedAddress, int port);

protected:
    /** The connection's socket, for subclasses that read or write datagrams themselves. */
    juce::DatagramSocket& getSocket() { return *socket; }

private:
    std::unique_ptr<juce::DatagramSocket> socket;
    UdpFrameAssembler assembler;
    juce::HeapBlock<std::uint8_t> datagram;
    juce::CriticalSection sendLock;
    bool bound = false;
};

} // namespace ovrin::ipc
