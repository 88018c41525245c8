/*
 * Gathers what a renderer needs from the room; the noise seed depends on the room's seed and the
 * position, so repeated renders of one position start from the same seed.
 */
#include "RenderSetup.h"

#include "simroom/DeterministicRandom.h"

namespace simroom
{

RenderSetup::RenderSetup(const SimulatedRoom& room, int position, double sampleRate,
                         const std::vector<int>& channels)
    : responses(room.getImpulseResponses(position, sampleRate, ResponseKind::Microphone, channels)),
      microphone(room.getSettings().microphone), recording(room.getSettings().recording),
      noiseSeed(
          DeterministicRandom(room.getSettings().seed, "self-noise", static_cast<std::uint64_t>(position))
              .nextBits())
{
}

} // namespace simroom
