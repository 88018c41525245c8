/*
 * Checks when the project document counts as modified, what clearing and removing leave behind,
 * and how default groups, design rates and topology parameters follow from its settings. Tests of
 * the modified flag lower it by hand between steps, since the setters only raise it. The later
 * part scripts a fake device with one parameter string per topology and rate, lets the document
 * query it, and compares the stored rates, the filter rates and the errors shown. The removal hook
 * and the error reporter are static, so a test that sets one clears it before its locals go.
 */
#include "model/OvrinDocument.h"
#include "model/tests/ProjectFixtures.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_io/testing/CallLog.h>
#include <velumo_io/testing/FakeDevice.h>

#include <gtest/gtest.h>

namespace
{
using ovrin::OvrinDocument;
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;

class Document : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    // The order of these members matters: JUCE and the temporary home are in place before the
    // document is constructed, and both outlive it.
    testsupport::TemporaryHome home;
    OvrinDocument document;
};

// A setter compares the new value with the stored one and raises the flag only on a difference;
// setModified(false) is what lowers it. The resets between steps tie each expectation to the calls
// right before it.
TEST_F(Document, SettersMarkModifiedOnlyOnChangeAndNeverClearIt)
{
    document.srPlay = 0;
    document.record = "";
    document.filterSampleRates = std::vector<uint32_t>{};
    EXPECT_FALSE(document.isModified()) << "values equal to the defaults are no change";

    document.srPlay = 48000;
    EXPECT_TRUE(document.isModified());
    document.setModified(false);
    document.filterSampleRates = std::vector<uint32_t>{48000};
    EXPECT_TRUE(document.isModified()) << "vectors compare by elements";

    document.setModified(false);
    // This also creates the entry for channel 0, which the attenuation, subwoofer and no-EQ
    // setters below need; a fresh entry holds 0 and false.
    document.setChannelMapping(0, 2, "Left");
    EXPECT_TRUE(document.isModified());
    document.setModified(false);
    document.setChannelAttenuation(0, 0.0f);
    document.setSubwoofer(0, false);
    document.setNoEq(0, false);
    EXPECT_FALSE(document.isModified()) << "the stored values again";
    document.setChannelAttenuation(0, -3.0f);
    EXPECT_TRUE(document.isModified());
    document.setChannelAttenuation(0, -3.0f);
    EXPECT_TRUE(document.isModified()) << "sticky";
    EXPECT_EQ(document.getChannelAttenuation(0), -3.0f);
    EXPECT_EQ(document.getChannelName(0), "Left");
    document.setChannelMapping(0, 5, "");
    EXPECT_EQ(document.getChannelName(0), "Left") << "an empty name keeps the old one";

    document.setModified(false);
    document.setChannelAttenuation(7, -1.0f);
    EXPECT_FALSE(document.isModified()) << "a channel without an entry is left alone";
    // Reading a channel without an entry is allowed and gives the defaults, 0 dB and false.
    EXPECT_EQ(document.getChannelAttenuation(7), 0.0f);
    EXPECT_FALSE(document.isSubwoofer(7));
}

TEST_F(Document, ClearResetsViewStateWithoutMarkingAnEmptyProject)
{
    ovrin::ChannelsContainerConfig config;
    config.activeGroupId = 2;
    config.groups = {{0, {1, 2}}};
    config.filterConfig.FILTER = 1;
    document.setChannelConfig(config);
    // The view state is set back to its defaults but does not count as project content, so
    // clearing it alone leaves the flag down.
    document.clear();
    EXPECT_FALSE(document.isModified());
    EXPECT_EQ(document.getChannelConfig(), ovrin::ChannelsContainerConfig());

    // A stored target is content, in contrast to the view state above: clearing now marks the
    // document. The target goes, while the title survives.
    document.setChannelTarget(1, {});
    document.setModified(false);
    document.title = "Kept";
    document.setModified(false);
    document.clear();
    EXPECT_TRUE(document.isModified());
    ovrintoolbox::targetParamS target;
    EXPECT_FALSE(document.getChannelTarget(1, target));
    EXPECT_EQ(document.getDocumentTitle(), "Kept");
}

TEST_F(Document, RemovingAMeasurementRunsTheHookOnlyWhenOneWentAway)
{
    int calls = 0;
    // The hook captures a local counter by reference, so it has to be replaced before this
    // function returns.
    OvrinDocument::setMeasurementRemovedHook([&calls](OvrinDocument&) { ++calls; });
    EXPECT_FALSE(document.hasMeasurements());
    document.setMeasurement(new ovrin::MultiChannelMeasurement(2, false), 3);
    EXPECT_TRUE(document.hasMeasurements());
    document.setModified(false);
    EXPECT_FALSE(document.removeMeasurement(4));
    EXPECT_TRUE(document.isModified()) << "marked also without an entry";
    EXPECT_EQ(calls, 0);
    // The hook runs within the call, once for the entry that really went away.
    EXPECT_TRUE(document.removeMeasurement(3));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(document.getMeasurementIds().empty());
    OvrinDocument::setMeasurementRemovedHook({});
}

TEST_F(Document, DefaultGroupsFollowTheChannelCount)
{
    // Channels count from 1 here. The pairs are 1 and 2, 5 and 6, 7 and 8; channels 3 and 4 are
    // never paired, and a project of four channels gets no default group at all, not even the
    // front pair.
    const std::pair<uint32_t, ovrin::ChannelGroups> cases[] = {
        {1, {{0, {1}}}},
        {2, {{0, {1, 2}}}},
        {3, {{0, {1, 2}}}},
        {4, {}},
        {6, {{0, {1, 2}}, {1, {5, 6}}}},
        {8, {{0, {1, 2}}, {1, {5, 6}}, {2, {7, 8}}}},
    };
    for (const auto& [channels, groups] : cases)
    {
        // Assigning a different count is what renews the default groups, so each pass starts from
        // fresh ones.
        document.channels = channels;
        EXPECT_EQ(document.getDefaultChannelGroups(), groups) << channels << " channels";
    }
    // Coming from 8, this is a change of count and renews the groups, so it has to precede the
    // custom ones set next.
    document.channels = 6;
    document.setDefaultChannelGroups({{0, {3, 4}}});
    EXPECT_EQ(document.getDefaultChannelGroups(), (ovrin::ChannelGroups{{0, {3, 4}}}))
        << "the setup page's groups";
    document.channels = 6;
    EXPECT_EQ(document.getDefaultChannelGroups(), (ovrin::ChannelGroups{{0, {3, 4}}})) << "same count, kept";
    document.channels = 2;
    EXPECT_EQ(document.getDefaultChannelGroups(), (ovrin::ChannelGroups{{0, {1, 2}}}))
        << "a new count, new groups";
}

TEST_F(Document, DesignRatesHalveHighRates)
{
    // Rates up to 96000 are kept and higher ones halved until they fit: 176400 gives 88200, 192000
    // gives 96000, and 352800 goes through 176400 to 88200. Duplicates collapse, so six rates
    // leave four.
    document.filterSampleRates = std::vector<uint32_t>{44100, 48000, 96000, 176400, 192000, 352800};
    EXPECT_EQ(document.getFilterDesignRates(), (std::vector<uint32_t>{44100, 48000, 88200, 96000}));
    document.filterSampleRates = std::vector<uint32_t>{96000, 192000};
    // 192000 is halved to 96000, which is already in the list, and one entry remains.
    EXPECT_EQ(document.getFilterDesignRates(), std::vector<uint32_t>{96000});
}

TEST_F(Document, DesignedFiltersAreLookedForAtTheLowestDesignRate)
{
    document.channels = 2;
    EXPECT_FALSE(document.hasDesignedFilters()) << "no design rates";
    // Deliberately unsorted: the lowest rate is the second in the list, so taking the first
    // element would look at 96000.
    document.filterSampleRates = std::vector<uint32_t>{96000, 48000};
    EXPECT_FALSE(document.hasDesignedFilters());
    document.getChannelFilters(1).setMinPhaseFIIR(96000, projecttest::makeFiir({1.0f}, {}));
    EXPECT_FALSE(document.hasDesignedFilters()) << "96000 is not the lowest rate";
    // A filter on one channel is enough; channel 0 still has none.
    document.getChannelFilters(1).setMinPhaseFIIR(48000, projecttest::makeFiir({1.0f}, {}));
    EXPECT_TRUE(document.hasDesignedFilters());
}

TEST_F(Document, QuickValidationDataIsReleased)
{
    document.channels = 2;
    ovrin::MultiChannelMeasurement::Ptr measurement(new ovrin::MultiChannelMeasurement(2, false));
    // The document takes over the record, but the raw pointer is kept to look into it after the
    // release; it stays valid because the record itself is not replaced.
    auto* channel = new ovrin::ChannelMeasurement();
    projecttest::fill(channel->qvimpresp, 4, 1.0f);
    projecttest::fill(channel->qvspectrum, 4, 1.0f);
    projecttest::fill(channel->impresp, 4, 1.0f);
    measurement->setChannel(1, channel);
    document.setMeasurement(measurement, 1);
    auto* data = new ovrin::ChannelData();
    projecttest::fill(data->avgQVSpectrum, 3, 0.0f);
    projecttest::fill(data->avgSpectrum, 3, 0.0f);
    document.setChannelData(data, 0);
    // Storing the measurement and the channel data raised the flag, so it is lowered to see what
    // the release does.
    document.setModified(false);

    document.clearQuickValidationData();
    EXPECT_EQ(channel->qvimpresp.size, 0);
    // A null pointer as well as a zero size: the storage is given back, not merely marked as
    // empty.
    EXPECT_EQ(channel->qvspectrum.items, nullptr);
    EXPECT_EQ(channel->impresp.size, 4);
    EXPECT_EQ(data->avgQVSpectrum.size, 0);
    EXPECT_EQ(data->avgSpectrum.size, 3);
    // Dropping quick validation data is not an edit of the project.
    EXPECT_FALSE(document.isModified());
}

TEST_F(Document, TopologyParametersReadLikeAtoi)
{
    document.setDefaultTopology();
    // This is a copy, so the edits below reach the document only when the whole map is assigned
    // back.
    auto topology = document.getTopology();
    // Digits are read up to the first other character, so "512taps" gives 512, and "taps" gives 0
    // and not the default.
    topology["FIR"][48000].set("NbrOfFIRTaps", "512taps");
    topology["FIR"][48000].set("Other", "taps");
    {
        // The topology member is written directly here, so the document's mutex has to be held for
        // the assignment.
        const juce::ScopedLock sl(document.mutex);
        document.topology = topology;
    }
    // Parameter names are matched without regard to case, topology names exactly, as the last two
    // checks show.
    EXPECT_EQ(document.getTopologyParameter("FIR", 48000, "nbroffirtaps", 7), 512);
    EXPECT_EQ(document.getTopologyParameter("FIR", 48000, "Other", 7), 0);
    // The default of 7 is returned only if the topology has the rate but lacks the parameter; an
    // unknown rate or topology gives -1, so callers can tell the two apart.
    EXPECT_EQ(document.getTopologyParameter("FIR", 48000, "Missing", 7), 7);
    EXPECT_EQ(document.getTopologyParameter("FIR", 44100, "NbrOfFIRTaps", 7), -1);
    EXPECT_EQ(document.getTopologyParameter("IIR", 48000, "NbrOfFIRTaps", 7), -1);
    EXPECT_TRUE(document.hasTopology("FIIR"));
    EXPECT_FALSE(document.hasTopology("fiir"));
}

TEST_F(Document, DefaultTopologyScalesTheTaps)
{
    // The values fit 1000 taps per 48000 Hz, rounded up to a multiple of 4: 44100 gives 918.75 and
    // so 920, 176400 gives 3675 and so 3676, and 352800 gives 7350 and so 7352.
    const std::pair<uint32_t, uint32_t> taps[] = {{44100, 920},   {48000, 1000},  {96000, 2000},
                                                  {176400, 3676}, {192000, 4000}, {352800, 7352},
                                                  {384000, 8000}};
    for (const auto& [rate, expected] : taps)
        EXPECT_EQ(OvrinDocument::defaultFirTaps(rate), expected) << rate;

    document.setDefaultTopology();
    for (const uint32_t rate : {44100u, 48000u, 96000u})
    {
        EXPECT_EQ(document.getTopologyParameter("FIIR", rate, "NbrOfFIRTaps", 0),
                  static_cast<int>(OvrinDocument::defaultFirTaps(rate)));
        // The section count does not scale with the rate as the taps do.
        EXPECT_EQ(document.getTopologyParameter("FIIR", rate, "NbrOfIIRSections", 0), 30);
    }
}

// Topology query against a scripted device ------------------------------------------------------

struct TopologyCase
{
    const char* name;
    // Edits the script before the fake device is built from it.
    std::function<void(FakeDeviceScript&)> script;
    // The rates expected under each topology name after the query.
    std::map<std::string, std::vector<uint32_t>> storedRates;
    // Expected to replace the placeholder rate that the test sets before the query.
    std::vector<uint32_t> filterRates;
    // Every error shown must contain all of these parts.
    std::vector<const char*> errorParts; // empty: no error shown
    size_t errorCount = 1;               // one per topology that failed
};

class TopologyQuery : public Document, public ::testing::WithParamInterface<TopologyCase>
{
};

// Pairs of name and value, separated by semicolons; it holds both parameters an FIIR topology has
// to report.
const char* fiirAnswer = "NbrOfFIRTaps=1024;NbrOfIIRSections=30";

TEST_P(TopologyQuery, StoresWhatTheDeviceAccepts)
{
    const auto& c = GetParam();
    FakeDeviceScript script;
    script.name = "Room processor";
    c.script(script);
    FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());

    std::vector<juce::String> errors;
    // The reporter collects the texts in a local vector, so it is cleared right after the query.
    OvrinDocument::setTopologyErrorReporter([&errors](const juce::String& text) { errors.push_back(text); });
    // No case expects a rate of 1, so the query must change the list even when the device offers
    // nothing, and a leftover value would show up.
    document.filterSampleRates = std::vector<uint32_t>{1};
    document.setModified(false);
    document.queryDeviceTopologies(&device);
    OvrinDocument::setTopologyErrorReporter({});

    const auto topology = document.getTopology();
    // Reduces the stored topology to names and rates; the parameter values are not compared.
    std::map<std::string, std::vector<uint32_t>> stored;
    for (const auto& [name, rates] : topology)
        for (const auto& entry : rates)
            stored[name].push_back(entry.first);
    for (const auto& [name, rates] : c.storedRates)
        if (rates.empty())
            stored.emplace(name, std::vector<uint32_t>{});
    EXPECT_EQ(stored, c.storedRates);
    EXPECT_EQ(document.filterSampleRates.get(), c.filterRates);
    EXPECT_TRUE(document.isModified()) << "the rates changed from {1}";

    if (c.errorParts.empty())
        EXPECT_TRUE(errors.empty()) << errors.front();
    else
    {
        ASSERT_EQ(errors.size(), c.errorCount);
        for (const auto& error : errors)
            for (const auto* part : c.errorParts)
                EXPECT_TRUE(error.contains(part)) << error << "\nlacks: " << part;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TopologyQuery,
    ::testing::Values(
        TopologyCase{"RefusesOneRate",
                     [](auto& s) {
                         // 44100 Hz has no scripted answer; a rate the device does not support is
                         // left out without an error.
                         s.topologies["FIIR"] = {{48000, fiirAnswer}, {96000, fiirAnswer}};
                     },
                     {{"FIIR", {48000, 96000}}},
                     {48000, 96000},
                     {}},
        TopologyCase{"OnlyFir",
                     [](auto& s) {
                         // The device knows no FIIR topology, which is no error either: the rates
                         // then come from FIR alone.
                         s.topologies["FIR"] = {{44100, "NbrOfFIRTaps=512"}, {48000, "NbrOfFIRTaps=512"}};
                     },
                     {{"FIR", {44100, 48000}}},
                     {44100, 48000},
                     {}},
        TopologyCase{
            "KnownTopologyWithoutRates", [](auto& s) { s.topologies["FIIR"] = {}; }, {{"FIIR", {}}}, {}, {}},
        TopologyCase{"BlanksAroundTheEqualsSign",
                     [](auto& s)
                     {
                         // The blanks spoil the pair, so the required parameter counts as missing,
                         // and one error carries both texts. The query of this topology ends
                         // there: 44100, accepted before, is kept, while 96000 is not stored
                         // although its answer is good.
                         s.topologies["FIIR"] = {{44100, fiirAnswer},
                                                 {48000, "NbrOfFIRTaps = 1024;NbrOfIIRSections=30"},
                                                 {96000, fiirAnswer}};
                     },
                     {{"FIIR", {44100}}},
                     {44100},
                     {"Couldn't extract value pair for given parameter 'NbrOfFIRTaps = 1024'\n",
                      "Device::getTopologyInformation missing parameters 'NbrOfFIRTaps' for FIIR topology"}},
        TopologyCase{"ExtraPairAfterTheRequiredOnes",
                     [](auto& s) {
                         // Once the required parameters are there, a further unknown pair does no
                         // harm.
                         s.topologies["FIR"] = {{48000, "NbrOfFIRTaps=256;Latency=5"}};
                     },
                     {{"FIR", {48000}}},
                     {48000},
                     {}},
        TopologyCase{"KeyInAnotherCase",
                     [](auto& s) {
                         // The device's parameter names must match exactly, unlike in
                         // getTopologyParameter, which ignores case.
                         s.topologies["FIR"] = {{48000, "nbroffirtaps=256"}};
                     },
                     {{"FIR", {}}},
                     {},
                     {"missing parameters 'NbrOfFIRTaps' for FIR topology"}},
        TopologyCase{"UnknownParameter",
                     [](auto& s) {
                         // Without the required parameter, an unknown name is reported as
                         // erroneous and the rate is refused.
                         s.topologies["FIR"] = {{48000, "Taps=256"}};
                     },
                     {{"FIR", {}}},
                     {},
                     {"returned erroneous parameter Taps for FIR topology"}},
        TopologyCase{"ThrowingDevice",
                     [](auto& s)
                     {
                         s.topologies["FIIR"] = {{48000, fiirAnswer}};
                         // An exception from the query stays inside the document: no error is
                         // shown, and the filter rates end up empty instead of keeping the earlier
                         // ones.
                         s.throwingOperations.insert("getTopologyInformation");
                     },
                     {},
                     {},
                     {}},
        TopologyCase{"ThrowingName",
                     [](auto& s)
                     {
                         s.topologies["FIIR"] = {{48000, fiirAnswer}};
                         // A device whose name cannot be read is still queried, and the result is
                         // the same as with a name.
                         s.throwingOperations.insert("name");
                     },
                     {{"FIIR", {48000}}},
                     {48000},
                     {}},
        TopologyCase{
            "UnexpectedResult",
            [](auto& s)
            {
                s.topologies["FIR"] = {{48000, "NbrOfFIRTaps=256"}};
                // The scripted result takes the place of the valid answer above and applies to the
                // queries of both topologies, so FIIR and FIR fail separately and two errors are
                // shown.
                s.scriptedResults["getTopologyInformation"] = velumo_io::Result_kBufferTooSmall;
            },
            {{"FIIR", {}}, {"FIR", {}}},
            {},
            {"Device::getTopologyInformation returned:\n'velumo_io::Result_kBufferTooSmall'\n\nValid "
             "responses are Result_kSamplerateNotSupported, Result_kTopologyNotSupported or Result_kOk "
             "(when topology information is set)"},
            2}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
