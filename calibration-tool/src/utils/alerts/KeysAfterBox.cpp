/*
 * Hands keyboard focus to a component by timed retries. Each attempt that fails schedules the next
 * with one try fewer, so ten attempts spread over about a second.
 */
#include "utils/alerts/KeysAfterBox.h"

namespace utility
{
namespace
{
constexpr int retryMs = 100;
constexpr int tries = 10;

void grabLater(juce::Component::SafePointer<juce::Component> component, int triesLeft)
{
    juce::Timer::callAfterDelay(retryMs,
                                [component, triesLeft]
                                {
                                    // The component may be deleted during the delay; the safe
                                    // pointer then reads null, so it is tested first.
                                    if (component == nullptr || !component->isShowing() ||
                                        juce::Component::getCurrentlyModalComponent() != nullptr ||
                                        component->hasKeyboardFocus(true))
                                        return;
                                    component->grabKeyboardFocus();
                                    if (!component->hasKeyboardFocus(true) && triesLeft > 1)
                                        grabLater(component, triesLeft - 1);
                                });
}
} // namespace

void giveKeysAfterBox(juce::Component& component)
{
    grabLater(&component, tries);
}
} // namespace utility
