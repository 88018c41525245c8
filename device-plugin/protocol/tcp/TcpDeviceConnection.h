#pragma once

#include "EnvelopeParser.h"
#include "ProtocolSettings.h"

#include "ipc/TcpConnection.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace ovrinio
{

class PingHandler;

/** The connection to one first-generation device: a message-library TCP connection whose reader
    thread ("TcpThread", priority 5) runs the device frame parser instead of the library's own
    framing. Each complete frame goes to the connection's block entry point, that is to the
    Dispatcher. Owns the heartbeat once one is attached. Made by TcpDeviceConnectionManager. */
class TcpDeviceConnection : public ovrin::ipc::TcpConnection, public OvrinIOEnvelopeParser
{
public:
    explicit TcpDeviceConnection(const juce::String& address, ProtocolSettings settings = {});
    ~TcpDeviceConnection() override;

    /** "TCP:" followed by the address text. */
    juce::String name() const override;
    /** One receive step: reads what has arrived (at most 1024 bytes) and parses it. False when the
        peer closed the connection or the socket failed, which ends the reader thread. */
    bool readNextMessageInt() override;
    void dispatchOvrinIOMessage(std::span<const std::uint8_t> frameAfterLength) override;

    const juce::String& getAddress() const noexcept { return address; }
    const ProtocolSettings& settings() const noexcept { return protocolSettings; }

    /** The heartbeat, when a connection-lost callback has been registered. */
    PingHandler* getPingHandler() const noexcept { return pingHandler.get(); }
    void setPingHandler(std::unique_ptr<PingHandler> handler);

private:
    const ProtocolSettings protocolSettings;
    std::unique_ptr<PingHandler> pingHandler;
    juce::String address;
};

} // namespace ovrinio
