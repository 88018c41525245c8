#pragma once

#include "utils/binding/ListenerBase.h"

namespace utility
{
/** Binds labels: labelTextChanged calls the function bound to the edited label. Binding a label
    does not change its enabled state. */
class LabelListenerHandler : public ListenerBase<juce::Label>
{
public:
    /** Binds function to label (replacing an earlier binding) and listens to it. */
    void add(juce::Label* label, std::function<void()> function)
    {
        label->addListener(this); // JUCE never registers a listener twice
        bindings[label] = std::move(function);
    }

    void remove(juce::Label* label)
    {
        if (bindings.erase(label) > 0)
            label->removeListener(this);
    }

    void labelTextChanged(juce::Label* label) override { invokeBinding(label); }
};
} // namespace utility
