/*
 * Passes on only real mode changes to the derived class and maps the initial-view text to a mode,
 * with the oblique view as fallback.
 */
#include "view/components/measurement/DView.h"

DView::DView()
{
    viewModeNames[topView] = "Top View";
    viewModeNames[frontalView] = "Frontal View";
    viewModeNames[obliqueView] = "Oblique View";
}

void DView::setViewMode(int mode)
{
    if (mode == viewMode)
        return;
    // Stored before the callback, so a nested call with this mode ends at the check above.
    viewMode = mode;
    viewModeChanged(mode);
}

int initialViewModeFrom(const juce::var& featureValue)
{
    const auto text = featureValue.toString();
    if (text.isEmpty())
        return DView::obliqueView;
    const char* names[] = {"Top View", "Frontal View", "Oblique View"};
    for (int mode = 1; mode <= 3; ++mode)
        if (text == names[mode - 1])
            return mode;
    return DView::obliqueView;
}
