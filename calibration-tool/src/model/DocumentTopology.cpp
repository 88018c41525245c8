// Filter topologies of the project document: the device query, the default topology and lookups.
#include "model/OvrinDocument.h"

#include "utils/audio/StandardSampleRates.h"
#include "utils/logging/PeerText.h"
#include "utils/plugins/PluginCall.h"
#include "utils/text/ResultNames.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <velumo_io/Device.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace ovrin
{
namespace
{
// One topology the query asks a device about, with the names an answer must supply, separated by
// semicolons. parseTopologyAnswer splits that list and strikes names off as they arrive.
struct TopologyRow
{
    const char* name;
    const char* requiredParameters;
};

constexpr TopologyRow kTopologyParameters[] = {{"FIIR", "NbrOfFIRTaps;NbrOfIIRSections"},
                                               {"FIR", "NbrOfFIRTaps"}};

// Holds the reporter in a function-local static, so it is constructed on first use. Callers get a
// reference: setTopologyErrorReporter assigns through it, and showTopologyError tests it for being
// set.
std::function<void(const juce::String&)>& topologyErrorReporter()
{
    static std::function<void(const juce::String&)> reporter;
    return reporter;
}

// Hands the text to the reporter when one is set, and then no message box appears.
void showTopologyError(const juce::String& text)
{
    if (const auto& reporter = topologyErrorReporter())
    {
        reporter(text);
        return;
    }
    // Without a message manager nothing could show the box, so the text is dropped rather than a
    // manager being created here.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    // The box is posted to the message thread because the query may run on another one. The text
    // is captured by copy, since this function has returned by the time the lambda runs.
    juce::MessageManager::callAsync(
        [text]
        {
            juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                                        "Topology information error", text);
        });
}

log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** Splits at every separator character; empty pieces are kept. */
juce::StringArray splitKeepingEmpty(const juce::String& text, const char* separators)
{
    juce::StringArray parts;
    // Each character of separators splits on its own, and the empty last argument means that quote
    // marks get no special treatment.
    parts.addTokens(text, separators, {});
    return parts;
}

/** Parses one answer of a device into pairs; false with the error text when it is malformed. */
bool parseTopologyAnswer(const juce::String& answer, const TopologyRow& row, juce::StringPairArray& pairs,
                         juce::String& error)
{
    error.clear();
    juce::StringArray tokens;
    if (answer.isNotEmpty())
        tokens = splitKeepingEmpty(answer, ";");
    auto required = splitKeepingEmpty(row.requiredParameters, ";");

    for (const auto& token : tokens)
    {
        // Both '=' and the space separate, so "NbrOfFIRTaps=1000" gives two pieces and is
        // accepted, while "NbrOfFIRTaps = 1000" gives four and is not.
        const auto parts = splitKeepingEmpty(token, "= ");
        if (parts.size() == 2)
        {
            const auto& key = parts[0];
            if (required.contains(key, true))
            {
                pairs.set(key, parts[1]);
                // A name is struck off once seen, so the same name a second time counts as
                // erroneous.
                required.removeString(key, false);
            }
            else
            {
                error << "Device::getTopologyInformation returned erroneous parameter " << key << " for "
                      << row.name << " topology";
                break;
            }
        }
        else
            error << "Couldn't extract value pair for given parameter '" << token << "'\n";
    }

    // What decides is whether every required name was found. For FIR, "NbrOfFIRTaps=1000;X=1" is
    // accepted although X is erroneous, and the text collected on the way is dropped.
    // "X=1;NbrOfFIRTaps=1000" stops at X and fails with both messages.
    if (required.isEmpty())
    {
        error.clear();
        return true;
    }
    error << "Device::getTopologyInformation missing parameters '" << required.joinIntoString(",") << "' for "
          << row.name << " topology";
    return false;
}
} // namespace

void OvrinDocument::setTopologyErrorReporter(std::function<void(const juce::String&)> reporter)
{
    // An empty function brings the message box back.
    topologyErrorReporter() = std::move(reporter);
}

// Rebuilds the topology map and, from it, the list of filter sample rates. The lock is taken in
// short stretches and is not held during the calls into the device, so other threads can see the
// map cleared or half filled while the query runs. A null device leaves both empty.
void OvrinDocument::queryDeviceTopologies(velumo_io::Device* device)
{
    {
        const juce::ScopedLock sl(mutex);
        topology.clear();
    }
    if (device != nullptr)
    {
        // For log lines only.
        const juce::String deviceName =
            guardedPluginCall("name", {}, juce::String(), [device] { return quotePeerText(device->name()); });
        for (const auto& row : kTopologyParameters)
        {
            LOG4CPLUS_INFO(logger(), "Device '" << deviceName << "' topology information:");
            std::map<uint32_t, juce::StringPairArray> byRate;
            // Turned off when the topology is to be left out altogether, whatever rates were
            // already accepted.
            bool store = true;
            for (const uint32_t rate : utility::standardSampleRates())
            {
                // The device is told 500 bytes, fewer than the buffer has, and the last byte is
                // zeroed after the call so that reading the text ends inside the buffer.
                char buffer[512] = {};
                juce::String failure;
                // The answer is wrapped in an optional so that a failed call, which yields the
                // empty fallback, differs from every result code a device can return.
                const auto answered = guardedPluginCall(
                    "getTopologyInformation", deviceName, std::optional<velumo_io::EResult>(), failure,
                    [&]
                    { return std::optional(device->getTopologyInformation(row.name, rate, buffer, 500)); });
                if (!answered)
                {
                    LOG4CPLUS_ERROR(logger(),
                                    "Device::getTopologyInformation generated exception: " << failure);
                    store = false;
                    break;
                }
                const auto result = *answered;
                buffer[sizeof buffer - 1] = 0;

                if (result == velumo_io::Result_kSamplerateNotSupported)
                {
                    LOG4CPLUS_INFO(logger(), "Device '" << deviceName << "' doesn't support " << rate
                                                        << " sample rate");
                    continue;
                }
                if (result == velumo_io::Result_kTopologyNotSupported)
                {
                    LOG4CPLUS_WARN(logger(), "Device '" << deviceName << "' doesn't support " << row.name
                                                        << " topology");
                    store = false;
                    break;
                }
                if (result == velumo_io::Result_kOk)
                {
                    const auto text = juce::String::fromUTF8(buffer);
                    LOG4CPLUS_INFO(logger(), "FS: " << rate << " - '" << quotePeerText(text) << "'");
                    juce::StringPairArray pairs;
                    juce::String error;
                    if (parseTopologyAnswer(text, row, pairs, error))
                    {
                        byRate[rate] = pairs;
                        continue;
                    }
                    showTopologyError(error);
                    // Ends the rates for this topology but leaves store set: a bad answer at the
                    // third rate still keeps the two before it, and one at the first rate stores
                    // the topology with no rates.
                    break;
                }
                showTopologyError(
                    "Device::getTopologyInformation returned:\n'" + resultName(result) +
                    "'\n\nValid responses are Result_kSamplerateNotSupported, "
                    "Result_kTopologyNotSupported or Result_kOk (when topology information is set)");
                break;
            }
            if (store)
            {
                const juce::ScopedLock sl(mutex);
                topology.emplace(row.name, std::move(byRate));
            }
        }
    }

    // The filter rates are the union over the topologies, ascending and without duplicates: 48000
    // and 96000 for FIIR with 48000 for FIR give 48000, 96000. The lock is held through the
    // assignment so the list matches the map it came from.
    const juce::ScopedLock sl(mutex);
    std::vector<uint32_t> rates;
    for (const auto& entry : topology)
        for (const auto& byRate : entry.second)
            rates.push_back(byRate.first);
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    filterSampleRates = rates;
}

// Returns -1 when the topology or the rate is unknown, and defaultValue only when both are known
// but the key is absent. A value that does not start with a number reads as 0.
int OvrinDocument::getTopologyParameter(const char* topologyName, uint32_t rate, const juce::String& key,
                                        int defaultValue) const
{
    const juce::ScopedLock sl(mutex);
    const auto byName = topology.find(topologyName != nullptr ? topologyName : "");
    if (byName == topology.end())
        return -1;
    const auto byRate = byName->second.find(rate);
    if (byRate == byName->second.end())
        return -1;
    const auto& pairs = byRate->second;
    if (!pairs.containsKey(key))
        return defaultValue;
    return std::atoi(pairs[key].toRawUTF8());
}

bool OvrinDocument::hasTopology(const char* topologyName) const
{
    const juce::ScopedLock sl(mutex);
    return topologyName != nullptr && topology.count(topologyName) != 0;
}

TopologyMap OvrinDocument::getTopology() const
{
    // The copy is made under the lock, so the caller can walk it while a new query replaces the
    // map.
    const juce::ScopedLock sl(mutex);
    return topology;
}

uint32_t OvrinDocument::defaultFirTaps(uint32_t rate)
{
    // 1000 taps at 48 kHz, scaled with the rate and rounded up to a multiple of four: 44100 gives
    // 918 and then 920, while 96000 gives 2000. The product is formed in 64 bits so that it cannot
    // overflow.
    const auto taps = static_cast<uint32_t>(uint64_t(rate) * 1000u / 48000u);
    return (taps + 3u) & ~3u;
}

void OvrinDocument::setDefaultTopology()
{
    std::map<uint32_t, juce::StringPairArray> byRate;
    for (const uint32_t rate : utility::standardSampleRates())
    {
        juce::StringPairArray pairs;
        pairs.set("NbrOfFIRTaps", juce::String(defaultFirTaps(rate)));
        pairs.set("NbrOfIIRSections", "30");
        byRate[rate] = pairs;
    }
    const juce::ScopedLock sl(mutex);
    // emplace leaves an existing "FIIR" entry as it is, so the defaults only fill a gap. The list
    // of filter sample rates is not touched here.
    topology.emplace("FIIR", std::move(byRate));
}
} // namespace ovrin
