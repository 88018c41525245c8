/*
 * Looks a picture up by its entry name alone; the place plays no part.
 */
#include "view/components/measurement/MeasurementPictures.h"

#include "utils/assets/ResourceManager.h"

namespace measurementpictures
{
juce::Image load(const Picture& picture)
{
    return ResourceManager::getInstance()->getImage(picture.entry);
}
} // namespace measurementpictures
