#include "simroom/SpeakerLayout.h"

namespace simroom
{

std::vector<LayoutChannel> channelsOf(SpeakerLayout layout)
{
    // Angles follow the common recommendations for home listening rooms: fronts at +-30 degrees,
    // 5.1 surrounds at +-110, 7.1 side surrounds at +-90 and backs at +-145. The subwoofer stands
    // at the front, off to the left, where most rooms put it. A single loudspeaker stands straight
    // ahead.
    if (layout == SpeakerLayout::Mono)
        return {{"Center", "C", 0.0, false}};
    std::vector<LayoutChannel> channels{{"Left", "L", -30.0, false}, {"Right", "R", 30.0, false}};
    if (layout == SpeakerLayout::Stereo)
        return channels;

    channels.push_back({"Center", "C", 0.0, false});
    channels.push_back({"Subwoofer", "LFE", -20.0, true});
    if (layout == SpeakerLayout::Surround51)
    {
        channels.push_back({"Left Surround", "Ls", -110.0, false});
        channels.push_back({"Right Surround", "Rs", 110.0, false});
        return channels;
    }
    channels.push_back({"Left Surround", "Ls", -90.0, false});
    channels.push_back({"Right Surround", "Rs", 90.0, false});
    channels.push_back({"Left Back", "Lb", -145.0, false});
    channels.push_back({"Right Back", "Rb", 145.0, false});
    return channels;
}

std::string_view layoutName(SpeakerLayout layout)
{
    switch (layout)
    {
    case SpeakerLayout::Mono:
        return "1.0";
    case SpeakerLayout::Stereo:
        return "2.0";
    case SpeakerLayout::Surround51:
        return "5.1";
    case SpeakerLayout::Surround71:
        return "7.1";
    }
    return "2.0";
}

std::optional<SpeakerLayout> parseLayout(std::string_view text)
{
    if (text == "1.0" || text == "mono" || text == "Mono")
        return SpeakerLayout::Mono;
    if (text == "2.0" || text == "stereo")
        return SpeakerLayout::Stereo;
    if (text == "5.1")
        return SpeakerLayout::Surround51;
    if (text == "7.1")
        return SpeakerLayout::Surround71;
    return std::nullopt;
}

} // namespace simroom
