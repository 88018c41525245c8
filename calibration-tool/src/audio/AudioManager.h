#pragma once

#include "utils/singleton/OvrinSingleton.h"

#include <atomic>

/**
    The device registry: the scanned playback devices and the current one. So far it answers the
    application's quit and shutdown questions; scanning and devices come with the device host.
*/
class AudioManager : public Ovrin::Singleton<AudioManager>
{
public:
    ~AudioManager() override;

    /** True while a device scan runs; the application refuses to quit then. Any thread. */
    bool isScanning() const { return scanInProgress.load(); }

    /** Stops the current playback device; false when there is none. Message thread or rescan worker. */
    bool stopCurrentDevice();

private:
    friend class Ovrin::Singleton<AudioManager>;
    AudioManager();

    std::atomic<bool> scanInProgress{false};
};
