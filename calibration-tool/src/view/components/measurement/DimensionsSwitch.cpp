/*
 * Offers the view modes in a combo box, signals the user's pick, and follows modes set from
 * outside without signalling back.
 */
#include "view/components/measurement/DimensionsSwitch.h"

#include "view/components/measurement/BasicRoom.h"

DimensionsSwitch::DimensionsSwitch()
{
    initialMode = BasicRoom::initialViewMode(*this);
    comboBox.setName({});
    addAndMakeVisible(comboBox);
    comboBox.setEditableText(false);
    comboBox.setJustificationType(juce::Justification::centredLeft);
    comboBox.setTextWhenNothingSelected(viewModeNames[getViewMode()]);
    comboBox.setTextWhenNoChoicesAvailable("Change view");
    ComboBoxListenerHandler::add(&comboBox, [this] { onComboChanged(); });
    // The map iterates in key order, so the entry for mode m sits at index m - 1, which both
    // conversions below rely on.
    for (const auto& [mode, name] : viewModeNames)
        comboBox.addItem(name, mode);
    // Every participant starts in the initial mode, so the switch shows what the room shows.
    setViewModeSilently(initialMode);
    // The silent setter makes no callback, so the entry is selected here, once the items exist.
    viewModeChanged(initialMode);
}

DimensionsSwitch::~DimensionsSwitch()
{
    ComboBoxListenerHandler::remove(&comboBox);
}

void DimensionsSwitch::viewModeChanged(int mode)
{
    const int k = mode >= 1 && mode <= 3 ? mode - 1 : 0;
    comboBox.setSelectedItemIndex(k, juce::dontSendNotification);
}

void DimensionsSwitch::onComboChanged()
{
    const int i = comboBox.getSelectedItemIndex();
    // Index 2 and "no selection" (-1) both give mode 3.
    viewModeSelected(i == 0 ? 1 : (i == 1 ? 2 : 3));
}

void DimensionsSwitch::resized()
{
    comboBox.setBounds(0, 0, preferredWidth, preferredHeight);
}
