#pragma once

#include "utils/binding/ListenerBase.h"

namespace utility
{
/** Binds buttons: buttonClicked calls the function bound to the clicked button. */
class ButtonListenerHandler : public EnablingListenerHandler<juce::Button>
{
public:
    void buttonClicked(juce::Button* button) override { invokeBinding(button); }
};
} // namespace utility
