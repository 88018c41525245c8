#include "view/components/export/DeviceHandle.h"

DeviceHandle::DeviceHandle(const AudioManager::SDeviceEntry& entry)
    : type(entry.type), name(entry.name), detail(entry.detail), capabilities(entry.capabilities),
      device(entry.device), owner(entry.owner)
{
}

bool DeviceHandle::matches(const AudioManager::SDeviceEntry& entry) const noexcept
{
    // The owner is compared by its control block: a device object of a later scan that happens to sit
    // at the same address belongs to another plug-in entry and is not taken for this one.
    return entry.device == device && !owner.owner_before(entry.owner) && !entry.owner.owner_before(owner);
}

bool DeviceHandle::refersToSameDevice(const DeviceHandle& other) const noexcept
{
    return device == other.device && !owner.owner_before(other.owner) && !other.owner.owner_before(owner);
}

std::optional<AudioManager::SDeviceEntry> DeviceHandle::resolve() const
{
    if (device == nullptr)
        return std::nullopt;
    auto* registry = AudioManager::getInstance();
    const auto count = registry->getNumDevices();
    for (unsigned int i = 0; i < count; ++i)
    {
        auto entry = registry->getDevice(i);
        if (entry.device != nullptr && matches(entry))
        {
            if (entry.capabilities < 0)
                entry.capabilities = capabilities;
            return entry;
        }
    }
    return std::nullopt;
}
