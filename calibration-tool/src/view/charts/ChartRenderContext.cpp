#include "view/charts/ChartRenderContext.h"

#include "utils/graphics/BlankImage.h"

#include <agg_bounding_rect.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_gamma_functions.h>
#include <agg_gamma_lut.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <cmath>

static_assert(juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3,
              "the AGG pixel format below expects JUCE's ARGB pixels in B, G, R, A byte order");

struct ChartRenderContext::Agg
{
    Agg() { rasteriser.gamma(agg::gamma_power(1.4)); }

    /** Rasterises source, moved by -origin, into image in colour. */
    template <typename Source>
    void render(juce::Image& image, juce::Point<int> origin, Source& source, juce::Colour colour)
    {
        juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readWrite);
        agg::rendering_buffer buffer(bitmap.data, static_cast<unsigned>(bitmap.width),
                                     static_cast<unsigned>(bitmap.height), bitmap.lineStride);
        agg::pixfmt_bgra32_pre pixels(buffer);
        agg::renderer_base<agg::pixfmt_bgra32_pre> base(pixels);
        // Whole-pixel shifts keep every sub-pixel position: the result is the one a clip-sized
        // canvas would hold.
        agg::trans_affine_translation shift(-origin.x, -origin.y);
        agg::conv_transform<Source> moved(source, shift);
        rasteriser.reset();
        rasteriser.clip_box(0, 0, bitmap.width, bitmap.height);
        rasteriser.add_path(moved);
        agg::rgba8 c(ChartRenderContext::linearToSRGB(colour.getRed()),
                     ChartRenderContext::linearToSRGB(colour.getGreen()),
                     ChartRenderContext::linearToSRGB(colour.getBlue()), colour.getAlpha());
        c.premultiply();
        agg::render_scanlines_aa_solid(rasteriser, scanline, base, c);
    }

    agg::rasterizer_scanline_aa<> rasteriser;
    agg::scanline_u8 scanline;
    agg::path_storage path;
};

ChartRenderContext::ChartRenderContext(juce::Graphics& g)
    : graphics(g), clip(g.getClipBounds()), agg(std::make_unique<Agg>())
{
}

ChartRenderContext::~ChartRenderContext()
{
    flush();
}

void ChartRenderContext::flush()
{
    if (pending && !clip.isEmpty())
        graphics.drawImageAt(image, clip.getX() + region.getX(), clip.getY() + region.getY());
    pending = false;
}

template <typename Source> void ChartRenderContext::render(Source& source, juce::Colour colour)
{
    // The canvas covers only what the shape touches within the clip: a curve across a large chart
    // then costs a strip, not the whole chart, to clear and to compose.
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    if (!agg::bounding_rect_single(source, 0, &x1, &y1, &x2, &y2))
        return;
    const auto needed = juce::Rectangle<int>::leftTopRightBottom(
                            static_cast<int>(std::floor(x1)) - 1, static_cast<int>(std::floor(y1)) - 1,
                            static_cast<int>(std::ceil(x2)) + 2, static_cast<int>(std::ceil(y2)) + 2)
                            .getIntersection({0, 0, clip.getWidth(), clip.getHeight()});
    if (needed.isEmpty())
        return;
    if (!pending || !region.contains(needed))
    {
        // Composing canvases one after the other gives what one canvas would have given.
        flush();
        region = needed;
        image = createBlankImage(region.getWidth(), region.getHeight());
        pending = true;
    }
    agg->render(image, region.getPosition(), source, colour);
}

namespace
{
/** AGG turns coordinates into 24.8 fixed point: far points are brought within a range it holds. */
double bounded(float v)
{
    constexpr double limit = 1.0e6;
    return juce::jlimit(-limit, limit, static_cast<double>(v));
}
} // namespace

void ChartRenderContext::moveTo(float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
    {
        breakPath = true;
        return;
    }
    agg->path.move_to(bounded(x - static_cast<float>(clip.getX())),
                      bounded(y - static_cast<float>(clip.getY())));
    breakPath = false;
}

void ChartRenderContext::lineTo(float x, float y)
{
    // A point that is not finite ends the sub-path; the next one starts a new one.
    if (breakPath || agg->path.total_vertices() == 0)
        return moveTo(x, y);
    if (!std::isfinite(x) || !std::isfinite(y))
    {
        breakPath = true;
        return;
    }
    agg->path.line_to(bounded(x - static_cast<float>(clip.getX())),
                      bounded(y - static_cast<float>(clip.getY())));
}

void ChartRenderContext::closePolygon()
{
    agg->path.close_polygon();
}

bool ChartRenderContext::hasPath() const
{
    return agg->path.total_vertices() > 0;
}

void ChartRenderContext::stroke(float width, juce::Colour colour)
{
    if (colour.getAlpha() == 0 || !(width > 0.0f) || !hasPath())
        return;
    agg::conv_stroke<agg::path_storage> stroked(agg->path);
    stroked.width(width);
    render(stroked, colour);
}

void ChartRenderContext::fill(juce::Colour colour)
{
    if (colour.getAlpha() == 0 || !hasPath())
        return;
    render(agg->path, colour);
}

juce::uint8 ChartRenderContext::linearToSRGB(juce::uint8 level)
{
    return agg::sRGB_conv<agg::int8u>::rgb_to_sRGB(level);
}
