/*
 * Turns the text of three settings into the deadlines of the call layer. Each key takes the same
 * path: its text is looked up, trimmed and parsed as a whole number, and the result is either that
 * number or the default for the key. Unusable text costs a warning and not the load, so a mistake
 * under one key leaves the other two deadlines as configured.
 */
#include "client_settings.h"

#include <charconv>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ovi::client
{
namespace
{

// Gives nothing unless the whole trimmed text is one number that fits: " 1500\n" gives 1500,
// blanks alone give nothing.
std::optional<std::int32_t> parse_whole_number(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // std::from_chars accepts a minus sign but no plus sign, so "+750" would fail without this.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is not a digit, so "2000ms" yields 2000 with end
    // at the "m"; comparing end with the text's end rejects it. A number too large for 32 bits is
    // reported through error.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::chrono::milliseconds read_timeout(const settings_source& settings, std::string_view key,
                                       std::chrono::milliseconds fallback, const log4cplus::Logger& logger)
{
    const auto text = settings.find_text(key);
    if (!text)
        return fallback;
    const auto value = parse_whole_number(*text);
    if (!value)
    {
        LOG4CPLUS_WARN(logger, "Setting \"" << std::string(key) << "\" is not a number of milliseconds: \""
                                            << *text << "\"; using " << fallback.count() << " ms");
        return fallback;
    }
    // Only a warning: the value is still returned, and the client sets no deadline of its own for
    // it.
    if (*value <= 0)
        LOG4CPLUS_WARN(logger, "Setting \"" << std::string(key) << "\" is " << *value
                                            << ": endpoint calls wait without a deadline");
    return std::chrono::milliseconds{*value};
}

} // namespace

client_settings read_client_settings(const settings_source& settings, const log4cplus::Logger& logger)
{
    client_settings result;
    result.call_timeout =
        read_timeout(settings, timeout_setting, client_settings::default_call_timeout, logger);
    result.transfer_timeout =
        read_timeout(settings, transfer_timeout_setting, client_settings::default_transfer_timeout, logger);
    result.creation_timeout =
        read_timeout(settings, creation_timeout_setting, client_settings::default_creation_timeout, logger);
    return result;
}

} // namespace ovi::client
