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
    // std::less<> lets find() take the string_view directly, without building a std::string for
    // the key.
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
    // std::nullopt leaves the key out, which is silent; an empty string stores the key with no
    // text, which warns.
    std::optional<std::string> text;
    std::chrono::milliseconds expected;
    bool warns;
};

// GoogleTest finds this function by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const TimeoutCase& c, std::ostream* out)
{
    *out << c.name;
}

// "2000ms" contains the same number as the call default, so there only the warning shows that the
// text was rejected. "99999999999" is above 2147483647, the largest value the parser can hold.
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

/** One deadline setting: its key, the field it fills and that field's default. */
struct TimeoutKey
{
    std::string_view key;
    // A pointer to member, so that one loop can check all three deadlines.
    std::chrono::milliseconds client_settings::*field;
    std::chrono::milliseconds fallback;
};

const TimeoutKey timeoutKeys[] = {
    {ovi::client::timeout_setting, &client_settings::call_timeout, client_settings::default_call_timeout},
    {ovi::client::transfer_timeout_setting, &client_settings::transfer_timeout,
     client_settings::default_transfer_timeout},
    {ovi::client::creation_timeout_setting, &client_settings::creation_timeout,
     client_settings::default_creation_timeout},
};

TEST_P(TimeoutSetting, GivesTheDeadlineAndWarnsAboutBadOrDisabledValues)
{
    const auto& c = GetParam();
    // Each row runs once per key with fresh settings and a fresh log. For the transfer key, the
    // row "fast" expects 600000 ms, not the 2000 ms in the table, while "750" expects 750 ms for
    // every key.
    for (const auto& key : timeoutKeys)
    {
        SCOPED_TRACE(std::string(key.key));
        MapSettings settings;
        if (c.text)
            settings.values[std::string(key.key)] = *c.text;
        LogCapture log;
        const auto read = ovi::client::read_client_settings(settings, log.logger());
        // The table's expectations are written for the call deadline; a default stands for each key's own.
        const auto expected = c.expected == client_settings::default_call_timeout ? key.fallback : c.expected;
        // Only the key under test is set, so the other two fields must hold their defaults; a
        // value stored in the wrong field fails here.
        for (const auto& other : timeoutKeys)
            EXPECT_EQ(read.*other.field, &other == &key ? expected : other.fallback) << other.key;
        const auto lines = log.lines();
        // An assertion rather than an expectation, because lines[0] is read below. The zero case
        // also proves that good or absent values log nothing.
        ASSERT_EQ(lines.size(), c.warns ? 1u : 0u);
        if (c.warns)
        {
            EXPECT_EQ(lines[0].level, log4cplus::WARN_LOG_LEVEL);
            EXPECT_NE(lines[0].text.find(std::string(key.key)), std::string::npos) << lines[0].text;
        }
    }
}

// The row names become part of the test names, so they must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EndpointClientSettings, TimeoutSetting, testing::ValuesIn(timeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
