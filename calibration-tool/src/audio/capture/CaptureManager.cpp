#include "audio/capture/CaptureManager.h"

CaptureManager::CaptureManager() = default;

CaptureManager::~CaptureManager() = default;

bool CaptureManager::setParameters(std::int32_t input, std::int32_t /*numChannels*/, double rate)
{
    currentInput = input;
    if (input == -1)
    {
        sampleRate = static_cast<std::int32_t>(rate);
        return true; // no input: nothing to open
    }
    return false; // capture inputs are not available yet
}

void CaptureManager::stopCapture() {}
