/*
 * Keeps pretend sound devices in memory and answers the mixer calls from that state, so volume
 * controls can be tested without hardware. Reads and writes find a device's side by its id through
 * findSide while holding one recursive mutex. Writes that succeed and simulated hardware changes
 * alter the side first and run the matching callbacks through notify once their own lock is
 * released. A Watch object stands for one callback entry and removes it when destroyed, so the
 * fake must outlive the watches it hands out.
 */
#include "audio/testsupport/FakeMixerSystem.h"

namespace velumo::test
{
using ovrin::audio::MixerScope;

// Owns one entry of the watches map by its key; destroying it is what ends the registration.
class FakeMixerSystem::Watch final : public ovrin::audio::MixerWatch
{
public:
    Watch(FakeMixerSystem& m, int k) : mixer(m), key(k) {}
    ~Watch() override
    {
        const std::lock_guard<std::recursive_mutex> lock(mixer.mutex);
        mixer.watches.erase(key);
    }

private:
    FakeMixerSystem& mixer;
    int key;
};

// The channels start at the same volume as the master, so a test can tell afterwards whether a
// write went to the master or to the channels.
FakeMixerSystem::Side FakeMixerSystem::withMaster(int n, float volume)
{
    Side side;
    side.channels = n;
    side.master = volume;
    side.channelVolumes.assign(static_cast<std::size_t>(n), volume);
    return side;
}

FakeMixerSystem::Side FakeMixerSystem::perChannel(int n, float volume)
{
    Side side;
    side.channels = n;
    side.channelVolumes.assign(static_cast<std::size_t>(n), volume);
    return side;
}

// The id is the list size after the insertion, so the first device gets 1 and 0 stays free to mean
// no device. Devices are only appended, which keeps ids stable.
std::uint32_t FakeMixerSystem::addDevice(const juce::String& name, Side input, Side output)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    devices.push_back({name, std::move(input), std::move(output)});
    return static_cast<std::uint32_t>(devices.size());
}

// The pointer refers into the devices vector, so it is used only under the mutex; adding a device
// may move the elements.
FakeMixerSystem::Side* FakeMixerSystem::findSide(std::uint32_t device, MixerScope scope)
{
    if (device == 0 || device > devices.size())
        return nullptr;
    auto& d = devices[device - 1];
    return scope == MixerScope::input ? &d.input : &d.output;
}

// The id must come from addDevice, because the pointer from findSide is dereferenced without a
// check. The same holds for changeVolume and changeMute.
FakeMixerSystem::Side FakeMixerSystem::getSide(std::uint32_t device, MixerScope scope) const
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return *const_cast<FakeMixerSystem*>(this)->findSide(device, scope);
}

void FakeMixerSystem::notify(std::uint32_t device, MixerScope scope)
{
    // The callbacks are copied under the lock and run after it, so a callback that adds or removes
    // a watch does not disturb the loop over the map.
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        for (const auto& [key, entry] : watches)
            if (entry.device == device && entry.scope == scope)
                calls.push_back(entry.onChange);
    }
    for (const auto& call : calls)
        call();
}

void FakeMixerSystem::changeVolume(std::uint32_t device, MixerScope scope, float volume)
{
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        auto* side = findSide(device, scope);
        if (side->master)
            side->master = volume;
        // Missing values stay missing: a side without a master gains none, and an unreadable
        // channel remains unreadable.
        for (auto& channel : side->channelVolumes)
            if (channel)
                channel = volume;
    }
    notify(device, scope);
}

void FakeMixerSystem::changeMute(std::uint32_t device, MixerScope scope, bool muted)
{
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        findSide(device, scope)->mute = muted;
    }
    notify(device, scope);
}

int FakeMixerSystem::getNumWatches(std::uint32_t device, MixerScope scope) const
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    int count = 0;
    for (const auto& [key, entry] : watches)
        count += entry.device == device && entry.scope == scope ? 1 : 0;
    return count;
}

std::vector<ovrin::audio::MixerSystem::Device> FakeMixerSystem::listDevices()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<Device> result;
    for (std::size_t i = 0; i < devices.size(); ++i)
        result.push_back({devices[i].name, static_cast<std::uint32_t>(i + 1)});
    return result;
}

std::optional<int> FakeMixerSystem::getNumChannels(std::uint32_t device, MixerScope scope)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto* side = findSide(device, scope);
    if (side == nullptr || !side->answers)
        return std::nullopt;
    return side->channels;
}

std::optional<float> FakeMixerSystem::readVolume(std::uint32_t device, MixerScope scope, int element)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto* side = findSide(device, scope);
    if (side == nullptr || !side->answers)
        return std::nullopt;
    // Element 0 is the master and gives none when the side has no master; element n is the channel
    // at index n - 1.
    if (element == 0)
        return side->master;
    if (element < 1 || element > static_cast<int>(side->channelVolumes.size()))
        return std::nullopt;
    return side->channelVolumes[static_cast<std::size_t>(element - 1)];
}

bool FakeMixerSystem::canWriteVolume(std::uint32_t device, MixerScope scope, int element)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto* side = findSide(device, scope);
    if (side == nullptr || !side->answers)
        return false;
    if (element == 0)
        return side->master.has_value() && side->masterSettable;
    return element >= 1 && element <= static_cast<int>(side->channelVolumes.size()) &&
           side->channelVolumes[static_cast<std::size_t>(element - 1)].has_value();
}

bool FakeMixerSystem::writeVolume(std::uint32_t device, MixerScope scope, int element, float volume)
{
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        // Takes the mutex a second time on this thread, which is why it is recursive.
        if (!canWriteVolume(device, scope, element))
            return false;
        auto* side = findSide(device, scope);
        if (element == 0)
            side->master = volume;
        else
            side->channelVolumes[static_cast<std::size_t>(element - 1)] = volume;
    }
    notify(device, scope);
    return true;
}

std::optional<bool> FakeMixerSystem::readMute(std::uint32_t device, MixerScope scope)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto* side = findSide(device, scope);
    if (side == nullptr || !side->answers)
        return std::nullopt;
    return side->mute;
}

bool FakeMixerSystem::writeMute(std::uint32_t device, MixerScope scope, bool muted)
{
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        auto* side = findSide(device, scope);
        // Without a mute switch the write fails, rather than creating a switch by assigning to the
        // empty optional.
        if (side == nullptr || !side->answers || !side->mute)
            return false;
        side->mute = muted;
    }
    notify(device, scope);
    return true;
}

std::unique_ptr<ovrin::audio::MixerWatch> FakeMixerSystem::watch(std::uint32_t device, MixerScope scope,
                                                                 std::function<void()> onChange)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto* side = findSide(device, scope);
    if (side == nullptr || (!side->master && side->channelVolumes.empty() && !side->mute))
        return nullptr;
    // Keys count upwards and are not reused, so a Watch that is destroyed late cannot erase a
    // newer entry.
    const int key = nextWatch++;
    watches[key] = {device, scope, std::move(onChange)};
    return std::make_unique<Watch>(*this, key);
}

} // namespace velumo::test
