/*
 * Shows the state of one listening position as a picture and reports clicks by index. The
 * constructor loads the pictures into an array indexed by EPositionState, and paint and getTooltip
 * look up the current state when they are called. Nothing here changes state.
 */
#include "view/components/measurement/Microphone.h"

#include "view/components/measurement/MeasurementPictures.h"

Microphone::Microphone(unsigned positionIndex) : index(positionIndex)
{
    using namespace measurementpictures;
    // The slot of positionTaken is left as a null image, for which paint draws nothing.
    pictures[positionNotTaken] = load(microInvisible);
    pictures[positionReady] = load(microReady);
    pictures[positionFailed] = load(microFailed);
    pictures[positionPassed] = load(microPassed);
    pictures[positionMeasuring] = load(microMeasuring);
    pictures[positionProcessing] = load(microProcessing);
}

juce::Image Microphone::stateImage(int forState) const
{
    if (forState < 0 || forState > 6)
        return {};
    return pictures[forState];
}

juce::String Microphone::stateWord(int forState)
{
    static const char* words[] = {"NOT TAKEN", "READY",     "FAILED",    "TAKEN",
                                  "PASSED",    "MEASURING", "PROCESSING"};
    return forState >= 0 && forState <= 6 ? words[forState] : "";
}

void Microphone::mouseEnter(const juce::MouseEvent&)
{
    // Only the cursor depends on the state. A click is signalled in every state, so the receiver
    // has to decide what it means.
    if (state == positionPassed || state == positionFailed)
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void Microphone::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void Microphone::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
}

void Microphone::mouseUp(const juce::MouseEvent&)
{
    const bool wasPressed = pressed;
    // Cleared before the signal, so a handler already sees the marker as released.
    pressed = false;
    if (wasPressed)
        clicked(index);
}

void Microphone::focusLost(FocusChangeType)
{
    focusLostSignal();
}

juce::String Microphone::getTooltip()
{
    return "Measurement #" + juce::String(index + 1) + " " + stateWord(state);
}

void Microphone::paint(juce::Graphics& g)
{
    const auto picture = stateImage(state);
    if (picture.isValid())
        g.drawImageAt(picture, 0, 0);
}
