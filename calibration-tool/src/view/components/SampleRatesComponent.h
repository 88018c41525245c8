#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

/**
    The filter sample rates: one toggle button per standard rate, in columns of four. The selection is
    the current project's filter sample rates, written on every change; at least one rate stays
    selected. Rates the playback device cannot play stay selectable but are greyed, with a tooltip.
    Message thread.
*/
class SampleRatesComponent : public juce::Component, public juce::Button::Listener
{
public:
    /** deviceRates: the playback device's rates; selectedRates: the project's. With useSelection the
        buttons show exactly selectedRates; otherwise the selected rates up to 48000 Hz and the lowest
        rate the device supports. Stores the resulting selection in the project. */
    SampleRatesComponent(const std::vector<std::uint32_t>& deviceRates,
                         const std::vector<std::uint32_t>& selectedRates, bool useSelection);
    ~SampleRatesComponent() override;

    /** Writes the rates whose buttons are on, ascending, to the project (marked modified only when the
        list changed). */
    void storeSelectedRates();

    void buttonClicked(juce::Button* button) override;
    void resized() override;

    const std::vector<std::unique_ptr<juce::ToggleButton>>& getButtons() const { return buttons; }

private:
    std::vector<std::unique_ptr<juce::ToggleButton>> buttons;

    JUCE_DECLARE_NON_COPYABLE(SampleRatesComponent)
};
