/*
 * Finds devices on the local network by SSDP search and reports those whose description names a
 * first-generation port. ScanHandler::run makes one DeviceHandler per IPv4 interface address; a
 * timer thread there sends the searches, and replies come back as pairs of USN and location. A
 * pair with both parts new becomes a LambdaJob in a thread pool, which fetches and parses the
 * description and passes a match to the listener. One lock guards the seen pairs and the
 * deviceFound calls. Shutdown follows the data: handlers stop first, because they feed the pool,
 * then the pool, because its jobs use the lock, and scanFinished comes last.
 */
#include "LegacyScanner.h"
#include "SsdpResponseBuffer.h"

#include "DeviceDescription.h"
#include "Utility.h"
#include "XmlNamespaces.h"

#include "ipc/ThreadPriority.h"
#include "ipc/UdpConnection.h"
#include "log/PluginLog.h"

#include <log4cplus/loggingmacros.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <map>
#include <set>

namespace ovrinio::legacy
{
namespace
{
using ovrin::ipc::toThreadPriority;

// TimerThread checks the time in steps of 100 ms, so the real gap between searches can be about
// 100 ms longer.
constexpr int kSearchPeriodMs = 3000;
// Sent as the MX header: the seconds over which a device may spread its reply, here as long as one
// search period.
constexpr int kMx = 3;
/** Largest description body read. */
constexpr juce::int64 kMaxDescriptionBytes = 256 * 1024;

log4cplus::Logger logger()
{
    return pluginLogger();
}

/** Wall-clock milliseconds, as the timer counts. */
juce::int64 nowMs()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Widened before multiplying, so the product does not depend on the width of tv_sec. 12 s and
    // 345678 us give 12345; the rest of a millisecond is cut off.
    return juce::int64(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

/** The text of an element and everything below it. */
std::string allText(const xmlns::Node& node)
{
    // Pieces are joined in document order without separators: "x<b>y</b>z" gives "xyz". The
    // recursion goes one call deeper per level, which parseDescription bounds by checking the
    // nesting before it parses.
    std::string text;
    for (const auto* child = node.first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() == rapidxml::node_data || child->type() == rapidxml::node_cdata)
            text.append(child->value(), child->value_size());
        else if (child->type() == rapidxml::node_element)
            text += allText(*child);
    }
    return text;
}

/** The digits of "OvrinIO-<digits>", nothing for any other text. */
std::optional<std::string> featuresDigits(const std::string& text)
{
    static const std::string head = "OvrinIO-";
    // The head is matched with its letter case. The size test is needed because a bare "OvrinIO-"
    // has no wrong character after the head and would otherwise pass with no digits;
    // "OvrinIO-5000" gives "5000".
    if (text.compare(0, head.size(), head) != 0 || text.size() == head.size() ||
        text.find_first_not_of("0123456789", head.size()) != std::string::npos)
        return std::nullopt;
    return text.substr(head.size());
}

/** The port of a whole decimal text from 1 to 65535, or nothing. */
std::optional<std::uint16_t> wholePort(const std::string& digits)
{
    // Signs, blanks and trailing letters are refused here, so the conversion below sees digits
    // alone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try
    {
        return utility::checked_port(digits);
    }
    catch (const std::exception&)
    {
        // "70000" passes the digit test but is out of range; the exception becomes "no port", so
        // the caller can log it and try the next element.
        return std::nullopt;
    }
}

// Fires a function at a fixed period from its own thread, in steps of 100 ms.
class TimerThread final : public juce::Thread
{
public:
    TimerThread(std::function<void()> f, int periodMs)
        : juce::Thread("TimerThread"), function(std::move(f)), period(periodMs)
    {
    }
    // Wakes the thread from its wait and gives it 500 ms to end, so the function must not block
    // for longer than that.
    ~TimerThread() override { stopThread(500); }

    void run() override
    {
        if (threadShouldExit())
            return;
        // The first call comes soon after the start, not after a whole period. Started at 1000,
        // next is 1100; a check at exactly 1100 does not pass the strict comparison, the one at
        // 1200 does, and with a period of 3000 next becomes 4200.
        auto next = nowMs() + 100;
        while (!threadShouldExit())
        {
            if (nowMs() > next)
            {
                // Set before the call, so the time the function takes counts towards the period,
                // and missed periods are not made up.
                next = nowMs() + period;
                if (function)
                    function();
            }
            wait(100);
        }
    }

private:
    std::function<void()> function;
    int period;
};

// One interface address: sends the searches from its own socket and reads the unicast replies.
class DeviceHandler final : public ovrin::ipc::UdpConnection
{
public:
    using ReplyFunction = std::function<void(const juce::String& usn, const juce::String& location)>;

    DeviceHandler(const juce::String& interfaceAddress_, int mx_, const juce::String& searchTarget_,
                  const SearchDestination& destination_, ReplyFunction reply)
        : ovrin::ipc::UdpConnection(0, -1, interfaceAddress_), replyFunction(std::move(reply)),
          searchTarget(searchTarget_), searchTargetBytes(searchTarget_.toStdString()),
          interfaceAddress(interfaceAddress_), destination(destination_), mx(mx_)
    {
        // Searches leave through this interface, whatever the routing table prefers.
        in_addr address{};
        // An address that does not parse as IPv4 leaves the socket's multicast interface as it
        // was.
        if (::inet_pton(AF_INET, interfaceAddress.toRawUTF8(), &address) == 1)
            ::setsockopt(getSocket().getRawSocketHandle(), IPPROTO_IP, IP_MULTICAST_IF, &address,
                         sizeof address);
        // The callback holds a bare this, so the timer thread must end before the handler does;
        // the destructor resets it first.
        timer = std::make_unique<TimerThread>([this] { sendSearch(); }, kSearchPeriodMs);
        timer->startThread(toThreadPriority(4));
        // Started only now, so the receive thread never sees a half-made handler.
        if (isConnected())
            startThread(toThreadPriority(5));
    }

    ~DeviceHandler() override
    {
        // The order matters: no search may use the socket once it is shut down, and the receive
        // thread must have ended before the members it reads are destroyed.
        timer.reset();
        signalThreadShouldExit();
        getSocket().shutdown();
        stopThread(1000);
    }

    // Handles at most one datagram per call. Only a failed wait returns false; a timeout or a
    // failed read returns true, so one bad read does not end reception.
    bool readNextMessageInt() override
    {
        const int ready = getSocket().waitUntilReady(true, 100);
        if (ready < 0)
            return false; // the socket was closed
        if (ready == 0)
            return true;
        char data[4096];
        juce::String sender;
        int senderPort = 0;
        // The connection is checked again because it may have gone during the wait; the -1 then
        // takes the same path as a failed read.
        const int n =
            isConnected() ? getSocket().read(data, int(sizeof data), false, sender, senderPort) : -1;
        if (n <= 0)
        {
            LOG4CPLUS_WARN(logger(), "Error reading datagram socket");
            return true;
        }
        // One datagram may complete no response, one or several; each is checked against the
        // sender of this datagram.
        for (const auto& response : received.add(data, std::size_t(n)))
        {
            LOG4CPLUS_TRACE(logger(), "Found start of HTTP response (@" << response.offset << ")");
            handleResponse(response.headers, sender);
        }
        if (!received.pending().empty())
            LOG4CPLUS_TRACE(logger(), "UPnp buffer not empty yet...");
        return true;
    }

private:
    void sendSearch()
    {
        // Runs on the timer thread. A failed send is only logged, since the next period sends
        // again.
        const auto request = searchRequest(searchTarget.toStdString(), mx);
        if (getSocket().write(destination.address, destination.port, request.data(), int(request.size())) < 0)
            LOG4CPLUS_WARN(logger(), "Sending M-SEARCH request failed!");
        else
            LOG4CPLUS_TRACE(logger(), "M-SEARCH request sent on IF " << interfaceAddress << "...");
    }

    void handleResponse(const ResponseHeaders& headers, const juce::String& sender)
    {
        // SsdpResponseBuffer stores names in capitals, so they must be asked for in capitals. A
        // missing field reads as empty, like one without a value.
        const auto field = [&headers](const char* name)
        {
            const auto found = headers.find(name);
            return found != headers.end() ? found->second : std::string();
        };
        if (!utility::equals_ignore_case(field("ST"), searchTargetBytes))
        {
            LOG4CPLUS_TRACE(logger(), "Search target " << searchTarget << " not found!");
            return;
        }
        const auto usnBytes = field("USN");
        const auto locationBytes = field("LOCATION");
        if (usnBytes.empty() || locationBytes.empty())
        {
            LOG4CPLUS_TRACE(logger(), "USN or LOCATION not set (USN=" << usnBytes << ", LOCATION="
                                                                      << locationBytes << ")");
            return;
        }
        // Texts are made only of valid UTF-8; a reply with other bytes names no usable device.
        for (const auto* value : {&usnBytes, &locationBytes})
            if (!juce::CharPointer_UTF8::isValidString(value->data(), int(value->size())))
            {
                LOG4CPLUS_DEBUG(logger(),
                                "Reply from " << sender << " ignored: USN or LOCATION is not UTF-8");
                return;
            }
        const auto usn = juce::String::fromUTF8(usnBytes.data(), int(usnBytes.size()));
        const auto location = juce::String::fromUTF8(locationBytes.data(), int(locationBytes.size()));
        if (juce::URL(location).getDomain() != sender)
        {
            LOG4CPLUS_DEBUG(logger(), "Location " << location << " is not on the replying host " << sender);
            return;
        }
        LOG4CPLUS_TRACE(logger(), "Location: " << location);
        if (replyFunction)
            replyFunction(usn, location);
        else
            LOG4CPLUS_ERROR(logger(), "No callback registered!!");
    }

    ReplyFunction replyFunction;
    juce::String searchTarget;
    // The search target as bytes, converted once, because header values arrive as bytes.
    std::string searchTargetBytes;
    juce::String interfaceAddress;
    const SearchDestination destination;
    int mx;
    std::unique_ptr<TimerThread> timer;
    // Touched only by readNextMessageInt, so it has no lock. It keeps the start of a response
    // until a later datagram completes it.
    SsdpResponseBuffer received;
};

// One fetch and parse of a description on a pool thread. A failure reports nothing and still
// finishes the job, so the pool does not run it again.
class LambdaJob final : public juce::ThreadPoolJob
{
public:
    using ResultFunction = std::function<void(const juce::String& connection, const juce::String& name)>;

    LambdaJob(juce::String location_, ResultFunction result_)
        : juce::ThreadPoolJob("LambdaJob"), location(std::move(location_)), result(std::move(result_))
    {
    }

    JobStatus runJob() override
    {
        juce::String connection;
        juce::String name;
        if (loadDeviceURL(location, connection, name) && result)
            result(connection, name);
        return jobHasFinished;
    }

private:
    juce::String location;
    ResultFunction result;
};

// One scan from start to deletion. The sets, lock, pool and handlers are locals of run, so they
// live exactly as long as the scan thread's work.
class ScanHandler final : public DeviceScanner, public juce::Thread
{
public:
    ScanHandler(IScanCallback* listener_, juce::String searchTarget_, SearchDestination destination_)
        : juce::Thread("ScanHandler"), listener(listener_), searchTarget(std::move(searchTarget_)),
          destination(std::move(destination_))
    {
    }

    ~ScanHandler() override
    {
        LOG4CPLUS_DEBUG(logger(), "~ScanHandler");
        // The flag is set before the wake-up; the other way round, run could wake, find no exit
        // request and sleep again. The 10 s leave room for run to stop the handlers and the pool.
        signalThreadShouldExit();
        notify();
        stopThread(10000);
    }

    void run() override
    {
        // Declared before the pool and the handlers because callbacks on their threads hold
        // references to it and to the sets.
        juce::CriticalSection scanLock;
        std::set<juce::String> seenUsns;
        std::set<juce::String> seenLocations;
        auto pool =
            std::make_unique<juce::ThreadPool>(juce::SystemStats::getNumCpus(), 0, toThreadPriority(6));

        LOG4CPLUS_DEBUG(logger(), "UPnP scanning thread started");
        listener->scanStarted();

        const auto target = searchTarget.isEmpty() ? juce::String("upnp:rootdevice") : searchTarget;
        // The listener is called under the lock, so deviceFound calls come one at a time; a slow
        // listener also holds up the handling of replies.
        const auto report = [this, &scanLock](const juce::String& connection, const juce::String& name)
        {
            const juce::ScopedLock lock(scanLock);
            listener->deviceFound("OvrinIO", connection, name);
        };
        const auto follow = [&](const juce::String& usn, const juce::String& location)
        {
            const juce::ScopedLock lock(scanLock);
            // Both parts must be new. USN A at L1 starts a job; B at L1 does not, but B is
            // recorded, so B at L2 starts none either. A location whose fetch failed is not tried
            // again in this scan.
            if (seenUsns.count(usn) == 0 && seenLocations.count(location) == 0)
            {
                LOG4CPLUS_DEBUG(logger(), "Added job entry " << location);
                // The true hands ownership of the job to the pool, which deletes it.
                pool->addJob(new LambdaJob(location, report), true);
            }
            seenUsns.insert(usn);
            seenLocations.insert(location);
        };

        std::vector<std::unique_ptr<DeviceHandler>> handlers;
        // Addresses are read once, so an interface that comes up later is not searched until a new
        // scan.
        for (const auto& address : interfaceAddresses())
        {
            LOG4CPLUS_DEBUG(logger(), "Starting UPnP handler for IP " << address);
            handlers.push_back(std::make_unique<DeviceHandler>(address, kMx, target, destination, follow));
        }

        // The wait has no time limit and may return for other reasons than an exit request, hence
        // the loop.
        while (!threadShouldExit())
            wait(-1);

        // Handlers go first, as their threads may still add jobs to the pool. The pool goes next,
        // so that no deviceFound call follows scanFinished.
        while (!handlers.empty())
            handlers.pop_back();
        pool.reset();
        listener->scanFinished();
        LOG4CPLUS_DEBUG(logger(), "UPnP scanning thread stopped");
    }

private:
    static juce::StringArray interfaceAddresses()
    {
        juce::StringArray addresses;
        for (const auto& address : juce::IPAddress::getAllAddresses(false))
            if (!address.isIPv6 && address != juce::IPAddress::broadcast())
                addresses.addIfNotAlreadyThere(address.toString());
        return addresses;
    }

    // Not owned. It must outlive the scanner, because scanFinished is called while the destructor
    // waits for the thread.
    IScanCallback* listener;
    juce::String searchTarget;
    const SearchDestination destination;
};

} // namespace

TcpDeviceConnectionManager::ScannerFactory scannerFactory(SearchDestination destination)
{
    return [destination](IScanCallback* listener,
                         const juce::String& searchTarget) -> std::unique_ptr<DeviceScanner>
    {
        if (listener == nullptr)
            return nullptr;
        auto scanner = std::make_unique<ScanHandler>(listener, searchTarget, destination);
        // Started only after construction is complete, so run sees every member set.
        scanner->startThread(toThreadPriority(5));
        return scanner;
    };
}

std::string searchRequest(const std::string& searchTarget, int mx)
{
    // HOST names the SSDP group even when the request is sent to another destination. The empty
    // line at the end closes the header block.
    return "M-SEARCH * HTTP/1.1\r\nHOST:" + std::string(kSsdpGroup) + ":" + std::to_string(kSsdpPort) +
           "\r\nST:" + searchTarget + "\r\nMAN:\"ssdp:discover\"\r\nMX:" + std::to_string(mx) + "\r\n\r\n";
}

// Goes through the direct children of the first device element in order; the first one with a
// valid port in a known namespace decides. The name may already be set when this returns false, so
// callers must use it only on success.
bool parseDescription(const std::string& body, const juce::String& host, juce::String& connection,
                      juce::String& name)
{
    // Must come before the parse, which recurses once per level: a deeply nested body could
    // exhaust the stack.
    if (xmlns::nesting_depth(body) > upnp::FetchLimits{}.maxNesting)
        return false;
    // The parser writes into its input and needs a closing zero, so it gets a copy. The nodes
    // point into this buffer, which therefore has to outlive the document.
    std::vector<char> buffer(body.begin(), body.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    try
    {
        document.parse<0>(buffer.data());
    }
    catch (const std::exception&)
    {
    }
    // A parse error is not final: rapidxml attaches a node once it is completely read, so a whole
    // root element followed by stray text is still used, while a root cut off halfway leaves no
    // node.
    const xmlns::Node* root = document.first_node();
    if (root == nullptr || root->type() != rapidxml::node_element)
    {
        LOG4CPLUS_WARN(logger(), "Failed getting device XML");
        return false;
    }

    const xmlns::Node* device = nullptr;
    for (auto* child = root->first_node(); child != nullptr && device == nullptr;
         child = child->next_sibling())
        if (child->type() == rapidxml::node_element &&
            utility::equals_ignore_case(std::string(child->name(), child->name_size()), "device"))
            device = child;
    if (device == nullptr)
    {
        LOG4CPLUS_WARN(logger(), "Failed getting device element");
        return false;
    }

    // Filled from the root's attributes alone: xmlns:ov="U" is stored as "ov" to "U", and a plain
    // xmlns is skipped for want of a colon.
    std::map<std::string, std::string> namespaces; // lower-case prefix to URI
    for (auto* attribute = root->first_attribute(); attribute != nullptr;
         attribute = attribute->next_attribute())
    {
        const std::string attributeName(attribute->name(), attribute->name_size());
        const auto colon = attributeName.rfind(':');
        if (colon == std::string::npos || colon + 1 == attributeName.size())
            continue;
        namespaces[juce::String(attributeName.substr(colon + 1)).toLowerCase().toStdString()] =
            std::string(attribute->value(), attribute->value_size());
    }

    for (auto* element = device->first_node(); element != nullptr; element = element->next_sibling())
    {
        if (element->type() != rapidxml::node_element)
            continue;
        const std::string local(xmlns::local_name(*element));
        const std::string whole(element->name(), element->name_size());
        if (utility::equals_ignore_case(local, "friendlyName"))
        {
            name = juce::String::fromUTF8(utility::trim(allText(*element)).c_str());
            continue;
        }
        // "ov:x_port" gives prefix "ov" and local name "x_port". Without a colon find returns
        // npos, the prefix is the whole name and equals the local one, and the element is skipped.
        const std::string prefix = whole.substr(0, whole.find(':'));
        if (prefix == local)
            continue;
        const auto ns = namespaces.find(juce::String(prefix).toLowerCase().toStdString());
        if (ns == namespaces.end() || ns->second.empty())
            continue;
        const auto text = utility::trim(allText(*element));
        std::optional<std::uint16_t> port;
        if (utility::equals_ignore_case(local, "x_features") &&
            utility::equals_ignore_case(ns->second, upnp::kNetworkModuleNamespace))
        {
            const auto digits = featuresDigits(text);
            port = digits ? wholePort(*digits) : std::nullopt;
            // A malformed value does not end the search; a later element may still supply the
            // port.
            if (!port)
            {
                LOG4CPLUS_WARN(logger(), "OvrinIO extension tag malformed, '" << text << "'");
                continue;
            }
        }
        else if (utility::equals_ignore_case(local, "x_port") &&
                 utility::equals_ignore_case(ns->second, upnp::kFirstGenerationNamespace))
        {
            port = wholePort(text);
            if (!port)
            {
                LOG4CPLUS_WARN(logger(), "OvrinIO port malformed, '" << text << "'");
                continue;
            }
        }
        else
            continue;
        LOG4CPLUS_INFO(logger(), "Found OvrinIO protocol handler");
        connection = "TCP:" + host + ":" + juce::String(int(*port));
        return true;
    }
    LOG4CPLUS_INFO(logger(), "Not a OvrinIO device!");
    LOG4CPLUS_TRACE(logger(), "Failed to find OvrinIO extension tag: XML = " << body);
    return false;
}

bool loadDeviceURL(const juce::String& location, juce::String& connection, juce::String& name)
{
    LOG4CPLUS_DEBUG(logger(), "Getting device XML from " << location);
    const juce::URL url(location);
    int status = 0;
    auto stream = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                            .withHttpRequestCmd("GET")
                                            .withConnectionTimeoutMs(1000)
                                            .withNumRedirectsToFollow(5)
                                            .withStatusCode(&status));
    if (stream == nullptr)
    {
        LOG4CPLUS_WARN(logger(), "Failed to connect to server @" << location);
        return false;
    }
    if (status != 200)
    {
        LOG4CPLUS_WARN(logger(), "Status code = " << status);
        return false;
    }
    juce::MemoryBlock body;
    // Reads one byte past the limit, so that a body of exactly 262144 bytes is accepted and a
    // longer one is noticed without reading it all.
    stream->readIntoMemoryBlock(body, kMaxDescriptionBytes + 1);
    if (juce::int64(body.getSize()) > kMaxDescriptionBytes)
    {
        LOG4CPLUS_WARN(logger(), "Device XML from " << location << " is too large");
        return false;
    }
    const std::string text(static_cast<const char*>(body.getData()), body.getSize());
    // The host is that of the original location, also when the request was redirected.
    return parseDescription(text, url.getDomain(), connection, name);
}

} // namespace ovrinio::legacy
