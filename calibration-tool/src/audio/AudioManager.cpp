#include "audio/AudioManager.h"

AudioManager::AudioManager() = default;

AudioManager::~AudioManager() = default;

bool AudioManager::stopCurrentDevice()
{
    return false; // no current device yet
}
