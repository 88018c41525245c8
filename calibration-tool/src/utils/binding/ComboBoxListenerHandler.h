#pragma once

#include "utils/binding/ListenerBase.h"

namespace utility
{
/** Binds combo boxes: comboBoxChanged calls the function bound to the changed box. */
class ComboBoxListenerHandler : public EnablingListenerHandler<juce::ComboBox>
{
public:
    void comboBoxChanged(juce::ComboBox* comboBox) override { invokeBinding(comboBox); }
};
} // namespace utility
