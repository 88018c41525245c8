#pragma once

#include "DeviceSession.h"

#include <functional>
#include <memory>
#include <string>

namespace ovrinio
{

class PluginSettings;

namespace v1
{
/** A first-generation device reached over the TCP device protocol at host (dotted IPv4) and port,
    or nothing when no connection can be made. `name` is the friendly name (may be empty);
    `settings` are read for further keys and outlive the session. Caller's thread. */
std::unique_ptr<DeviceSession> createDevice(const std::string& host, unsigned int port,
                                            const std::string& name, const PluginSettings& settings);
} // namespace v1

namespace v2
{
/** A second-generation (endpoint) device at host and port. Throws the endpoint call layer's
    runtime error when the device cannot be reached or answers with an error. Caller's thread. */
std::unique_ptr<DeviceSession> createDevice(const std::string& host, unsigned int port,
                                            const PluginSettings& settings);
} // namespace v2

/** The device factories the plug-in object calls; tests replace them. */
struct DeviceFactories
{
    std::function<std::unique_ptr<DeviceSession>(const std::string& host, unsigned int port,
                                                 const std::string& name, const PluginSettings& settings)>
        firstGeneration;
    std::function<std::unique_ptr<DeviceSession>(const std::string& host, unsigned int port,
                                                 const PluginSettings& settings)>
        secondGeneration;

    /** ovrinio::v1::createDevice and ovrinio::v2::createDevice. */
    static DeviceFactories standard();
};

} // namespace ovrinio
