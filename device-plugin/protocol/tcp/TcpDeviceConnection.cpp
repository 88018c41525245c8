/*
 * Connects the TCP reader loop to the frame parser. Each step does one read and feeds it to
 * parse(), which calls dispatchOvrinIOMessage for every frame completed by those bytes, before the
 * step returns.
 */
#include "TcpDeviceConnection.h"

#include "PingHandler.h"

namespace ovrinio
{
namespace
{
ovrin::ipc::TcpConnection::Options connectionOptions(const ProtocolSettings& settings)
{
    ovrin::ipc::TcpConnection::Options options;
    options.sendTimeoutMs = settings.sendTimeoutMs;
    return options;
}
} // namespace

TcpDeviceConnection::TcpDeviceConnection(const juce::String& addressText, ProtocolSettings settings)
    : ovrin::ipc::TcpConnection(5, connectionOptions(settings)),
      OvrinIOEnvelopeParser(settings.partialFrameGapMs), protocolSettings(settings), address(addressText)
{
}

TcpDeviceConnection::~TcpDeviceConnection()
{
    // The heartbeat goes first: its thread sends over this connection and its destructor detaches
    // handlers from it.
    pingHandler.reset();
    disconnect(false); // the reader thread calls into this class: stop it before we go
}

juce::String TcpDeviceConnection::name() const
{
    return "TCP:" + address;
}

void TcpDeviceConnection::setPingHandler(std::unique_ptr<PingHandler> handler)
{
    // Replacing a heartbeat destroys the old one here, which waits for its thread to stop.
    pingHandler = std::move(handler);
}

bool TcpDeviceConnection::readNextMessageInt()
{
    std::uint8_t received[frame::receiveReadSize];
    const int n = readAvailable(received, int(sizeof received));
    if (n <= 0)
        return false; // closed by the peer (0 from a readable socket) or failed
    // Fetched for every read, so a changed preamble applies from the next read on.
    const auto preamble = frame::receivePreamble();
    parse(received, std::size_t(n), juce::Time::currentTimeMillis(), preamble);
    return true;
}

void TcpDeviceConnection::dispatchOvrinIOMessage(std::span<const std::uint8_t> frameAfterLength)
{
    // The block holds its own copy of the bytes, independent of the span.
    dispatchMessage(juce::MemoryBlock(frameAfterLength.data(), frameAfterLength.size()));
}

} // namespace ovrinio
