#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The advanced measurement parameters: a placeholder panel of 600 x 400 pixels with an editable
    label and an empty combo box, whose changes it ignores. Message thread. */
class MeasurementAdvancedParamsComponent : public juce::Component,
                                           public juce::Label::Listener,
                                           public juce::ComboBox::Listener
{
public:
    MeasurementAdvancedParamsComponent();
    ~MeasurementAdvancedParamsComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void labelTextChanged(juce::Label*) override {}
    void comboBoxChanged(juce::ComboBox*) override {}

    juce::Label label{"new label", "label text"};
    juce::ComboBox comboBox{"new combo box"};
};
