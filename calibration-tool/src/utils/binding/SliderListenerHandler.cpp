/*
 * Routes slider events to functions looked up by slider address. Value and double-click bindings
 * live in separate maps but share one listener registration per slider.
 */
#include "utils/binding/SliderListenerHandler.h"

namespace utility
{
SliderListenerHandler::SliderListenerHandler(int doubleClickIntervalMs, Clock millisecondClock)
    : doubleClickInterval(doubleClickIntervalMs), clock(std::move(millisecondClock))
{
    if (!clock)
        clock = []
        {
            return juce::Time::getMillisecondCounter();
        };
}

void SliderListenerHandler::add(juce::Slider* slider, std::function<void(double)> function)
{
    if (valueBindings.erase(slider) > 0)
        slider->removeListener(this);
    // Registering again right after the removal also keeps a double-click binding of this slider
    // working.
    slider->addListener(this);
    valueBindings[slider] = std::move(function);
}

void SliderListenerHandler::addDoubleClick(juce::Slider* slider, std::function<void()> function)
{
    slider->addListener(this);
    doubleClickBindings[slider] = DoubleClickBinding{0, std::move(function)};
}

void SliderListenerHandler::sliderValueChanged(juce::Slider* slider)
{
    const auto found = valueBindings.find(slider);
    if (found != valueBindings.end() && found->second)
        found->second(slider->getValue());
}

void SliderListenerHandler::sliderDragEnded(juce::Slider* slider)
{
    const auto found = doubleClickBindings.find(slider);
    if (found == doubleClickBindings.end())
        return;

    auto& binding = found->second;
    const auto now = static_cast<std::int32_t>(clock());
    // With an interval of 400, drags ending at 1000, 1300 and 1600 ms call the function at 1300
    // and again at 1600, because each drag end becomes the reference for the next.
    const bool isDoubleClick =
        binding.lastDragEndMs != 0 && now - binding.lastDragEndMs < doubleClickInterval;
    binding.lastDragEndMs = now;
    if (isDoubleClick && binding.function)
        binding.function();
}
} // namespace utility
