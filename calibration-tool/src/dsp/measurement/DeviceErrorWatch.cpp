#include "dsp/measurement/DeviceErrorWatch.h"

#include <utility>

DeviceErrorWatch::DeviceErrorWatch(Reader readLastError) : read(std::move(readLastError))
{
    earlier = read();
    learnWhatStays(earlier);
}

juce::String DeviceErrorWatch::raisedSince()
{
    const auto text = read();
    if (text.isEmpty() || text == staying)
        return {};
    learnWhatStays(text);
    return text;
}

void DeviceErrorWatch::learnWhatStays(const juce::String& justRead)
{
    // A device that hands the text over answers nothing the second time; one that keeps it, the same.
    staying = justRead.isEmpty() ? juce::String() : read();
}
