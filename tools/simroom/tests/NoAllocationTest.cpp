// After set-up, the streaming renderer's blocks never touch the heap: a real-time simulator may
// call it from its audio thread. The allocation counter replaces the global operator new.

#include "simroom/LogSweep.h"
#include "simroom/StreamingRenderer.h"
#include "velumo_test/AllocationCounter.h"

#include <gtest/gtest.h>

namespace simroom
{
namespace
{
// Builds a stereo room with a clock error, extra latency and a skipped block, then runs one
// renderer through push calls, a reset, pull calls and a gain change while heap allocations are
// counted. The room, sweep, player and output buffer must exist before the counter does, so that
// their own allocations stay out of the count. Some calls are longer than maxBlockSize, so
// oversized blocks are covered too.
TEST(NoAllocationTest, ProcessAndPullNeverAllocate)
{
    RoomSettings settings;
    settings.layout = SpeakerLayout::Stereo;
    settings.recording.clockErrorPpm = 20.0;
    settings.recording.extraLatencySamples = 100;
    settings.recording.droppedBlocks = {4};
    settings.recording.dropMode = DropMode::Skip;
    const SimulatedRoom room(settings);
    StreamingOptions options;
    options.maxBlockSize = 2048;
    StreamingRenderer renderer(room, 0, 48000.0, options);

    const auto sweep = makeLogSweep(48000.0, 48000, 20.0, 20000.0);
    std::vector<float> recorded(static_cast<std::size_t>(renderer.getMaxRecordedSamples(4096)));
    BufferPlayer player({sweep, sweep}, true);
    player.start();

    velumo::test::AllocationCounter allocations;
    std::size_t done = 0;
    for (int i = 0; done + 4096 < sweep.size(); ++i)
    {
        // The sizes run 1, 390, 779 and so on, then wrap from 3891 at i = 10 to 184 at i = 11.
        // None exceeds 4096, the size the output buffer was made for.
        const int count = 1 + (i * 389) % 4096;
        const float* channels[] = {sweep.data() + done, nullptr};
        if (done + static_cast<std::size_t>(count) > sweep.size())
            break;
        renderer.process(channels, count, recorded.data());
        done += static_cast<std::size_t>(count);
    }
    renderer.reset();
    for (int i = 0; i < 40; ++i)
        renderer.pull(player, recorded.data(), 1 + (i * 211) % 3000);
    renderer.setInputGainDb(6.0f);
    const float* both[] = {sweep.data(), sweep.data()};
    renderer.process(both, 10, recorded.data());

    EXPECT_EQ(allocations.getCount(), 0);
}

} // namespace
} // namespace simroom
