// Reading the call layer's deadlines from the plug-in's settings.
#include "client_settings.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <map>

using namespace std::chrono_literals;
using ovi::client::client_settings;

namespace
{

class MapSettings final : public ovi::client::settings_source
{
public:
    std::map<std::string, std::string, std::less<>> values;

    std::optional<std::string> find_text(std::string_view key) const override
    {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
};

struct TimeoutCase
{
    const char* name;
    std::optional<std::string> text;
    std::chrono::milliseconds expected;
    bool warns;
};

void PrintTo(const TimeoutCase& c, std::ostream* out)
{
    *out << c.name;
}

const TimeoutCase timeoutCases[] = {
    {"Absent", std::nullopt, client_settings::default_call_timeout, false},
    {"Number", "750", 750ms, false},
    {"SurroundingBlanks", " 1500\n", 1500ms, false},
    {"NotANumber", "fast", client_settings::default_call_timeout, true},
    {"Empty", "", client_settings::default_call_timeout, true},
    {"TrailingText", "2000ms", client_settings::default_call_timeout, true},
    {"Fraction", "1.5", client_settings::default_call_timeout, true},
    {"TooLarge", "99999999999", client_settings::default_call_timeout, true},
    {"ZeroSwitchesTheDeadlineOff", "0", 0ms, true},
    {"NegativeSwitchesTheDeadlineOff", "-5", -5ms, true},
};

class TimeoutSetting : public testing::TestWithParam<TimeoutCase>
{
};

TEST_P(TimeoutSetting, GivesTheDeadlineAndWarnsAboutBadOrDisabledValues)
{
    const auto& c = GetParam();
    for (const auto key : {ovi::client::timeout_setting, ovi::client::transfer_timeout_setting})
    {
        SCOPED_TRACE(std::string(key));
        MapSettings settings;
        if (c.text)
            settings.values[std::string(key)] = *c.text;
        LogCapture log;
        const auto read = ovi::client::read_client_settings(settings, log.logger());
        const bool isCallTimeout = key == ovi::client::timeout_setting;
        const auto fallback =
            isCallTimeout ? client_settings::default_call_timeout : client_settings::default_transfer_timeout;
        const auto expected = c.expected == client_settings::default_call_timeout ? fallback : c.expected;
        EXPECT_EQ(isCallTimeout ? read.call_timeout : read.transfer_timeout, expected);
        EXPECT_EQ(isCallTimeout ? read.transfer_timeout : read.call_timeout,
                  isCallTimeout ? client_settings::default_transfer_timeout
                                : client_settings::default_call_timeout);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), c.warns ? 1u : 0u);
        if (c.warns)
        {
            EXPECT_EQ(lines[0].level, log4cplus::WARN_LOG_LEVEL);
            EXPECT_NE(lines[0].text.find(std::string(key)), std::string::npos) << lines[0].text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EndpointClientSettings, TimeoutSetting, testing::ValuesIn(timeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
