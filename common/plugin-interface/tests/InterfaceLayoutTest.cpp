// The order of virtual operations is the binary interface between the application and plug-in
// libraries built separately; these tests pin every slot.

#include <velumo_io/VelumoIO.h>

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace velumo_io
{
namespace
{
// Itanium C++ ABI: a pointer to a virtual member function stores 1 + the byte offset of its vtable
// slot (and a this-adjustment of 0 for these single-inheritance interfaces).
template <typename MemberPointer> std::ptrdiff_t slotOf(MemberPointer member)
{
    // A member pointer has to be two words for the reading below. With another layout the build
    // stops here instead of comparing meaningless numbers.
    static_assert(sizeof(member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    // The bytes are copied because a member pointer can't be cast to an integer.
    std::memcpy(raw, &member, sizeof raw);
    // An even first word is the address of a function that isn't virtual, and a second word other
    // than 0 means a shifted base. Both give -1, which no expected slot equals, so the comparison
    // fails under the operation's name.
    if ((raw[0] & 1) == 0 || raw[1] != 0)
        return -1;
    // With 8-byte pointers, slot 2 lies at byte offset 16 and is stored as 17: (17 - 1) / 8 = 2.
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// VELUMO_SLOT fills this aggregate by position, so the order of the fields has to stay as it is.
struct Slot
{
    std::string operation;
    std::ptrdiff_t actual;
    std::ptrdiff_t expected;
};

// EXPECT rather than ASSERT lets one run report every slot that moved, which shows whether a
// single operation changed places or all later ones shifted.
void expectSlots(const std::vector<Slot>& slots)
{
    for (const Slot& slot : slots)
        EXPECT_EQ(slot.actual, slot.expected) << slot.operation;
}

// The first argument is used twice, once as text for the failure message and once as the member
// pointer to measure.
#define VELUMO_SLOT(member, expected)                                                                        \
    Slot                                                                                                     \
    {                                                                                                        \
#member, slotOf(member), expected                                                                    \
    }

using PlaySamples = EResult (Device::*)(const float*, unsigned int, const unsigned int*, unsigned int,
                                        IStimulusCallback*);
using PlayKind = EResult (Device::*)(Device::EStimulus, const unsigned int*, unsigned int,
                                     IStimulusCallback*);

// A virtual destructor declared first takes slots 0 and 1 in this ABI, one entry for the complete
// object and one for deletion, so the first operation stands at 2. Inserting or reordering
// operations shifts the later ones and breaks libraries that are already built.
TEST(InterfaceLayout, PluginSlots)
{
    expectSlots({VELUMO_SLOT(&Plugin::type, 2), VELUMO_SLOT(&Plugin::manufacturer, 3),
                 VELUMO_SLOT(&Plugin::version, 4), VELUMO_SLOT(&Plugin::date, 5),
                 VELUMO_SLOT(&Plugin::scanForDevices, 6), VELUMO_SLOT(&Plugin::enumDevices, 7)});
}

TEST(InterfaceLayout, DeviceAndDevice2Slots)
{
    // playStimulus is overloaded, so the casts choose which of the two functions is measured; they
    // hold slots 12 and 13. Device2 goes on at 37, right after the last slot of Device, 36. An
    // operation appended to Device would therefore move all those of Device2.
    expectSlots({
        VELUMO_SLOT(&Device::name, 2),
        VELUMO_SLOT(&Device::getCapabilities, 3),
        VELUMO_SLOT(&Device::maxNoOfInputChannels, 4),
        VELUMO_SLOT(&Device::getInputChannelName, 5),
        VELUMO_SLOT(&Device::maxNoOfOutputChannels, 6),
        VELUMO_SLOT(&Device::getOutputChannelName, 7),
        VELUMO_SLOT(&Device::enumerateSamplerates, 8),
        VELUMO_SLOT(&Device::defaultSamplerate, 9),
        VELUMO_SLOT(&Device::start, 10),
        VELUMO_SLOT(&Device::stop, 11),
        VELUMO_SLOT(static_cast<PlaySamples>(&Device::playStimulus), 12),
        VELUMO_SLOT(static_cast<PlayKind>(&Device::playStimulus), 13),
        VELUMO_SLOT(&Device::stopStimulus, 14),
        VELUMO_SLOT(&Device::isStimulusPlaying, 15),
        VELUMO_SLOT(&Device::queryStimulus, 16),
        VELUMO_SLOT(&Device::queryStimulusLatency, 17),
        VELUMO_SLOT(&Device::getNumberOfSlots, 18),
        VELUMO_SLOT(&Device::setActiveSlot, 19),
        VELUMO_SLOT(&Device::getActiveSlot, 20),
        VELUMO_SLOT(&Device::enumFilterSets, 21),
        VELUMO_SLOT(&Device::loadFilterSetFromPath, 22),
        VELUMO_SLOT(&Device::loadFilterSetFromXML, 23),
        VELUMO_SLOT(&Device::discardFilterSet, 24),
        VELUMO_SLOT(&Device::setFilteringEnabled, 25),
        VELUMO_SLOT(&Device::getFilteringEnabled, 26),
        VELUMO_SLOT(&Device::setMasterVolume, 27),
        VELUMO_SLOT(&Device::getMasterVolume, 28),
        VELUMO_SLOT(&Device::getChannelMaxAttenuation, 29),
        VELUMO_SLOT(&Device::setChannelAttenuation, 30),
        VELUMO_SLOT(&Device::getChannelAttenuation, 31),
        VELUMO_SLOT(&Device::getChannelName, 32),
        VELUMO_SLOT(&Device::getDeviceSettingsPanel, 33),
        VELUMO_SLOT(&Device::disposeOfSettingsPanel, 34),
        VELUMO_SLOT(&Device::getTopologyInformation, 35),
        VELUMO_SLOT(&Device::getLastErrorMessage, 36),
        VELUMO_SLOT(&Device2::isConnected, 37),
        VELUMO_SLOT(&Device2::loadFilterSetFromPathWithProgress, 38),
        VELUMO_SLOT(&Device2::loadFilterSetFromXMLWithProgress, 39),
        VELUMO_SLOT(&Device2::discardFilterSetWithProgress, 40),
        VELUMO_SLOT(&Device2::getSerialNumber, 41),
    });
}

TEST(InterfaceLayout, FilterSetAndFilterSlots)
{
    // Each interface has a table of its own, so the numbering starts again at 2 for Filter.
    expectSlots({VELUMO_SLOT(&FilterSet::name, 2), VELUMO_SLOT(&FilterSet::description, 3),
                 VELUMO_SLOT(&FilterSet::enumFilters, 4)});
    expectSlots({VELUMO_SLOT(&Filter::name, 2), VELUMO_SLOT(&Filter::description, 3),
                 VELUMO_SLOT(&Filter::getChannelIndex, 4), VELUMO_SLOT(&Filter::getGainRange, 5),
                 VELUMO_SLOT(&Filter::setGain, 6), VELUMO_SLOT(&Filter::getGain, 7),
                 VELUMO_SLOT(&Filter::getMaximumDelay, 8), VELUMO_SLOT(&Filter::setDelay, 9),
                 VELUMO_SLOT(&Filter::getDelay, 10), VELUMO_SLOT(&Filter::resetToDefaultGainAndDelay, 11)});
}

// The application implements these interfaces and the plug-in calls them, so here a shifted slot
// would make the library call the wrong function of the host.
TEST(InterfaceLayout, CallbackSlots)
{
    expectSlots({VELUMO_SLOT(&ICaptureCallback::captureChannel, 2),
                 VELUMO_SLOT(&ICaptureCallback::captureStarted, 3),
                 VELUMO_SLOT(&ICaptureCallback::captureData, 4)});
    expectSlots({VELUMO_SLOT(&IStimulusCallback::stimulusStarted, 2),
                 VELUMO_SLOT(&IStimulusCallback::stimulusFinished, 3),
                 VELUMO_SLOT(&IStimulusCallback::stimulusCompleted, 4)});
    expectSlots({VELUMO_SLOT(&IProgressCallback::message, 2), VELUMO_SLOT(&IProgressCallback::progress, 3)});
}

TEST(InterfaceLayout, EnumerationsAreFixedWidthWithFixedValues)
{
    // These checks run at compile time. The enumerations cross the library boundary by value, so
    // both sides have to agree on their width.
    static_assert(sizeof(EResult) == 4 && sizeof(Device::EStimulus) == 4 &&
                  sizeof(Device::EConfiguration) == 4);
    static_assert(sizeof(unsigned int) == 4, "capability bits and counts travel as 32-bit unsigned");
    EXPECT_EQ(Device::kSineLogSweep, 0);
    EXPECT_EQ(Device::kNoise, 1);
    EXPECT_EQ(Device::kSubwooferLevelCal, 2);
    EXPECT_EQ(Capability_kCapture, 0x1u);
    EXPECT_EQ(Capability_kHostStimulus, 0x2u);
    EXPECT_EQ(Capability_kMasterVolume, 0x4u);
    EXPECT_EQ(Capability_kSettingsPanel, 0x8u);
    EXPECT_EQ(Capability_kFilterSlots, 0x10u);
    // The mask is the union of the five bits above, 1 + 2 + 4 + 8 + 16 = 31 = 0x1F, and has to
    // grow with a new capability.
    EXPECT_EQ(kKnownCapabilities, 0x1Fu);
}

TEST(InterfaceLayout, ResultCodesHaveTheirNumbersAndNames)
{
    // The position in this table is the expected number, so a new code goes at the end and an
    // entry can't be moved for tidiness. Result_kBufferTooSmall, for example, stands at index 10
    // and has to have the value 10.
    const std::vector<std::pair<EResult, std::string>> codes = {
        {Result_kOk, "Result_kOk"},
        {Result_kFailed, "Result_kFailed"},
        {Result_kOutOfMemory, "Result_kOutOfMemory"},
        {Result_kIndexOutOfRange, "Result_kIndexOutOfRange"},
        {Result_kParameterNull, "Result_kParameterNull"},
        {Result_kNotImplemented, "Result_kNotImplemented"},
        {Result_kFileNotFound, "Result_kFileNotFound"},
        {Result_kChannelOverlap, "Result_kChannelOverlap"},
        {Result_kParsingFailed, "Result_kParsingFailed"},
        {Result_kTopologyNotSupported, "Result_kTopologyNotSupported"},
        {Result_kBufferTooSmall, "Result_kBufferTooSmall"},
        {Result_kSamplerateNotSupported, "Result_kSamplerateNotSupported"},
        {Result_kNoOfChannelsNotSupported, "Result_kNoOfChannelsNotSupported"},
        {Result_kNoErrors, "Result_kNoErrors"},
    };
    for (std::size_t value = 0; value < codes.size(); ++value)
    {
        EXPECT_EQ(static_cast<std::size_t>(codes[value].first), value) << codes[value].second;
        EXPECT_EQ(resultText(codes[value].first), "velumo_io::" + codes[value].second);
    }
    // 14 is the first number after the last code. Numbers outside the range give an empty text and
    // not a null pointer, which EXPECT_STREQ tells apart, so a caller can print the result for any
    // number a plug-in returns.
    EXPECT_STREQ(resultText(14), "");
    EXPECT_STREQ(resultText(-1), "");
    EXPECT_STREQ(resultText(42), "");
}

TEST(InterfaceLayout, LogLevelsAreLog4cplusLevels)
{
    // The levels are compared with the library's own constants, because a level travels as a plain
    // number and has to mean the same to the logger on the other side.
    EXPECT_EQ(LogLevel_kNotSet, log4cplus::NOT_SET_LOG_LEVEL);
    EXPECT_EQ(LogLevel_kTrace, log4cplus::TRACE_LOG_LEVEL);
    EXPECT_EQ(LogLevel_kDebug, log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_EQ(LogLevel_kInfo, log4cplus::INFO_LOG_LEVEL);
    EXPECT_EQ(LogLevel_kWarn, log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(LogLevel_kError, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(LogLevel_kFatal, log4cplus::FATAL_LOG_LEVEL);
    EXPECT_EQ(LogLevel_kOff, log4cplus::OFF_LOG_LEVEL);
}

} // namespace
} // namespace velumo_io
