#include "view/charts/ChartRenderContext.h"

#include "utils/graphics/BlankImage.h"

#include <agg_conv_stroke.h>
#include <agg_gamma_functions.h>
#include <agg_gamma_lut.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <cmath>

static_assert(juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3,
              "the AGG pixel format below expects JUCE's ARGB pixels in B, G, R, A byte order");

struct ChartRenderContext::Agg
{
    explicit Agg(juce::Image& image) : bitmap(image, juce::Image::BitmapData::readWrite)
    {
        auto* rows = bitmap.data;
        int stride = bitmap.lineStride;
        buffer.attach(rows, static_cast<unsigned>(bitmap.width), static_cast<unsigned>(bitmap.height),
                      stride);
        pixels.attach(buffer);
        base.attach(pixels);
        rasteriser.clip_box(0, 0, bitmap.width, bitmap.height);
        rasteriser.gamma(agg::gamma_power(1.4));
    }

    void render(juce::Colour colour)
    {
        agg::rgba8 c(ChartRenderContext::linearToSRGB(colour.getRed()),
                     ChartRenderContext::linearToSRGB(colour.getGreen()),
                     ChartRenderContext::linearToSRGB(colour.getBlue()), colour.getAlpha());
        c.premultiply();
        agg::render_scanlines_aa_solid(rasteriser, scanline, base, c);
    }

    juce::Image::BitmapData bitmap;
    agg::rendering_buffer buffer;
    agg::pixfmt_bgra32_pre pixels;
    agg::renderer_base<agg::pixfmt_bgra32_pre> base;
    agg::rasterizer_scanline_aa<> rasteriser;
    agg::scanline_u8 scanline;
    agg::path_storage path;
};

ChartRenderContext::ChartRenderContext(juce::Graphics& g) : graphics(g), clip(g.getClipBounds())
{
    image = createBlankImage(juce::jmax(1, clip.getWidth()), juce::jmax(1, clip.getHeight()));
    agg = std::make_unique<Agg>(image);
}

ChartRenderContext::~ChartRenderContext()
{
    agg.reset();
    if (!clip.isEmpty())
        graphics.drawImageAt(image, clip.getX(), clip.getY());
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
    agg->rasteriser.reset();
    agg->rasteriser.add_path(stroked);
    agg->render(colour);
}

void ChartRenderContext::fill(juce::Colour colour)
{
    if (colour.getAlpha() == 0 || !hasPath())
        return;
    agg->rasteriser.reset();
    agg->rasteriser.add_path(agg->path);
    agg->render(colour);
}

juce::uint8 ChartRenderContext::linearToSRGB(juce::uint8 level)
{
    return agg::sRGB_conv<agg::int8u>::rgb_to_sRGB(level);
}
