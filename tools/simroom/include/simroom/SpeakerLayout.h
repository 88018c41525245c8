#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simroom
{

/** The loudspeaker layouts the simulated room can hold. */
enum class SpeakerLayout
{
    Mono,       ///< 1.0: Center
    Stereo,     ///< 2.0: Left, Right
    Surround51, ///< 5.1: Left, Right, Center, Subwoofer, Left Surround, Right Surround
    Surround71  ///< 7.1: as 5.1 with side surrounds, plus Left Back and Right Back
};

/** Where one channel of a layout stands, seen from the main listening position. */
struct LayoutChannel
{
    std::string name;      ///< "Left", "Right", "Center", "Subwoofer", ...
    std::string shortName; ///< "L", "R", "C", "LFE", "Ls", "Rs", "Lb", "Rb"
    double azimuthDegrees; ///< 0 straight ahead, negative to the left, positive to the right
    bool isSubwoofer;
};

/** The channels of a layout in output-channel order (the usual order of multichannel WAV files
    and sound processors: L R C LFE, then surrounds, then backs). */
std::vector<LayoutChannel> channelsOf(SpeakerLayout layout);

/** "1.0", "2.0", "5.1" or "7.1". */
std::string_view layoutName(SpeakerLayout layout);

/** Reads "1.0", "mono", "Mono", "2.0", "stereo", "5.1" or "7.1"; nothing for anything else. */
std::optional<SpeakerLayout> parseLayout(std::string_view text);

} // namespace simroom
