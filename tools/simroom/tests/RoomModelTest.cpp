#include "simroom/SimulatedRoom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace simroom
{
namespace
{
TEST(RoomModelTest, Prototype)
{
    RoomSettings settings;
    settings.layout = SpeakerLayout::Surround51;
    SimulatedRoom room(settings);
    auto t = room.getReverberationTimes();
    for (double v : t)
        std::printf("%.3f ", v);
    std::printf("\nlen %d\n", room.getImpulseResponseLength(48000));
    auto t0 = std::chrono::steady_clock::now();
    auto ir = room.getImpulseResponse(0, 0, 48000);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("ir time %.3f s, dist %.3f\n", std::chrono::duration<double>(t1 - t0).count(), room.getDistance(0, 0));
    FILE* f = std::fopen("/tmp/ir.f32", "wb");
    std::fwrite(ir.data(), 4, ir.size(), f);
    std::fclose(f);
}
} // namespace
} // namespace simroom
