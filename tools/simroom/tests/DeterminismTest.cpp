// The same seed gives the same room and the same recordings; another seed gives another room.

#include "TestSupport.h"
#include "simroom/LogSweep.h"
#include "simroom/OfflineRenderer.h"
#include "simroom/SimulatedRoom.h"

#include <gtest/gtest.h>

namespace simroom
{
namespace
{
RoomSettings busySettings(std::uint64_t seed)
{
    // Everything random switched on: noise, clock error, drops.
    RoomSettings settings;
    settings.seed = seed;
    settings.layout = SpeakerLayout::Stereo;
    settings.microphone.selfNoiseDbfs = -70.0;
    settings.recording.clockErrorPpm = 7.0;
    settings.recording.droppedBlocks = {3};
    return settings;
}

std::vector<float> recordSweep(const SimulatedRoom& room)
{
    const auto sweep = makeLogSweep(44100.0, 22050, 20.0, 20000.0);
    return render(room, test::onChannel(room.getNumChannels(), 1, sweep), 1, 44100.0, 4410);
}

TEST(DeterminismTest, SameSeedGivesIdenticalRoomAndRecording)
{
    const SimulatedRoom first(busySettings(42));
    const SimulatedRoom second(busySettings(42));
    EXPECT_EQ(first.getModel().room.size, second.getModel().room.size);
    for (int c = 0; c < first.getNumChannels(); ++c)
        EXPECT_EQ(first.getLoudspeaker(c).position, second.getLoudspeaker(c).position);
    EXPECT_EQ(first.getImpulseResponse(0, 2, 48000.0), second.getImpulseResponse(0, 2, 48000.0));
    EXPECT_EQ(recordSweep(first), recordSweep(second)); // bit for bit, noise included
}

TEST(DeterminismTest, OtherSeedGivesAnotherRoom)
{
    const SimulatedRoom first(busySettings(42));
    const SimulatedRoom other(busySettings(43));
    EXPECT_NE(first.getModel().room.size, other.getModel().room.size);
    EXPECT_NE(recordSweep(first), recordSweep(other));
}

TEST(DeterminismTest, LayoutAndPositionCountKeepTheRoom)
{
    // Choosing 7.1 instead of 2.0, or fewer listening positions, must not move the room's walls,
    // the front loudspeakers or the positions that remain.
    RoomSettings stereo = test::quietSettings(8, SpeakerLayout::Stereo);
    RoomSettings surround = test::quietSettings(8, SpeakerLayout::Surround71);
    surround.numListeningPositions = 4;
    const auto a = RoomModel::generate(stereo);
    const auto b = RoomModel::generate(surround);
    EXPECT_EQ(a.room.size, b.room.size);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(a.loudspeakers[static_cast<std::size_t>(c)].position,
                  b.loudspeakers[static_cast<std::size_t>(c)].position);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(a.listeningPositions[static_cast<std::size_t>(p)],
                  b.listeningPositions[static_cast<std::size_t>(p)]);
}

} // namespace
} // namespace simroom
