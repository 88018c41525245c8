/*
 * Turns a connection text such as TCP:host:5000 into an open device connection. OvrinIOManager
 * splits off the type word, finds the manager for it and passes on the rest, from which
 * TcpDeviceConnectionManager takes the host and port. Failure at either step comes back as null,
 * so callers must check the result. The heartbeat is attached separately, once a Dispatcher owns
 * the connection, through registerConnectionLostCallback.
 */
#include "ConnectionManagers.h"

#include "PingHandler.h"
#include "ProtocolLog.h"
#include "TcpDeviceConnection.h"

#include <log4cplus/loggingmacros.h>

namespace ovrinio
{
namespace
{
/** The decimal integer at the start of text (leading blanks and a sign allowed), 0 when none;
    values beyond the int range are clamped, so they fail the port check rather than wrap. */
std::int64_t leadingInteger(const juce::String& text)
{
    auto s = text.trimStart();
    bool negative = false;
    if (s.startsWithChar('-') || s.startsWithChar('+'))
    {
        negative = s.startsWithChar('-');
        s = s.substring(1);
    }
    std::int64_t value = 0;
    for (auto c : s)
    {
        if (!juce::CharacterFunctions::isDigit(c))
            break;
        // The cap is applied after every digit, so value * 10 stays near 1.1e13 at most and cannot
        // overflow, however long the digit run is.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t(1) << 40);
    }
    return negative ? -value : value;
}
} // namespace

TcpDeviceConnectionManager::TcpDeviceConnectionManager(ProtocolSettings s, ScannerFactory factory)
    : settings(s), scannerFactory(std::move(factory))
{
}

std::unique_ptr<DeviceScanner>
TcpDeviceConnectionManager::createDeviceScanner(IScanCallback* callback,
                                                const juce::String& searchTarget) const
{
    if (!scannerFactory)
        return nullptr;
    LOG4CPLUS_DEBUG(protocolLogger(), LOG4CPLUS_TEXT("ScanHandler"));
    return scannerFactory(callback, searchTarget.isEmpty() ? juce::String("upnp:rootdevice") : searchTarget);
}

std::unique_ptr<ovrin::ipc::Connection>
TcpDeviceConnectionManager::createConnection(const juce::String& address) const
{
    // Without a colon the whole text becomes the host and the port text is empty, which reads as
    // 0, so the address is refused before connectToSocket is tried.
    const auto host = address.upToFirstOccurrenceOf(":", false, false);
    const auto port = leadingInteger(address.fromFirstOccurrenceOf(":", false, false));
    if (port < 1 || port > 65535)
    {
        LOG4CPLUS_ERROR(protocolLogger(), "OvrinIO: Failed to connect to "
                                              << address.toStdString() << " (the port must be 1 to 65535)");
        return nullptr;
    }
    auto connection = std::make_unique<TcpDeviceConnection>(address, settings);
    if (!connection->connectToSocket(host, int(port), settings.connectTimeoutMs))
    {
        LOG4CPLUS_ERROR(protocolLogger(), "OvrinIO: Failed to connect to " << address.toStdString());
        return nullptr;
    }
    return connection;
}

void TcpDeviceConnectionManager::registerConnectionLostCallback(Dispatcher* dispatcher,
                                                                std::function<void()> callback) const
{
    if (dispatcher == nullptr || !callback)
        return;
    // The cast gives null both for a missing connection and for one of another type; the callback
    // is then dropped without notice.
    auto* connection = dynamic_cast<TcpDeviceConnection*>(dispatcher->getConnection());
    if (connection == nullptr)
        return;
    // Later registrations share the first handler. It is built on *dispatcher but held by the
    // connection, which is why ~Dispatcher removes it before anything else.
    if (connection->getPingHandler() == nullptr)
        connection->setPingHandler(
            std::make_unique<PingHandler>(*dispatcher, connection->settings().heartbeatIntervalMs));
    connection->getPingHandler()->addCallback(std::move(callback));
}

OvrinIOManager::OvrinIOManager(ETransportType type, const juce::Array<juce::uint8>& preamble,
                               ProtocolSettings settings,
                               TcpDeviceConnectionManager::ScannerFactory scannerFactory)
    : transportType(type)
{
    if (preamble.isEmpty())
        frame::setReceivePreamble({std::begin(frame::defaultPreamble), std::end(frame::defaultPreamble)});
    else
        frame::setReceivePreamble({preamble.begin(), preamble.end()});
    managers.push_back(std::make_unique<TcpDeviceConnectionManager>(settings, std::move(scannerFactory)));
}

OvrinIOManager::~OvrinIOManager()
{
    // Destroys the managers last to first; the vector's own destructor promises no order.
    while (!managers.empty())
        managers.pop_back();
}

const OvrinIODeviceManager* OvrinIOManager::findManager(const juce::String& typeWord) const
{
    for (const auto& manager : managers)
        if (manager->getTypeString().equalsIgnoreCase(typeWord))
            return manager.get();
    return nullptr;
}

std::unique_ptr<ovrin::ipc::Connection>
OvrinIOManager::createDeviceConnection(const juce::String& connectionText) const
{
    // TCP:host:5000 gives the type word TCP and the rest host:5000, because only the first colon
    // splits. A bare TCP finds its manager but hands it an empty address, which ends in null.
    const bool hasColon = connectionText.containsChar(':');
    const auto typeWord = hasColon ? connectionText.upToFirstOccurrenceOf(":", false, false) : connectionText;
    const auto rest = hasColon ? connectionText.fromFirstOccurrenceOf(":", false, false) : juce::String();
    const auto* manager = findManager(typeWord);
    return manager != nullptr ? manager->createConnection(rest) : nullptr;
}

} // namespace ovrinio
