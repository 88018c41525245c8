#pragma once

#include "utils/messaging/ExecuteFunctionMessageHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The application's look and feel, installed as the desktop's default for the whole run. It can run
    functions on the message thread; delayed ones still pending run when it is destroyed.
*/
class OvrinLookAndFeel : public juce::LookAndFeel_V3, public utility::ExecuteFunctionMessageHandler
{
public:
    OvrinLookAndFeel();
    ~OvrinLookAndFeel() override;

private:
    JUCE_DECLARE_NON_COPYABLE(OvrinLookAndFeel)
};
