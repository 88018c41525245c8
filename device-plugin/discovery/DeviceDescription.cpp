/*
 * Turns the location from a search reply into a finished device. fetch_device sets one deadline
 * for the whole job; find_ovrinio_device then downloads the XML description, and
 * parse_ovrinio_device takes the texts, icon list, port and version from it; complete_device adds
 * the USN and the icons. A failure up to the end of the parse throws and yields no device, whereas
 * an icon that fails is logged and left out. The parsed tree points into a local buffer, so what
 * is kept is copied into strings.
 */
#include "DeviceDescription.h"

#include "HttpClient.h"

#include "log/PluginLog.h"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace upnp
{
namespace
{
using xmlns::Node;

std::string value_of(const Node& node)
{
    return {node.value(), node.value_size()};
}

const Node* child_named(const Node& parent, const char* name)
{
    return parent.first_node(name);
}

// A missing and an empty element both give an empty string, so the search below goes on looking in
// later nodes.
std::string child_value(const Node& parent, const char* name)
{
    const auto* child = child_named(parent, name);
    return child != nullptr ? value_of(*child) : std::string();
}

/** First child whose local name equals localName ignoring case and whose namespace is exactly uri. */
const Node* child_in_namespace(const Node& parent, const std::string& localName, std::string_view uri)
{
    for (const Node* child = parent.first_node(); child != nullptr; child = child->next_sibling())
        if (child->type() == rapidxml::node_element &&
            utility::equals_ignore_case(std::string(xmlns::local_name(*child)), localName) &&
            xmlns::namespace_uri(*child) == uri)
            return child;
    return nullptr;
}

/** std::stoi-like: the decimal int at the start (after blanks); throws when there is none. */
int leading_int(const std::string& text)
{
    return std::stoi(text);
}

/** Collects the device texts and icons while it walks; returns the features element. */
struct DescriptionSearch
{
    std::string friendlyName;
    std::string manufacturer;
    std::string model;
    std::vector<IconInfo> icons;

    // find_node calls this for each node in document order until it returns the features element,
    // so nodes after the one that holds it are not searched. Each field keeps its first non-empty
    // value.
    const Node* operator()(const Node& node)
    {
        if (node.type() != rapidxml::node_element && node.type() != rapidxml::node_document)
            return nullptr;
        if (friendlyName.empty())
            friendlyName = child_value(node, "friendlyName");
        if (manufacturer.empty())
            manufacturer = child_value(node, "manufacturer");
        if (model.empty())
            model = child_value(node, "modelName");
        // A modelNumber beside the other texts wins over a modelName in a later node.
        if (model.empty())
            model = child_value(node, "modelNumber");
        // leading_int throws on a missing or non-numeric width or height, and that rejects the
        // whole description, not just the icon.
        if (icons.empty())
            if (const auto* list = child_named(node, "iconList"))
                for (const Node* icon = list->first_node("icon"); icon != nullptr;
                     icon = icon->next_sibling())
                    icons.push_back({child_value(*icon, "url"), leading_int(child_value(*icon, "width")),
                                     leading_int(child_value(*icon, "height")),
                                     child_value(*icon, "mimetype")});
        return child_in_namespace(node, "x_features", kNetworkModuleNamespace);
    }
};

/** "OvrinIO-" followed by decimal digits only: the digits; nothing otherwise. */
std::optional<std::string> features_port(const std::string& value)
{
    // For example "OvrinIO-9100" gives "9100", while "OvrinIO-" and "OvrinIO-91a" give nothing.
    // The range is left to checked_port.
    static const std::string head = "OvrinIO-";
    if (value.compare(0, head.size(), head) != 0 || value.size() == head.size() ||
        value.find_first_not_of("0123456789", head.size()) != std::string::npos)
        return std::nullopt;
    return value.substr(head.size());
}

/** Time one request of a fetch may take: the request limit, cut to what is left before the
    deadline; throws once the deadline has passed. */
std::chrono::milliseconds request_time(const FetchLimits& limits, const FetchControl& control)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= control.deadline)
        throw std::runtime_error("fetch time limit reached");
    // With a 5000 ms limit and 3200 ms left the request gets 3200 ms; a default control, whose
    // deadline is the largest time point, gives the full limit.
    if (control.deadline - now >= limits.requestTimeout)
        return limits.requestTimeout;
    // The cast cuts fractions, so 0.4 ms left would become 0; the lower bound keeps the timeout at
    // 1 ms or more.
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(control.deadline - now));
}

void check_request_path(const std::string& path)
{
    // The path goes into an HTTP request, where a blank or line break would end it early or start
    // another header. unsigned char keeps bytes from 0x80 up from comparing as negative and being
    // rejected.
    for (const unsigned char c : path)
        if (c <= ' ' || c == 0x7f)
            throw std::runtime_error("url malformed");
}
} // namespace

OvrinIODevice::OvrinIODevice(std::string manufacturer_, std::string friendlyName_, std::string model_,
                             utility::URLDetails url_, std::uint16_t port_, std::uint32_t version_,
                             std::vector<IconInfo> iconList_)
    : url(std::move(url_)), iconList(std::move(iconList_))
{
    // These members belong to the base Device, so they cannot stand in the initializer list; host
    // is read from the member url because url_ has been moved from.
    manufacturer = std::move(manufacturer_);
    friendlyName = std::move(friendlyName_);
    model = std::move(model_);
    host = url.host;
    port = port_;
    version = version_;
}

utility::URLDetails parse_location(const std::string& location)
{
    const auto parts = utility::split_location(location);
    if (!parts)
        throw std::runtime_error("url malformed");
    check_request_path(parts->path);
    std::uint16_t port = 0;
    try
    {
        port = utility::checked_port(parts->port);
    }
    catch (const std::exception&)
    {
        throw std::runtime_error("url malformed");
    }
    return {parts->host, port, parts->path};
}

// Visits a node, then its subtree, then its next sibling. The recursion goes one call deeper per
// nesting level, so the depth check in parse_ovrinio_device also bounds the stack used here.
const Node* find_node(const Node* node, const std::function<const Node*(const Node&)>& search)
{
    for (; node != nullptr; node = node->next_sibling())
    {
        if (const auto* found = search(*node))
            return found;
        if (const auto* found = find_node(node->first_node(), search))
            return found;
    }
    return nullptr;
}

std::unique_ptr<OvrinIODevice> parse_ovrinio_device(const std::string& body, const utility::URLDetails& url,
                                                    const FetchLimits& limits)
{
    if (body.size() > limits.maxBodyBytes)
        throw std::runtime_error("description too large");
    std::string_view text(body);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // Checked on the raw text, because the parser itself recurses once per nested element.
    if (xmlns::nesting_depth(text) > limits.maxNesting)
        throw std::runtime_error("description nested too deeply");

    // rapidxml parses in place: it writes into the text and needs a closing zero, and its nodes
    // point into this buffer. The buffer must therefore outlive every use of document and
    // features.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    document.parse<0>(buffer.data());

    DescriptionSearch search;
    // std::ref makes the walk fill this search object; std::function would otherwise hold a copy
    // and the texts would be lost.
    const auto* features = find_node(document.first_node(), std::ref(search));
    if (search.friendlyName.empty() || search.manufacturer.empty())
        throw std::runtime_error("device friendlyName, manufacturer or modelName not found");

    std::uint16_t port = 0;
    std::uint32_t version = 1;
    const auto port_search = [](const char* uri)
    {
        return [uri](const Node& node)
        {
            return child_in_namespace(node, "x_port", uri);
        };
    };
    // The features element decides first, then a first-generation x_port, then a second-generation
    // one. A malformed features value throws instead of falling back to x_port.
    if (features != nullptr)
    {
        const auto digits = features_port(value_of(*features));
        if (!digits)
            throw std::runtime_error("X_Features value malformed");
        port = utility::checked_port(*digits);
    }
    else if (const auto* first = find_node(document.first_node(), port_search(kFirstGenerationNamespace)))
        port = utility::checked_port(value_of(*first));
    else if (const auto* second = find_node(document.first_node(), port_search(kSecondGenerationNamespace)))
    {
        port = utility::checked_port(value_of(*second));
        version = 2;
    }
    else
        throw std::runtime_error("not a ovrinio endpoint device");

    return std::make_unique<OvrinIODevice>(search.manufacturer, search.friendlyName, search.model, url, port,
                                           version, search.icons);
}

std::unique_ptr<OvrinIODevice> find_ovrinio_device(const std::string& location, const FetchLimits& limits,
                                                   const FetchControl& control)
{
    const auto url = parse_location(location);
    auto body = http_get(url, {}, {}, request_time(limits, control), limits.maxBodyBytes, control.cancel);
    if (body.empty())
        throw std::runtime_error("read error: no content");
    return parse_ovrinio_device(body, url, limits);
}

std::unique_ptr<OvrinIODevice> complete_device(std::unique_ptr<OvrinIODevice> device, const std::string& usn,
                                               const FetchLimits& limits, const FetchControl& control)
{
    device->usn = usn;
    std::size_t iconBytes = 0;
    for (std::size_t i = 0; i < device->iconList.size(); ++i)
    {
        const auto& icon = device->iconList[i];
        std::string stop;
        // Failed icons count towards maxIcons as well: with the default 8, indexes 0 to 7 are
        // tried and index 8 ends the loop.
        if (i == limits.maxIcons)
            stop = "more than " + std::to_string(limits.maxIcons) + " icons listed";
        else if (control.cancel != nullptr && control.cancel->cancelled())
            stop = "session ended";
        else if (std::chrono::steady_clock::now() >= control.deadline)
            stop = "fetch time limit reached";
        else if (iconBytes >= limits.maxIconBytes)
            stop = "icons above " + std::to_string(limits.maxIconBytes) + " bytes together";
        if (!stop.empty())
        {
            LOG4CPLUS_DEBUG(ovrinio::pluginLogger(), "Icons of " << device->friendlyName << " from "
                                                                 << icon.url << " on left out: " << stop);
            break;
        }
        try
        {
            check_request_path(icon.url);
            // iconBytes is below maxIconBytes here, so the subtraction cannot wrap. With the
            // default limits and 400 KiB already fetched, the next icon may take min(256, 112) =
            // 112 KiB.
            auto data =
                http_get(device->url, icon.url, icon.mimetype, request_time(limits, control),
                         std::min(limits.maxBodyBytes, limits.maxIconBytes - iconBytes), control.cancel);
            iconBytes += data.size();
            if (!data.empty())
                device->icons.push_back({icon.mimetype, std::move(data), icon.width, icon.height});
        }
        catch (const std::exception& e)
        {
            LOG4CPLUS_DEBUG(ovrinio::pluginLogger(), "Icon " << icon.url << " of " << device->friendlyName
                                                             << " left out: " << e.what());
        }
    }
    return device;
}

std::unique_ptr<OvrinIODevice> fetch_device(const std::string& location, const std::string& usn,
                                            const FetchLimits& limits, cancellation* cancel)
{
    // The clock starts before the description is requested, so if that takes 4 of the default 10
    // seconds, the icons share the remaining 6.
    const FetchControl control{std::chrono::steady_clock::now() + limits.fetchTimeout, cancel};
    return complete_device(find_ovrinio_device(location, limits, control), usn, limits, control);
}

} // namespace upnp
