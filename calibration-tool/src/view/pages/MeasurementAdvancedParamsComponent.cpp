/*
 * Builds and draws a fixed-layout panel whose label and combo box are members that report to the
 * panel itself. The constructor sets up both before giving the panel its size.
 */
#include "view/pages/MeasurementAdvancedParamsComponent.h"

MeasurementAdvancedParamsComponent::MeasurementAdvancedParamsComponent()
{
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    // One click or two opens the editor; the final false keeps typed text when the focus leaves
    // instead of discarding it.
    label.setEditable(true, true, false);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::white);
    label.setColour(juce::Label::outlineColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label.addListener(this);
    addAndMakeVisible(label);

    comboBox.setJustificationType(juce::Justification::centredLeft);
    comboBox.setTextWhenNoChoicesAvailable("(no choices)");
    comboBox.addListener(this);
    addAndMakeVisible(comboBox);
    // Setting the size calls resized(), which gives both children their bounds.
    setSize(600, 400);
}

MeasurementAdvancedParamsComponent::~MeasurementAdvancedParamsComponent()
{
    // Both listeners are detached while the panel is still whole, since the members are destroyed
    // only after this body.
    label.removeListener(this);
    comboBox.removeListener(this);
}

void MeasurementAdvancedParamsComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(14.0f, juce::Font::plain));
    g.drawText("Example advanced page", 12, 4, getWidth(), 20, juce::Justification::centredLeft, true);
    g.drawText("Parameter label", 12, 28, getWidth(), 20, juce::Justification::centredLeft, true);
}

void MeasurementAdvancedParamsComponent::resized()
{
    label.setBounds(16, 48, 216, 24);
    comboBox.setBounds(16, 120, 216, 24);
}
