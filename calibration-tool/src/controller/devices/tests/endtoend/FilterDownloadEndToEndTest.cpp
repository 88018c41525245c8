// The project's filter set through the application's filter export job into each generation's
// simulated device, loaded by the host from its own copy of the real library: what the unit stores
// is compared byte for byte with what the library's topology code makes of the same document.
#include "controller/devices/tests/endtoend/EndToEndHost.h"

#include "model/ProjectFile.h"

using namespace endtoend;

namespace
{
// Each test starts with two registered devices and a designed project held by the file manager.
// The tests take their devices from the inherited rig, export into a slot, then ask both the
// host's device interface and the simulator what is stored.
class FilterDownload : public EndToEndHost
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the device count below depends on it. A fatal
        // failure here makes GoogleTest skip the test body, so no test runs with a device missing.
        EndToEndHost::SetUp();
        ASSERT_EQ(hosttest::registeredDevices().size(), 2u);
        makeDesignedProject();
    }
};

TEST_F(FilterDownload, FirstGenerationStoresTheProjectsBlocksByteForByteAndDiscardsThem)
{
    const auto device = rig->firstGenerationDevice();
    ASSERT_NE(device.device2, nullptr);
    // Slots count from zero: 1 is the second of this device's two slots, and 2 would be refused.
    const auto outcome = rig->exportInto(device, 1);
    ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
    EXPECT_EQ(outcome.slot, 1);
    EXPECT_EQ(rig->setsIn(device, 1), std::vector<std::string>{"Living room"});

    // The blocks have to be compared before the discard below, which removes them from the unit.
    expectProjectBlocksIn(*rig->firstGeneration, 1);
    const auto channels = rig->firstGeneration->filterChannels(1);
    // Fatal on a mismatch, because channels[3] is read next.
    ASSERT_EQ(channels.size(), 6u);
    EXPECT_EQ(channels[3].name(), "LFE");
    ASSERT_TRUE(rig->firstGeneration->loadedFilter(1).has_value());
    EXPECT_EQ(rig->firstGeneration->loadedFilter(1)->name(), "Living room");

    // Index 0 is the slot's only set, as the one-name list above showed. The pointer filled in
    // here is what the discard takes.
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(1, 0, &set));
    EXPECT_TRUE(device.device->discardFilterSet(set));
    EXPECT_TRUE(rig->setsIn(device, 1).empty());
    // The set was stored once per sample rate, so both blocks must be gone, not just the listed
    // name.
    for (const auto rate : {44100u, 48000u})
        EXPECT_FALSE(rig->firstGeneration->filterBlock(1, rate).has_value()) << rate;
}

TEST_F(FilterDownload, SecondGenerationHoldsTheSetInItsSlotUntilItIsDiscarded)
{
    const auto device = rig->secondGenerationDevice();
    ASSERT_NE(device.device2, nullptr);
    const auto outcome = rig->exportInto(device, 2);
    ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
    EXPECT_EQ(rig->setsIn(device, 2), std::vector<std::string>{"Living room"});

    // A copy taken before the discard. The check after the discard has to ask the endpoint for its
    // state again.
    const auto state = rig->endpoint->state();
    ASSERT_TRUE(state.slots.contains(2));
    EXPECT_EQ(state.slots.at(2).slotInfo.name(), "Living room");
    EXPECT_EQ(state.slots.at(2).cells.size(), 6u) << "one cell per speaker";
    EXPECT_FALSE(state.transfer.has_value());

    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(2, 0, &set));
    // This goes through device2 with a null second argument, while the first test uses the plain
    // discardFilterSet.
    EXPECT_TRUE(device.device2->discardFilterSetWithProgress(set, nullptr));
    EXPECT_TRUE(rig->setsIn(device, 2).empty());
    EXPECT_FALSE(rig->endpoint->state().slots.contains(2)) << "the device's slot is empty";
}

// Filters designed before the last edit reach neither generation; the same project saved with its
// filters up to date and loaded again goes as it is, without a new design.
TEST_F(FilterDownload, FiltersOutOfDateReachNeitherGenerationAndALoadedProjectGoesAsSaved)
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // Only the flags change, the filters themselves stay. That is why setting them back to true
    // further down is enough, with no new design. Channels 1 and 4 are the Right and Left Surround
    // of the refusal text.
    document->getChannelFilters(1).valid = false;
    document->getChannelFilters(4).valid = false;
    const auto first = rig->firstGenerationDevice();
    const auto second = rig->secondGenerationDevice();
    for (const auto& device : {first, second})
    {
        SCOPED_TRACE(device.name.toStdString());
        const auto outcome = rig->exportInto(device, 1);
        EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
        EXPECT_EQ(outcome.text,
                  "The filters of Right and Left Surround are out of date: the design has changed "
                  "since they were made. \"Optimize\" makes them new.");
        EXPECT_TRUE(rig->setsIn(device, 1).empty());
    }
    // Zero frames show that the export was refused before any load was sent. This must be checked
    // before the second loop, whose exports succeed.
    EXPECT_EQ(rig->firstGeneration->framesReceived("ovrinio.LoadFilter"), 0);
    EXPECT_FALSE(rig->firstGeneration->loadedFilter(1).has_value());
    EXPECT_FALSE(rig->endpoint->state().slots.contains(1));
    EXPECT_FALSE(rig->endpoint->state().transfer.has_value());

    document->getChannelFilters(1).valid = true;
    document->getChannelFilters(4).valid = true;
    const auto file = rig->home.getFolder().getChildFile("Living room.oprj");
    ASSERT_TRUE(ovrin::projectfile::saveProject(document->takeSnapshot(), file, nullptr).wasOk());
    // With the manager emptied, the exports below can only use the project read back from the
    // file.
    ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
    {
        juce::FileInputStream in(file);
        ovrin::ProjectSnapshot snapshot;
        ASSERT_TRUE(ovrin::projectfile::readProject(in, in.getTotalLength(), snapshot, nullptr).wasOk());
        ovrin::OvrinDocument::Ptr loaded(new ovrin::OvrinDocument());
        // The snapshot is moved from here and must not be read afterwards.
        loaded->restoreSnapshot(std::move(snapshot));
        ovrin::OvrinFileManager::getInstance()->setDocument(loaded);
    }
    for (const auto& device : {first, second})
    {
        SCOPED_TRACE(device.name.toStdString());
        const auto outcome = rig->exportInto(device, 1);
        ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
        EXPECT_EQ(rig->setsIn(device, 1), std::vector<std::string>{"Living room"});
    }
    expectProjectBlocksIn(*rig->firstGeneration, 1);
    EXPECT_EQ(rig->endpoint->state().slots.at(1).cells.size(), 6u);
}

// A slot the device does not list: refused with its text, nothing recorded on either side.
TEST_F(FilterDownload, ASlotTheDeviceDoesNotHaveIsRefusedByBothGenerations)
{
    const auto first = rig->firstGenerationDevice();
    // The first number past the end: with two slots, 0 and 1 are valid.
    auto outcome = rig->exportInto(first, 2);
    EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
    EXPECT_EQ(outcome.text, "Filter slot 2 does not exist: the device has 2 slots");
    EXPECT_TRUE(rig->setsIn(first, 2).empty());
    EXPECT_FALSE(rig->firstGeneration->loadedFilter(2).has_value());
    EXPECT_EQ(rig->firstGeneration->framesReceived("ovrinio.LoadFilter"), 0);

    const auto second = rig->secondGenerationDevice();
    // Likewise, four slots run from 0 to 3.
    outcome = rig->exportInto(second, 4);
    EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
    EXPECT_EQ(outcome.text, "Filter slot 4 does not exist: the device has 4 slots");
    // The whole map is checked, not just slot 4, so a set landing in another slot would fail too.
    EXPECT_TRUE(rig->endpoint->state().slots.empty());
    EXPECT_FALSE(rig->endpoint->state().transfer.has_value());
}
} // namespace
