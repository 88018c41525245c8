#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

/**
    An off-screen anti-aliased canvas for one paint of a series: an ARGB image of the size of the
    Graphics' clip region with AGG attached to its premultiplied pixels (rasteriser gamma 1.4,
    colours coded as sRGB). Drawing coordinates are the series' own; the image is drawn into the
    Graphics at the clip's origin when the context ends. Created on the stack; message thread.
    Throws std::bad_alloc when the image gets no memory.
*/
class ChartRenderContext
{
public:
    explicit ChartRenderContext(juce::Graphics& g);
    ~ChartRenderContext();

    /** Starts a sub-path at (x, y) in the series' coordinates. A point that is not finite breaks
        the path; coordinates are limited to +/-1e6 pixels. */
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void closePolygon();
    bool hasPath() const;

    /** Strokes the stored path with the given width (AGG's default joins and caps). Nothing when
        the colour is transparent or the width is not positive. */
    void stroke(float width, juce::Colour colour);
    /** Fills the stored path (non-zero winding). Nothing when the colour is transparent. */
    void fill(juce::Colour colour);

    /** The 8-bit sRGB code of a linear 8-bit level (AGG's table). */
    static juce::uint8 linearToSRGB(juce::uint8 level);

    const juce::Image& getImage() const { return image; }

private:
    struct Agg;

    juce::Graphics& graphics;
    juce::Rectangle<int> clip;
    juce::Image image;
    std::unique_ptr<Agg> agg;
    bool breakPath = false;

    JUCE_DECLARE_NON_COPYABLE(ChartRenderContext)
};
