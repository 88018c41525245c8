/*
 * Sends event frames as UDP datagrams and puts received ones back together. sendMessageInt() fills
 * in the prefix in place, then writes the frame piece by piece under sendLock. On the receiving
 * side run() loops over readNextMessageInt(), which passes each datagram through processData() to
 * the assembler, and a completed body goes on to dispatchMessage(). The assembler and the datagram
 * buffer have no lock, so that path must stay on one thread.
 */
#include "UdpConnection.h"

#include "ThreadPriority.h"

#include <random>
#include <stdexcept>
#include <sys/socket.h>

namespace ovrin::ipc
{
namespace
{
std::uint32_t randomWord()
{
    // One generator per thread, because sendMessageInt() draws its word before it takes sendLock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator();
}
} // namespace

UdpConnection::UdpConnection(int port, int threadPriority, const juce::String& bindAddress,
                             std::uint32_t maxBodySize)
    : juce::Thread("UdpServer"), socket(std::make_unique<juce::DatagramSocket>(true)), assembler(maxBodySize),
      datagram(frame::maxDatagramSize)
{
    const int fd = socket->getRawSocketHandle();
    const int bufferSize = int(frame::maxDatagramSize);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    socket->setEnablePortReuse(true);
    // A negative port leaves bound false, so no thread starts, but the socket can still send.
    if (port >= 0)
    {
        bound = bindAddress.isEmpty() ? socket->bindToPort(port) : socket->bindToPort(port, bindAddress);
        if (bound && threadPriority >= 0)
            startThread(toThreadPriority(threadPriority));
    }
}

UdpConnection::~UdpConnection()
{
    signalThreadShouldExit();
    socket->shutdown();
    stopThread(1000);
}

bool UdpConnection::isConnected() const
{
    return bound && socket->getBoundPort() > 0;
}

int UdpConnection::sendDataRaw(const void*, int)
{
    throw std::logic_error("The method or operation is not implemented.");
}

TIpAddressAndPort UdpConnection::destinationFor(const juce::String& dottedAddress, int port)
{
    TIpAddressAndPort destination;
    const juce::IPAddress ip(dottedAddress);
    for (int i = 0; i < 4; ++i)
        destination.address[size_t(i)] = ip.address[i];
    destination.port = port;
    return destination;
}

bool UdpConnection::sendMessageInt(juce::MemoryOutputStream& out, const TIpAddressAndPort& destination)
{
    auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(out.getData()));
    const auto total = out.getDataSize();
    // The first test keeps the unsigned subtraction from wrapping; the second keeps the length
    // within its 32-bit field.
    if (total < frame::udpPrefixSize || total - frame::udpPrefixSize > 0xFFFFFFFFull)
        return false;
    frame::writeUdpPrefix(bytes, randomWord(), bytes + frame::udpPrefixSize,
                          std::uint32_t(total - frame::udpPrefixSize));

    const auto host = destination.addressText();
    // Held across all pieces, so two frames sent through this connection cannot mix their
    // datagrams.
    const juce::ScopedLock sl(sendLock);
    for (std::size_t offset = 0; offset < total;)
    {
        // A frame 10 bytes longer than maxDatagramPayload goes out as one full piece and one of 10
        // bytes; the prefix is in the first piece alone.
        const int piece = int(std::min(frame::maxDatagramPayload, total - offset));
        if (socket->write(host, destination.port, bytes + offset, piece) != piece)
            return false;
        offset += std::size_t(piece);
    }
    return true;
}

bool UdpConnection::processData(const std::uint8_t* data, int size, const juce::String&, int)
{
    if (size <= 0 || !assembler.processDatagram(data, std::size_t(size)))
        return false;
    const auto body = assembler.body();
    dispatchMessage(juce::MemoryBlock(body.data(), body.size()));
    return true;
}

bool UdpConnection::readNextMessageInt()
{
    while (!threadShouldExit() && bound)
    {
        const int ready = socket->waitUntilReady(true, 100);
        if (ready < 0)
            return false;
        // Nothing arrived within 100 ms: go round again, so that an exit request is noticed.
        if (ready == 0)
            continue;
        juce::String senderAddress;
        int senderPort = 0;
        const int n =
            socket->read(datagram.get(), int(frame::maxDatagramSize), false, senderAddress, senderPort);
        if (n < 0)
            return false;
        if (processData(datagram.get(), n, senderAddress, senderPort))
            return true;
    }
    return false;
}

void UdpConnection::run()
{
    while (!threadShouldExit())
        if (!readNextMessageInt())
            break;
}

} // namespace ovrin::ipc
