#pragma once

#include "Dispatcher.h"
#include "ProtocolSettings.h"

#include "ipc/Connection.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace ovrinio
{

enum ETransportType
{
    ETransportType_TCP = 0
};

/** Base of every device scanner; deleting it stops the search. */
class DeviceScanner
{
public:
    virtual ~DeviceScanner() = default;
};

/** What a scanner reports through. */
class IScanCallback
{
public:
    virtual ~IScanCallback() = default;
    virtual void scanStarted() = 0;
    /** typeWord "OvrinIO", connection text "TCP:host:port", the device's friendly name. */
    virtual void deviceFound(const juce::String& typeWord, const juce::String& connectionText,
                             const juce::String& deviceName) = 0;
    virtual void scanFinished() = 0;
};

/** A connection manager for one kind of connection text. */
class OvrinIODeviceManager
{
public:
    virtual ~OvrinIODeviceManager() = default;
    virtual juce::String getTypeString() const = 0;
    virtual ETransportType getTransportType() const = 0;
    /** A started scanner owned by the caller, or null when this manager cannot scan. */
    virtual std::unique_ptr<DeviceScanner> createDeviceScanner(IScanCallback* callback,
                                                               const juce::String& searchTarget) const = 0;
    /** A connected connection owned by the caller, or null (the reason is logged). */
    virtual std::unique_ptr<ovrin::ipc::Connection> createConnection(const juce::String& address) const = 0;
    virtual void registerConnectionLostCallback(Dispatcher* dispatcher,
                                                std::function<void()> callback) const = 0;
};

/** Connections to first-generation devices from "host:port" address texts. */
class TcpDeviceConnectionManager : public OvrinIODeviceManager
{
public:
    /** Makes the network scanner of the device discovery (it lives with the discovery code). */
    using ScannerFactory = std::function<std::unique_ptr<DeviceScanner>(IScanCallback* callback,
                                                                        const juce::String& searchTarget)>;

    explicit TcpDeviceConnectionManager(ProtocolSettings settings = {}, ScannerFactory scannerFactory = {});

    juce::String getTypeString() const override { return "TCP"; }
    ETransportType getTransportType() const override { return ETransportType_TCP; }
    std::unique_ptr<DeviceScanner> createDeviceScanner(IScanCallback* callback,
                                                       const juce::String& searchTarget) const override;
    /** Connects to host:port (time-out from the settings). Refuses ports outside 1-65535. */
    std::unique_ptr<ovrin::ipc::Connection> createConnection(const juce::String& address) const override;
    /** Attaches the heartbeat to the dispatcher's connection on first use and adds the callback. */
    void registerConnectionLostCallback(Dispatcher* dispatcher,
                                        std::function<void()> callback) const override;

private:
    ProtocolSettings settings;
    ScannerFactory scannerFactory;
};

/** Picks the connection manager for a connection text ("TCP:host:port") and sets the preamble
    that receivers hunt for. The plug-in library keeps one for the whole process. */
class OvrinIOManager
{
public:
    OvrinIOManager(ETransportType transportType, const juce::Array<juce::uint8>& preamble,
                   ProtocolSettings settings = {},
                   TcpDeviceConnectionManager::ScannerFactory scannerFactory = {});
    ~OvrinIOManager();

    /** A connected connection for the text, or null (no manager for its type word, or no connection). */
    std::unique_ptr<ovrin::ipc::Connection> createDeviceConnection(const juce::String& connectionText) const;

    ETransportType getTransportType() const noexcept { return transportType; }
    const OvrinIODeviceManager* findManager(const juce::String& typeWord) const;

private:
    ETransportType transportType;
    std::vector<std::unique_ptr<OvrinIODeviceManager>> managers;
};

} // namespace ovrinio
