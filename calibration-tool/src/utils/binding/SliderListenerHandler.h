#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>

namespace utility
{
/**
    Binds sliders to a function of the new value and, separately, to a double-click function: two
    drag-ends of one slider closer together than the double-click interval call it. Message thread only.
*/
class SliderListenerHandler : public juce::Slider::Listener
{
public:
    /** A millisecond counter; the default is juce::Time::getMillisecondCounter. */
    using Clock = std::function<std::uint32_t()>;

    explicit SliderListenerHandler(int doubleClickIntervalMs, Clock clock = {});
    ~SliderListenerHandler() override = default;

    /** Binds a value function, replacing an earlier value binding of that slider. The slider's
        enabled state is not touched. */
    void add(juce::Slider* slider, std::function<void(double)> function);

    /** Binds a double-click function; the first drag-end after binding never fires it. */
    void addDoubleClick(juce::Slider* slider, std::function<void()> function);

    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider*) override {}
    void sliderDragEnded(juce::Slider* slider) override;

private:
    struct DoubleClickBinding
    {
        std::int32_t lastDragEndMs = 0; // 0: no drag-end since binding
        std::function<void()> function;
    };

    int doubleClickInterval;
    Clock clock;
    std::map<juce::Slider*, std::function<void(double)>> valueBindings;
    std::map<juce::Slider*, DoubleClickBinding> doubleClickBindings;
};
} // namespace utility
