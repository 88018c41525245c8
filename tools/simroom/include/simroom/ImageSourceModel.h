#pragma once

#include "simroom/RoomModel.h"

#include <cstdint>
#include <vector>

namespace simroom
{

/** The sound pressure at `receiver` when an ideal point source at `source` emits a unit impulse,
    as `length` samples at `sampleRate`. The direct sound arrives after distance / c with amplitude
    1 / distance (1 at 1 m).

    Early reflections come from mirror images of the source in the six walls, each one weakened per
    octave band by the absorption of the walls it met and by the air. In the octave bands up to
    250 Hz, where a living room's modes live, the image sources continue for the whole response,
    so the modes ring out as they would in the room. Above, the image sources give way after 80 ms
    to a diffuse tail: noise (drawn from `noiseSeed`) whose level follows the image-source energy
    density and whose decay follows each band's reverberation time. Samples before the direct
    sound's arrival (less the 16 samples of its band-limited fractional delay) are exactly zero.

    Pure function; safe to call from several threads at once. */
std::vector<double> computeRoomResponse(const ShoeboxRoom& room, Vec3 source, Vec3 receiver,
                                        double sampleRate, int length, std::uint64_t noiseSeed);

} // namespace simroom
