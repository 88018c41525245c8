// The network device implementations are not part of the library yet: both factories make no
// device, so a scan finds the devices but offers none to the host.

#include "DeviceFactories.h"

namespace ovrinio
{

std::unique_ptr<DeviceSession> v1::createDevice(const std::string&, unsigned int, const std::string&,
                                                const PluginSettings&)
{
    return nullptr;
}

std::unique_ptr<DeviceSession> v2::createDevice(const std::string&, unsigned int, const PluginSettings&)
{
    return nullptr;
}

} // namespace ovrinio
