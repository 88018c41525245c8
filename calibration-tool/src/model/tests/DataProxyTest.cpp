/*
 * Drives the proxy against a real document and fake managers, checking how channel entries,
 * position curves, groups and targets follow changes in the document. The fixture installs the
 * hooks before it creates the proxy, so the callbacks the proxy registers land in members that the
 * tests call by hand. A test writes records into the document, refreshes directly or through such
 * a callback, and then compares entries, curves or emitted channel numbers. Curve updates that
 * come through the callbacks need the message loop to run, while refreshChannels and updateChannel
 * are finished on return. The hooks and singletons outlast a test, so tear-down resets them.
 */
#include "model/proxy/DataProxy.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using ovrin::DataProxy;
using ovrin::OvrinDocument;

// The first point is one higher than the rest, so a curve read from the wrong index shows up:
// level -4 gives -3 at index 0 and -4 from index 1 on. Count must be at least 1, because the first
// point is written unconditionally.
void fill(ovrintoolbox::Vector<float>& v, int count, float level)
{
    std::vector<float> values(static_cast<size_t>(count), level);
    values[0] = level + 1.0f;
    ovrintoolbox::assignVector(v, values.data(), count);
}

// The QV curves lie 0.5 above the plain ones, which keeps the two kinds apart. The raw pointer is
// handed to the document by the callers and not deleted here.
ovrin::ChannelData* channelData(float level)
{
    auto* data = new ovrin::ChannelData();
    fill(data->avgSpectrum, 65, level);
    fill(data->avgImpResp, 32, level);
    fill(data->avgQVSpectrum, 65, level + 0.5f);
    fill(data->avgQVImpResp, 32, level + 0.5f);
    return data;
}

// Channel c gets its spectrum at level + c, so a lookup that lands on the wrong channel returns a
// wrong number; the impulse responses are the same in all channels. The quick validation curves
// stay unfilled.
ovrin::MultiChannelMeasurement::Ptr measurement(uint32_t channels, float level)
{
    ovrin::MultiChannelMeasurement::Ptr m(new ovrin::MultiChannelMeasurement(channels, false));
    for (uint32_t c = 0; c < channels; ++c)
    {
        auto* record = new ovrin::ChannelMeasurement();
        record->sr = 48000;
        fill(record->spectrum, 65, level + static_cast<float>(c));
        fill(record->impresp, 16, level);
        m->setChannel(c, record);
    }
    return m;
}

/** The DSP manager and the workflow as the proxy sees them through its hooks. */
struct FakeManagers
{
    // Kept in order of registration: the first leads to a full refresh, the second to the
    // workflow's unlock hook.
    std::vector<std::function<void()>> processingListeners;
    std::function<void()> channelsUpdated;
    std::function<void(uint32_t)> channelDataSlot;
    int unlocks = 0;
    // Raised when a refresh finds no measurement in the document.
    int returns = 0;
};

class Proxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The proxy registers its listeners while it is being created, so the hooks have to be in
        // place before getInstance below; set later, the fake would stay empty.
        DataProxy::setDspManagerHooks(
            {[this](std::function<void()> f) { managers.processingListeners.push_back(std::move(f)); },
             [this](std::function<void()> f) { managers.channelsUpdated = std::move(f); },
             [this](std::function<void(uint32_t)> f)
             {
                 managers.channelDataSlot = std::move(f);
             }});
        DataProxy::setWorkflowHooks({[this] { ++managers.unlocks; },
                                     [this]
                                     {
                                         ++managers.returns;
                                     }});
        // The proxy reaches its document through the file manager, so the fixture's own document
        // is installed there and both work on the same records.
        ovrin::OvrinFileManager::getInstance()->setDocument(document);
        document->srPlay = 48000;
        // A full refresh emits one number per project channel, so this count is why the tests wait
        // for emits in steps of three.
        document->channels = 3;
        for (uint32_t c = 0; c < 3; ++c)
            document->setChannelMapping(c, c, "Ch" + juce::String(c));
        proxy = DataProxy::getInstance();
        emitted = proxy->channelDataUpdated.connect([this](int32_t c) { emits.push_back(c); });
    }

    void TearDown() override
    {
        // The slot writes into a member of this fixture, so it is cut off before anything else is
        // taken down.
        emitted.disconnect();
        DataProxy::getInstance(true);
        ovrin::OvrinFileManager::getInstance(true);
        // These hooks are static and their lambdas capture the fixture, which is gone after the
        // test; empty ones must replace them before another test runs.
        DataProxy::setDspManagerHooks({});
        DataProxy::setWorkflowHooks({});
        OvrinDocument::setMeasurementRemovedHook({});
    }

    // Keeps the order of the entries, so a comparison checks both which channels have one and that
    // they are sorted.
    std::vector<uint32_t> entryChannels() const
    {
        std::vector<uint32_t> channels;
        for (const auto& e : proxy->entries)
            channels.push_back(e.channel);
        return channels;
    }

    // Declared first and therefore destroyed last, so JUCE is still up while the document and the
    // connection go away.
    juce::ScopedJuceInitialiser_GUI gui;
    FakeManagers managers;
    OvrinDocument::Ptr document{new OvrinDocument()};
    DataProxy* proxy = nullptr;
    std::vector<int32_t> emits;
    boost::signals2::connection emitted;
};

TEST_F(Proxy, RegistersWithTheManagersOnCreationAndTheirCallsReachIt)
{
    ASSERT_EQ(managers.processingListeners.size(), 2u);
    ASSERT_TRUE(managers.channelsUpdated);
    ASSERT_TRUE(managers.channelDataSlot);

    document->setChannelData(channelData(-3.0f), 1);
    document->setMeasurement(measurement(3, 0.0f), 1);

    managers.channelDataSlot(1); // from any thread: posted
    // The posted update cannot run before the message loop does, so the entry must not be there
    // yet.
    EXPECT_TRUE(proxy->entries.empty());
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return proxy->entries.size() == 1; }));
    EXPECT_EQ(proxy->entries[0].channel, 1u);

    // Three emits although only channel 1 has data; channelsUpdated then runs a second full
    // refresh and brings the count to six.
    managers.processingListeners[0]();
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return emits.size() == 3; }));
    managers.channelsUpdated();
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return emits.size() == 6; }));
    // The unlock hook is reached within the call itself, so no message loop is needed here.
    managers.processingListeners[1]();
    EXPECT_EQ(managers.unlocks, 1);
}

TEST_F(Proxy, WithoutMeasurementsTheWorkflowReturnsToTheMeasurementsAndNothingIsEmitted)
{
    document->setChannelData(channelData(0.0f), 0);
    document->setChannelData(channelData(0.0f), 1);
    proxy->refreshChannels();
    EXPECT_TRUE(proxy->entries.empty());
    EXPECT_TRUE(emits.empty());
    EXPECT_EQ(managers.returns, 1);
}

TEST_F(Proxy, ChannelWithoutDataGetsNoEntryAndEntriesAreFoundByChannelNumber)
{
    document->setChannelData(channelData(-1.0f), 0);
    document->setChannelData(channelData(-2.0f), 2);
    document->setMeasurement(measurement(3, 0.0f), 4);
    proxy->refreshChannels();
    EXPECT_EQ(entryChannels(), (std::vector<uint32_t>{0, 2}));
    // The signal goes out for each project channel, also for channel 1, which has no entry.
    EXPECT_EQ(emits, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(proxy->findEntry(1), nullptr);

    // Channel 2 is the second entry: an update of it changes that entry, renamed or not.
    document->setChannelMapping(2, 2, "Renamed");
    document->setChannelData(channelData(-7.0f), 2);
    // Lowered by hand so that the check below can only pass if updateChannel raises it.
    proxy->channelsChanged = false;
    proxy->updateChannel(2);
    ASSERT_EQ(proxy->entries.size(), 2u);
    // The entry keeps the name it was built with; the update replaces its curves only.
    EXPECT_EQ(proxy->entries[1].name, "Ch2");
    EXPECT_FLOAT_EQ(proxy->entries[1].avgSpectrum->y(1), -7.0f);
    EXPECT_FLOAT_EQ(proxy->entries[0].avgSpectrum->y(1), -1.0f);
    EXPECT_TRUE(proxy->channelsChanged);

    // Data for channel 1 arrives: its entry goes between the others.
    document->setChannelData(channelData(-5.0f), 1);
    proxy->updateChannel(1);
    EXPECT_EQ(entryChannels(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(Proxy, PositionCurvesAreFoundByChannelName)
{
    document->setChannelData(channelData(0.0f), 0);
    document->setMeasurement(measurement(3, 10.0f), 2);
    proxy->refreshChannels();
    EXPECT_EQ(ovrin::getMapKeys(proxy->positions), (std::vector<uint32_t>{2}));
    auto* spectrum = proxy->getPositionSpectrum("Ch1", 2);
    ASSERT_NE(spectrum, nullptr);
    // "Ch1" resolves to channel 1, whose spectrum lies at 10 + 1 = 11 from the second point on.
    EXPECT_FLOAT_EQ(spectrum->y(1), 11.0f);
    EXPECT_NE(proxy->getPositionImpulse("Ch0", 2), nullptr);
    // A known position without quick validation yields an empty curve, whereas an unknown name or
    // measurement identifier yields null, so callers have to handle both.
    EXPECT_EQ(proxy->getPositionValidatedSpectrum("Ch0", 2)->size(), 0u) << "no quick validation yet";
    EXPECT_EQ(proxy->getPositionSpectrum("Nobody", 2), nullptr);
    EXPECT_EQ(proxy->getPositionValidatedImpulse("Ch0", 3), nullptr);
}

TEST_F(Proxy, CurvesOutliveTheRecordsTheyWereMadeFrom)
{
    document->setChannelData(channelData(-4.0f), 0);
    document->setMeasurement(measurement(1, 0.0f), 1);
    proxy->refreshChannels();
    // The curve must own its points. Replacing channel 0's record frees the memory they came from,
    // and the held curve still has to read -4, with -3 at the raised first point.
    const auto held = proxy->entries.at(0).avgSpectrum;
    document->setChannelData(channelData(-9.0f), 0); // frees the old record
    document->setMeasurement(measurement(1, 5.0f), 1);
    EXPECT_FLOAT_EQ(held->y(1), -4.0f);
    EXPECT_FLOAT_EQ(held->y(0), -3.0f);
}

TEST_F(Proxy, RebuildOnTheMessageThreadWhileAWorkerReplacesRecords)
{
    // Set before the worker starts, so that no round meets a document without measurements and
    // takes the early way out.
    document->setMeasurement(measurement(3, 0.0f), 1);
    std::atomic<bool> stop{false};
    std::thread worker(
        [this, &stop]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                // Channels 0 to 2 and measurements 1 and 2 are replaced in turn: round 4 writes
                // level 4 to channel 1 and to measurement 1.
                document->setChannelData(channelData(static_cast<float>(i % 5)),
                                         static_cast<uint32_t>(i % 3));
                document->setMeasurement(measurement(3, static_cast<float>(i % 7)),
                                         1 + static_cast<uint32_t>(i % 2));
            }
        });
    for (int round = 0; round < 30; ++round)
    {
        proxy->refreshChannels();
        // Summing reads every point, so a curve that still pointed into a replaced record would
        // touch freed memory here.
        float sum = 0.0f;
        for (const auto& entry : proxy->entries)
            for (uint32_t i = 0; i < entry.avgQVSpectrum->size(); ++i)
                sum += entry.avgQVSpectrum->y(static_cast<int32_t>(i));
        for (const auto& [id, curves] : proxy->positions)
            for (const auto& curve : curves->spectra)
                sum += curve->size() > 0 ? curve->y(0) : 0.0f;
        EXPECT_TRUE(std::isfinite(sum));
    }
    // Must come before the join, which would otherwise wait forever.
    stop = true;
    worker.join();
}

TEST_F(Proxy, TwoUpdatesFromWorkersRunTwoFullRefreshes)
{
    document->setChannelData(channelData(0.0f), 0);
    document->setMeasurement(measurement(3, 0.0f), 1);
    std::thread a([this] { proxy->channelsUpdatedHandler(); });
    std::thread b([this] { proxy->channelsUpdatedHandler(); });
    a.join();
    b.join();
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return emits.size() == 6; }));
    // The full sequence twice shows that the second update is neither merged into the first nor
    // interleaved with it.
    EXPECT_EQ(emits, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
}

TEST_F(Proxy, RemovingAMeasurementRebuildsGroupsAndCurves)
{
    document->setChannelData(channelData(0.0f), 0);
    document->setMeasurement(measurement(3, 0.0f), 1);
    proxy->refreshChannels();
    ASSERT_EQ(proxy->entries.size(), 1u);
    // No proxy method is called: the removal itself sets off the rebuild, and as this was the last
    // measurement the entries go and the workflow returns. The groups depend on the channel count
    // and remain.
    EXPECT_TRUE(document->removeMeasurement(1));
    EXPECT_TRUE(proxy->entries.empty());
    EXPECT_EQ(managers.returns, 1);
    EXPECT_EQ(proxy->getGroups().size(), 3u);
}

// The default groups count channels from 1, the expected ones from 0. Each project channel has a
// group of its own number in the result, empty if the channel went to another: with two channels,
// {1, 2} becomes {0, 1} under 0 and an empty group 1.
struct GroupCase
{
    const char* name;
    uint32_t channels;
    ovrin::ChannelGroups defaults; // empty: the document's own
    ovrin::ChannelGroups expected;
};

// Lets googletest print the case by name instead of dumping its bytes.
void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

class Groups : public Proxy, public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P(Groups, AreBuiltFromTheDefaultGroups)
{
    // The count goes first, because a changed count replaces the document's default groups and
    // would discard those set below.
    document->channels = GetParam().channels;
    if (!GetParam().defaults.empty())
        document->setDefaultChannelGroups(GetParam().defaults);
    proxy->rebuildChannelGroups();
    EXPECT_EQ(proxy->getGroups(), GetParam().expected);
}

// In GroupOfThreeUnordered, {4, 1, 3} is {3, 0, 2} counted from 0, so it is sorted and kept under
// 0, while channel 1 stays alone. In OverlappingGroups, channel 1 is claimed twice and ends up
// with channel 0, and channel 2 is on its own again.
INSTANTIATE_TEST_SUITE_P(
    Cases, Groups,
    ::testing::Values(
        GroupCase{"Eight",
                  8,
                  {},
                  {{0, {0, 1}}, {1, {}}, {2, {2}}, {3, {3}}, {4, {4, 5}}, {5, {}}, {6, {6, 7}}, {7, {}}}},
        GroupCase{"Six", 6, {}, {{0, {0, 1}}, {1, {}}, {2, {2}}, {3, {3}}, {4, {4, 5}}, {5, {}}}},
        GroupCase{"Two", 2, {}, {{0, {0, 1}}, {1, {}}}}, GroupCase{"None", 0, {}, {}},
        // Every group is led by its smallest channel and kept under that channel's id.
        GroupCase{"GroupOfThreeUnordered", 4, {{0, {4, 1, 3}}}, {{0, {0, 2, 3}}, {1, {1}}, {2, {}}, {3, {}}}},
        GroupCase{"OverlappingGroups", 3, {{0, {2, 3}}, {1, {1, 2}}}, {{0, {0, 1}}, {1, {}}, {2, {2}}}},
        // Channel numbers beyond the project are ignored.
        GroupCase{"ChannelBeyondTheProject", 3, {{0, {1, 9}}, {1, {7, 2}}}, {{0, {0}}, {1, {1}}, {2, {2}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Proxy, MovingAChannelKeepsTheEmptiedGroupAndSortsTheTarget)
{
    document->channels = 8;
    proxy->rebuildChannelGroups();
    // The group comes first, then the channel: channel 5 leaves {4, 5} and joins {2}.
    proxy->moveChannelToGroup(2, 5);
    const auto groups = proxy->getGroups();
    EXPECT_EQ(groups.at(4), (std::vector<uint32_t>{4}));
    EXPECT_EQ(groups.at(2), (std::vector<uint32_t>{2, 5}));
    proxy->clearChannels();
    EXPECT_TRUE(proxy->getGroups().empty());
}

TEST_F(Proxy, TargetChangesInvalidateFiltersOnlyWhenTheCurveChanged)
{
    ovrintoolbox::targetParamS target;
    target.tgtBreakPoints = {{100.0f, 0.0f}, {1000.0f, -2.0f}};
    target.tgtBreakPoints2 = {{100.0f, 0.0f}};
    target.lowLimitHz = 20.0f;
    target.highLimitHz = 20000.0f;
    target.f_HP = 80.0f;
    target.HPorder = 2;
    document->setChannelTarget(0, target);
    document->setChannelData(channelData(0.0f), 0);
    document->setMeasurement(measurement(1, 0.0f), 1);
    proxy->refreshChannels();
    // A reference into the document, so the flag shows directly what the proxy does to the stored
    // filters.
    auto& filters = document->getChannelFilters(0);

    filters.valid = true;
    auto crossoverOnly = target;
    // Cut-offs take no part in the target comparison, so the filters stay valid although the entry
    // takes over the new value.
    crossoverOnly.f_HP = 120.0f;
    proxy->setChannelTarget(0, crossoverOnly);
    EXPECT_TRUE(filters.valid);
    EXPECT_FLOAT_EQ(proxy->findEntry(0)->target.f_HP, 120.0f);

    auto movedLimit = target;
    // One hertz is more than the 0.5 Hz by which limits may differ, so the filters no longer
    // match.
    movedLimit.lowLimitHz = 21.0f;
    proxy->setChannelTarget(0, movedLimit);
    EXPECT_FALSE(filters.valid);

    // Applying keeps the stored crossover settings.
    filters.valid = true;
    auto edited = target;
    edited.tgtBreakPoints[1].gain = -4.0f;
    edited.f_HP = 300.0f;
    edited.HPorder = 8;
    edited.HPSlopeOn = true;
    // The argument is also an output: its crossover fields come back overwritten with the stored
    // ones. The stored cut-off is 80 and not 120, because movedLimit, a copy of the first target,
    // was set last.
    proxy->applyChannelTarget(0, edited);
    EXPECT_FLOAT_EQ(edited.f_HP, 80.0f);
    EXPECT_EQ(edited.HPorder, 2);
    EXPECT_FALSE(edited.HPSlopeOn);
    ovrintoolbox::targetParamS stored;
    ASSERT_TRUE(document->getChannelTarget(0, stored));
    EXPECT_FLOAT_EQ(stored.tgtBreakPoints[1].gain, -4.0f);
    EXPECT_FLOAT_EQ(stored.f_HP, 80.0f);
    EXPECT_FALSE(filters.valid);
    EXPECT_FLOAT_EQ(proxy->findEntry(0)->target.tgtBreakPoints[1].gain, -4.0f);
}
} // namespace
