#include "TcpConnection.h"

#include "ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/socket.h>

namespace ovrin::ipc
{

TcpThread::TcpThread(TcpConnection& owner) : juce::Thread("TcpThread"), connection(owner) {}

void TcpThread::run()
{
    running.signal();
    while (!threadShouldExit())
        if (!connection.dispatch())
            break;
}

TcpConnection::TcpConnection(int priority) : TcpConnection(priority, Options{}) {}

TcpConnection::TcpConnection(int priority, Options opts)
    : options(opts), threadPriority(priority), frameReader(opts.maxBodySize), readBuffer(65536)
{
    if (threadPriority >= 0)
        thread = std::make_unique<TcpThread>(*this);
}

TcpConnection::~TcpConnection()
{
    disconnect(false);
}

bool TcpConnection::isConnected() const
{
    const juce::ScopedLock sl(socketLock);
    return socket != nullptr && socket->isConnected();
}

juce::String TcpConnection::name() const
{
    const juce::ScopedLock sl(socketLock);
    return socket != nullptr ? socket->getHostName() : juce::String();
}

int TcpConnection::peerPort() const
{
    const juce::ScopedLock sl(socketLock);
    return socket != nullptr ? socket->getPort() : 0;
}

int TcpConnection::sendDataRaw(const void* data, int numBytes)
{
    return sendDataRaw(data, numBytes, SendLimits{});
}

int TcpConnection::sendDataRaw(const void* data, int numBytes, const SendLimits& limits)
{
    if (numBytes < 0)
        return -1;
    // A stalled peer is polled in slices, so that a give-up request is seen promptly.
    constexpr int giveUpPollMs = 20;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto elapsedMs = [start]
    {
        return int(juce::Time::getMillisecondCounterHiRes() - start);
    };
    auto outOfTime = [&]
    {
        return limits.totalTimeoutMs >= 0 && elapsedMs() >= limits.totalTimeoutMs;
    };
    auto givenUp = [&]
    {
        return limits.shouldGiveUp && limits.shouldGiveUp();
    };

    const std::lock_guard serialised(sendMutex);
    const juce::ScopedLock sl(socketLock);
    if (socket == nullptr || !socket->isConnected())
        return -1;

    const int fd = socket->getRawSocketHandle();
    const auto* bytes = static_cast<const char*>(data);
    int sent = 0;
    int stalledMs = 0;
    while (sent < numBytes && !outOfTime() && !givenUp())
    {
        const auto n = ::send(fd, bytes + sent, size_t(numBytes - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            sent += int(n);
            stalledMs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalledMs < options.sendTimeoutMs)
        {
            int sliceMs = options.sendTimeoutMs - stalledMs;
            if (limits.shouldGiveUp)
                sliceMs = std::min(sliceMs, giveUpPollMs);
            if (limits.totalTimeoutMs >= 0)
                sliceMs = std::min(sliceMs, std::max(0, limits.totalTimeoutMs - elapsedMs()));
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, sliceMs);
            if (ready >= 0 || errno == EINTR)
            {
                if (ready == 0)
                    stalledMs += sliceMs;
                continue;
            }
        }
        break;
    }
    if (sent == numBytes)
        return sent;
    // The peer is gone or stuck, or the send was given up half-way: the rest of the frame cannot be
    // taken back, and anything sent after it would be read as part of it.
    if (sent > 0 || !(outOfTime() || givenUp()))
        closeSocketAfterFailedSend();
    return -1;
}

void TcpConnection::closeSocketAfterFailedSend()
{
    // Closing wakes the reader thread, which then reports the lost connection.
    if (socket != nullptr)
        socket->close();
}

bool TcpConnection::sendMessageInt(juce::MemoryOutputStream& out, const TIpAddressAndPort&)
{
    return sendFrame(out, SendLimits{});
}

bool TcpConnection::sendFrame(juce::MemoryOutputStream& out, const SendLimits& limits)
{
    auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(out.getData()));
    const auto total = out.getDataSize();
    if (total < frame::tcpPrefixSize || total > std::size_t(std::numeric_limits<int>::max()))
        return false;
    frame::writeTcpPrefix(bytes, std::uint32_t(total - frame::tcpPrefixSize));
    return sendDataRaw(bytes, int(total), limits) == int(total);
}

bool TcpConnection::connectToSocket(const juce::String& host, int port, int timeoutMs)
{
    disconnect(true);
    auto newSocket = std::make_unique<juce::StreamingSocket>();
    {
        const juce::ScopedLock sl(socketLock);
        if (port < 1 || port > 65535 || !newSocket->connect(host, port, timeoutMs))
            return false;
    }
    initializeWithSocket(std::move(newSocket));
    return true;
}

void TcpConnection::disconnect(bool)
{
    if (thread != nullptr)
        thread->signalThreadShouldExit();
    {
        // Closing wakes the reader; the socket object stays until the reader has stopped using it.
        const juce::ScopedLock sl(socketLock);
        if (socket != nullptr)
            socket->close();
    }
    if (thread != nullptr)
        thread->stopThread(4000);
    const juce::ScopedLock sl(socketLock);
    socket.reset();
}

void TcpConnection::initializeWithSocket(std::unique_ptr<juce::StreamingSocket> newSocket)
{
    if (socket != nullptr)
        disconnect(true); // the reader must let go of the old socket first
    {
        const juce::ScopedLock sl(socketLock);
        socket = std::move(newSocket);
        frameReader = TcpFrameReader(options.maxBodySize);
    }
    if (thread != nullptr)
    {
        thread->startThread(toThreadPriority(threadPriority));
        thread->waitUntilRunning(1000);
    }
    connectionMade();
}

void TcpConnection::addConnectionStateCallback(std::function<void(bool)> callback)
{
    const juce::ScopedLock sl(socketLock);
    stateCallbacks.push_back(std::move(callback));
}

void TcpConnection::connectionMade()
{
    const juce::ScopedLock sl(socketLock);
    for (auto& callback : stateCallbacks)
        callback(true);
}

void TcpConnection::connectionLost()
{
    const juce::ScopedLock sl(socketLock);
    for (auto& callback : stateCallbacks)
        callback(false);
}

bool TcpConnection::isReaderThreadAskedToStop() const
{
    return thread != nullptr && thread->threadShouldExit();
}

bool TcpConnection::dispatch()
{
    // The socket is only replaced or deleted after this thread has been stopped.
    auto* s = socket.get();
    if (s == nullptr)
        return false;
    if (!s->isConnected())
    {
        connectionLost();
        return false;
    }
    const int ready = s->waitUntilReady(true, 100); // bounded, so a stop request is seen promptly
    if (ready < 0)
    {
        if (isReaderThreadAskedToStop())
            return false;
        connectionLost();
        return false;
    }
    if (ready == 0 || connectionThrottle())
        return true;
    if (isReaderThreadAskedToStop())
        return false;
    if (readNextMessageInt())
        return true;
    if (!isReaderThreadAskedToStop())
        markPeerLost();
    return false;
}

void TcpConnection::markPeerLost()
{
    // End of stream or a failed read: the connection is over. Closing the socket makes
    // isConnected() false at once, so every request waiting on it ends now, not at its deadline.
    {
        const juce::ScopedLock sl(socketLock);
        if (socket != nullptr)
            socket->close();
    }
    connectionLost();
}

int TcpConnection::readAvailable(void* destination, int maxBytes)
{
    auto* s = socket.get();
    if (s == nullptr)
        return -1;
    // With blocking off, JUCE reports a closed peer as 0 bytes from a readable socket.
    return s->read(destination, maxBytes, false);
}

bool TcpConnection::readNextMessageInt()
{
    const int n = readAvailable(readBuffer.data(), int(readBuffer.size()));
    if (n <= 0)
    {
        onSocketClosed();
        return false; // dispatch() marks the connection lost
    }
    frameReader.feed(readBuffer.data(), std::size_t(n),
                     [this](std::span<const std::uint8_t> body)
                     { dispatchMessage(juce::MemoryBlock(body.data(), body.size())); });
    return true;
}

} // namespace ovrin::ipc
