#include "audio/capture/CaptureManager.h"

CaptureManager::CaptureManager() = default;

CaptureManager::~CaptureManager() = default;

bool CaptureManager::setParameters(std::int32_t input, std::int32_t /*numChannels*/, double rate)
{
    // No stream is opened yet: an input is taken when it exists and is available (the playback
    // device, or an entry of the capture device list).
    bool opened = input == -1 || input == -2;
    {
        const std::lock_guard guard(lock);
        if (input >= 0 && static_cast<std::size_t>(input) < captureDevices.size())
        {
            const auto& device = captureDevices[static_cast<std::size_t>(input)];
            opened = device.available;
            currentInputName = opened ? device.name : juce::String();
        }
        else if (input == -1 || !opened)
        {
            currentInputName.clear();
        }
    }
    if (!opened)
    {
        currentInput = -1;
        return false;
    }
    currentInput = input;
    sampleRate = static_cast<std::int32_t>(rate);
    return true;
}

void CaptureManager::stopCapture() {}

std::vector<CaptureManager::SCaptureDevice> CaptureManager::getCaptureDevices() const
{
    const std::lock_guard guard(lock);
    return captureDevices;
}

void CaptureManager::setCaptureDevices(std::vector<SCaptureDevice> devices)
{
    const std::lock_guard guard(lock);
    captureDevices = std::move(devices);
}

int CaptureManager::getNumInputChannels(std::int32_t input) const
{
    const std::lock_guard guard(lock);
    if (input < 0 || static_cast<std::size_t>(input) >= captureDevices.size())
        return 0;
    return captureDevices[static_cast<std::size_t>(input)].numInputChannels;
}

juce::String CaptureManager::getCurrentInputName() const
{
    const std::lock_guard guard(lock);
    return currentInputName;
}

void CaptureManager::setCurrentInputName(const juce::String& name)
{
    const std::lock_guard guard(lock);
    currentInputName = name;
}
