// The second-generation device is not part of the library yet: its factory makes no device, so a
// scan finds such devices but offers none to the host.

#include "DeviceFactories.h"

namespace ovrinio
{

std::unique_ptr<DeviceSession> v2::createDevice(const std::string&, unsigned int, const PluginSettings&)
{
    return nullptr;
}

} // namespace ovrinio
