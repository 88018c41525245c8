#pragma once

// UPnP device descriptions as the devices of this system and other UPnP devices publish them.

#include <string>

namespace descriptions
{

/** A root element declaring the UPnP device namespace and the prefixes "nm" (network module),
    "ov" (first generation) and "ep" (second generation), around `device`'s children. */
inline std::string wrap(const std::string& deviceChildren, const std::string& rootExtra = {})
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\""
           " xmlns:nm=\"urn:schemas-ovrin-com:networkmodule-1-0\""
           " xmlns:ov=\"urn:schemas-halvex-com:ovrinio:1\""
           " xmlns:ep=\"urn:schemas-halvex-com:endpoint\"" +
           rootExtra +
           ">\n"
           "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
           "  <device>\n" +
           deviceChildren +
           "  </device>\n"
           "</root>\n";
}

inline const std::string kNames = "    <deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
                                  "    <friendlyName>Living room</friendlyName>\n"
                                  "    <manufacturer>Halvex</manufacturer>\n"
                                  "    <modelName>HX-400</modelName>\n";

/** First generation announced by the network module's features element. */
inline std::string firstGenerationFeatures(const std::string& features = "OvrinIO-5000")
{
    return wrap(kNames + "    <nm:X_Features>" + features + "</nm:X_Features>\n");
}

/** Second generation with its port element. */
inline std::string secondGeneration(const std::string& port = "50051")
{
    return wrap(kNames + "    <ep:X_PORT>" + port + "</ep:X_PORT>\n");
}

/** A router's description: no element of this system. */
inline std::string router()
{
    return wrap("    <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>\n"
                "    <friendlyName>Router</friendlyName>\n"
                "    <manufacturer>Other</manufacturer>\n");
}

} // namespace descriptions
