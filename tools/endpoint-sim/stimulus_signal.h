#pragma once

#include "stimulus_sink.h"

#include <vector>

namespace velumo::endpoint_sim
{

/** The mono signal of a stimulus at rate sampleRate, before any gain: a log sweep (faded in, and
    faded out over its last fade_out_tail_hz) followed by its silence, num_periods times; or pink
    noise of the variant's length. Lengths count samples at the variant's own rate and are
    scaled when sampleRate differs. Throws std::invalid_argument for parameters no sweep can
    have (start not below end, end above half the rate, too short). */
std::vector<float> renderStimulus(const StimulusPlayback& playback, double sampleRate);

} // namespace velumo::endpoint_sim
