#pragma once

#include "stimuli.pb.h"

#include <variant>
#include <vector>

namespace velumo::endpoint_sim
{

/** One stimulus as the device starts playing it. */
struct StimulusPlayback
{
    std::variant<ovi::endpoint::LogSweepInfo, ovi::endpoint::PinkNoiseInfo> parameters;
    std::vector<int> speakers;          ///< device speaker indexes, in the order requested
    std::vector<double> speakerGainsDb; ///< stimulus gain of each of those speakers
    double masterGainDb = 0.0;          ///< the device's speaker gain
};

/** Where a simulated device's stimuli sound. Called on a gRPC server thread with the device's
    lock held: an implementation queues the work and returns, and never calls the device. */
class StimulusSink
{
public:
    virtual ~StimulusSink() = default;
    virtual void play(const StimulusPlayback& playback) = 0;
    virtual void stop() = 0;
};

/** Plays nothing: the device still reports progress as if it did. */
class NullStimulusSink final : public StimulusSink
{
public:
    void play(const StimulusPlayback&) override {}
    void stop() override {}
};

} // namespace velumo::endpoint_sim
