#pragma once

#include "Connection.h"
#include "FrameCodec.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ovrin::ipc
{

class TcpConnection;

/** The reader thread "TcpThread" of one TcpConnection. */
class TcpThread : public juce::Thread
{
public:
    explicit TcpThread(TcpConnection& owner);
    void run() override;
    /** Blocks until run() has begun, at most timeoutMs. */
    bool waitUntilRunning(int timeoutMs) { return running.wait(double(timeoutMs)); }

private:
    TcpConnection& connection;
    juce::WaitableEvent running{true};
};

/** The message library's TCP transport: one socket to one peer and a reader thread that cuts
    frames (magic word, length, body) out of the stream and dispatches them.

    Sends from several threads are serialised; a frame is either written whole or the connection
    is closed, never left half-sent, and a closed peer never raises SIGPIPE. A peer that closes the
    connection ends the reader thread, the connection reports isConnected() false from then on and
    the connectionLost callbacks run.

    Subclasses that speak another framing override readNextMessageInt and read with readAvailable.
    Such a subclass must call disconnect() in its own destructor, since the reader thread calls
    its overrides.
*/
class TcpConnection : public Connection
{
public:
    struct Options
    {
        /** Bound on a received body; larger prefixes are skipped. */
        std::uint32_t maxBodySize = frame::defaultMaxBodySize;
        /** How long one send may wait for the peer to take bytes before the connection is closed. */
        int sendTimeoutMs = 5000;
    };

    /** Bounds on sending one frame, beyond the per-stall limit of the options. */
    struct SendLimits
    {
        /** The whole frame must be handed to the socket within this; negative: no overall bound. */
        int totalTimeoutMs = -1;
        /** Asked between writes; true gives the send up. */
        std::function<bool()> shouldGiveUp;
    };

    /** With a priority of 0 or more (classic 0..10 scale) the connection owns a reader thread. */
    explicit TcpConnection(int threadPriority);
    TcpConnection(int threadPriority, Options options);
    ~TcpConnection() override;

    bool isConnected() const override;
    juce::String name() const override;
    /** Writes all bytes (any thread; serialised): numBytes, or -1 after which the connection is closed. */
    int sendDataRaw(const void* data, int numBytes) override;
    /** As above, within limits. A send that runs out of time or is given up closes the connection,
        since the rest of a half-sent frame cannot be taken back. */
    int sendDataRaw(const void* data, int numBytes, const SendLimits& limits);
    using Connection::dispatchMessage;
    int messagePrefixSize() const override { return int(frame::tcpPrefixSize); }
    bool sendMessageInt(juce::MemoryOutputStream& frame, const TIpAddressAndPort& destination) override;

    /** Serialises an event and sends it within limits; true when the whole frame was sent. Caller's
        thread. */
    template <typename T, typename IdPolicy = EventId<T>>
    bool sendEvent(const T& event, const SendLimits& limits)
    {
        juce::MemoryOutputStream out(256);
        writeEventFrame<T, IdPolicy>(out, event);
        return sendFrame(out, limits);
    }
    using Connection::sendEvent;

    /** Disconnects, then connects to host:port within timeoutMs; starts the reader on success. */
    virtual bool connectToSocket(const juce::String& host, int port, int timeoutMs);
    /** Stops the reader thread and closes the socket. Not on the reader thread. */
    virtual void disconnect(bool notify = false);
    /** One pass of the reader loop; false ends the reader thread. Reader thread. */
    virtual bool dispatch();
    virtual void connectionMade();
    virtual void connectionLost();
    virtual bool connectionThrottle() { return false; }
    /** Takes a connected socket (for example one accepted by a listener) and starts reading. */
    virtual void initializeWithSocket(std::unique_ptr<juce::StreamingSocket> newSocket);
    virtual void onSocketClosed() {}
    /** Reads what has arrived and dispatches the complete frames; false at the end of the stream
        or on a failed read, after which the connection is marked lost. Reader thread. */
    virtual bool readNextMessageInt();

    /** Called with true when a socket is taken, false when the peer is lost. */
    void addConnectionStateCallback(std::function<void(bool)> callback);

    /** True while the reader thread runs. */
    bool isReaderRunning() const { return thread != nullptr && thread->isThreadRunning(); }

    /** The port of the peer, or 0. */
    int peerPort() const;

protected:
    /** Reads up to maxBytes that have arrived, without waiting for more. Returns the count read;
        0 or less means the peer closed the connection or the socket failed. Reader thread. */
    int readAvailable(void* destination, int maxBytes);
    bool isReaderThreadAskedToStop() const;

    const Options options;

private:
    friend class TcpThread;
    bool sendFrame(juce::MemoryOutputStream& frame, const SendLimits& limits);
    void closeSocketAfterFailedSend();
    void markPeerLost();

    mutable juce::CriticalSection socketLock;
    std::unique_ptr<juce::StreamingSocket> socket;
    std::vector<std::function<void(bool)>> stateCallbacks;
    std::unique_ptr<TcpThread> thread;
    const int threadPriority;
    std::mutex sendMutex;
    TcpFrameReader frameReader;
    std::vector<std::uint8_t> readBuffer;
};

} // namespace ovrin::ipc
