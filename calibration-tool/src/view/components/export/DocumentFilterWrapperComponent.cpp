/*
 * Paints the document's title on a rounded square and starts the drag that carries a snapshot of
 * it. The enter and exit handlers only flip the hover flag and repaint; paint() turns that flag
 * into a lighter fill and a blue outline.
 */
#include "view/components/export/DocumentFilterWrapperComponent.h"

#include "view/components/export/ExportMatrixCells.h"

DocumentFilterWrapperComponent::DocumentFilterWrapperComponent(ovrin::OvrinDocument::Ptr projectDocument)
    : document(std::move(projectDocument))
{
}

juce::String DocumentFilterWrapperComponent::getDocumentTitle() const
{
    // Read afresh on each call, so a renamed document shows its new title at the next repaint;
    // without a document the text is empty.
    return document != nullptr ? document->getDocumentTitle() : juce::String();
}

void DocumentFilterWrapperComponent::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void DocumentFilterWrapperComponent::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void DocumentFilterWrapperComponent::mouseDrag(const juce::MouseEvent& e)
{
    // Drag events keep arriving during one gesture, and only the first may start a drag.
    if (isDragAndDropActive())
        return;
    const auto image = createComponentSnapshot(getLocalBounds());
    startDragging(e.mods.isShiftDown() ? "FilterIn Shift" : "FilterIn", this, juce::ScaledImage(image), true);
}

void DocumentFilterWrapperComponent::paint(juce::Graphics& g)
{
    const juce::Colour lightBlue(0xffadd8e6);
    const auto frame =
        juce::Rectangle<float>(2.0f, 2.0f, (float)getWidth() - 4.0f, (float)getHeight() - 4.0f);
    g.setColour(hover ? exportHoverColour(lightBlue) : lightBlue);
    g.fillRoundedRectangle(frame, 6.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    g.drawText(getDocumentTitle(), frame, juce::Justification::centred, true);
    if (hover)
    {
        g.setColour(juce::Colour(0xff0000ff));
        g.drawRoundedRectangle(frame, 6.0f, 1.5f);
    }
}
