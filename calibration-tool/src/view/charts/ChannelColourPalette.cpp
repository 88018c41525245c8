/*
 * Builds a new vector on every call from a constant table of fully opaque ARGB values; some
 * colours repeat, so a colour does not identify its position.
 */
#include "view/charts/ChannelColourPalette.h"

std::vector<juce::Colour> channelColourPalette()
{
    static constexpr juce::uint32 colours[] = {
        0xfffa8989, 0xffb5f9b6, 0xfffc6832, 0xffa6e2ff, 0xff94ff6c, 0xff00cca0, 0xff9481c8,
        0xffb460ef, 0xffed4e4e, 0xff009efc, 0xff725a00, 0xffffb28d, 0xff5db5d7, 0xffec0be0,
        0xffe8ffb8, 0xfffa8989, 0xff82d0fc, 0xff94ff6c, 0xfffc6832, 0xff1e1e1e, 0xff6c9fff,
    };
    std::vector<juce::Colour> palette;
    for (const auto argb : colours)
        palette.emplace_back(argb);
    return palette;
}
