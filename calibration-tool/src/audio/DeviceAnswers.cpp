/*
 * Keeps answers in a map keyed by the device pointer and calls the plug-in on a miss. Both plug-in
 * calls go through guardedPluginCall, each with a value that reads as "not reachable" for a call
 * that fails.
 */
#include "audio/DeviceAnswers.h"

#include "utils/plugins/PluginCall.h"

#include <velumo_io/Device.h>

namespace
{
bool answersNow(const AudioManager::SDeviceEntry& entry, unsigned rate)
{
    if (entry.device == nullptr)
        return false;
    if (entry.device2 == nullptr)
        return true;
    if (!guardedPluginCall("isConnected", entry.name, false, [&] { return entry.device2->isConnected(); }))
        return false;
    char buffer[512] = {};
    const auto result = guardedPluginCall(
        "getTopologyInformation", entry.name, velumo_io::Result_kFailed,
        [&] { return entry.device2->getTopologyInformation("FIIR", rate, buffer, sizeof buffer); });
    // Every other result (the topology, an unsupported rate or topology, a short buffer) is an answer.
    return result != velumo_io::Result_kFailed;
}
} // namespace

bool DeviceAnswers::reachable(const AudioManager::SDeviceEntry& entry)
{
    const auto known = answers.find(entry.device);
    if (known != answers.end())
        return known->second;
    // A negative answer is stored as well, so an unreachable device is not asked again through
    // this object.
    const bool answered = answersNow(entry, rate);
    answers.emplace(entry.device, answered);
    return answered;
}
