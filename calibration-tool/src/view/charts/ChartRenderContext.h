#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

/**
    An off-screen anti-aliased canvas for one paint of a series: AGG draws into premultiplied ARGB
    images (rasteriser gamma 1.4, colours coded as sRGB), each covering the part of the Graphics'
    clip region that a stroke or fill touches; they are drawn into the Graphics at their place when
    the next one is needed and when the context ends. Drawing coordinates are the series' own.
    Created on the stack; message thread. Throws std::bad_alloc when an image gets no memory.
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

    /** The current canvas (invalid before the first stroke or fill) and its place in the clip. */
    const juce::Image& getImage() const { return image; }
    juce::Rectangle<int> getImageArea() const { return region; }

private:
    struct Agg;

    void flush();
    template <typename Source> void render(Source& source, juce::Colour colour);

    juce::Graphics& graphics;
    juce::Rectangle<int> clip;
    juce::Image image;
    juce::Rectangle<int> region;
    bool pending = false;
    std::unique_ptr<Agg> agg;
    bool breakPath = false;

    JUCE_DECLARE_NON_COPYABLE(ChartRenderContext)
};
