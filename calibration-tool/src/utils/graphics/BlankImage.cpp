/*
 * Allocates a cleared software image and reports an invalid result as an exception.
 */
#include "utils/graphics/BlankImage.h"

#include <new>

juce::Image createBlankImage(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    if (!image.isValid())
        throw std::bad_alloc();
    return image;
}
