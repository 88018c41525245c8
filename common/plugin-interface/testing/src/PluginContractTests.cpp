/*
 * Checks that a plug-in keeps the rules of the interface, once for each plug-in the tests are
 * instantiated with. SetUp opens the plug-in, scans and collects the device pointers in devices_,
 * which most tests then walk. Operations that return text are wrapped in a TextOperation, so the
 * same helpers can read them, probe their buffer handling and pass them a null buffer.
 * Out-arguments start with marker values that show whether a refused call wrote to them.
 */
#include <velumo_io/testing/PluginContract.h>

#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>
#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/KeyValueText.h>
#include <velumo_io/TextBuffer.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PluginContractTest);

namespace velumo_io::testing
{
namespace
{
// Loops over lists a plug-in hands out stop here, so a plug-in that never says "no more" fails
// instead of hanging.
constexpr unsigned int kListLimit = 1024;

// These markers are compared but never dereferenced. They are not null, so a plug-in that clears
// the out-argument on refusal is noticed too.
Device* const kUntouchedDevice = reinterpret_cast<Device*>(std::uintptr_t{0x5a5a5a5a});
FilterSet* const kUntouchedSet = reinterpret_cast<FilterSet*>(std::uintptr_t{0x5a5a5a5a});
Filter* const kUntouchedFilter = reinterpret_cast<Filter*>(std::uintptr_t{0x5a5a5a5a});
constexpr unsigned int kUntouchedRate = 0xdeadbeef;

// Building a std::string from a null pointer is undefined, so a null name is replaced by a
// readable text for the failure messages.
std::string deviceLabel(const Device& device)
{
    const char* name = device.name();
    return name != nullptr ? name : "(null name)";
}

// Counts the audio blocks that arrive and answers false to each. The counter is atomic because a
// device may deliver audio on a thread of its own.
class CountingCapture final : public ICaptureCallback
{
public:
    int captureChannel() override { return 0; }
    void captureStarted(unsigned int) override {}
    bool captureData(const float*, unsigned int) override
    {
        ++blocks;
        return false;
    }
    std::atomic<int> blocks{0};
};

// A rate no device enumerates.
unsigned int unsupportedRate(const std::vector<unsigned int>& rates)
{
    // The first candidate missing from the list wins: for the rates 12345 and 48000 the answer is
    // 1.
    for (const unsigned int candidate : {12345u, 1u, 3999999999u})
        if (std::find(rates.begin(), rates.end(), candidate) == rates.end())
            return candidate;
    // Reached only if the device lists all three candidates. Rate 0 is then left, which
    // SampleRatesAscendAndEndCleanly does not accept as an enumerated rate.
    return 0;
}

constexpr Device::EStimulus kStimulusKinds[] = {Device::kSineLogSweep, Device::kNoise,
                                                Device::kSubwooferLevelCal};
constexpr const char* kTopologies[] = {"FIIR", "FIR"};
} // namespace

// Device tests have nothing to check on a plug-in that found no devices.
#define VELUMO_SKIP_WITHOUT_DEVICES()                                                                        \
    if (devices_.empty())                                                                                    \
    GTEST_SKIP() << "the plug-in found no devices"

// A fatal failure here keeps the test body from running, so the tests can rely on an open plug-in
// and on device pointers that are not null.
void PluginContractTest::SetUp()
{
    opened_ = GetParam().open();
    ASSERT_NE(opened_, nullptr) << "the plug-in did not open";
    plugin().scanForDevices();
    for (unsigned int index = 0; index < kListLimit; ++index)
    {
        // Reset in every round, so that an answer of true without a written pointer shows up as
        // null and not as the previous device again.
        Device* device = nullptr;
        if (!plugin().enumDevices(index, &device))
            break;
        ASSERT_NE(device, nullptr) << "enumDevices(" << index << ") answered true with no device";
        devices_.push_back(device);
    }
    // A list that ends leaves the loop through the break with at most 1023 devices; a size of 1024
    // means that the limit ended it.
    ASSERT_LT(devices_.size(), kListLimit) << "enumDevices never answers false";
}

void PluginContractTest::TearDown()
{
    // The pointers lead into the plug-in, so they are dropped before it closes.
    devices_.clear();
    opened_.reset();
}

// Collects rates until the device answers false or the limit is reached. A result of 1024 entries
// therefore means that no end was seen, which callers have to check themselves if it matters to
// them.
std::vector<unsigned int> PluginContractTest::sampleRates(const Device& device)
{
    std::vector<unsigned int> rates;
    unsigned int rate = 0;
    for (unsigned int index = 0; index < kListLimit && device.enumerateSamplerates(index, &rate); ++index)
        rates.push_back(rate);
    return rates;
}

TEST_P(PluginContractTest, PluginTextsAreUtf8AndStable)
{
    const char* type = plugin().type();
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(isValidUtf8(type));
    // The copy keeps the characters while type keeps the pointer. Comparing the two after a rescan
    // shows whether the text behind a pointer that a host still holds has changed.
    const std::string typeBefore = type;
    for (const char* text : {plugin().manufacturer(), plugin().version(), plugin().date()})
        if (text != nullptr)
        {
            EXPECT_TRUE(isValidUtf8(text)) << text;
        }
    plugin().scanForDevices();
    EXPECT_EQ(typeBefore, type) << "the type text changed while the plug-in lives";
}

TEST_P(PluginContractTest, EnumDevicesStopsAtTheCountAndLeavesTheOutArgument)
{
    // The first index past the end finds an off-by-one error; UINT_MAX finds index arithmetic that
    // wraps, such as index + 1 becoming 0.
    for (const unsigned int index : {static_cast<unsigned int>(devices_.size()), UINT_MAX})
    {
        Device* device = kUntouchedDevice;
        EXPECT_FALSE(plugin().enumDevices(index, &device)) << "index " << index;
        EXPECT_EQ(device, kUntouchedDevice) << "index " << index;
    }
}

TEST_P(PluginContractTest, RescanHandsOutTheSameNumberOfDevices)
{
    const std::size_t before = devices_.size();
    // A scan may destroy the earlier devices, as FakePlugin does, so from here on the pointers in
    // devices_ must not be used; the count was taken beforehand.
    plugin().scanForDevices();
    unsigned int count = 0;
    for (Device* device = nullptr; count < kListLimit && plugin().enumDevices(count, &device);)
        ++count;
    EXPECT_EQ(count, before);
}

TEST_P(PluginContractTest, DeviceNamesAndCapabilities)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        const char* name = device->name();
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(isValidUtf8(name)) << name;
        EXPECT_LE(std::count(name, name + std::strlen(name), '|'), 2) << name << ": at most three name parts";
        // Masking out the known bits leaves the unknown ones, so anything but zero is a capability
        // the host cannot interpret.
        EXPECT_EQ(device->getCapabilities() & ~kKnownCapabilities, 0u) << name << ": unknown capability bits";
    }
}

TEST_P(PluginContractTest, ChannelNamesFollowTheBufferRule)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        struct Side
        {
            const char* label;
            unsigned int count;
            // A member pointer lets one loop body check the input and the output names alike.
            EResult (Device::*nameOf)(unsigned int, char*, unsigned int) const;
        };
        for (const Side& side :
             {Side{"input", device->maxNoOfInputChannels(), &Device::getInputChannelName},
              Side{"output", device->maxNoOfOutputChannels(), &Device::getOutputChannelName}})
        {
            SCOPED_TRACE(side.label);
            for (unsigned int channel = 0; channel < side.count && channel < kListLimit; ++channel)
            {
                const TextOperation name = [&](char* buffer, unsigned int size)
                {
                    return (device->*side.nameOf)(channel, buffer, size);
                };
                const TextAnswer answer = readText(name);
                // A device may decline to name a channel. The buffer rule needs a text and is
                // checked only after Result_kOk, whereas a null buffer has to be refused in both
                // cases.
                ASSERT_TRUE(isOneOf(answer.result, {Result_kOk, Result_kNotImplemented}))
                    << "channel " << channel;
                if (answer.result == Result_kOk)
                {
                    EXPECT_TRUE(followsBufferRule(name)) << "channel " << channel;
                }
                EXPECT_TRUE(refusesNullBuffer(name)) << "channel " << channel;
            }
            // For two channels the indexes are 2, 1002 and 4294967295. A side without channels is
            // asked for index 0 here, which must be out of range as well.
            for (const unsigned int beyond : {side.count, side.count + 1000, UINT_MAX})
                EXPECT_EQ(readText([&](char* buffer, unsigned int size)
                                   { return (device->*side.nameOf)(beyond, buffer, size); })
                              .result,
                          Result_kIndexOutOfRange)
                    << "channel " << beyond;
        }
    }
}

TEST_P(PluginContractTest, SampleRatesAscendAndEndCleanly)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const auto rates = sampleRates(*device);
        ASSERT_LT(rates.size(), kListLimit) << "enumerateSamplerates never answers false";
        // The search finds the first neighbours where the left rate is greater than or equal to
        // the right one, so 48000, 44100 fails and so does a repeated 44100.
        EXPECT_TRUE(std::adjacent_find(rates.begin(), rates.end(), std::greater_equal<>()) == rates.end())
            << "rates are not strictly ascending";
        EXPECT_TRUE(std::none_of(rates.begin(), rates.end(), [](unsigned int rate) { return rate == 0; }));

        // The size of the list is the first index past its end. The marker shows whether the
        // refused call still wrote a rate.
        unsigned int rate = kUntouchedRate;
        EXPECT_FALSE(device->enumerateSamplerates(static_cast<unsigned int>(rates.size()), &rate));
        EXPECT_EQ(rate, kUntouchedRate);
        // Index 0 is valid on a device with rates, so there the null pointer alone has to cause
        // the refusal.
        EXPECT_FALSE(device->enumerateSamplerates(0, nullptr));
    }
}

TEST_P(PluginContractTest, StartRefusesAnUnsupportedRateAndDoesNotStream)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const unsigned int rate = unsupportedRate(sampleRates(*device));
        // One entry for channel 0, or an empty list on a device without outputs, so that the
        // channel count gives no second reason to refuse.
        const std::vector<int> channels(std::min(device->maxNoOfOutputChannels(), 1u), 0);
        CountingCapture capture;
        EXPECT_EQ(device->start(rate, channels.data(), static_cast<unsigned int>(channels.size()), &capture),
                  Result_kSamplerateNotSupported)
            << "rate " << rate;
        EXPECT_FALSE(device->isStimulusPlaying());
        const float sample = 0.0f;
        const unsigned int channel = 0;
        if (device->maxNoOfOutputChannels() > 0)
        {
            EXPECT_NE(device->playStimulus(&sample, 1, &channel, 1, nullptr), Result_kOk)
                << "a stimulus was accepted without a stream";
        }
        // Called although the start was refused: if the device streams after all, it has to end
        // before capture goes out of scope. The blocks are counted afterwards, so late ones are
        // included.
        device->stop();
        EXPECT_EQ(capture.blocks.load(), 0) << "captured audio arrived although the start failed";
    }
}

TEST_P(PluginContractTest, StartRefusesMoreChannelsThanTheDeviceHas)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const auto rates = sampleRates(*device);
        // Without a supported rate the device could refuse the start because of the rate, and the
        // channel check would prove nothing.
        if (rates.empty())
            continue;
        // One channel more than the device has, numbered from 0: a device with two outputs is
        // given 0, 1 and 2.
        const unsigned int count = device->maxNoOfOutputChannels() + 1;
        std::vector<int> channels(count);
        std::iota(channels.begin(), channels.end(), 0);
        EXPECT_EQ(device->start(rates.front(), channels.data(), count, nullptr),
                  Result_kNoOfChannelsNotSupported);
        // Ends a stream that was started in spite of the excess channel, so that it does not run
        // on into later checks.
        device->stop();
    }
}

TEST_P(PluginContractTest, TopologyInformation)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const auto rates = sampleRates(*device);
        // The argument checks also run on a device that lists no rates, with 48000 as the
        // fallback.
        const unsigned int rate = rates.empty() ? 48000u : rates.front();
        char buffer[256] = {};
        // Each of the next three calls has one bad argument, and the result has to name exactly
        // that one.
        EXPECT_EQ(device->getTopologyInformation(nullptr, rate, buffer, sizeof buffer),
                  Result_kParameterNull);
        EXPECT_EQ(device->getTopologyInformation("FIIR", rate, nullptr, sizeof buffer),
                  Result_kParameterNull);
        EXPECT_EQ(device->getTopologyInformation("NoSuchTopology", rate, buffer, sizeof buffer),
                  Result_kTopologyNotSupported);

        for (const char* topology : kTopologies)
        {
            for (const unsigned int each : rates)
            {
                const TextOperation query = [&](char* out, unsigned int size)
                {
                    return device->getTopologyInformation(topology, each, out, size);
                };
                const TextAnswer answer = readText(query);
                SCOPED_TRACE(std::string(topology) + " at " + std::to_string(each) + " Hz");
                // A device may lack a topology entirely or only at some rates, so both refusals
                // are accepted for every combination; the text is checked only where there is one.
                ASSERT_TRUE(isOneOf(answer.result, {Result_kOk, Result_kSamplerateNotSupported,
                                                    Result_kTopologyNotSupported}));
                if (answer.result != Result_kOk)
                    continue;
                EXPECT_TRUE(isKeyValueText(answer.text));
                const auto pairs = KeyValueText::parse(answer.text);
                ASSERT_TRUE(pairs.has_value());
                EXPECT_TRUE(pairs->getUnsigned("NbrOfFIRTaps").has_value()) << answer.text;
                // Both topologies must state their FIR taps, but only FIIR has to state a number
                // of IIR sections.
                if (std::string_view(topology) == "FIIR")
                {
                    EXPECT_TRUE(pairs->getUnsigned("NbrOfIIRSections").has_value()) << answer.text;
                }
                EXPECT_TRUE(followsBufferRule(query));
            }
        }
    }
}

TEST_P(PluginContractTest, StimulusParameters)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const auto rates = sampleRates(*device);
        for (const Device::EStimulus kind : kStimulusKinds)
        {
            for (const unsigned int rate : rates)
            {
                SCOPED_TRACE("kind " + std::to_string(kind) + " at " + std::to_string(rate) + " Hz");
                const TextOperation query = [&](char* out, unsigned int size)
                {
                    return device->queryStimulus(kind, rate, out, size);
                };
                const TextAnswer answer = readText(query);
                // A device need not offer every stimulus kind at every rate, so refusals pass and
                // only an answer of Result_kOk is examined further.
                ASSERT_TRUE(isOneOf(answer.result, {Result_kOk, Result_kSamplerateNotSupported,
                                                    Result_kNotImplemented, Result_kFailed}));
                if (answer.result != Result_kOk)
                    continue;
                EXPECT_TRUE(isKeyValueText(answer.text));
                const auto pairs = KeyValueText::parse(answer.text);
                ASSERT_TRUE(pairs.has_value());
                // All these keys are optional, but a key that is present must hold a number.
                // Frequencies and amplitudes may have a fraction; the keys in the second list must
                // be whole numbers.
                for (const char* key : {"StartFreq", "EndFreq", "RampStartFreq", "RampEndFreq",
                                        "RampFinalAmplitude", "FadeOutTailHz"})
                    if (pairs->contains(key))
                    {
                        EXPECT_TRUE(pairs->getDouble(key).has_value()) << key << " in " << answer.text;
                    }
                for (const char* key : {"Length", "Silence", "Periods"})
                    if (pairs->contains(key))
                    {
                        EXPECT_TRUE(pairs->getInteger(key).has_value()) << key << " in " << answer.text;
                    }
                EXPECT_TRUE(followsBufferRule(query));
                // The size is not zero, so the null pointer is the only reason to refuse.
                EXPECT_EQ(device->queryStimulus(kind, rate, nullptr, 64), Result_kParameterNull);
            }
        }
    }
}

TEST_P(PluginContractTest, LastErrorMessage)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const TextOperation lastError = [&](char* buffer, unsigned int size)
        {
            return device->getLastErrorMessage(buffer, size);
        };
        const TextAnswer first = readText(lastError);
        ASSERT_TRUE(isOneOf(first.result, {Result_kOk, Result_kNoErrors, Result_kNotImplemented}));
        // Checked whatever the result, so text delivered along with a refusal must be valid as
        // well.
        EXPECT_TRUE(isValidUtf8(first.text));
        // Some devices clear the text when it is read; the buffer rule is checked only on a text
        // that is still there.
        if (first.result == Result_kOk && readText(lastError).text == first.text)
        {
            EXPECT_TRUE(followsBufferRule(lastError));
        }
        // A device without this operation may say so, but neither Result_kOk nor Result_kNoErrors
        // is accepted for a null buffer.
        const EResult withNull = device->getLastErrorMessage(nullptr, 64);
        EXPECT_TRUE(isOneOf(withNull, {Result_kParameterNull, Result_kNotImplemented}));
    }
}

TEST_P(PluginContractTest, ChannelNameByConfigurationIsNotImplemented)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        char buffer[64] = {};
        EXPECT_EQ(device->getChannelName(Device::kDefaultConfiguration, 0, buffer, sizeof buffer),
                  Result_kNotImplemented)
            << deviceLabel(*device);
    }
}

TEST_P(PluginContractTest, VolumeTextStaysInsideTheBuffer)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        constexpr unsigned int kSmallSize = 4;
        // The device is told of 4 bytes out of 12. The other 8 hold 0x5a, so an overrun of up to 8
        // bytes stays inside the array and can be seen.
        char buffer[kSmallSize + 8];
        std::memset(buffer, 0, kSmallSize); // the host zero-fills what it offers
        std::memset(buffer + kSmallSize, 0x5a, sizeof buffer - kSmallSize);
        const float volume = device->getMasterVolume(buffer, kSmallSize);
        // Only exactly -1 or a value from 0 to 1 passes: -0.5 and 1.5 fail, and so does NaN,
        // because all its comparisons here are false.
        EXPECT_TRUE(volume == -1.0f || (volume >= 0.0f && volume <= 1.0f)) << volume;
        // A terminator within 4 bytes leaves room for at most three characters, so a longer text
        // has to be cut.
        EXPECT_NE(std::memchr(buffer, '\0', kSmallSize), nullptr) << "the volume text is not terminated";
        EXPECT_TRUE(
            std::all_of(buffer + kSmallSize, buffer + sizeof buffer, [](char c) { return c == 0x5a; }))
            << "bytes past the buffer were written";
        const float maxAttenuation = device->getChannelMaxAttenuation();
        EXPECT_TRUE(std::isfinite(maxAttenuation) && maxAttenuation >= 0.0f) << maxAttenuation;
        // No channel has this number, so the call must be refused even though an attenuation of 0
        // is harmless.
        EXPECT_FALSE(device->setChannelAttenuation(UINT_MAX, 0.0f));
    }
}

TEST_P(PluginContractTest, FilterSlotsAndSets)
{
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const unsigned int slots = device->getNumberOfSlots();
        // Without slots no index could be below the count, so the active slot is left unchecked.
        if (slots > 0)
        {
            EXPECT_LT(device->getActiveSlot(), slots);
        }
        // The loop goes one slot past the last: with two slots it asks for 0, 1 and 2, and slot 2
        // must hold no sets.
        for (unsigned int slot = 0; slot <= slots && slot < kListLimit; ++slot)
        {
            unsigned int index = 0;
            // The marker is put back after each set. An answer of true without a written pointer
            // is therefore caught inside the loop, and the final false must leave the marker
            // alone. The filter loop below works the same way.
            FilterSet* set = kUntouchedSet;
            for (; index < kListLimit && device->enumFilterSets(slot, index, &set); ++index)
            {
                ASSERT_TRUE(set != nullptr && set != kUntouchedSet);
                ASSERT_NE(set->name(), nullptr);
                ASSERT_NE(set->description(), nullptr);
                EXPECT_TRUE(isValidUtf8(set->name()));
                unsigned int filterIndex = 0;
                Filter* filter = kUntouchedFilter;
                for (; filterIndex < kListLimit && set->enumFilters(filterIndex, &filter); ++filterIndex)
                {
                    ASSERT_TRUE(filter != nullptr && filter != kUntouchedFilter);
                    // A filter has to belong to an existing output channel, so a device without
                    // outputs cannot have any.
                    EXPECT_LT(filter->getChannelIndex(), device->maxNoOfOutputChannels());
                    filter = kUntouchedFilter;
                }
                EXPECT_LT(filterIndex, kListLimit) << "enumFilters never answers false";
                EXPECT_EQ(filter, kUntouchedFilter);
                set = kUntouchedSet;
            }
            EXPECT_LT(index, kListLimit) << "enumFilterSets never answers false";
            EXPECT_EQ(set, kUntouchedSet) << "slot " << slot;
            if (slot == slots)
            {
                EXPECT_EQ(index, 0u) << "a slot beyond the count holds sets";
            }
        }
    }
}

TEST_P(PluginContractTest, Version5Operations)
{
    // This must come before the cast to Device2 below, because the devices of a version 4 plug-in
    // need not be of that type.
    if (!isVersion5())
        GTEST_SKIP() << "a version 4 plug-in";
    VELUMO_SKIP_WITHOUT_DEVICES();
    for (const Device* device : devices_)
    {
        SCOPED_TRACE(deviceLabel(*device));
        const auto& device2 = static_cast<const Device2&>(*device);
        // Both answers are allowed; the call only has to return without throwing.
        device2.isConnected();
        const TextOperation serial = [&](char* buffer, unsigned int size)
        {
            return device2.getSerialNumber(buffer, size);
        };
        const TextAnswer answer = readText(serial);
        ASSERT_TRUE(isOneOf(answer.result, {Result_kOk, Result_kFailed, Result_kNotImplemented}));
        if (answer.result == Result_kOk)
        {
            EXPECT_TRUE(followsBufferRule(serial));
        }
        // The null buffer has to be refused even by a device that has no serial number to give.
        EXPECT_TRUE(refusesNullBuffer(serial));
    }
}

} // namespace velumo_io::testing
