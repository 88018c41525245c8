#pragma once

#include "Utility.h"
#include "XmlNamespaces.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace upnp
{

/** Namespace of the network module descriptions, which holds the "x_features" element. */
inline constexpr const char* kNetworkModuleNamespace = "urn:schemas-ovrin-com:networkmodule-1-0";
/** Namespaces of the "x_port" element of first- and second-generation devices. */
inline constexpr const char* kFirstGenerationNamespace = "urn:schemas-halvex-com:ovrinio:1";
inline constexpr const char* kSecondGenerationNamespace = "urn:schemas-halvex-com:endpoint";

/** Bounds on what a description fetch accepts from the network. */
struct FetchLimits
{
    /** Time limit of one HTTP request (description or icon). */
    std::chrono::milliseconds requestTimeout{5000};
    /** Largest response body accepted (description or icon). */
    std::size_t maxBodyBytes = 256 * 1024;
    /** Deepest element nesting of a description. */
    std::size_t maxNesting = 64;
    /** Time limit of a whole fetch: the description and its icons. */
    std::chrono::milliseconds fetchTimeout{10000};
    /** Icons fetched of those a description lists (the first ones); the rest are left out. */
    std::size_t maxIcons = 8;
    /** Bytes of all icons of one device together; an icon beyond them is left out. */
    std::size_t maxIconBytes = 512 * 1024;
};

class cancellation;

/** When a fetch must give up: its deadline, and the session's cancellation (may be null). */
struct FetchControl
{
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    cancellation* cancel = nullptr;
};

/** One icon listed in a description. */
struct IconInfo
{
    /** Request path of the icon. */
    std::string url;
    int width = 0;
    int height = 0;
    std::string mimetype;
};

/** One icon fetched from the device. */
struct FetchedIcon
{
    std::string mimetype;
    std::string data;
    int width = 0;
    int height = 0;
};

/** A finished device description, as the discovery sessions deliver it. */
struct Device
{
    std::string manufacturer;
    std::string friendlyName;
    /** modelName, else modelNumber; may be empty. */
    std::string model;
    /** Dotted IPv4 address of the description's location. */
    std::string host;
    /** Set by the completion step. */
    std::string usn;
    /** TCP port of the device's protocol or service, 1 to 65535. */
    std::uint16_t port = 0;
    /** 1 first generation, 2 second generation. */
    std::uint32_t version = 0;
    /** Set by the completion step. */
    std::vector<FetchedIcon> icons;
};

/** The result of a description fetch: a Device with the location and the listed icons. */
struct OvrinIODevice : Device
{
    OvrinIODevice(std::string manufacturer, std::string friendlyName, std::string model,
                  utility::URLDetails url, std::uint16_t port, std::uint32_t version,
                  std::vector<IconInfo> iconList);

    utility::URLDetails url;
    std::vector<IconInfo> iconList;
};

/** The location's parts; throws std::runtime_error "url malformed" unless it is
    [http://]a.b.c.d:port[path] with a port from 1 to 65535 and a path without control characters
    or blanks. */
utility::URLDetails parse_location(const std::string& location);

/** First node of the sibling list starting at `node` (or below it, in document order) for which
    `search` returns a node; null when there is none. */
const xmlns::Node* find_node(const xmlns::Node* node,
                             const std::function<const xmlns::Node*(const xmlns::Node&)>& search);

/** Decides from a description body whether it describes a device of this system and which
    protocol and port it speaks. Throws std::runtime_error with the reason, a rapidxml parse error
    or a conversion error. Any thread. */
std::unique_ptr<OvrinIODevice> parse_ovrinio_device(const std::string& body, const utility::URLDetails& url,
                                                    const FetchLimits& limits = {});

/** Fetches the description at `location` and parses it. Blocks for up to one request time, and
    not beyond the control's deadline ("fetch time limit reached") or its cancellation. */
std::unique_ptr<OvrinIODevice> find_ovrinio_device(const std::string& location,
                                                   const FetchLimits& limits = {},
                                                   const FetchControl& control = {});

/** Sets the USN and fetches the first `maxIcons` listed icons while they fit in `maxIconBytes`
    and the control's deadline has not passed; an icon that fails or does not fit is left out
    (logged with the reason). */
std::unique_ptr<OvrinIODevice> complete_device(std::unique_ptr<OvrinIODevice> device, const std::string& usn,
                                               const FetchLimits& limits = {},
                                               const FetchControl& control = {});

/** The whole fetch for one search reply: the description and its icons, within one
    `fetchTimeout` from now; ends early when `cancel` (may be null) is cancelled. */
std::unique_ptr<OvrinIODevice> fetch_device(const std::string& location, const std::string& usn,
                                            const FetchLimits& limits = {}, cancellation* cancel = nullptr);

} // namespace upnp
