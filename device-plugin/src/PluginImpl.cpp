/*
 * Turns the settings into device records and the records into owned sessions that the host lists
 * by index. A scan drops the old sessions, lets findDevices() return either the configured device
 * or the search results, and passes each record to makeDevice(), which picks the factory by
 * version. A failure in one record is logged and costs just that device, while a failure in the
 * search ends the scan with no devices. Pointers from enumDevices() therefore hold only until the
 * next scan or the end of this object.
 */
#include "PluginImpl.h"

#include "log/PluginLog.h"
#include "logging/PeerText.h"

#include <log4cplus/loggingmacros.h>

#include <cctype>
#include <regex>

namespace ovrinio
{
namespace
{
constexpr const char* kDeviceKey = "Device";
constexpr const char* kVersionKey = "OvrinIOVersion";
constexpr const char* kTimeoutKey = "UPnPTimeout";
constexpr const char* kSearchTargetKey = "ST";

/** The decimal integer at the start of text (leading blanks and a sign allowed); nothing when no
    digit follows. Values beyond +-2^40 are clamped, so they fail range checks rather than wrap. */
std::optional<std::int64_t> leadingInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
    std::int64_t value = 0;
    // Clamping after each digit keeps value * 10 far below the 64-bit limit however long the text
    // is. Reading stops at the first non-digit, so "1400x" gives 1400.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::int64_t(1) << 40);
    return negative ? -value : value;
}
} // namespace

PluginImpl::PluginImpl(std::unique_ptr<PluginSettings> settings, DeviceFactories factories,
                       DeviceSearch search)
    : settings_(std::move(settings)), factories_(std::move(factories)), search_(std::move(search))
{
}

PluginImpl::~PluginImpl()
{
    // Done explicitly so that the sessions go from last to first while settings_, which the
    // factories received by reference, still exists.
    destroyDevices();
}

const char* PluginImpl::type() const
{
    return manufacturer();
}

const char* PluginImpl::manufacturer() const
{
    return kManufacturer;
}

const char* PluginImpl::version() const
{
    return kVersion;
}

const char* PluginImpl::date() const
{
    return kDate;
}

void PluginImpl::destroyDevices()
{
    // Popped one by one because clearing a vector does not promise this order.
    while (!devices_.empty())
        devices_.pop_back();
}

bool PluginImpl::scanForDevices()
{
    try
    {
        destroyDevices();
        for (const auto& record : findDevices())
            makeDevice(record);
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_ERROR(pluginLogger(), "Device scan failed: " << e.what());
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(pluginLogger(), "Device scan failed");
    }
    return !devices_.empty();
}

std::vector<UPnPDevice> PluginImpl::findDevices() const
{
    const auto logger = pluginLogger();
    const std::string device = settings_->getText(kDeviceKey, "");
    // Without the key, a configured device counts as second generation. A key with empty text
    // disables the configured device, and the search runs instead.
    const std::string versionText = settings_->getText(kVersionKey, "2");
    // The first group is greedy, so the last colon separates the port: "TCP:amp:1400" gives "amp"
    // and "1400", and "TCP:a:b:1400" gives host "a:b".
    static const std::regex manualDevice("TCP:(.*):(.*)", std::regex::ECMAScript);
    std::smatch match;
    if (!device.empty() && !versionText.empty() && std::regex_match(device, match, manualDevice))
    {
        // A configured device replaces the search, even when its port turns out to be unusable.
        const auto version = leadingInteger(versionText).value_or(0);
        LOG4CPLUS_INFO(logger, "Device is specified as " << device << ", skipping UPnP search");
        const auto port = leadingInteger(match[2].str());
        // Checked before the cast to 16 bits, where 65537 would turn into port 1.
        if (!port || *port < 1 || *port > 65535)
        {
            LOG4CPLUS_ERROR(logger,
                            "Device " << device << " skipped: its port is not a number from 1 to 65535");
            return {};
        }
        // Keeps the 32-bit cast from wrapping: 4294967298 would otherwise become version 2. Text
        // without a number has become 0, which passes here and is skipped with a warning in
        // makeDevice().
        if (version < 0 || version > 0xFFFFFFFF)
        {
            LOG4CPLUS_ERROR(logger, "Device " << device << " skipped: " << kVersionKey << " " << versionText
                                              << " is not a protocol version");
            return {};
        }
        return {UPnPDevice{std::uint32_t(version), match[1].str(), std::uint16_t(*port), {}}};
    }

    // A key that is present but empty is passed on as an empty target; only an absent key selects
    // the default.
    const std::string target = settings_->containsKey(kSearchTargetKey)
                                   ? settings_->getText(kSearchTargetKey, "")
                                   : std::string("upnp:rootdevice");
    // An absent key means 5000 ms, but text without a number means 0, for which the SSDP search
    // sends nothing.
    const auto timeoutMs = leadingInteger(settings_->getText(kTimeoutKey, "5000")).value_or(0);
    std::vector<UPnPDevice> records;
    // The USN keys are dropped, but their ascending order remains and decides the device indexes.
    for (auto& [usn, record] : search_(target, std::chrono::milliseconds(timeoutMs)))
        records.push_back(std::move(record));
    return records;
}

void PluginImpl::makeDevice(const UPnPDevice& record)
{
    const auto logger = pluginLogger();
    // Caught per record, so one unreachable device does not keep the rest from being made.
    try
    {
        std::unique_ptr<DeviceSession> session;
        if (record.version == 2)
            session = factories_.secondGeneration(record.host, record.port, *settings_);
        else if (record.version == 1)
            session = factories_.firstGeneration(record.host, record.port, record.name, *settings_);
        else
            LOG4CPLUS_WARN(logger, "Device " << record.host << ":" << record.port
                                             << " skipped: protocol version " << record.version
                                             << " is not supported");
        // A factory may return no session; dropping those here keeps the indexes of enumDevices()
        // free of empty entries.
        if (session != nullptr && session->device() != nullptr)
            devices_.push_back(std::move(session));
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_ERROR(logger, "Device " << record.host << ":" << record.port
                                          << " skipped: " << quotePeerText(e.what()).toStdString());
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(logger, "Device " << record.host << ":" << record.port << " skipped");
    }
}

bool PluginImpl::enumDevices(unsigned int index, velumo_io::Device** device) const
{
    // On false, *device is left unchanged. The host can count up from 0 until that happens; the
    // session keeps ownership of the device.
    if (device == nullptr || index >= devices_.size())
        return false;
    *device = devices_[index]->device();
    return true;
}

} // namespace ovrinio
