/*
 * Draws a linked channel's target and rebuilds it from the shared record. parametersChanged only
 * raises syncPending, and a later successful rebuild uses it up by comparing the channel's stored
 * target with the record. Storing thus happens at most once per change.
 */
#include "view/components/filterdesign/PassiveTargetCurve.h"

#include "model/OvrinFileManager.h"
#include "model/records/TargetCompare.h"

PassiveTargetCurve::PassiveTargetCurve(float width, int seriesControlId)
    : BreakpointSeries("Target", seriesControlId, width)
{
    lineColour = juce::Colour(0xFF00FFF5);
    setColour(lineColour);
}

void PassiveTargetCurve::drawSeries(juce::Graphics& g)
{
    if (!hasData())
        return;
    BreakpointSeries::drawSeries(g);
    drawAnchor(g, getPoint(0));
    drawAnchor(g, getPoint(numPoints() - 1));
}

void PassiveTargetCurve::parametersChanged()
{
    BreakpointSeries::parametersChanged();
    syncPending = true;
}

void PassiveTargetCurve::rebuildFromParameters()
{
    auto reference = getReference();
    // Leaving here keeps syncPending set, so the comparison waits until the reference has samples.
    if (!reference || reference->getDataProvider() == nullptr || reference->getDataProvider()->size() == 0)
        return;
    if (!rebuildBreakpoints(*reference) || params == nullptr || !syncPending)
        return;
    syncPending = false;
    ovrintoolbox::targetParamS stored;
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    if (!document->getChannelTarget(channel, stored) || !ovrin::isSameTarget(stored, *params))
        storeBreakpoints();
}
