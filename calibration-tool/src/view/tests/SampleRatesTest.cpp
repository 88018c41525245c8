// The filter sample-rate selection: the initial states and the rule that one rate stays selected.

#include "model/OvrinFileManager.h"
#include "view/components/SampleRatesComponent.h"
#include "view/tests/ViewTestSupport.h"

namespace
{
using Rates = std::vector<std::uint32_t>;

// One row of the table. Rates are given in Hz, and expectedOn is compared both with the buttons
// that are on and with the list the project ends up with.
struct InitialCase
{
    const char* name;
    Rates device;
    Rates selected;
    // When false, the selection is adapted to the device: with device rates 44100 and 48000 and
    // the selection 48000 and 96000, 96000 drops out and 44100 joins as the lowest supported rate.
    // When true, rates the device lacks stay on too.
    bool useSelection;
    Rates expectedOn;
};

class SampleRatesInitial : public ViewTest, public ::testing::WithParamInterface<InitialCase>
{
};

// The rates come back in button order, so an expected list must be written in that order to
// compare equal.
Rates ratesOn(const SampleRatesComponent& component)
{
    Rates on;
    for (const auto& button : component.getButtons())
        if (button->getToggleState())
            on.push_back((std::uint32_t)button->getButtonText().getLargeIntValue());
    return on;
}

TEST_P(SampleRatesInitial, StatesAndTheProjectsList)
{
    const auto& c = GetParam();
    auto document = new ovrin::OvrinDocument();
    // The project must be installed before the component is built, because constructing the
    // component already writes the rate list into it.
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
    SampleRatesComponent component(c.device, c.selected, c.useSelection);
    EXPECT_EQ(ratesOn(component), c.expectedOn);
    EXPECT_EQ(document->filterSampleRates.get(), c.expectedOn);
    for (const auto& button : component.getButtons())
    {
        const auto rate = (std::uint32_t)button->getButtonText().getLargeIntValue();
        const bool supported = std::find(c.device.begin(), c.device.end(), rate) != c.device.end();
        EXPECT_EQ((bool)button->getProperties()["DeviceRate"], supported) << rate;
        EXPECT_EQ(button->getTooltip().isEmpty(), supported) << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SampleRatesInitial,
    ::testing::Values(
        InitialCase{"NothingSelectedTakesTheLowestSupported", {48000, 96000}, {}, false, {48000}},
        InitialCase{
            "SelectedUpTo48kAndTheLowestSupported", {44100, 48000}, {48000, 96000}, false, {44100, 48000}},
        InitialCase{"UseSelectionShowsItExactly", {48000}, {44100, 96000}, true, {44100, 96000}}),
    [](const auto& info) { return std::string(info.param.name); });

class SampleRates : public ViewTest
{
};

TEST_F(SampleRates, TheLastSelectedRateCannotBeSwitchedOff)
{
    auto document = new ovrin::OvrinDocument();
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
    document->filterSampleRates = Rates{48000};
    // Cleared after the assignment above, so that a modified project further down can only come
    // from the component.
    document->setModified(false);
    SampleRatesComponent component({44100, 48000}, {48000}, true);
    EXPECT_FALSE(document->isModified()); // an unchanged list
    auto* only = component.getButtons()[1].get();
    ASSERT_EQ(only->getButtonText(), "48000");
    only->triggerClick();
    // triggerClick delivers the click asynchronously. Without running the loop, the checks would
    // see the state before the click.
    testsupport::runMessageLoopFor(50);
    EXPECT_TRUE(only->getToggleState());
    EXPECT_EQ(document->filterSampleRates.get(), Rates{48000});

    auto* first = component.getButtons()[0].get();
    first->triggerClick();
    testsupport::runMessageLoopFor(50);
    EXPECT_EQ(document->filterSampleRates.get(), (Rates{44100, 48000}));
    EXPECT_TRUE(document->isModified());
}
} // namespace
