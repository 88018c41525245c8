#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace log4cplus
{
class Logger;
}

namespace ovi::client
{

/** Read-only key/value settings as the call layer sees them. The plug-in library's settings
    file implements this; tests use a small map. */
class settings_source
{
public:
    virtual ~settings_source() = default;

    /** The text stored under key, or nothing when the key is absent. */
    virtual std::optional<std::string> find_text(std::string_view key) const = 0;
};

/** Deadlines of the endpoint call layer. A deadline of zero or less means no deadline. */
struct client_settings
{
    static constexpr std::chrono::milliseconds default_call_timeout{2000};
    static constexpr std::chrono::milliseconds default_transfer_timeout{600000};
    static constexpr std::chrono::milliseconds default_creation_timeout{10000};

    /** Deadline of every unary call, counted from the moment its context is made. */
    std::chrono::milliseconds call_timeout = default_call_timeout;
    /** Deadline of the whole EndFilterTransfer progress stream: generous, because the device
        commits the filter set while it streams, but finite, so that a silent device cannot
        hold the host forever. */
    std::chrono::milliseconds transfer_timeout = default_transfer_timeout;
    /** Deadline of a device's creation as a whole (all the calls in which it describes itself),
        so that a device answering call after call cannot hold the scan. */
    std::chrono::milliseconds creation_timeout = default_creation_timeout;
};

/** Setting names, in milliseconds. */
inline constexpr std::string_view timeout_setting = "Timeout";
inline constexpr std::string_view transfer_timeout_setting = "FilterTransferTimeout";
inline constexpr std::string_view creation_timeout_setting = "CreationTimeout";

/** Reads the call layer's deadlines. An absent key gives the default. A text that is not a
    whole decimal number gives the default and a warning in logger (it must not switch the
    deadlines off by reading as 0). Zero or a negative number switches that deadline off, with
    a warning, because calls then wait on a silent device without limit. */
client_settings read_client_settings(const settings_source& settings, const log4cplus::Logger& logger);

} // namespace ovi::client
