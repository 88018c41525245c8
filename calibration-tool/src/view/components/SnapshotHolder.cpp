#include "view/components/SnapshotHolder.h"

SnapshotHolder::SnapshotHolder() = default;

SnapshotHolder::~SnapshotHolder()
{
    // The partner's canvas is the same object as the partner's own one when the two views swapped
    // canvases; delete each object once.
    auto* own = ownCanvas.get();
    auto* partner = partnerCanvas.get();
    ownCanvas = nullptr;
    partnerCanvas = nullptr;
    delete own;
    if (partner != own)
        delete partner;
    snapshot = {};
}

SnapshotCanvas* SnapshotHolder::updateCanvas()
{
    auto* canvas = ownCanvas.get();
    if (canvas == nullptr)
        return nullptr;

    if (!snapshot.isValid())
        canvas->setImage({});
    else if (snapshot.getWidth() < 2 || canvas->getWidth() <= 0 || canvas->getHeight() <= 0)
        canvas->setImage(snapshot);
    else
        canvas->setImage(snapshot.rescaled(canvas->getWidth(), canvas->getHeight(),
                                           juce::Graphics::highResamplingQuality));
    return canvas;
}
