// libFuzzer target: what the device discovery reads off the network. The first byte picks the
// mode: even, an SSDP datagram through the receiver's parsing (header lines and fields); odd, a
// device description through the description parser and its namespace resolver.
#include "DeviceDescription.h"
#include "DiscoverySession.h"
#include "Utility.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0)
    {
        const auto message = upnp::Receiver::parse_datagram(text.data(), text.size(), "10.0.0.7");
        if (message)
        {
            // A delivered message names no other host than the one that sent it.
            const auto parts = utility::split_location(message->location);
            if (parts && parts->host != "10.0.0.7")
                __builtin_trap();
        }
        for (const auto& [name, value] : utility::extract_headers(utility::split_lines(text, '\n')))
            if (name.empty() || utility::trim(name) != name || utility::trim(value) != value)
                __builtin_trap();
        return 0;
    }
    try
    {
        const auto device = upnp::parse_ovrinio_device(text, {"10.0.0.7", 80, "/dd.xml"});
        if (device->port == 0 || (device->version != 1 && device->version != 2) ||
            device->friendlyName.empty() || device->manufacturer.empty() || device->host != "10.0.0.7")
            __builtin_trap();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
