/*
 * Builds one toggle button per system sample rate and keeps the project's filterSampleRates in
 * step with them. The constructor derives the initial states from the device and the given
 * selection, then stores them; later clicks pass through buttonClicked, which stores again. A
 * button's text is the only place its rate is kept, so it must stay a plain number that
 * storeSelectedRates can parse.
 */
#include "view/components/SampleRatesComponent.h"

#include "audio/AudioManager.h"
#include "model/OvrinFileManager.h"

#include <algorithm>

namespace
{
bool hasRate(const std::vector<std::uint32_t>& rates, std::uint32_t rate)
{
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}
} // namespace

SampleRatesComponent::SampleRatesComponent(const std::vector<std::uint32_t>& deviceRates,
                                           const std::vector<std::uint32_t>& selectedRates, bool useSelection)
{
    setName("SampleRatesComponent");
    bool firstSupportedMet = false;
    for (const auto rate : AudioManager::getSystemSamplerates())
    {
        auto button = std::make_unique<juce::ToggleButton>(juce::String(rate));
        const bool supported = hasRate(deviceRates, rate);
        const bool selected = hasRate(selectedRates, rate);
        button->getProperties().set("DeviceRate", supported);
        // A provisional state, replaced below when useSelection is set. With device rates 44100,
        // 48000 and 96000 and only 96000 selected, 96000 ends up off and the first supported rate
        // on; with useSelection only 96000 is on.
        button->setToggleState(rate <= 48000 && selected, juce::dontSendNotification);
        if (!supported)
        {
            button->setTooltip("Device does not support " + juce::String(rate) + " Hz sample rate");
            button->setColour(juce::ToggleButton::textColourId, juce::Colour(0xffd3d3d3));
        }
        else if (!firstSupportedMet)
        {
            firstSupportedMet = true;
            button->setToggleState(true, juce::dontSendNotification);
        }
        if (useSelection)
            button->setToggleState(selected, juce::dontSendNotification);
        button->addListener(this);
        addAndMakeVisible(*button);
        buttons.push_back(std::move(button));
    }
    storeSelectedRates();
    setSize(600, 24 * (int)buttons.size());
}

SampleRatesComponent::~SampleRatesComponent()
{
    while (!buttons.empty())
    {
        buttons.back()->removeListener(this);
        buttons.pop_back();
    }
}

void SampleRatesComponent::storeSelectedRates()
{
    std::vector<std::uint32_t> rates;
    for (const auto& button : buttons)
        if (button->getToggleState())
            rates.push_back((std::uint32_t)button->getButtonText().getLargeIntValue());
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // Assigning only on a difference keeps the constructor's call from touching a project whose
    // list already matches.
    if (document->filterSampleRates.get() != rates)
        document->filterSampleRates = rates;
}

void SampleRatesComponent::buttonClicked(juce::Button* button)
{
    const bool anyOn =
        std::any_of(buttons.begin(), buttons.end(), [](const auto& b) { return b->getToggleState(); });
    // JUCE has already flipped the button by now, so if none is on, this was the last one and is
    // switched back.
    if (!anyOn)
        button->setToggleState(true, juce::dontSendNotification);
    storeSelectedRates();
}

void SampleRatesComponent::resized()
{
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds(200 * ((int)i / 4), 24 * ((int)i % 4), 200, 24);
}
