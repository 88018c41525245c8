#pragma once

#include "audio/AudioManager.h"

#include <map>

/**
    Whether a listed playback device can be reached now, asked once per device for one user action.

    A first-generation device keeps its connection and says once it has lost it. A device that says
    it is connected is asked for its filter topology at the given rate: a second-generation device
    connects anew for every call and always says it is connected, so only such a read tells whether
    its unit still answers (the read waits at most the plug-in's own call deadline). Devices that
    answer it without a call (sound cards, the first generation) cost nothing. Devices of plug-ins
    before interface version 5 cannot tell and are taken as reachable. Message thread.
*/
class DeviceAnswers
{
public:
    /** rate: the rate the topology is asked at (any rate does; an unsupported one is an answer). */
    explicit DeviceAnswers(unsigned rate) : rate(rate) {}

    /** Whether entry's device can be reached; the first question per device asks it, later ones
        give that answer again. */
    bool reachable(const AudioManager::SDeviceEntry& entry);

private:
    const unsigned rate;
    std::map<const velumo_io::Device*, bool> answers;
};
